#!/usr/bin/env bash
# The program on air against a real icecast2, from outside: now-playing to the stream, the page
# and a webhook (manual and from the decks), outputs failing and recovering on air, the close
# while on air, and profile commands without a usable station database.
# Usage: broadcast_peer.test.sh BUILD_DIR
set -uo pipefail
build=${1:?build folder}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../support/program_env.sh"
export ZORVI_LOG=debug
peer="$here/../support/icecast-peer.sh"
cleanup_more() {
    [[ -n ${ICE:-} ]] && kill -KILL "$ICE" 2>/dev/null
    bash "$peer" stop "$D" >/dev/null 2>&1
}
# hang bound: icecast2's status page answers at once; 60 s only stops a stuck read.
icestats() { curl -s --noproxy '*' --max-time 60 "http://127.0.0.1:$IP/status-json.xsl"; }
# The stream title icecast shows for a mount.
title_of() {
    icestats | jq -r --arg m "$1" '[.icestats.source // empty] | flatten | map(select(.listenurl | endswith($m))) | .[0].title // empty'
}
title_is() { [[ $(title_of /a.mp3) == "$1" ]]; }
# check_title NAME WANT: waits for the stream title; a failure shows the mount and the status.
check_title() {
    wait_for title_is "$2"
    local r=$?
    check "$1 (got: $(title_of /a.mp3))" $r
    ((r == 0)) || echo "     mounts: $(icestats | jq -c '[.icestats.source // empty] | flatten | map({listenurl, title, total_bytes_read})') status: $(status_of | jq -c '[.outputs[] | {id, state, bytes_sent}]')"
}
mount_listed() { icestats | jq -e --arg m "$1" '[.icestats.source // empty] | flatten | any(.listenurl | endswith($m))' >/dev/null 2>&1; }
mount_gone() { ! mount_listed "$1"; }
status_of() { body get_broadcast_status '{}'; }
a_field() { status_of | jq -r ".outputs[] | select(.id == \"a\") | .$1"; }
a_state_is() { [[ $(a_field state) == "$1" ]]; }
# start_program DATA_DIR: the studio on a fresh port, its token in T, its pid in PID.
start_program() {
    P=$(free_port)
    launch "$1" "$D/out" "$D/err"
    wait_for curl -sf -o /dev/null -H "Authorization: Bearer $T" -d '{}' "http://127.0.0.1:$P/ipc/get_broadcast_status"
}
# close_ends NAME: TERM, and the close must end within its bound: the exit status in EXIT_STATUS.
# hang bound: promise that the close waits at most 3 s in all for the broadcast (and the
# recordings); 3 s more for the rest of it (state flushed, databases checkpointed, about 0.3 s
# when quiet) holds on a machine ten times slower. Timed from the studio's own "close requested"
# line, so a busy shell delivering the signal does not count.
close_ends() {
    stop_timed "$D/err"
    EXIT_STATUS=$RC
    ((${CLOSE_MS:-999999} < 6000))
    check "$1: the close ended within 6 s (took ${CLOSE_MS:-no log line} ms)" $?
}

IP=$(bash "$peer" start "$D") || { echo "FAIL icecast2 did not start"; exit 1; }
PW=$(sed -n 's/^SOURCE_PASSWORD=//p' "$D/icecast/peer.env")
ICE=$(sed -n 's/^PID=//p' "$D/icecast/peer.env")

# A webhook receiver, and a listener that takes connections and never answers.
WP=$(free_port)
python3 "$here/../peers/webhook_receiver.py" "$WP" >>"$D/hooks" 2>/dev/null &
pids+=("$!")
disown "$!"
SP=$(free_port)
python3 -c 'import socket,sys,time
s=socket.socket(); s.bind(("127.0.0.1",int(sys.argv[1]))); s.listen(16); time.sleep(3600)' "$SP" &
pids+=("$!")
disown "$!"
wait_for curl -sf -o /dev/null -d '' "http://127.0.0.1:$WP/ready"
: >"$D/hooks"
hooks() { wc -l <"$D/hooks"; }
hook_after() { tail -n +$(($1 + 1)) "$D/hooks" | grep "^POST $2 " | head -1; }
posted_after() { [[ -n $(hook_after "$1" "$2") ]]; }

