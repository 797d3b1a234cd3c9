#!/usr/bin/env bash
# A title set while the servers are away reaches them once they are back, from outside: the
# program on air to a real icecast2 and a scripted Shoutcast v1 server, two titles, both servers
# gone, a third title, both back on the same ports. After the reconnect the mount, an ICY
# listener and the Shoutcast server show the third title, with no new track, and the stale
# second title is never sent again.
# Usage: titles_outage_peer.test.sh BUILD_DIR
set -uo pipefail
build=${1:?build folder}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../support/program_env.sh"
peer="$here/../support/icecast-peer.sh"
cleanup_more() {
    [[ -n ${ICE:-} ]] && kill -KILL "$ICE" 2>/dev/null
    bash "$peer" stop "$D" >/dev/null 2>&1
}

IP=$(bash "$peer" start "$D") || { echo "FAIL icecast2 did not start"; exit 1; }
PW=$(sed -n 's/^SOURCE_PASSWORD=//p' "$D/icecast/peer.env")
ICE=$(sed -n 's/^PID=//p' "$D/icecast/peer.env")

# hang bound: icecast2's status page answers at once; 60 s only stops a stuck read.
icestats() { curl -s --noproxy '*' --max-time 60 "http://127.0.0.1:$IP/status-json.xsl"; }
title_of() {
    icestats | jq -r '[.icestats.source // empty] | flatten | map(select(.listenurl | endswith("/t.mp3"))) | .[0].title // empty'
}
title_is() { [[ $(title_of) == "$1" ]]; }
# icy_title: the first title an ICY listener of the mount reads.
icy_title() {
    "$py" - "$IP" <<'PY'
import re, socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=30)  # hang bound: one read
s.sendall(b"GET /t.mp3 HTTP/1.0\r\nHost: 127.0.0.1\r\nIcy-MetaData: 1\r\n\r\n")
f = s.makefile("rb")
head = b""
while not head.endswith(b"\r\n\r\n"):
    c = f.read(1)
    if not c:
        sys.exit(1)
    head += c
metaint = int(re.search(rb"(?im)^icy-metaint:\s*(\d+)", head).group(1))
# The blocks of the burst a new listener gets first may carry an empty title.
for _ in range(20):
    f.read(metaint)
    n = f.read(1)[0] * 16
    m = re.search(rb"StreamTitle='(.*?)';", f.read(n)) if n else None
    if m and m.group(1):
        print(m.group(1).decode())
        break
PY
}
status_of() { body get_broadcast_status '{}'; }
field_of() { status_of | jq -r --arg id "$1" ".outputs[] | select(.id == \$id) | .$2"; }
state_is() { [[ $(field_of "$1" state) == "$2" ]]; }
port_free() { "$py" -c 'import socket,sys
s=socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1); s.bind(("127.0.0.1", int(sys.argv[1])))' "$1" 2>/dev/null; }
tcp_taken() { ! port_free "$1"; }
# The Shoutcast server, logging each request to LOG; its pid in FAKE.
shoutcast_up() {
    "$py" "$here/../peers/shoutcast_fake.py" "$FP" >"$1" &
    FAKE=$!
    pids+=("$FAKE")
    disown "$FAKE"
    wait_for tcp_taken "$FP"
}
# gets LOG TEXT: how many title requests in LOG carry TEXT.
gets() { jq -r 'select(.kind == "get") | .head' "$1" | grep -cF "song=$2"; }
# now_ms: this shell's clock in milliseconds, the clock of the studio's log.
now_ms() { echo $((${EPOCHREALTIME/./} / 1000)); }
# log_at LINE-NUMBER: the time stamp of that line of the studio's log, in milliseconds.
log_at() { date -u -d "$(sed -n "${1}p" "$D/err" | cut -d' ' -f1)" +%s%3N; }

FP=$(free_port)
shoutcast_up "$D/fake1.log"
check "Shoutcast server up" $?
P=$(free_port)
launch "$D/d" "$D/out" "$D/err"
wait_for curl -sf -o /dev/null -H "Authorization: Bearer $T" -d '{}' "http://127.0.0.1:$P/ipc/get_broadcast_status"
check "studio up" $?
# No deck plays: a track it started would announce its own title (the stream is silence).
ice=$(jq -nc --argjson port "$IP" --arg pw "$PW" \
    '{id:"i",output_type:"icecast",label:"Ice",enabled:true,host:"127.0.0.1",port:$port,mount:"/t.mp3",password:$pw}')
sc=$(jq -nc --argjson port "$FP" \
    '{id:"s",output_type:"shoutcast",label:"Cast",enabled:true,host:"127.0.0.1",port:$port,password:"pw",stream_name:"Studio"}')
