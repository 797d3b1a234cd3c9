#!/usr/bin/env bash
# The WAV and FLAC recorders and the local device output from outside: one studio on the
# virtual devices, a deck playing a 1 kHz tone, one broadcast with two WAV recorders of one
# template (16-bit and 32-bit float), a FLAC recorder and the local device on the second
# virtual output, beside local devices that cannot start. After the stop the files are
# complete and hold the same signal, and the second device played runs of the master output's
# samples, bit for bit and in order.
# Usage: recorder_outputs.test.sh BUILD_DIR
set -uo pipefail
build=${1:?build folder}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../support/program_env.sh"

# The two default outputs, and one whose streams cannot be built.
cat >"$D/devices.json" <<'JSON'
[{"name": "zorvi-virtual-out", "default": true},
 {"name": "zorvi-virtual-mon"},
 {"name": "Busy", "fail_build": "busy"}]
JSON
export ZORVI_VIRTUAL_DEVICES="$D/devices.json"

sox -n -r 48000 -c 2 "$D/t.wav" synth 60 sine 1000 gain -6
P=$(free_port)
launch "$D/data" "$D/out" "$D/err" --test-hooks
wait_for curl -sf -o /dev/null -H "Authorization: Bearer $T" -d '{}' "http://127.0.0.1:$P/ipc/get_broadcast_status"
check "studio up" $?
# The master output starts muted: its capture would be silent.
eq "monitor on" "$(body set_mon_enabled '{"enabled":true}')" null
body set_crossfader '{"position":0,"curve":0}' >/dev/null
body load_track "{\"deck\":\"A\",\"path\":\"$D/t.wav\",\"autoPlay\":true}" >/dev/null

status_of() { body get_broadcast_status '{}'; }
field_of() { status_of | jq -r --arg id "$1" ".outputs[] | select(.id == \$id) | .$2"; }
state_is() { [[ $(field_of "$1" state) == "$2" ]]; }
out() { # out ID TYPE [EXTRA-JQ]
    jq -nc --arg id "$1" --arg t "$2" '{id:$id,output_type:$t,label:("Out " + $id),enabled:true}'"${3:-}"
}
rec="$D/rec"
outputs=(
    "$(out w16 wav_recorder "+{output_dir:\"$rec\",file_path:\"rec_{date}.wav\"}")"
    "$(out w32 wav_recorder "+{output_dir:\"$rec\",file_path:\"rec_{date}.wav\",wav_bit_depth:32}")"
    "$(out fl flac_recorder "+{output_dir:\"$rec\",file_path:\"rec.flac\"}")"
    "$(out mon local_device '+{device_name:"zorvi-virtual-mon"}')"
    "$(out nope local_device '+{device_name:"nope"}')"
    "$(out spaced local_device '+{device_name:"zorvi-virtual-mon "}')"
    "$(out busy local_device '+{device_name:"Busy"}')"
)
encoder='{"encoder_type":"mp3","bitrate_kbps":128,"quality":3,"bits_per_sample":16,"bit_depth":16}'
body configure_broadcast "$(jq -nc --argjson e "$encoder" '{config:{encoder:$e,outputs:$ARGS.positional|map(fromjson),webhook_url:null}}' --args "${outputs[@]}")" >/dev/null

eq "start" "$(body start_broadcast '{}')" null
for id in w16 w32 fl mon; do
    wait_for state_is "$id" on_air
    check "$id on air" $?
done
for row in "nope|output device not found: nope" "spaced|output device not found: zorvi-virtual-mon " \
    "busy|build_output_stream: busy"; do
    id=${row%%|*}
    eq "$id: failed" "$(field_of "$id" state)" failed
    eq "$id: why" "$(field_of "$id" last_error)" "${row#*|}"
done
# Five seconds of audio on air, by the 16-bit file's own samples (a busy machine's device can fall
# behind the wall clock).
holds_5s() { (($(stat -c %s "$rec/rec_$(date +%Y-%m-%d).wav" 2>/dev/null || echo 0) >= 44 + 5 * 48000 * 4)); }
wait_for holds_5s
check "five seconds recorded" $?
for id in w16 w32 fl mon; do
    eq "$id still on air beside the failed ones" "$(field_of "$id" state)" on_air
done
eq "stop" "$(body stop_broadcast '{}')" null

TODAY=$(date +%Y-%m-%d) # TZ=UTC, as the studio's file names
w16="$rec/rec_$TODAY.wav"
w32="$rec/$(ls "$rec" | grep -E "^rec_${TODAY}_[0-9]{4}-[0-9]{2}-[0-9]{2}_[0-9]{2}-[0-9]{2}-[0-9]{2}\.wav$")"
fl="$rec/rec.flac"
eq "16-bit WAV: rate, channels, bits" "$(soxi -r "$w16") $(soxi -c "$w16") $(soxi -b "$w16")" "48000 2 16"
check "second WAV of the template: rec_<date>_<datetime>.wav (got: $(ls "$rec" | tr '\n' ' '))" \
    "$([[ -f $w32 ]]; echo $?)"
