#!/usr/bin/env bash
# Commands that wait on a server or a user's file, in the real program: a stream input that
# never answers holds no other command, manifests that are a FIFO, a huge file or a device fail
# at once without growing the studio, and a table of exact answers (manifest forms, a slow
# stream's reason, script numbers, a blank webhook address, the track filter's array form).
# Usage: waiting_commands.test.sh BUILD_DIR
set -uo pipefail
build=${1:?build folder}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../support/program_env.sh"
eq_shown=400
answer() { inv "$1" "$2" | tr '\n' ' ' | sed 's/ $//'; }
rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$PID/status"; }
M="$D/m"
mkdir -p "$M"

# A stream server on loopback: /stall takes the request and never answers; /slow.opus sends
# its headers, then a 15 KB Ogg Opus file at 75 bytes a second: within the open's 10 s only its
# header pages arrive, never a whole page of audio (at 750 a second the first audio page came
# in near the limit, and a loaded machine's open once finished its probe).
ffmpeg -v error -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=2" -c:a libopus \
    -b:a 48k "$M/slow.opus"
ok=$?
check "opus fixture made ($(stat -c %s "$M/slow.opus" 2>/dev/null) bytes)" $ok
SP=$(free_port)
python3 - "$SP" "$M/slow.opus" 2>"$D/server.err" <<'PY' &
import http.server, socketserver, sys, time
body = open(sys.argv[2], "rb").read()
class H(http.server.BaseHTTPRequestHandler):
    def log_message(self, *a): pass
    def do_GET(self):
        if self.path == "/ready":
            self.send_response(204); self.end_headers(); return
        if self.path == "/stall":
            time.sleep(3600); return
        self.send_response(200)
        self.send_header("Content-Type", "audio/ogg")
        self.end_headers()
        try:
            for i in range(0, len(body), 75):
                self.wfile.write(body[i:i + 75]); self.wfile.flush(); time.sleep(1)
        except OSError:
            pass
