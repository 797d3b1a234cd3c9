#!/usr/bin/env bash
# The broadcast encoders and the file output from outside: one studio on the virtual device and
# one icecast2, a deck playing a 1 kHz tone, profiles set by configure_broadcast. The file output
# (created, one file per output of a template, never overwritten, a blocked folder failing with
# the system's text while the stream goes on) runs with MP3, then Opus, FLAC and WAV.
# Usage: encoders_peer.test.sh BUILD_DIR
set -uo pipefail
build=${1:?build folder}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../support/program_env.sh"
source "$here/../support/capture.sh"
export ZORVI_LOG=debug
peer="$here/../support/icecast-peer.sh"
cleanup_more() {
    [[ -n ${ICE:-} ]] && kill -KILL "$ICE" 2>/dev/null
    bash "$peer" stop "$D" >/dev/null 2>&1
}

IP=$(bash "$peer" start "$D") || { echo "FAIL icecast2 did not start"; exit 1; }
PW=$(sed -n 's/^SOURCE_PASSWORD=//p' "$D/icecast/peer.env")
ICE=$(sed -n 's/^PID=//p' "$D/icecast/peer.env")

# The default device runs at 48 kHz; "Rate44" only at 44.1 kHz (its 48 kHz probe is refused).
cat >"$D/devices.json" <<'JSON'
[{"name": "Main", "default": true},
 {"name": "Rate44", "default_config": {"sample_rate": 44100, "channels": 2}, "refuse_rates": [48000]}]
JSON
export ZORVI_VIRTUAL_DEVICES="$D/devices.json"

sox -n -r 48000 -c 2 "$D/t.wav" synth 30 sine 1000 gain -6
cap_start
P=$(free_port)
launch "$D/data" "$D/out" "$D/err"
# hang bound: the studio's start-up on a slow, busy machine.
wait_for 120 curl -sf -o /dev/null -H "Authorization: Bearer $T" -d '{}' "http://127.0.0.1:$P/ipc/get_broadcast_status"
check "studio up" $?
body set_crossfader '{"position":0,"curve":0}' >/dev/null
# The device plays the programme too, so its capture tells when the tone sounds.
body set_mon_enabled '{"enabled":true}' >/dev/null
# Each section starts the tone again and goes on air once the device plays it, so every
# recording holds it however long the load takes.
CAPF="$D/cap/Main-1.wav" # the programme as the output device wrote it
play_tone() {
    body load_track "{\"deck\":\"A\",\"path\":\"$D/t.wav\",\"autoPlay\":true}" >/dev/null
    wait_for 120 cap_sounding "$CAPF" # hang bound: a 30 s file decoded and playing on a slow, busy machine
}

