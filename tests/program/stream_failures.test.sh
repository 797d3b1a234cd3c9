#!/usr/bin/env bash
# Stream inputs that fail in the real program: servers that stay silent, send only headers,
# send 3,000 bytes and stall, or drip a byte every 0.5 s each answer their open's error and
# leave the slot closed, while the command channel keeps answering; a stream that fails after
# a good open shows as failed in list_mic_slots and in its event.
# Usage: stream_failures.test.sh BUILD_DIR
set -uo pipefail
build=${1:?build folder}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../support/program_env.sh"
echo '[{"name": "zorvi-virtual-out", "default": true}]' >"$D/devices.json"
export ZORVI_VIRTUAL_DEVICES="$D/devices.json"

ffmpeg -v error -f lavfi -i "aevalsrc=0.5*sin(2*PI*440*t):s=44100:d=30" -ac 1 -c:a libmp3lame \
    -b:a 128k "$D/tone.mp3"
check "fixture made" $?
cat >"$D/server.py" <<'PY'
import socket, sys, threading, time
port, mp3 = int(sys.argv[1]), open(sys.argv[2], "rb").read()
head = b"HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\n"
def serve(conn):
    req = b""
    while b"\r\n\r\n" not in req:
        got = conn.recv(4096)
        if not got:
            return
        req += got
    path = req.split(b" ")[1]
    try:
        if path == b"/silent.mp3":
            time.sleep(600)
        elif path == b"/headers.mp3":
            conn.sendall(head + b"\r\n")
            time.sleep(600)
        elif path == b"/partial.mp3":
            conn.sendall(head + b"\r\n" + mp3[:3000])
            time.sleep(600)
        elif path == b"/drip.mp3":
            conn.sendall(head + b"\r\n")
            for b in mp3:
                conn.sendall(bytes([b]))
                time.sleep(0.5)
        elif path == b"/cut.mp3":
            # Plays for a while, then ends short of the length it promised: a failed transfer.
            conn.sendall(head + b"Content-Length: %d\r\n\r\n" % (len(mp3) * 10) + mp3[:len(mp3) // 6])
            time.sleep(3)
            print("cut %d" % int(time.time() * 1000), flush=True)
    except OSError:
        pass
    conn.close()
srv = socket.socket()
srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind(("127.0.0.1", port))
srv.listen(16)
while True:
    c, _ = srv.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()
PY
SP=$(free_port)
"$py" "$D/server.py" "$SP" "$D/tone.mp3" >"$D/server.out" 2>"$D/server.err" &
pids+=("$!")
disown "$!"
S="http://127.0.0.1:$SP"

P=$(free_port)
start_watched "$D/d"
for i in 1 2 3 4 5; do
    body save_mic_slot "{\"slot\":{\"slotKey\":\"mic$i\",\"label\":\"In $i\",\"slotType\":\"stream\",\"gain\":1,\"sortOrder\":$i}}" >/dev/null
done
state_of() { body list_mic_slots '{}' | jq -r --arg k "$1" '.[] | select(.slotKey == $k) | .state'; }
mic_events() { events mic-state-changed; }

# 1. The four opens at once, each on its own slot; get_meter meanwhile, each answer timed.
timeout_text='"Stream decode failed: Probe failed: timed out waiting for stream data"'
rows=(
    "mic1|silent|\"Stream connection failed: timed out waiting for the response\""
    "mic2|headers|$timeout_text"
    "mic3|partial|$timeout_text"
    "mic4|drip|$timeout_text"
)
opens=()
for row in "${rows[@]}"; do
    IFS='|' read -r slot name _ <<<"$row"
    body open_mic "{\"slotId\":\"$slot\",\"deviceName\":\"$S/$name.mp3\"}" >"$D/open.$slot" &
    opens+=("$!")
done
: >"$D/meter.times"
while kill -0 "${opens[@]}" 2>/dev/null; do
    curl -s -o /dev/null -w '%{time_total}\n' -H "Authorization: Bearer $T" -d '{}' \
        "http://127.0.0.1:$P/ipc/get_meter" >>"$D/meter.times"
    sleep 0.05
done
wait "${opens[@]}"
for row in "${rows[@]}"; do
    IFS='|' read -r slot name want <<<"$row"
    eq "$name: the open answers its error" "$(cat "$D/open.$slot")" "$want"
    eq "$name: the slot stays closed" "$(state_of "$slot")" closed
done
eq "no slot events for the failed opens" "$(mic_events | wc -l)" 0
p99=$(sort -n "$D/meter.times" | awk '{v[NR]=$1} END {i=int(NR*0.99); if (i < 1) i=1; print v[i]}')
worst=$(sort -n "$D/meter.times" | tail -1)
echo "note get_meter during the opens: $(wc -l <"$D/meter.times") answers, p99 ${p99}s, worst ${worst}s"
# hang bound: get_meter answers in milliseconds; one that waited behind an open would take the
# open's 10 s limit.
awk -v w="$worst" 'BEGIN { exit !(w < 5) }'
check "get_meter kept answering during the opens (worst ${worst}s)" $?

# 2. A stream that fails once open: its event and its listed state.
eq "cut: the open answers" "$(body open_mic "{\"slotId\":\"mic5\",\"deviceName\":\"$S/cut.mp3\"}")" null
eq "cut: listed open" "$(state_of mic5)" open
failed_event="{\"slot\":\"mic5\",\"state\":\"failed\",\"device_name\":\"$S/cut.mp3\",\"sample_rate\":0,\"channels\":0}"
has_failed_event() { mic_events | grep -qxF "$failed_event"; }
wait_for has_failed_event
check "cut: the failed event" $?
eq "cut: listed failed" "$(state_of mic5)" failed
grep -qF "[stream] Fatal stream error on $S/cut.mp3" "$D/err"; check "cut: the failure logged" $?
eq "cut: the events in order" "$(mic_events | jq -r 'select(.slot == "mic5") | .state' | tr '\n' ' ')" "open failed "
cut_at=$(awk '/^cut /{print $2}' "$D/server.out")
ended=$(grep -m1 -F "[stream] Live ingest thread terminated for $S/cut.mp3" "$D/err" | cut -d' ' -f1)
[[ -n $cut_at && -n $ended ]] &&
    echo "note the slot was marked failed $(($(date -u -d "$ended" +%s%3N) - cut_at)) ms after the server cut the stream"
eq "the other slots stay closed" "$(for i in 1 2 3 4; do state_of "mic$i"; done | tr '\n' ' ')" "closed closed closed closed "
eq "close the failed slot" "$(body close_mic '{"slotId":"mic5"}')" null
eq "closed again" "$(state_of mic5)" closed

stop_watched
eq "clean exit" "$RC" 0
echo "$passes passed, $failures failed"
[[ $failures == 0 ]]
