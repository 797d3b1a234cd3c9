#!/usr/bin/env bash
# Drives the playout and automation logs of the real program over its command channel: the
# exact CSV report, searches and bounds, the unsigned play time, the automation rows, refused
# arguments, a station database that is not a database, and the end-of-track advance taking
# the queue head when no page is connected. Usage: playout_log.test.sh BUILD_DIR
set -uo pipefail
build=${1:?build folder}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../support/program_env.sh"
start() { start_watched "$@"; }
stop() { stop_watched; }
wait_secs=120 # hang bound: scans, decodes and plays of short fixtures on a busy machine
q() { sqlite3 "$DB" "$1"; }
header='timestamp_utc,deck,title,artist,album,duration_secs'

P=$(free_port)
start "$D/d"
DB="$D/d/zorvi/zorvi.db"

# 1. The exact report.
body export_playout_log_csv '{}' | jq -j . >"$D/first.csv"
printf '%s\n' "$header" | cmp -s - "$D/first.csv"; check "empty log exports the header and one line feed" $?
x1='{"id":"x1","timestampUtc":"2026-01-01T00:00:01.000Z","title":"a,\"b\"","artist":"","album":"","durationSecs":3.14159,"deck":"loop","path":"/m/a.mp3","playedAtUnixSecs":1767225601}'
x2='{"id":"x2","timestampUtc":"2026-01-01T00:00:02.000Z","title":"plain","artist":"","album":"","durationSecs":215.46,"deck":"loop","path":"/m/a.mp3","playedAtUnixSecs":1767225602}'
eq "append x1" "$(body append_playout_log "$x1")" null
eq "append x2" "$(body append_playout_log "$x2")" null
body export_playout_log_csv '{}' | jq -j . >"$D/got.csv"
printf 'timestamp_utc,deck,title,artist,album,duration_secs\n2026-01-01T00:00:02.000Z,loop,plain,,,215.5\n2026-01-01T00:00:01.000Z,loop,"a,""b""",,,3.1\n' >"$D/want.csv"
cmp -s "$D/got.csv" "$D/want.csv"; check "report byte for byte" $?
eq "a CSV reader gets the title back" \
    "$(python3 -c 'import csv,sys; rows=list(csv.reader(open(sys.argv[1], newline=""))); print(rows[2][2])' "$D/got.csv")" 'a,"b"'

# 2. Reads.
log=$(body get_playout_log '{}')
eq "newest first" "$(jq -c '[.[].id]' <<<"$log")" '["x2","x1"]'
eq "keys" "$(jq -c '.[0]|keys_unsorted' <<<"$log")" '["id","timestamp_utc","title","artist","album","duration_secs","deck","path","played_at_unix_secs"]'
eq "limit 0" "$(body get_playout_log '{"limit":0}')" '[]'
eq "blank query" "$(body get_playout_log '{"query":"   "}' | jq -c '[.[].id]')" '["x2","x1"]'
eq "percent query" "$(body get_playout_log '{"query":"%"}' | jq -c '[.[].id]')" '["x2","x1"]'
eq "start = end" "$(body get_playout_log '{"startDate":"2026-01-01T00:00:01.000Z","endDate":"2026-01-01T00:00:01.000Z"}' | jq -c '[.[].id]')" '["x1"]'
eq "range from after to" "$(body get_playout_log_range '{"fromUtc":"2026-01-01T00:00:02.000Z","toUtc":"2026-01-01T00:00:01.000Z","limit":10}')" '[]'
eq "range oldest first" "$(body get_playout_log_range '{"fromUtc":"2026-01-01","toUtc":"2026-01-02","limit":10}' | jq -c '[.[].id]')" '["x1","x2"]'
eq "startDate bounds the report" "$(body export_playout_log_csv '{"startDate":"2026-01-01T00:00:02.000Z"}' | jq -j . | wc -l)" 2
same='{"timestampUtc":"2026-01-01T00:00:03.000Z","title":"t","artist":"","album":"","durationSecs":1,"deck":"A","path":"/p","playedAtUnixSecs":1}'
body append_playout_log "{\"id\":\"e1\",${same:1}" >/dev/null
body append_playout_log "{\"id\":\"e2\",${same:1}" >/dev/null
eq "equal time stamps: later insert first" "$(body get_playout_log '{"limit":2}' | jq -c '[.[].id]')" '["e2","e1"]'
eq "largest play time" "$(body append_playout_log '{"id":"big","timestampUtc":"z","title":"t","artist":"","album":"","durationSecs":1,"deck":"A","path":"/p","playedAtUnixSecs":18446744073709551615}')" null
eq "stored as -1" "$(q 'select played_at_unix_secs from playout_log order by rowid desc limit 1')" -1
body get_playout_log '{"limit":1}' | grep -q '"played_at_unix_secs":18446744073709551615}'; check "answered unsigned" $?
eq "clear answers null" "$(body clear_playout_log '{}')" null
eq "cleared" "$(q 'select count(*) from playout_log')" 0
body export_playout_log_csv '{}' | jq -j . >"$D/empty.csv"
printf '%s\n' "$header" | cmp -s - "$D/empty.csv"; check "emptied log exports header and one line feed" $?