class S(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
S(("127.0.0.1", int(sys.argv[1])), H).serve_forever()
PY
pids+=("$!")
disown "$!"
wait_for 120 curl -s -o /dev/null "http://127.0.0.1:$SP/ready" # hang bound: the server's start-up
S="http://127.0.0.1:$SP"

P=$(free_port)
start_watched "$D/d"

# 1. While open_mic waits on a server that never answers, every get_meter is answered.
stall_from=$EPOCHREALTIME
{ answer open_mic "{\"slotId\":\"mic2\",\"deviceName\":\"$S/stall\"}" >"$D/stall"; echo "$EPOCHREALTIME" >"$D/stall.at"; } &
stall=$!
sleep 0.3
: >"$D/meters"
while kill -0 "$stall" 2>/dev/null; do
    curl -s -o /dev/null -w '%{http_code} %{time_total}\n' -H "Authorization: Bearer $T" \
        -H 'Content-Type: application/json' --data-binary '{}' \
        "http://127.0.0.1:$P/ipc/get_meter" >>"$D/meters"
    sleep 0.05
done
wait "$stall"
eq "the stalled open answers its own error" \
    "$(sed 's/: .*//' "$D/stall")" '"Stream connection failed'
eq "get_meter kept answering" "$(awk '$1 != 200' "$D/meters" | wc -l) $(($(wc -l <"$D/meters") > 3))" "0 1"
# Measured against the stall itself: a get_meter held behind the open waits out most of it
# (the first one all but 0.3 s), one that runs beside it takes milliseconds. Half the stall
# (about 5 s) is far above a busy machine's answer and far below a held one's.
stalled=$(awk -v a="$stall_from" -v b="$(cat "$D/stall.at")" 'BEGIN { print b - a }')
slowest=$(sort -k2 -g "$D/meters" | tail -1 | cut -d' ' -f2)
awk -v s="$slowest" -v t="$stalled" 'BEGIN { exit !(s < t / 2) }'
check "slowest get_meter during the ${stalled}s stall: ${slowest}s" $?

# 2. A FIFO, a 300 MB sparse file and a link to /dev/zero as manifest fail at once, and the
# studio does not grow by reading them.
mkfifo "$M/fifo.json"
truncate -s 300M "$M/huge.json"
ln -s /dev/zero "$M/zero.json"
rss0=$(rss_kb)
for c in "fifo:not a regular file" "huge:file is larger than 16 MiB" "zero:not a regular file"; do
    name=${c%%:*}
    start_s=$(date +%s.%N)
    got=$(answer load_soundboard "{\"manifestPath\":\"$M/$name.json\"}")
    took=$(echo "$(date +%s.%N) - $start_s" | bc)
    eq "$name manifest" "$got" "\"read manifest: ${c#*:}\" 400"
    # hang bound: a FIFO would block until written and /dev/zero never ends; reading the sparse
    # file whole is caught by the RSS check below.
    awk -v s="$took" 'BEGIN { exit !(s < 60.0) }'
    check "$name manifest answered in ${took}s" $?
done
rss1=$(rss_kb)
[[ $((rss1 - rss0)) -lt 20480 ]]
check "RSS grew $(((rss1 - rss0) / 1024)) MB (under 20)" $?

# 3. The table: each row a command and its exact answer. The slow stream takes the open's whole
# limit, so its row is sent first and read last.
answer open_mic "{\"slotId\":\"mic3\",\"deviceName\":\"$S/slow.opus\"}" >"$D/slow" &
slow=$!
before=$(body get_soundboard_banks '{}')
printf '%s' '[[{"id":"b1","name":"One"}]]' >"$M/list.json"
body save_settings '{"s":{"nowPlayingWebhookUrl":"\u3000\u00a0\u2028"}}' >/dev/null
rows=(
    "manifest as a top-level list|load_soundboard|{\"manifestPath\":\"$M/list.json\"}|\"parse manifest: data did not match any variant of untagged enum ManifestFile\" 400"
    "manifest path of the root|load_soundboard|{\"manifestPath\":\"/\"}|\"manifest has no parent directory\" 400"
    "float literal beyond the finite range|preview_automation_script|{\"source\":\"x = 1$(printf '0%.0s' {1..400}).5\"}|Invalid number"
    "float literal below the smallest|preview_automation_script|{\"source\":\"x = 0.$(printf '0%.0s' {1..400})1\"}|Invalid number"
    "an ordinary float literal|preview_automation_script|{\"source\":\"x = 2.5\"}|"
    "a blank webhook address of Unicode spaces|broadcast_update_now_playing|{\"title\":\"T\",\"artist\":\"A\"}|null 200"
    "track filter in its array form of 9|get_library_tracks|{\"filter\":[null,null,null,null,null,null,\"title\",0,10]}|[] 200"
    "track filter array with a later field|get_library_tracks|{\"filter\":[null,null,null,null,null,null,\"title\",0,10,true]}|[] 200"
    "track filter array of 8|get_library_tracks|{\"filter\":[null,null,null,null,null,null,\"title\",0]}|\"invalid args \`filter\` for command \`get_library_tracks\`: invalid length 8, expected struct TrackFilter with 9 elements\" 400"
)
for row in "${rows[@]}"; do
    IFS='|' read -r name cmd args want <<<"$row"
    got=$(answer "$cmd" "$args")
    # A script's answer is its run result: the row names the error message (empty: none).
    [[ $cmd == preview_automation_script ]] && got=$(jq -r '.error.message // ""' <<<"${got% *}")
    eq "$name" "$got" "$want"
done
eq "the wall is unchanged by the failed loads" "$(body get_soundboard_banks '{}')" "$before"
# The blank address sends nothing: a real one after it is the only webhook attempt logged.
body save_settings "{\"s\":{\"nowPlayingWebhookUrl\":\"http://127.0.0.1:$(free_port)/hook\"}}" >/dev/null
body broadcast_update_now_playing '{"title":"T2","artist":"A"}' >/dev/null
wait_for grep -q "now-playing webhook error" "$D/err"
eq "one webhook attempt" "$(grep -c 'now-playing webhook' "$D/err")" 1
wait "$slow"
eq "a slow stream answers the real reason" "$(cat "$D/slow")" \
    '"Stream decode failed: Probe failed: timed out waiting for stream data" 400'

stop_watched
[[ $failures == 0 ]]
