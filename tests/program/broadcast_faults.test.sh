#!/usr/bin/env bash
# The program on air with broken surroundings, from outside: two outputs on a server that takes
# connections and never reads must not stall the operator's commands, and a master output that
# stops delivering audio turns every output "degraded" until audio flows again.
# Usage: broadcast_faults.test.sh BUILD_DIR
set -uo pipefail
build=${1:?build folder}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../support/program_env.sh"
export ZORVI_LOG=info,app_lib::shell::ipc=debug # the command channel logs each arrival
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
    wait_for python3 -c 'import socket,sys;socket.create_connection(("127.0.0.1",int(sys.argv[1])),1).close()' "$SPORT" 2>/dev/null
}
# timed NAME ARGS: a command's body, then on the last line the time it took to answer in ms by
# curl's own clock (from the connection to the last byte, so starting curl on a busy machine
# does not count).
timed() {
    # hang bound: a command that never answers fails here instead of holding the test.
    curl -s --max-time 120 -w '\n%{time_total}' -H "Authorization: Bearer $T" -H 'Content-Type: application/json' \
        --data-binary "$2" "http://127.0.0.1:$P/ipc/$1" | awk '{ line[NR] = $0 } END { for (i = 1; i < NR; i++) print line[i]; printf "%d\n", line[NR] * 1000 }'
}

# Two outputs on a server that accepts and never reads: their workers hang in the handshake and
# their channels fill. The stop answers within one bounded wait, and the next command at once.
serve mute
ffmpeg -nostdin -v error -f lavfi -i sine=f=440:d=30 "$D/t.mp3"
P=$(free_port)
launch "$D/d1" "$D/out" "$D/err"
eq "configure two stalled outputs" "$(configure "$(out a "$SPORT")" "$(out b "$SPORT")")" null
eq "load a track" "$(body load_track "{\"deck\":\"A\",\"path\":\"$D/t.mp3\",\"autoPlay\":false}")" null
# Played and paused once, so the later play measures the command and not the first load.
first=$(timed play_deck '{"deck":"A"}')
eq "first play" "$(head -n -1 <<<"$first")" null
base=$(tail -1 <<<"$first") # what a play costs on this machine now (a loaded CI host is slow)
eq "pause" "$(body pause_deck '{"deck":"A"}')" null
eq "start" "$(body start_broadcast '{}')" null
stalled() { (($(field_of a dropped_frames) > 0 && $(field_of b dropped_frames) > 0)); }
wait_for stalled
ok=$?
check "both outputs drop packets (got: $(status_of | jq -c '[.outputs[] | {id, state, dropped_frames}]'))" $ok
eq "stop" "$(timed stop_broadcast '{}' | head -n -1)" null
after=$(timed play_deck '{"deck":"A"}')
eq "play right after the stop" "$(head -n -1 <<<"$after")" null
# hang bound: promise that the stop spends one budget of 5 s on every stalled output together;
# 1 s more for the rest of the stop (the encoder's flush and join, tens of ms when quiet) holds
# on a machine ten times slower. Measured by the studio's log from the command's arrival to the
# end of the stop (its answer follows at once), so curl and the shell on a busy machine do not count.
took=$(log_ms "$D/err" "[ipc] invoke stop_broadcast" "[broadcast] Pipeline stopped")
((${took:-999999} < 6000))
check "stop answered within 6 s by the studio's clock (took ${took:-no log line} ms)" $?
# hang bound: promise that nothing of the stop holds the command thread after its answer: 1 s
# over an ordinary play, both on curl's own clock (a command thread wakes well within 1 s on a
# loaded machine; a stop left waiting on the thread holds the play for its budget of seconds).
played=$(tail -1 <<<"$after")
((played < 1000 + base))
check "play answered within 1 s of an ordinary play (took $played ms, ordinary $base ms)" $?
eq "not running" "$(status_of | jq .running)" false
stop_studio
eq "close after the stop" "$RC" 0

# The master output stops under the stream: after 2 s without audio every output says so, and a
# new device brings the audio and "on_air" back. The stream error is still reported as before.
# On air first on a device that keeps playing: one that stops 6 s after the studio starts can
# be gone before the outputs are up on a busy machine.
serve source
cat >"$D/devices.json" <<'JSON'
[{"name": "Stops", "stop_after_periods": 600},
 {"name": "Spare", "default": true}]
JSON
export ZORVI_VIRTUAL_DEVICES="$D/devices.json"
P=$(free_port)
launch "$D/d2" "$D/out2" "$D/err2"
eq "configure two outputs" "$(configure "$(out a "$SPORT")" "$(out b "$SPORT")")" null
eq "start" "$(body start_broadcast '{}')" null
both() { [[ $(field_of a "$1") == "$2" && $(field_of b "$1") == "$2" ]]; }
wait_for both state on_air
check "on air while the device plays" $?
eq "switch to the device that stops" "$(body select_output_device '{"deviceId":"Stops"}')" null
wait_for both last_error "No audio from the master output"
check "no audio named on both outputs" $?
eq "both degraded" "$(status_of | jq -c '[.outputs[] | .state]')" '["degraded","degraded"]'
grep -q "\[audio\] Output stream error: stream stopped unexpectedly" "$D/err2"
check "stream error logged" $?
under() { (($(body get_audio_performance_metrics '{}' | jq .underrunCount) >= 1)); }
under
check "stream error counted as an underrun" $?
eq "switch to the spare device" "$(body select_output_device '{"deviceId":"Spare"}')" null
wait_for both state on_air
check "on air again once audio flows" $?
eq "errors cleared" "$(status_of | jq -c '[.outputs[] | .last_error]')" '[null,null]'
body stop_broadcast '{}' >/dev/null
stop_studio

[[ $failures == 0 ]] || {
    echo "$failures failed"
    tail -n 30 "$D/err" "$D/err2"
    exit 1
}
echo "all passed"