icestats() { curl -s --noproxy '*' -m 30 "http://127.0.0.1:$IP/status-json.xsl"; } # hang bound: one status page
server_type() {
    icestats | jq -r --arg m "$1" '[.icestats.source // empty] | flatten | map(select(.listenurl | endswith($m))) | .[0].server_type // empty'
}
mount_listed() { [[ -n $(server_type "$1") ]]; }
status_of() { body get_broadcast_status '{}'; }
field_of() { status_of | jq -r --arg id "$1" ".outputs[] | select(.id == \$id) | .$2"; }
state_is() { [[ $(field_of "$1" state) == "$2" ]]; }
icecast() { # icecast ID MOUNT [EXTRA-JQ]
    jq -nc --arg id "$1" --arg mount "$2" --argjson port "$IP" --arg pw "$PW" \
        '{id:$id,output_type:"icecast",label:("Ice " + $id),enabled:true,host:"127.0.0.1",port:$port,mount:$mount,password:$pw}'"${3:-}"
}
file_out() { # file_out ID DIR FILE_PATH
    jq -nc --arg id "$1" --arg dir "$2" --arg f "$3" \
        '{id:$id,output_type:"file",label:("File " + $id),enabled:true,output_dir:$dir,file_path:$f}'
}
encoder() { # encoder TYPE [EXTRA-JQ]
    jq -nc --arg t "$1" '{encoder_type:$t,bitrate_kbps:128,quality:3,bits_per_sample:16,bit_depth:16}'"${2:-}"
}
configure() { # configure ENCODER OUTPUT...
    local enc=$1
    shift
    body configure_broadcast "$(jq -nc --argjson e "$enc" '{config:{encoder:$e,outputs:$ARGS.positional|map(fromjson),webhook_url:null}}' --args "$@")"
}
# Time on air (seconds, from the start's answer to the stop's request) in ON_AIR.
started_at=0
start_now() {
    eq "start ($1)" "$(body start_broadcast '{}')" null
    started_at=$(date +%s.%N)
}
stop_now() {
    ON_AIR=$(echo "$(date +%s.%N) - $started_at" | bc)
    eq "stop ($1)" "$(body stop_broadcast '{}')" null
}
# The spectral peak (power summed over sox's FFT windows): a short gap from a loaded machine
# moves a zero-crossing count, not the peak.
tone_of() {
    ffmpeg -nostdin -v error -i "$1" -f wav - | sox -t wav - -n remix 1 stat -freq 2>&1 |
        awk 'NF == 2 && $1 + 0 == $1 { p[$1] += $2 } END { for (f in p) if (p[f] > best) { best = p[f]; hz = f } printf "%.0f\n", hz }'
}
near() { awk -v a="$1" -v b="$2" -v t="$3" 'BEGIN { d = a - b; if (d < 0) d = -d; exit !(a != "" && d <= t) }'; }
TODAY=$(date +%Y-%m-%d) # TZ=UTC, as the studio's file names
STAMP='[0-9]{4}-[0-9]{2}-[0-9]{2}_[0-9]{2}-[0-9]{2}-[0-9]{2}'

# ---- The file output with MP3 ----
# Two file outputs of one template get a file each; one whose folder is blocked by a regular
# file fails with the system's text while the icecast output stays on air.
mp3_file_checks() {
    : >"$D/blocked"
    configure "$(encoder mp3)" "$(icecast live /live.mp3)" \
        "$(file_out f1 "$D/rec" "show_{date}.mp3")" "$(file_out f2 "$D/rec" "show_{date}.mp3")" \
        "$(file_out bad "$D/blocked" "x.mp3")" >/dev/null
    play_tone
    start_now mp3
    wait_for 120 state_is bad failed # hang bound: three failed opens and their retries
    check "blocked folder: failed" $?
    eq "blocked folder: retry count" "$(field_of bad retry_count)" 3
    local why
    why=$(field_of bad last_error)
    [[ $why =~ \ \(os\ error\ [0-9]+\)$ ]]
    check "blocked folder: system text (got: $why)" $?
    eq "blocked folder: which text" "$why" "Not a directory (os error 20)"
    # hang bound: a file output opening on a slow, busy machine.
    wait_for 60 state_is f1 on_air && wait_for 60 state_is f2 on_air
    check "both file outputs on air" $?
    wait_for 60 state_is live on_air # hang bound: a source connecting to the local icecast2
    check "icecast on air beside the failed output" $?
    sleep 3
    eq "icecast still on air" "$(field_of live state)" on_air
    stop_now mp3

    local first="$D/rec/show_$TODAY.mp3" second
    second=$(ls "$D/rec" | grep -E "^show_${TODAY}_${STAMP}\.mp3$")
    check "first file show_<date>.mp3" "$([[ -s $first ]]; echo $?)"
    check "second file show_<date>_<datetime>.mp3 (got: $(ls "$D/rec" | tr '\n' ' '))" "$([[ -n $second && -s $D/rec/$second ]]; echo $?)"
    for f in "$first" "$D/rec/${second:-no-second-file}"; do
        eq "$(basename "$f"): mp3" "$(ffprobe -v error -show_entries stream=codec_name -of csv=p=0 "$f")" mp3
        eq "$(basename "$f"): decodes cleanly" "$(ffmpeg -nostdin -v error -i "$f" -f null - 2>&1)" ""
        local hz ok
        hz=$(tone_of "$f")
        near "$hz" 1000 10
        ok=$? # before the name's own command runs
        check "$(basename "$f"): 1 kHz tone (got: $hz)" $ok
    done
    grep -qF "[file_recorder] opened '$first'" "$D/err" && grep -qF "[file_recorder] closed '$first'" "$D/err"
    check "opened and closed logged" $?

    # A second broadcast never overwrites: the first file stays as it was, a new one is made.
    local size
    size=$(stat -c %s "$first")
    configure "$(encoder mp3)" "$(file_out f1 "$D/rec" "show_{date}.mp3")" >/dev/null
    start_now "mp3 again"
    wait_for 60 state_is f1 on_air # hang bound: a file output opening on a slow, busy machine
    sleep 1
    stop_now "mp3 again"
    eq "first file untouched by the next broadcast" "$(stat -c %s "$first")" "$size"
    eq "the next broadcast wrote a file of its own" "$(ls "$D/rec" | grep -cE '\.mp3$')" 3

    # Encoder names are exact: a capitalised one starts nothing.
    configure "$(encoder Opus)" "$(icecast live /live.opus)" >/dev/null
    eq "encoder Opus refused" "$(inv start_broadcast '{}' | tr '\n' ' ')" '"unknown encoder type: Opus" 400'
    eq "nothing running" "$(status_of | jq .running)" false
}

