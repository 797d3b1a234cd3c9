#!/usr/bin/env bash
# The program's SRT output against srt-live-transmit, from outside: as caller to a listener
# (plain and encrypted), its start failures and their texts, as listener for two callers that
# get the stream from its first packet, and packets larger than one SRT message.
# The listener case runs with MP3 (beside the callers) and again with Opus.
# Usage: srt_peer.test.sh BUILD_DIR
set -uo pipefail
build=${1:?build folder}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../support/program_env.sh"
export ZORVI_LOG=info,app_lib::shell::ipc=debug # the command channel logs each arrival

free_udp_port() { python3 -c 'import socket;s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM);s.bind(("127.0.0.1",0));print(s.getsockname()[1])'; }
status_of() { body get_broadcast_status '{}'; }
field_of() { status_of | jq -r --arg id "$1" ".outputs[] | select(.id == \$id) | .$2"; }
state_is() { [[ $(field_of "$1" state) == "$2" ]]; }
out() { # out ID MODE PORT [EXTRA-JQ]
    jq -nc --arg id "$1" --arg mode "$2" --argjson port "$3" \
        '{id:$id,output_type:"srt",label:("SRT " + $id),enabled:true,srt_mode:$mode,srt_host:"127.0.0.1",srt_port:$port}'"${4:-}"
}
configure() { # configure ENCODER KBPS OUTPUT...
    local enc=$1 kbps=$2
    shift 2
    body configure_broadcast "$(jq -nc --arg e "$enc" --argjson k "$kbps" '{config:{encoder:{encoder_type:$e,bitrate_kbps:$k,quality:3,bits_per_sample:16,bit_depth:16},outputs:$ARGS.positional|map(fromjson)}}' --args "$@")"
}
# peer NAME URI: an srt-live-transmit writing what it receives to $D/NAME.cap, its pid in PEER.
peer() {
    srt-live-transmit -q "$2" file://con >"$D/$1.cap" 2>>"$D/peers.err" &
    PEER=$!
    pids+=("$PEER")
    disown "$PEER"
}
probe() { ffprobe -v error -show_entries stream=codec_name,sample_rate,channels -of csv=p=0 "$1" 2>/dev/null | head -1; }
ms_now() { echo $(($(date +%s%N) / 1000000)); }
# log_since: the studio's log from the line after the one counted in LOG_MARK (set by mark_log).
mark_log() { LOG_MARK=$(wc -l <"$D/err"); }
log_since() { tail -n +$((LOG_MARK + 1)) "$D/err" >"$D/err.since"; echo "$D/err.since"; }

# Two virtual devices: the usual one, and one whose 4096-frame blocks make packets larger than
# one SRT message at 320 kbit/s.
cat >"$D/devices.json" <<'JSON'
[{"name": "Std", "default": true}, {"name": "Big", "period_frames": 4096}]
JSON
export ZORVI_VIRTUAL_DEVICES="$D/devices.json"
ffmpeg -nostdin -v error -f lavfi -i sine=f=1000:d=120 "$D/tone.mp3"
P=$(free_port)
launch "$D/d" "$D/out" "$D/err"
wait_for curl -sf -o /dev/null -H "Authorization: Bearer $T" -d '{}' "http://127.0.0.1:$P/ipc/get_broadcast_status"
eq "tone on deck A" "$(body load_track "{\"deck\":\"A\",\"path\":\"$D/tone.mp3\",\"autoPlay\":true}")" null
all_on_air() { [[ $(status_of | jq -c '[.outputs[].state] | unique') == '["on_air"]' ]]; }

