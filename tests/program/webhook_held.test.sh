#!/usr/bin/env bash
# The now-playing webhook against a service that holds every request unanswered while the
# title changes each second, then answers (the held request too): the studio never has more
# than one request open, and once the service answers, the latest title is what it gets next,
# not a backlog of stale ones.
# Usage: webhook_held.test.sh BUILD_DIR
set -uo pipefail
build=${1:?build folder}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../support/program_env.sh"

# The service: one line per request ("ARRIVAL_MS TITLE OPEN", OPEN the requests it holds
# unanswered, this one too), "released MS" once the release file exists, from when it answers
# (the held request too: "answered TITLE").
cat >"$D/service.py" <<'PY'
import json, os, select, socket, sys, threading, time
port, release = int(sys.argv[1]), sys.argv[2]
lock = threading.Lock()
held = set()
released = False
def ms():
    return int(time.time() * 1000)
def gone(c):
    try:
        return c.recv(1, socket.MSG_PEEK | socket.MSG_DONTWAIT) == b""
    except BlockingIOError:
        return False
    except OSError:
        return True
def serve(c):
    global released
    data = b""
    while b"\r\n\r\n" not in data:
        got = c.recv(65536)
        if not got:
            return
        data += got
    head, body = data.split(b"\r\n\r\n", 1)
    length = next(int(l.split(b":")[1]) for l in head.split(b"\r\n") if l.lower().startswith(b"content-length:"))
    while len(body) < length:
        body += c.recv(65536)
    title = json.loads(body)["title"]
    with lock:
        # A request the studio gave up on is over once its connection closed.
        for o in [o for o in held if gone(o)]:
            held.discard(o)
        held.add(c)
        print(ms(), title, len(held), flush=True)
    while True:
        if os.path.exists(release):
            with lock:
                if not released:
                    released = True
                    print("released", ms(), flush=True)
            break
        if select.select([c], [], [], 0.05)[0] and gone(c):
            with lock:
                held.discard(c)
            c.close()
            return
    with lock:
        held.discard(c)
    try:
        c.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
        # Under the lock: print writes its pieces one by one, and lines of two threads mix.
        with lock:
            print("answered", title, flush=True)
    except OSError:
        pass
    c.close()
srv = socket.socket()
srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind(("127.0.0.1", port))
srv.listen(16)
while True:
    conn, _ = srv.accept()
    threading.Thread(target=serve, args=(conn,), daemon=True).start()
PY
WP=$(free_port)
"$py" "$D/service.py" "$WP" "$D/release" >"$D/hooks" 2>"$D/service.err" &
pids+=("$!")
disown "$!"

P=$(free_port)
launch "$D/d" "$D/out" "$D/err"
enc='{"encoder_type":"mp3","bitrate_kbps":128,"quality":3,"bits_per_sample":16,"bit_depth":16}'
eq "configure the webhook" "$(body configure_broadcast "{\"config\":{\"encoder\":$enc,\"outputs\":[],\"webhook_url\":\"http://127.0.0.1:$WP/np\"}}")" null

# Ten titles a second apart while the service holds; it answers right after the last one,
# while it still holds a request of an older title (the studio gives each up after 5 s).
for i in $(seq 0 9); do
    ((i > 0)) && sleep 1
    body broadcast_update_now_playing "{\"title\":\"T$i\",\"artist\":\"A\"}" >/dev/null
done
touch "$D/release"
requests() { awk '$1 != "released" && $1 != "answered"' "$D/hooks"; }
got_latest() { requests | awk '$2 == "T9"' | grep -q .; }
wait_for got_latest
check "the latest title reaches the service" $?
sleep 1 # anything stale still on its way would come now
cat "$D/hooks"
eq "never more than one request open" "$(requests | awk '$3 > 1' | wc -l)" 0
held=$(awk '$1 == "released" {on = 1} on && $1 == "answered" {print $2; exit}' "$D/hooks")
[[ -n $held ]]; check "the held request is answered ($held)" $?
eq "after the answers resume, the latest title and nothing stale" \
    "$(awk '$1 == "released" {on = 1; next} on && $1 != "answered" {print $2}' "$D/hooks" | tr '\n' ' ')" \
    "$([[ $held == T9 ]] || echo "T9 ")"
released=$(awk '$1 == "released" {print $2}' "$D/hooks")
latest=$(requests | awk '$2 == "T9" {print $1; exit}')
[[ -n $released && -n $latest ]] &&
    echo "note the latest title reached the service $((latest > released ? latest - released : 0)) ms after it answered again"
stop_studio
eq "clean exit" "$RC" 0
echo "$passes passed, $failures failed"
[[ $failures == 0 ]]
