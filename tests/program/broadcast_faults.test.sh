#!/usr/bin/env bash
# The program on air with broken surroundings, from outside: two outputs on a server that takes
# connections and never reads must not stall the operator's commands, and a master output that
# stops delivering audio turns every output "degraded" until audio flows again.
# Usage: broadcast_faults.test.sh BUILD_DIR
set -uo pipefail
build=${1:?build folder}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../support/program_env.sh"
stall="$here/../peers/stall_server.py"

status_of() { body get_broadcast_status '{}'; }
field_of() { status_of | jq -r --arg id "$1" ".outputs[] | select(.id == \$id) | .$2"; }
out() { # out ID PORT
    jq -nc --arg id "$1" --argjson port "$2" \
        '{id:$id,output_type:"icecast",label:("Out " + $id),enabled:true,host:"127.0.0.1",port:$port,mount:("/" + $id + ".mp3"),password:"pw"}'
}
configure() { # configure OUTPUT...
    body configure_broadcast "$(jq -nc '{config:{encoder:{encoder_type:"mp3",bitrate_kbps:128,quality:3,bits_per_sample:16,bit_depth:16},outputs:$ARGS.positional|map(fromjson)}}' --args "$@")"
}
serve() { # serve MODE: a stall server on a fresh port, its port in SPORT
    SPORT=$(free_port)
    python3 "$stall" "$1" "$SPORT" &
    pids+=("$!")
    disown "$!"
    wait_for 10 python3 -c 'import socket,sys;socket.create_connection(("127.0.0.1",int(sys.argv[1])),1).close()' "$SPORT" 2>/dev/null
}
ms_now() { echo $(($(date +%s%N) / 1000000)); }

# Two outputs on a server that accepts and never reads: their workers hang in the handshake and
# their channels fill. The stop answers within one bounded wait, and the next command at once.
serve mute
ffmpeg -nostdin -v error -f lavfi -i sine=f=440:d=30 "$D/t.mp3"
P=$(free_port)
launch "$D/d1" "$D/out" "$D/err"
eq "configure two stalled outputs" "$(configure "$(out a "$SPORT")" "$(out b "$SPORT")")" null
eq "load a track" "$(body load_track "{\"deck\":\"A\",\"path\":\"$D/t.mp3\",\"autoPlay\":false}")" null
# Played and paused once, so the later play measures the command and not the first load.
b0=$(ms_now)
eq "first play" "$(body play_deck '{"deck":"A"}')" null
base=$(($(ms_now) - b0)) # what a play costs on this machine now (a loaded CI host is slow)
eq "pause" "$(body pause_deck '{"deck":"A"}')" null
eq "start" "$(body start_broadcast '{}')" null
stalled() { (($(field_of a dropped_frames) > 0 && $(field_of b dropped_frames) > 0)); }
wait_for 20 stalled
check "both outputs drop packets (got: $(status_of | jq -c '[.outputs[] | {id, state, dropped_frames}]'))" $?
t0=$(ms_now)
eq "stop" "$(body stop_broadcast '{}')" null
t1=$(ms_now)
eq "play right after the stop" "$(body play_deck '{"deck":"A"}')" null
t2=$(ms_now)
(((t1 - t0) < 6000))
check "stop answered within 6 s (took $((t1 - t0)) ms)" $?
(((t2 - t1) < 1000 + base))
check "play answered within 1 s of an ordinary play (took $((t2 - t1)) ms, ordinary $base ms)" $?
eq "not running" "$(status_of | jq .running)" false
stop_studio 10
eq "close after the stop" "$RC" 0

# The master output stops under the stream: after 2 s without audio every output says so, and a
# new device brings the audio and "on_air" back. The stream error is still reported as before.
serve source
cat >"$D/devices.json" <<'JSON'
[{"name": "Stops", "default": true, "stop_after_periods": 600},
 {"name": "Spare"}]
JSON
export ZORVI_VIRTUAL_DEVICES="$D/devices.json"
P=$(free_port)
launch "$D/d2" "$D/out2" "$D/err2"
eq "configure two outputs" "$(configure "$(out a "$SPORT")" "$(out b "$SPORT")")" null
eq "start" "$(body start_broadcast '{}')" null
both() { [[ $(field_of a "$1") == "$2" && $(field_of b "$1") == "$2" ]]; }
wait_for 10 both state on_air
check "on air while the device plays" $?
wait_for 15 both last_error "No audio from the master output"
check "no audio named on both outputs" $?
eq "both degraded" "$(status_of | jq -c '[.outputs[] | .state]')" '["degraded","degraded"]'
grep -q "\[audio\] Output stream error: stream stopped unexpectedly" "$D/err2"
check "stream error logged" $?
under() { (($(body get_audio_performance_metrics '{}' | jq .underrunCount) >= 1)); }
under
check "stream error counted as an underrun" $?
eq "switch to the spare device" "$(body select_output_device '{"deviceId":"Spare"}')" null
wait_for 10 both state on_air
check "on air again once audio flows" $?
eq "errors cleared" "$(status_of | jq -c '[.outputs[] | .last_error]')" '[null,null]'
body stop_broadcast '{}' >/dev/null
stop_studio 10

[[ $failures == 0 ]] || {
    echo "$failures failed"
    tail -n 30 "$D/err" "$D/err2"
    exit 1
}
echo "all passed"