# Callers to a plain and an encrypted listener, and a listener whose two callers come 3 s after
# the start: every capture decodes from its first byte (the stored first packet goes out first).
PASS=0123456789ab
S1=$(free_udp_port)
S2=$(free_udp_port)
peer plain "srt://127.0.0.1:$S1?mode=listener"
peer encrypted "srt://127.0.0.1:$S2?mode=listener&passphrase=$PASS"
sleep 0.3
listener_callers() { # ENCODER WANT [OUTPUT...]: a listener and two late callers beside the outputs
    local enc=$1 want=$2 L first
    shift 2
    L=$(free_udp_port)
    configure "$enc" 128 "$@" "$(out l listener "$L")" >/dev/null
    body start_broadcast '{}' >/dev/null
    wait_for all_on_air
    check "$enc: on air" $?
    sleep 3
    peer "$enc-1" "srt://127.0.0.1:$L?mode=caller"
    first=$PEER
    peer "$enc-2" "srt://127.0.0.1:$L?mode=caller"
    sleep 3
    body stop_broadcast '{}' >/dev/null
    kill "$first" "$PEER" 2>/dev/null
    eq "$enc: first late caller's capture" "$(probe "$D/$enc-1.cap")" "$want"
    eq "$enc: second late caller's capture" "$(probe "$D/$enc-2.cap")" "$want"
}
listener_callers mp3 "mp3,48000,2" "$(out p caller "$S1")" "$(out e caller "$S2" "+{srt_passphrase:\"$PASS\"}")"
for name in plain encrypted; do eq "$name caller's capture" "$(probe "$D/$name.cap")" "mp3,48000,2"; done
grep -qF "[srt] Connected to srt-call://127.0.0.1:$S1" "$D/err"
check "connected line" $?
listener_callers opus "opus,48000,2"

# Start failures, all in one broadcast: each output ends in its own text.
X=$(free_udp_port)
python3 -c 'import socket,sys,time
s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM); s.bind(("127.0.0.1",int(sys.argv[1]))); time.sleep(3600)' "$X" &
pids+=("$!")
disown "$!"
WRONG=another-pass-77
SHORT=012345678
W=$(free_udp_port)
M=$(free_udp_port)
N=$(free_udp_port)
Q=$(free_udp_port)
peer wrong "srt://127.0.0.1:$W?mode=listener&passphrase=$WRONG"
peer missing "srt://127.0.0.1:$M?mode=listener"
sleep 0.3
missing="encryption mismatch: passphrase missing on one side or key exchange failed"
configure mp3 128 "$(out w caller "$W" "+{srt_passphrase:\"$PASS\"}")" \
    "$(out m caller "$M" "+{srt_passphrase:\"$PASS\"}")" \
    "$(out q caller "$Q" "+{srt_passphrase:\"$SHORT\"}")" \
    "$(out n caller "$N")" "$(out x listener "$X")" >/dev/null
t0=$(ms_now)
mark_log
body start_broadcast '{}' >/dev/null
while IFS='|' read -r id want; do
    # A worker held 5 s by a connect lets its channel fill, and the pipeline then says
    # "degraded" over the worker's "reconnecting".
    retrying() {
        got=$(status_of | jq -c --arg id "$id" '.outputs[] | select(.id == $id) | [.state, .last_error]')
        local e
        for e in reconnecting degraded failed; do
            [[ $got == "$(jq -nc --arg s "$e" --arg e "$want" '[$s,$e]')" ]] && return 0
        done
        return 1
    }
    wait_for retrying
    ok=$?
    check "$id (got: $got after $(($(ms_now) - t0)) ms)" $ok
done <<CASES
w|SRT connect to 127.0.0.1:$W failed: encryption mismatch: wrong passphrase
m|SRT connect to 127.0.0.1:$M failed: $missing
q|SRT connect to 127.0.0.1:$Q failed: passphrase must be 10..=80 bytes
x|SRT listener bind to 127.0.0.1:$X failed: io error: Address already in use (os error 98)
n|SRT connect to 127.0.0.1:$N failed: connect timeout
CASES
# hang bound: promise that a caller with nobody listening gives up its connect after 5 s; 2 s
# more for the worker's start after the pipeline's (milliseconds when quiet) holds on a machine
# ten times slower. Timed by the studio's log, from the start to the first failed attempt.
took=$(log_ms "$(log_since)" "[broadcast] Pipeline started" "[output/SRT n] start attempt 1 failed: SRT connect to 127.0.0.1:$N failed: connect timeout")
((${took:-999999} < 7000))
check "n: the connect gave up within 7 s (took ${took:-no log line} ms)" $?
body stop_broadcast '{}' >/dev/null
eq "passphrases never logged" "$(grep -c -e "$PASS" -e "$WRONG" -e "$SHORT" "$D/err")" 0
eq "passphrases not in the status" "$(status_of | grep -c -e "$PASS" -e "$WRONG" -e "$SHORT")" 0