# ---- Opus (needs the Opus encoder) ----
# About 20 s on air to icecast and two file outputs of one template; an output added on air.
opus_checks() {
    configure "$(encoder opus)" "$(icecast live /live.opus)" "$(icecast late /late.opus '+{enabled:false}')" \
        "$(file_out o1 "$D/orec" "show_{date}.opus")" "$(file_out o2 "$D/orec" "show_{date}.opus")" >/dev/null
    play_tone
    start_now opus
    wait_for 120 mount_listed /live.opus # hang bound: the mount appears once the encoder started
    eq "/live.opus announced as" "$(server_type /live.opus)" audio/ogg
    # hang bound: not a bound, the length of stream listened to.
    curl -s --noproxy '*' -m 4 -o "$D/cap.opus" "http://127.0.0.1:$IP/live.opus"
    eq "capture: stream" "$(ffprobe -v error -show_entries stream=codec_name,sample_rate,channels -of csv=p=0 "$D/cap.opus")" opus,48000,2
    eq "capture: decodes cleanly" "$(ffmpeg -nostdin -v error -i "$D/cap.opus" -f null - 2>&1)" ""
    # An output added on air gets the two header pages first.
    eq "add /late.opus on air" "$(body start_broadcast_output '{"outputId":"late"}')" null
    wait_for 120 mount_listed /late.opus # hang bound: the mount appears once the output started
    # hang bound: not a bound, the length of stream listened to.
    curl -s --noproxy '*' -m 4 -o "$D/late.opus" "http://127.0.0.1:$IP/late.opus"
    eq "late capture: stream" "$(ffprobe -v error -show_entries stream=codec_name,sample_rate,channels -of csv=p=0 "$D/late.opus")" opus,48000,2
    eq "late capture: decodes cleanly" "$(ffmpeg -nostdin -v error -i "$D/late.opus" -f null - 2>&1)" ""
    local rest
    rest=$(echo "20 - ($(date +%s.%N) - $started_at)" | bc)
    [[ $rest == -* ]] || sleep "$rest"
    stop_now opus

    local f="$D/orec/show_$TODAY.opus" second info ok
    second=$(ls "$D/orec" | grep -E "^show_${TODAY}_${STAMP}\.opus$")
    check "second opus file show_<date>_<datetime>.opus (got: $(ls "$D/orec" | tr '\n' ' '))" "$([[ -n $second ]]; echo $?)"
    for g in "$f" "$D/orec/${second:-no-second-file}"; do
        check "$(basename "$g"): exists" "$([[ -s $g ]]; echo $?)"
        info=$(opusinfo "$g" 2>&1)
        ok=$?
        check "$(basename "$g"): opusinfo exits 0" $ok
        check "$(basename "$g"): no warning or error" "$(! grep -qE 'WARNING|ERROR' <<<"$info"; echo $?)"
    done
    info=$(opusinfo "$f" 2>&1)
    check "pre-skip 3840" "$(grep -q 'Pre-skip: 3840' <<<"$info"; echo $?)"
    for what in Packet Page; do
        grep -qE "$what duration: *20\.0ms \(max\), *20\.0ms \(avg\), *20\.0ms \(min\)" <<<"$info"
        ok=$?
        check "$what duration 20.0ms max, avg, min (got: $(grep "$what duration" <<<"$info"))" $ok
    done
    local kbps
    kbps=$(sed -nE 's/.*w\/o overhead: ([0-9.]+) kbit\/s \(hard-CBR\).*/\1/p' <<<"$info")
    awk -v k="$kbps" 'BEGIN { exit !(k != "" && k >= 110 && k <= 112) }'
    check "hard-CBR 110-112 kbit/s without overhead (got: $kbps)" $?
    local hz
    hz=$(tone_of "$f")
    near "$hz" 1000 10
    check "opus file: 1 kHz tone (got: $hz)" $?
    eq "first 104 bytes: two header pages" "$(python3 - "$f" <<'PY'
import sys
b = open(sys.argv[1], "rb").read(104)
print(b[0:4] == b"OggS", b[47:51] == b"OggS", b[5] == 2, b[52] == 0,
      b[28:36] == b"OpusHead", b[75:83] == b"OpusTags")
PY
)" "True True True True True True"
}