out() { # out ID LABEL MOUNT PORT PASSWORD [EXTRA-JQ]
    jq -nc --arg id "$1" --arg lbl "$2" --arg mount "$3" --argjson port "$4" --arg pw "$5" \
        '{id:$id,output_type:"icecast",label:$lbl,enabled:true,host:"127.0.0.1",port:$port,mount:$mount,password:$pw}'"${6:-}"
}
enc='{"encoder_type":"mp3","bitrate_kbps":128,"quality":3,"bits_per_sample":16,"bit_depth":16}'
cfg() { # cfg WEBHOOK OUTPUT...
    local hook=$1
    shift
    jq -nc --argjson e "$enc" --argjson h "$hook" '{encoder:$e,outputs:$ARGS.positional|map(fromjson),webhook_url:$h}' --args "$@"
}
configure() { body configure_broadcast "{\"config\":$1}"; }
A=$(out a Main /a.mp3 "$IP" "$PW")

start_program "$D/d"
curl -sN -H "Authorization: Bearer $T" "http://127.0.0.1:$P/ipc/events" >"$D/sse" &
pids+=("$!")
disown "$!"
wait_for test -s "$D/sse"

# Manual now playing: stream title, the page's event line, the webhook body.
eq "configure" "$(configure "$(cfg "\"http://127.0.0.1:$WP/p\"" "$A")")" null
eq "start" "$(body start_broadcast '{}')" null
wait_for a_state_is on_air
check "on air" $?
grep -q "\[power\] Failed to acquire system sleep prevention: " "$D/err" || grep -q "\[power\] Acquired system sleep prevention guard (cross-platform)" "$D/err"
check "sleep guard taken or its failure logged" $?
eq "one sleep guard line for the start" "$(grep -c '\[power\] \(Failed to acquire\|Acquired\)' "$D/err")" 1
before=$(hooks)
eq "manual now playing" "$(body broadcast_update_now_playing '{"title":"C&D","artist":"A B"}')" null
check_title "stream title" "A B - C&D"
manual_re='^\{"title":"C&D","artist":"A B","album":null,"durationSecs":0\.0,"trackPath":null,"coverArt":null,"deck":"MANUAL","timestampMs":[0-9]{13}\}$'
sse_now_playing() { grep -A1 '^event: broadcast-now-playing$' "$D/sse" | sed -n 's/^data: //p'; }
manual_event() { sse_now_playing | grep -Eq "$manual_re"; }
wait_for manual_event
r=$?
check "page event line (got: $(sse_now_playing | tail -1))" $r
wait_for posted_after "$before" /p
hook=$(hook_after "$before" /p)
[[ ${hook#POST /p application/json } =~ $manual_re ]]
check "webhook body (got: $hook)" $?

# Any answer counts as sent, and nothing is retried; a peer that never answers ends in an error.
while IFS='|' read -r name url want_log; do
    before=$(hooks)
    configure "$(cfg "\"$url\"" "$A")" >/dev/null
    body broadcast_update_now_playing '{"title":"T","artist":"R"}' >/dev/null
    wait_for grep -qF "$want_log" "$D/err"
    check "webhook: $name" $?
done <<CASES
a 500 answer is sent|http://127.0.0.1:$WP/fail|[engine] now-playing webhook sent to http://127.0.0.1:$WP/fail
a silent peer times out|http://127.0.0.1:$SP/t|[engine] now-playing webhook error for http://127.0.0.1:$SP/t
CASES
eq "the 500 answer was posted once" "$(grep -c '^POST /fail ' "$D/hooks")" 1

# An output added on air carries the running MP3 stream: one whose own codec is another is
# refused and listed failed, one without a codec is labelled by the stream; an explicit content
# type still wins.
server_type() {
    icestats | jq -r --arg m "$1" '[.icestats.source // empty] | flatten | map(select(.listenurl | endswith($m))) | .[0].server_type // empty'
}
field_of() { status_of | jq -c --arg id "$1" ".outputs[] | select(.id == \$id) | $2"; }
O=$(out o Opus /o.ogg "$IP" "$PW" '+{enabled:false,codec:"opus"}')
M=$(out m Plain /m.mp3 "$IP" "$PW" '+{enabled:false}')
X=$(out x Typed /x.mp3 "$IP" "$PW" '+{enabled:false,content_type:"audio/x-test"}')
configure "$(cfg null "$A" "$O" "$M" "$X")" >/dev/null
eq "add o on air: refused" "$(body start_broadcast_output '{"outputId":"o"}')" '"Output codec opus differs from the running encoder mp3"'
eq "o listed failed with its reason" "$(field_of o '[.state,.last_error]')" '["failed","Output codec opus differs from the running encoder mp3"]'
while IFS='|' read -r id mount want; do
    eq "add $id on air" "$(body start_broadcast_output "{\"outputId\":\"$id\"}")" null
    wait_for mount_listed "$mount"
    eq "content type of $mount" "$(server_type "$mount")" "$want"
    body stop_broadcast_output "{\"outputId\":\"$id\"}" >/dev/null
done <<'CASES'
m|/m.mp3|audio/mpeg
x|/x.mp3|audio/x-test
CASES
mount_listed /o.ogg
eq "no mount for the refused output" $? 1
body stop_broadcast '{}' >/dev/null
wait_for mount_gone /a.mp3

# At the start: every mount icecast2 lists is labelled as what its listeners receive, and an
# output whose codec is not the running encoder's is failed, never on air.
# labels_match: for each listed mount, the content type against ffprobe of 3 s of its bytes.
labels_match() {
    local m url type got bad=""
    for m in $(icestats | jq -r '[.icestats.source // empty] | flatten | .[].listenurl'); do
        url=http://127.0.0.1:$IP/${m#*://*/}
        type=$(server_type "/${m#*://*/}")
        # hang bound: not a bound, the 3 s of the stream a listener takes in
        curl -s --noproxy '*' --max-time 3 -o "$D/listen.bin" "$url"
        got=$(ffprobe -v error -select_streams a:0 -show_entries stream=codec_name -of csv=p=0 "$D/listen.bin" 2>/dev/null | head -1)
        case $got in
        mp3) [[ $type == audio/mpeg ]] ;;
        opus | vorbis) [[ $type == audio/ogg ]] ;;
        *) false ;;
        esac || bad+="${m##*/}:$type:$got "
    done
    echo "${bad:-ok}"
}
mkdir -p "$D/rec"
F=$(jq -nc --arg d "$D/rec" '{id:"f",output_type:"file",label:"File",enabled:true,output_dir:$d,file_path:"show.mp3"}')
while IFS='|' read -r name outputs on_air refused want; do
    # shellcheck disable=SC2086
    configure "$(cfg null $outputs)" >/dev/null
    eq "$name: start" "$(body start_broadcast '{}')" null
    wait_for mount_listed "/$on_air"
    check "$name: /$on_air on air" $?
    eq "$name: refused output" "$(field_of "$refused" '[.state,.last_error]')" "[\"failed\",\"$want\"]"
    # A listener that joins as the mount appears may get nothing yet: read again (a wrong label
    # never reads ok, so the wait is only a hang guard).
    wait_test = ok labels_match
    eq "$name: every listed mount labelled as its bytes" "$(labels_match)" ok
    eq "$name: only the carried mount listed" "$(icestats | jq -c '[.icestats.source // empty] | flatten | map(.listenurl | sub(".*/"; ""))')" "[\"$on_air\"]"
    body stop_broadcast '{}' >/dev/null
    wait_for mount_gone "/$on_air"