# 3. Automation log.
eq "append automation" "$(body append_automation_log '{"ruleId":"r1","triggerType":"manual","actionType":"script","result":"ok","success":false}')" null
auto=$(body get_automation_log '{}')
eq "automation row" "$(jq -c '.[0]|[.rule_id,.station_id,.trigger_type,.action_type,.result,.success]' <<<"$auto")" '["r1","local","manual","script","ok",false]'
grep -Eq '^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\.([0-9]{3}|[0-9]{6}|[0-9]{9}))?\+00:00$' <<<"$(jq -r '.[0].fired_at' <<<"$auto")"
ok=$?
check "fired_at UTC RFC 3339 ($(jq -r '.[0].fired_at' <<<"$auto"))" $ok
eq "clear automation" "$(body clear_automation_log '{}')" true
eq "automation cleared" "$(q 'select count(*) from automation_log')" 0

# Bad input.
no_album='{"id":"y","timestampUtc":"t","title":"a","artist":"","durationSecs":1,"deck":"A","path":"/p","playedAtUnixSecs":1}'
eq "missing album status" "$(code append_playout_log "$no_album")" 400
eq "missing album text" "$(body append_playout_log "$no_album" | jq -r .)" \
    'invalid args `album` for command `append_playout_log`: command append_playout_log missing required key album'
eq "nothing stored" "$(q 'select count(*) from playout_log')" 0
for bad in -1 1.5; do
    eq "limit $bad status" "$(code get_playout_log "{\"limit\":$bad}")" 400
    body get_playout_log "{\"limit\":$bad}" | jq -r . | grep -q '^invalid args `limit` for command `get_playout_log`: '
    check "limit $bad names limit" $?
done

# A connected page (here a second one that superseded the first) consumes the queue itself:
# the end-of-track advance leaves the slot alone.
sox -n -r 48000 -c 2 "$D/short.wav" synth 2 sine 440
sox -n -r 48000 -c 2 "$D/next.wav" synth 4 sine 660
deck_a() { awk '/^event: /{name=substr($0, 8)} /^data: /{if (name == "deck-state-changed") print substr($0, 7)}' "$D/ev" |
    jq -r 'select(.deck == "A") | "\(.state) \(.track_path)"'; }
touch "$D/page-open"
python3 - "$P" "$T" "$D/page-open" "$here/../shell" >"$D/page.out" 2>&1 <<'PY' &
import os, sys, time
sys.path.insert(0, sys.argv[4])
from ws_client import Ws
port, token, flag = int(sys.argv[1]), sys.argv[2], sys.argv[3]
first = Ws(port)
first.auth(token)
second = Ws(port)
print("second page", second.auth(token), flush=True)
while os.path.exists(flag):
    time.sleep(0.1)
PY
PAGEPID=$!
pids+=("$PAGEPID")
page_up() { grep -q '^second page' "$D/page.out"; }
wait_for page_up
check "page connected" $?
eq "push with a page" "$(body queue_push "{\"entry\":{\"path\":\"$D/next.wav\",\"title\":\"next\",\"durationSecs\":4,\"softScore\":0}}")" null
n=$(deck_a | wc -l)
eq "load short with a page" "$(body load_track "{\"deck\":\"A\",\"path\":\"$D/short.wav\",\"autoPlay\":true}")" null
short_ended() { deck_a | tail -n +"$((n + 1))" | grep -A100 -x "playing $D/short.wav" | grep -qx "paused $D/short.wav"; }
wait_for short_ended
check "the tone ended" $?
sleep 1
eq "slot kept for the page" "$(body queue_snapshot '{}' | jq -c '[.[].entry.path]')" "[\"$D/next.wav\"]"
rm -f "$D/page-open"
wait "$PAGEPID" 2>/dev/null
body queue_clear '{}' >/dev/null

# No page connected: the end-of-track advance takes the queue head itself.
eq "push" "$(body queue_push "{\"entry\":{\"path\":\"$D/next.wav\",\"title\":\"next\",\"durationSecs\":4,\"softScore\":0}}")" null
eq "load short with auto-play" "$(body load_track "{\"deck\":\"A\",\"path\":\"$D/short.wav\",\"autoPlay\":true}")" null
queue_empty() { [[ $(body queue_snapshot '{}' | jq length) == 0 ]]; }
wait_for queue_empty
check "slot taken after the tone ends" $?
a_playing_next() { deck_a | grep -qx "playing $D/next.wav"; }
wait_for a_playing_next
check "deck A playing the slot's path" $?
stop

# A station database that is not a database.
mkdir -p "$D/j/zorvi"
printf junk >"$D/j/zorvi/zorvi.db"
start "$D/j"
eq "junk: read" "$(body get_playout_log '{}')" '[]'
eq "junk: range" "$(body get_playout_log_range '{"fromUtc":"","toUtc":"~","limit":5}')" '[]'
body export_playout_log_csv '{}' | jq -j . >"$D/junk.csv"
printf '%s\n' "$header" | cmp -s - "$D/junk.csv"; check "junk: export is the header alone" $?
eq "junk: append" "$(body append_playout_log "$x1")" '"Database is not ready or failed to open"'
eq "junk: append status" "$(code append_playout_log "$x1")" 400
eq "junk: append automation" "$(body append_automation_log '{"ruleId":"r","triggerType":"t","actionType":"a","result":"x","success":true}')" '"Database is not ready or failed to open"'
eq "junk: automation read" "$(body get_automation_log '{}')" '[]'
eq "junk: clear automation" "$(body clear_automation_log '{}')" '"Database is not ready or failed to open"'
eq "junk: clear playout" "$(body clear_playout_log '{}')" '"Database is not ready or failed to open"'
eq "junk: file untouched" "$(cat "$D/j/zorvi/zorvi.db")" junk
stop

[[ $failures == 0 ]]