# ---- FLAC (needs the FLAC encoder) ----
flac_checks() {
    local bits want
    for bits in 16 24; do
        want=$bits
        configure "$(encoder flac "+{bits_per_sample:$bits}")" "$(file_out fl "$D/frec$bits" "rec.flac")" >/dev/null
        play_tone
        start_now "flac $bits"
        wait_for 60 state_is fl on_air # hang bound: a file output opening on a slow, busy machine
        sleep $((bits == 16 ? 4 : 2))
        stop_now "flac $bits"
        local f="$D/frec$bits/rec.flac"
        wait_for 60 test -s "$f" # hang bound: the file finished after the stop
        flac -t -s "$f" 2>/dev/null
        check "flac $bits: flac -t" $?
        eq "flac $bits: soxi" "$(soxi -r "$f") $(soxi -c "$f") $(soxi -b "$f")" "48000 2 $want"
        [[ $bits == 16 ]] || continue
        local list
        list=$(metaflac --list "$f")
        eq "flac: one metadata block" "$(grep -c '^METADATA block #' <<<"$list")" 1
        for line in 'type: 0 (STREAMINFO)' 'is last: true' 'minimum blocksize: 4096 samples' 'maximum blocksize: 4096 samples'; do
            check "flac: $line" "$(grep -qF "$line" <<<"$list"; echo $?)"
        done
        local md5 total
        md5=$(sed -n 's/.*MD5 signature: //p' <<<"$list")
        total=$(sed -n 's/.*total samples: //p' <<<"$list")
        check "flac: MD5 set (got: $md5)" "$([[ -n $md5 && $md5 != 00000000000000000000000000000000 ]]; echo $?)"
        check "flac: total samples (got: $total)" "$([[ $total =~ ^[0-9]+$ ]] && ((total > 0)); echo $?)"
    done
}