# Large packets go out in pieces and the caller stays up; then a stop with two callers on a
# listener answers at once.
eq "the 4096-frame device" "$(body select_output_device '{"deviceId":"Big"}')" null
S=$(free_udp_port)
L=$(free_udp_port)
peer big "srt://127.0.0.1:$S?mode=listener"
big=$PEER
sleep 0.3
shutdowns=$(grep -c '\[srt\] Caller worker shutdown' "$D/err") # the stops' so far
configure mp3 320 "$(out c caller "$S")" "$(out l listener "$L")" >/dev/null
body start_broadcast '{}' >/dev/null
wait_for all_on_air
check "large packets: on air" $?
peer big-1 "srt://127.0.0.1:$L?mode=caller"
one=$PEER
peer big-2 "srt://127.0.0.1:$L?mode=caller"
sleep 10
state_is c on_air
ok=$?
check "large packets: still on air after 10 s (got: $(field_of c state) $(field_of c last_error))" $ok
eq "large packets: the caller never lost its connection" "$(grep -c '\[srt\] Caller worker shutdown' "$D/err")" "$shutdowns"
eq "two callers on the listener" "$(grep -c "\[srt\] Client connected from .* to srt-listen://127.0.0.1:$L" "$D/err")" 2
mark_log
eq "stop with two callers" "$(body stop_broadcast '{}')" null
# hang bound: promise that a stop with callers on a listener answers at once: its callers are
# let go in well under 1 s when quiet, so 2 s holds by the studio's log, from the command's
# arrival to the end of the stop (a busy shell and curl do not count).
took=$(log_ms "$(log_since)" "[ipc] invoke stop_broadcast" "[broadcast] Pipeline stopped")
((${took:-999999} < 2000))
check "stop answered within 2 s by the studio's clock (took ${took:-no log line} ms)" $?
grep -qF "[srt] Stopped srt-listen://127.0.0.1:$L" "$D/err"
check "listener stopped" $?
kill "$big" "$one" "$PEER" 2>/dev/null
eq "large packets: capture decodes" "$(probe "$D/big.cap")" "mp3,48000,2"

# A listener that is stopped for 30 s: the caller stops saying it is on air (SRT's own
# keepalive drops the connection, and reconnects go unanswered), then is back on air once the
# listener runs again.
S=$(free_udp_port)
peer stopped "srt://127.0.0.1:$S?mode=listener"
stopped=$PEER
sleep 0.3
configure mp3 128 "$(out c caller "$S")" >/dev/null
body start_broadcast '{}' >/dev/null
wait_for all_on_air
check "stopped listener: on air" $?
kill -STOP "$stopped"
t0=$(ms_now)
off_air() { [[ $(field_of c state) =~ ^(degraded|reconnecting)$ ]]; }
wait_for off_air
ok=$?
check "stopped listener: off air after $(($(ms_now) - t0)) ms (got: $(field_of c state) $(field_of c last_error))" $ok
left=$((30 - ($(ms_now) - t0) / 1000))
((left > 0)) && sleep "$left"
kill -CONT "$stopped"
t0=$(ms_now)
wait_for all_on_air
ok=$?
check "resumed listener: on air again after $(($(ms_now) - t0)) ms (got: $(field_of c state) $(field_of c last_error))" $ok
body stop_broadcast '{}' >/dev/null
kill "$stopped" 2>/dev/null
stop_studio

[[ $failures == 0 ]] || {
    echo "$failures failed"
    grep '\[srt\]\|\[output' "$D/err" | tail -40
    tail -10 "$D/peers.err"
    exit 1
}
echo "all passed"