done <<CASES
the first output lends opus|$(out a Lead /a.ogg "$IP" "$PW" '+{codec:"opus"}') $(out y Other /y.mp3 "$IP" "$PW" '+{codec:"mp3"}')|a.ogg|y|Output codec mp3 differs from the running encoder opus
a file leads with no codec|$F $(out y Other /y.ogg "$IP" "$PW" '+{codec:"opus"}') $(out b Plain /b.mp3 "$IP" "$PW")|b.mp3|y|Output codec opus differs from the running encoder mp3
CASES
configure "$(cfg null "$A")" >/dev/null
eq "on air again for the decks" "$(body start_broadcast '{}')" null
wait_for a_state_is on_air

# Deck-driven: the pump announces the dominant deck's track.
ffmpeg -nostdin -v error -f lavfi -i sine=f=440:d=90 -metadata title=Song -metadata artist=Band "$D/t.mp3"
ffmpeg -nostdin -v error -f lavfi -i sine=f=660:d=90 -metadata title=Other -metadata artist=Group "$D/u.mp3"
ffmpeg -nostdin -v error -f lavfi -i sine=f=550:d=90 -map_metadata -1 "$D/Artist - Song.mp3"
configure "$(cfg "\"http://127.0.0.1:$WP/d\"" "$A")" >/dev/null
body set_crossfader '{"position":0.5,"curve":0}' >/dev/null
before=$(hooks)
eq "load A with auto-play" "$(body load_track "{\"deck\":\"A\",\"path\":\"$D/t.mp3\",\"autoPlay\":true}")" null
check_title "deck A's track is the stream title" "Band - Song"
wait_for posted_after "$before" /d
hook=$(hook_after "$before" /d)
eq "webhook names deck A and its file" "$(jq -c '[.title,.artist,.deck,.trackPath]' <<<"${hook#POST /d application/json }")" \
    "$(jq -nc --arg p "$D/t.mp3" '["Song","Band","A",$p]')"
deck_event() { sse_now_playing | jq -e --arg p "$D/t.mp3" 'select(.deck == "A" and .trackPath == $p and .title == "Song")' >/dev/null; }
wait_for deck_event
check "page event for deck A" $?

# Both decks playing: a new start announces the deck the crossfader favours (0.5 is still A's).
eq "load B with auto-play" "$(body load_track "{\"deck\":\"B\",\"path\":\"$D/u.mp3\",\"autoPlay\":true}")" null
last_announced_deck() { [[ $(sse_now_playing | tail -1 | jq -r .deck) == "$1" ]]; }
while IFS='|' read -r position deck want; do
    body stop_broadcast '{}' >/dev/null
    wait_for mount_gone /a.mp3
    body set_crossfader "{\"position\":$position,\"curve\":0}" >/dev/null
    # The pump announces the change while nothing is on air; only the start can tell the stream.
    wait_for last_announced_deck "$deck"
    check "pump announced deck $deck at $position" $?
    body start_broadcast '{}' >/dev/null
    check_title "start at crossfader $position announces $want" "$want"
done <<'CASES'
0.51|B|Group - Other
0.5|A|Band - Song
CASES
eq "load an untitled file on A" "$(body load_track "{\"deck\":\"A\",\"path\":\"$D/Artist - Song.mp3\",\"autoPlay\":true}")" null
check_title "untitled file announces its name" "Artist - Song"
body stop_broadcast '{}' >/dev/null
for deck in A B; do body stop_deck "{\"deck\":\"$deck\"}" >/dev/null; done

# On-air failures: a refused source, nothing listening. The broadcast stays up.
WRONG=not-the-source-pw-5e1
REFUSED=$(free_port)
while IFS='|' read -r name port pw want; do
    configure "$(cfg null "$(out a Main /a.mp3 "$port" "$pw")")" >/dev/null
    body start_broadcast '{}' >/dev/null
    wait_for a_state_is failed
    eq "$name: status" "$(status_of | jq -c '[.running,.enabled_output_count,(.outputs[]|select(.id=="a")|[.state,.retry_count,.last_error])]')" \
        "$(jq -nc --arg e "$want" '[true,0,["failed",3,$e]]')"
    body stop_broadcast '{}' >/dev/null
done <<CASES
wrong password|$IP|$WRONG|Icecast rejected source: HTTP/1.0 401 Authentication Required
nothing listening|$REFUSED|$PW|connect to 127.0.0.1:$REFUSED failed: Connection refused (os error 111)
CASES

# icecast2 goes away mid-stream and comes back on the same port, with a title set before: the
# mount gets it again without a new track.
configure "$(cfg null "$A")" >/dev/null
body start_broadcast '{}' >/dev/null
wait_for a_state_is on_air
check "on air before the outage" $?
eq "title before the outage" "$(body broadcast_update_now_playing '{"title":"Kept","artist":"Night"}')" null
check_title "title on the mount before the outage" "Night - Kept"
kill -TERM "$ICE"
ice_gone() { [[ ! -e /proc/$ICE ]] || [[ $(awk '{print $3}' "/proc/$ICE/stat" 2>/dev/null) == Z ]]; }
wait_for ice_gone
wait_for a_state_is reconnecting
check "reconnecting while icecast2 is down" $?
first=$(a_field retry_count)
grows() { (($(a_field retry_count) > first)); }
wait_for grows
r=$?
check "retry count grows (from $first to $(a_field retry_count))" $r
eq "running through the outage" "$(status_of | jq .running)" true
icecast2 -c "$D/icecast/icecast.xml" >>"$D/icecast/icecast.stdout" 2>>"$D/icecast/icecast.stderr" </dev/null &
ICE=$!
disown "$ICE"
sed -i "s/^PID=.*/PID=$ICE/" "$D/icecast/peer.env"
wait_for a_state_is on_air
check "on air again after icecast2 returns" $?
check_title "the kept title is on the mount again" "Night - Kept"
eq "reconnected, still running" "$(status_of | jq -c '[.running,((.outputs[]|select(.id=="a")|.reconnect_count) >= 1)]')" '[true,true]'
eq "source passwords never logged" "$(grep -c -e "$PW" -e "$WRONG" "$D/err")" 0

# The close while on air stops the broadcast before the process ends.
wait_for mount_listed /a.mp3
close_ends "on air"
eq "exit status of a close on air" "$EXIT_STATUS" 0
grep -q "\[broadcast\] Pipeline stopped" "$D/err"
check "pipeline stopped at close" $?
wait_for mount_gone /a.mp3
check "mount gone after close" $?

# A station database that cannot be opened: profile writes answer the error, reads their empty
# values, and a worker stuck in a start to a silent host does not hold the close.
mkdir -p "$D/nodb/zorvi/zorvi.db"
start_program "$D/nodb"
eq "save without a database" "$(body save_broadcast_profile '{"name":"A"}')" '"Database is not ready or failed to open"'
eq "list without a database" "$(body list_broadcast_profiles '{}')" '[]'
eq "load without a database" "$(body load_broadcast_profile '{"id":"x"}')" false
eq "delete without a database" "$(body delete_broadcast_profile '{"id":"x"}')" '"Database is not ready or failed to open"'
configure "$(cfg null "$A" "$(out c Silent /c.mp3 "$SP" "$PW")")" >/dev/null
eq "start with a silent output" "$(body start_broadcast '{}')" null
wait_for a_state_is on_air
check "a on air beside the silent output" $?
close_ends "a stuck output"
eq "close with a stuck output ends cleanly" "$EXIT_STATUS" 0

[[ $failures == 0 ]] || {
    echo "$failures failed"
    tail -40 "$D/err"
    tail -20 "$D/icecast/log/error.log"
    exit 1
}
echo "all passed"