# ---- WAV (needs the WAV encoder) ----
u32_at() { od -An -tu4 -j "$2" -N4 --endian=little "$1" 2>/dev/null | tr -d ' ' | grep . || echo 0; }
# The size of an unnamed temporary file (O_TMPFILE: "<dir>/#<inode> (deleted)") the studio
# holds open, or nothing.
spill_size() {
    local fd
    for fd in /proc/"$PID"/fd/*; do
        [[ $(readlink "$fd" 2>/dev/null) == */#[0-9]*" (deleted)" ]] || continue
        stat -L -c %s "$fd" 2>/dev/null && return
    done
}
wav_checks() {
    configure "$(encoder wav)" "$(file_out w "$D/wrec16" "rec.wav")" >/dev/null
    play_tone
    start_now "wav 16"
    wait_for 60 state_is w on_air # hang bound: a file output opening on a slow, busy machine
    sleep 2
    local a b
    a=$(spill_size)
    sleep 3
    b=$(spill_size)
    check "wav: a deleted temporary file grows (got: ${a:-none} -> ${b:-none})" "$([[ -n $a && -n $b ]] && ((b > a)); echo $?)"
    sleep 1
    stop_now "wav 16"
    local f="$D/wrec16/rec.wav" size
    wait_for 60 test -s "$f" # hang bound: the file finished after the stop
    size=$(stat -c %s "$f")
    eq "wav 16: size = 44 + data size" "$size" "$((44 + $(u32_at "$f" 40)))"
    eq "wav 16: RIFF size = size - 8" "$(u32_at "$f" 4)" "$((size - 8))"
    local secs
    secs=$(soxi -D "$f")
    near "$secs" "$ON_AIR" 1
    check "wav 16: length $secs s ~ $ON_AIR s on air" $?

    configure "$(encoder wav '+{bit_depth:32}')" "$(file_out w "$D/wrec32" "rec.wav")" >/dev/null
    start_now "wav 32"
    wait_for 60 state_is w on_air # hang bound: a file output opening on a slow, busy machine
    sleep 2
    stop_now "wav 32"
    f="$D/wrec32/rec.wav"
    wait_for 60 test -s "$f" # hang bound: the file finished after the stop
    size=$(stat -c %s "$f")
    eq "wav 32: 68-byte header" "$size" "$((68 + $(u32_at "$f" 64)))"
    eq "wav 32: extensible format tag" "$(od -An -tx1 -j 20 -N2 "$f" | tr -d ' ')" feff
    eq "wav 32: bits" "$(soxi -b "$f")" 32
    eq "wav 32: encoding" "$(soxi -e "$f")" "Floating Point PCM"
}

# ---- The engine at 44.1 kHz (needs the Opus encoder); last, it leaves the device switched ----
rate44_checks() {
    eq "switch to the 44.1 kHz device" "$(body select_output_device '{"deviceId":"Rate44"}')" null
    eq "engine rate" "$(body get_audio_performance_metrics '{}' | jq .activeSampleRate)" 44100
    CAPF="$D/cap/Rate44-1.wav"
    configure "$(encoder opus)" "$(file_out r "$D/r44" "rec.opus")" >/dev/null
    play_tone
    start_now "opus at 44.1 kHz"
    wait_for 60 state_is r on_air # hang bound: a file output opening on a slow, busy machine
    sleep 4
    stop_now "opus at 44.1 kHz"
    local f="$D/r44/rec.opus" hz
    wait_for 60 test -s "$f" # hang bound: the file finished after the stop
    eq "44.1 kHz: stream" "$(ffprobe -v error -show_entries stream=codec_name,sample_rate,channels -of csv=p=0 "$f")" opus,48000,2
    hz=$(tone_of "$f")
    near "$hz" 1000 10
    check "44.1 kHz: 1 kHz tone (got: $hz)" $?
}

mp3_file_checks
opus_checks
flac_checks
wav_checks
rate44_checks
eq "source password never logged" "$(grep -c -e "$PW" "$D/err")" 0
stop_studio
eq "studio ends cleanly" "$RC" 0

[[ $failures == 0 ]] || {
    echo "$failures failed"
    tail -40 "$D/err"
    exit 1
}
echo "all $passes passed"