# (soxi warns about the extensible float header's layout; it reads it all the same.)
eq "32-bit WAV: bits and encoding" "$(soxi -b "$w32" 2>/dev/null) $(soxi -e "$w32" 2>/dev/null)" "32 Floating Point PCM"
u32_at() { od -An -tu4 -j "$2" -N4 --endian=little "$1" | tr -d ' '; }
for f in "$w16|44" "$w32|68"; do
    file=${f%|*}
    size=$(stat -c %s "$file")
    eq "$(basename "$file"): RIFF size = size - 8" "$(u32_at "$file" 4)" "$((size - 8))"
    eq "$(basename "$file"): data size = size - ${f#*|}" "$(u32_at "$file" $((${f#*|} - 4)))" "$((size - ${f#*|}))"
done
secs=$(soxi -D "$w16")
awk -v s="$secs" 'BEGIN { exit !(s >= 4) }'
check "16-bit WAV: the 5 s on air at least (got: $secs)" $?

flac_test=$(flac -t "$fl" 2>&1)
check "flac -t rec.flac" $?
check "flac -t: only the MD5 warning (got: $(grep -iE 'warn|error' <<<"$flac_test" | tr '\n' ' '))" \
    "$(! grep -iE 'warn|error' <<<"$flac_test" | grep -viq md5; echo $?)"
list=$(metaflac --list "$fl")
eq "flac: one metadata block" "$(grep -c '^METADATA block #' <<<"$list")" 1
eq "flac: a STREAMINFO" "$(grep -c 'type: 0 (STREAMINFO)' <<<"$list")" 1
total=$(sed -n 's/.*total samples: //p' <<<"$list")
eq "flac: total samples = the decoded length" "$total" "$(ffprobe -v error -count_packets -show_entries stream=duration_ts -of csv=p=0 "$fl")"

rms() { ffmpeg -nostdin -v error -i "$1" -f wav -c:a pcm_f32le - | sox -t wav - -n stats 2>&1 | awk '/^RMS lev dB/ { print $4 }'; }
r16=$(rms "$w16")
r32=$(rms "$w32")
rfl=$(rms "$fl")
awk -v a="$r16" -v b="$r32" -v c="$rfl" 'BEGIN {
    d1 = a - b; d2 = a - c; if (d1 < 0) d1 = -d1; if (d2 < 0) d2 = -d2
    exit !(a != "" && b != "" && c != "" && a < -3 && d1 <= 0.1 && d2 <= 0.1) }'
check "RMS of the three within 0.1 dB (got: $r16 $r32 $rfl)" $?

# The second device played the master output's samples: each run between silences (ring
# underruns) occurs bit for bit, in order, in the master output's capture.
eq "monitor device played the mix" "$(python3 - "$D/cap/zorvi-virtual-mon-1.wav" "$D/cap/zorvi-virtual-out-1.wav" <<'PY'
import sys
mon = open(sys.argv[1], "rb").read()[44:]
out = open(sys.argv[2], "rb").read()[44:]
frame, silent = 8, b"\0" * 8
runs, start, zeros = [], None, 0
for at in range(0, len(mon) - len(mon) % frame, frame):
    if mon[at:at + frame] == silent:
        zeros += 1
        if zeros == 8 and start is not None:  # a gap, not a zero crossing of the tone
            runs.append(mon[start:at - 7 * frame])
            start = None
        continue
    zeros = 0
    if start is None:
        start = at
if start is not None:
    runs.append(mon[start:])
runs = [r.rstrip(b"\0") for r in runs]
runs = [r[:len(r) - len(r) % frame] for r in runs if len(r) >= frame]
heard = sum(len(r) for r in runs) // frame
pos = 0
for i, r in enumerate(runs):
    found = out.find(r, pos)
    while found >= 0 and found % frame:
        found = out.find(r, found + 1)
    if found < 0:
        print(f"run {i} of {len(runs)} ({len(r) // frame} frames) not in the master capture")
        sys.exit()
    pos = found + len(r)
print("ok" if heard >= 48000 * 3 else f"only {heard} frames heard")
PY
)" ok

stop_studio
eq "studio ends cleanly" "$RC" 0

[[ $failures == 0 ]] || {
    echo "$failures failed"
    tail -40 "$D/err"
    exit 1
}
echo "all $passes passed"