enc='{"encoder_type":"mp3","bitrate_kbps":128,"quality":3,"bits_per_sample":16,"bit_depth":16}'
body configure_broadcast "$(jq -nc --argjson e "$enc" '{config:{encoder:$e,outputs:$ARGS.positional|map(fromjson),webhook_url:null}}' --args "$ice" "$sc")" >/dev/null
eq "start" "$(body start_broadcast '{}')" null
for id in i s; do
    wait_for state_is "$id" on_air
    check "$id on air" $?
done

# Two titles while both servers listen.
while IFS='|' read -r artist title; do
    eq "title $title" "$(body broadcast_update_now_playing "{\"title\":\"$title\",\"artist\":\"$artist\"}")" null
    wait_for title_is "$artist - $title"
    ok=$?
    check "the mount shows $artist - $title (got: $(title_of))" $ok
    wait_test -ge 1 gets "$D/fake1.log" "${artist// /%20}%20-%20${title// /%20}"
    check "the Shoutcast server got $artist - $title" $?
done <<'CASES'
Artist A|Alpha Song
Artist B|Beta Song
CASES

# Both servers go away. The third title comes once the outputs are in their back-off, with
# packets still coming behind it.
kill -TERM "$ICE" "$FAKE"
ice_gone() { [[ ! -e /proc/$ICE ]] || [[ $(awk '{print $3}' "/proc/$ICE/stat" 2>/dev/null) == Z ]]; }
wait_for ice_gone
wait_for port_free "$FP"
for id in i s; do
    wait_for state_is "$id" reconnecting
    check "$id reconnecting while its server is away" $?
done
first=$(field_of i retry_count)
wait_for eval '(( $(field_of i retry_count) > first ))'
ok=$?
check "the Icecast output retries (from $first to $(field_of i retry_count))" $ok
sleep 2
eq "title Gamma while away" "$(body broadcast_update_now_playing '{"title":"Gamma Song","artist":"Artist C"}')" null
sleep 2

# Both back on the same ports.
icecast2 -c "$D/icecast/icecast.xml" >>"$D/icecast/icecast.stdout" 2>>"$D/icecast/icecast.stderr" </dev/null &
ICE=$!
disown "$ICE"
sed -i "s/^PID=.*/PID=$ICE/" "$D/icecast/peer.env"
shoutcast_up "$D/fake2.log"
check "Shoutcast server back" $?
reconnected() { (($(grep -c "\[output/Ice\] reconnected successfully" "$D/err") >= 1)); }
wait_for reconnected
check "the Icecast output reconnected" $?
# hang bound: the title goes with the reconnect and shows within about 2 s; 20 s holds on a
# machine ten times slower (the figures printed below are the measured ones).
wait_for 20 title_is "Artist C - Gamma Song"
r=$?
seen=$(now_ms)
check "after the reconnect the mount shows Gamma (got: $(title_of))" $r
line=$(grep -n -m1 -F "[output/Ice] reconnected successfully" "$D/err" | cut -d: -f1)
took=$((seen - $(log_at "$line")))
((took < 20000)) # hang bound: as above
check "Gamma on the mount ${took} ms after the reconnect line" $?
eq "an ICY listener reads Gamma" "$(icy_title)" "Artist C - Gamma Song"

wait_test 20 -ge 1 gets "$D/fake2.log" "Artist%20C%20-%20Gamma%20Song" # hang bound: as above
r=$?
seen=$(now_ms)
check "the Shoutcast server gets Gamma after its reconnect" $r
line=$(grep -n -m1 -F "[output/Cast] reconnected successfully" "$D/err" | cut -d: -f1)
if [[ -n $line ]]; then
    took=$((seen - $(log_at "$line")))
    ((took < 20000)) # hang bound: as for the mount
    check "Gamma at the Shoutcast server ${took} ms after its reconnect line" $?
else
    check "the Shoutcast output logged its reconnect" 1
fi
for id in i s; do
    wait_for state_is "$id" on_air
    check "$id on air again" $?
done
sleep 1
eq "Gamma sent to the Shoutcast server once" "$(gets "$D/fake2.log" "Artist%20C%20-%20Gamma%20Song")" 1
eq "the stale Beta never sent again" "$(gets "$D/fake2.log" "Beta")" 0
eq "the mount still shows Gamma" "$(title_of)" "Artist C - Gamma Song"
eq "stop" "$(body stop_broadcast '{}')" null

stop_studio
[[ $failures == 0 ]] || {
    echo "$failures failed"
    tail -40 "$D/err"
    tail -20 "$D/icecast/log/error.log"
    exit 1
}
echo "all passed ($passes checks)"
