#!/usr/bin/env bash
# Drives the schedule of the real program over its command channel: the listing with its
# occurrences, edits, the clock firing due blocks on its own (files, playlists, conditions, live
# blocks, a file that does not decode), the automation log, restarts, local time in another
# zone, programmes, and a database that did not open.
# Usage: schedule_program.test.sh BUILD_DIR
set -uo pipefail
build=${1:?build folder}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../support/program_env.sh"
# hang bound: the clock looks for due blocks about once a second; the waits for a track that
# follows another add its few seconds.
wait_secs=60
answer() { inv "$1" "$2" | tr '\n' ' '; }
q() { sqlite3 "$DB" "$1"; }
mark() { wc -l <"$D/ev"; }
# Deck events after line N of the stream, as "deck state track_path".
decks_after() { tail -n +"$1" "$D/ev" | awk '/^event: /{name=substr($0, 8)} /^data: /{if (name == "deck-state-changed") print substr($0, 7)}' |
    jq -r '"\(.deck) \(.state) \(.track_path)"'; }
plays() { decks_after "$1" | grep -qx "$2 playing $3"; } # plays N DECK PATH
rows_of() { q "select action_type||'|'||success from automation_log where rule_id='$1' order by id" | tr '\n' ' '; }
fired() { [[ -n $(q "select 1 from automation_log where rule_id='$1'") ]]; }
# block ID TYPE [EXTRA-JSON]: a block due now, dated today.
block() {
    printf '{"id":"%s","date":"%s","label":"News","blockType":"%s","startMinute":%d,"durationMinutes":30,"locked":false,"path":"%s","interrupt":false%s}' \
        "$1" "$today" "$2" "$now" "$M/news.wav" "${3:-}"
}
add() { body add_schedule_block "{\"block\":$1}"; }
idle() { body stop_deck '{"deck":"A"}' >/dev/null; body stop_deck '{"deck":"B"}' >/dev/null; body queue_clear '{}' >/dev/null; }
snapshot() { body queue_snapshot '{}'; }

# Not in the day's last minutes: a block due now must stay today's.
while [[ $(date +%H%M) > 2357 ]]; do sleep 5; done
today=$(date +%F)
now=$((10#$(date +%H) * 60 + 10#$(date +%M)))
far=$(((now + 600) % 1440)) # never due while this runs

M="$D/m"
mkdir -p "$M"
sox -n -r 48000 -c 2 "$M/news.wav" synth 2 sine 440
sox -n -r 48000 -c 2 "$M/tone6.wav" synth 6 sine 330
for i in 1 2 3; do sox -n -r 48000 -c 2 "$M/p$i.wav" synth 1 sine $((200 * i)); done
head -c 20000 /dev/urandom >"$M/junk.wav"

P=$(free_port)
start_watched "$D/d"
DB="$D/d/zorvi/zorvi.db"

# 1. Listing: occurrences follow their series, mended for the days that fire.
series() { # series ID DATE RULE
    printf '{"id":"%s","date":"%s","label":"L","blockType":"live","startMinute":%d,"durationMinutes":30,"locked":false,"recurring":%s}' "$1" "$2" "$far" "$3"
}
add "$(series X 2024-12-30 '{"frequency":"daily"}')" >/dev/null
add "$(series U 2024-12-30 '{"frequency":"daily","until":"2024-12-31"}')" >/dev/null
add "$(series O 2000-01-01 '{"frequency":"daily"}')" >/dev/null
add "$(series M 2024-01-31 '{"frequency":"monthly"}')" >/dev/null
add "$(series W 2024-01-01 '{"frequency":"weekly","daysOfWeek":[1,3]}')" >/dev/null
add '{"id":"S","date":"2024-06-01","label":"L","blockType":"live","startMinute":1,"durationMinutes":1,"locked":false}' >/dev/null
list() { body list_schedule_blocks "$1" | jq -c --arg p "$2" "[.[] | select(.id | startswith(\$p)) | $3]"; }
eq "daily in a range" "$(list '{"startDate":"2024-12-30","endDate":"2025-01-01"}' X '[.id, .recurring != null]')" \
    '[["X",true],["X_r_2024-12-31",false],["X_r_2025-01-01",false]]'
eq "until, no bounds" "$(list '{}' U .id)" '["U","U_r_2024-12-31"]'
eq "occurrences only" "$(list '{"startDate":"2025-01-01","endDate":"2025-01-02"}' X .date)" '["2025-01-01","2025-01-02"]'
eq "3650 steps" "$(list '{"startDate":"2010-01-01","endDate":"2010-12-31"}' O .id)" '[]'
eq "monthly on the 31st" "$(list '{"endDate":"2024-07-31"}' M .date)" '["2024-01-31","2024-03-31","2024-05-31","2024-07-31"]'
eq "weekly on both days" "$(list '{"endDate":"2024-01-10"}' W .date)" '["2024-01-01","2024-01-03","2024-01-08","2024-01-10"]'
eq "empty end" "$(body list_schedule_blocks '{"endDate":""}')" '[]'
s=$(body list_schedule_blocks '{"startDate":"2024-06-01","endDate":"2024-06-01"}')
eq "seven keys list with 21" "$(jq -c '[length, (.[0] | keys | length), .[0].interrupt, .[0].path]' <<<"$s")" '[1,21,false,null]'
eq "weekly rule text" "$(q "select recurring_json from schedule_blocks where id='W'")" \
    '{"frequency":"weekly","daysOfWeek":[1,3],"dayOfMonth":null,"until":null}'

# Bad input changes nothing.
eq "no locked" "$(answer add_schedule_block '{"block":{"id":"z","date":"d","label":"l","blockType":"file","startMinute":1,"durationMinutes":1}}')" \
    '"invalid args `block` for command `add_schedule_block`: missing field `locked`" 400'
eq "Weekly" "$(answer update_schedule_block "{\"block\":$(series z 2024-01-01 '{"frequency":"Weekly"}')}")" \
    '"invalid args `block` for command `update_schedule_block`: unknown variant `Weekly`, expected one of `daily`, `weekly`, `monthly`" 400'
r=$(answer add_schedule_block "{\"block\":$(series z 2024-01-01 '{"frequency":"weekly","daysOfWeek":null}')}")
[[ $r == *'400' ]]; check "daysOfWeek null refused ($r)" $?
eq "nothing stored" "$(q "select count(*) from schedule_blocks where id='z'")" 0

# 2. Edits.
k='{"id":"k","date":"2024-06-02","label":"L","blockType":"live","startMinute":1,"durationMinutes":1,"locked":false}'
add "$k" >/dev/null
add "$k" >/dev/null
eq "added twice, listed once" "$(list '{}' k .id)" '["k"]'
eq "added twice, one row" "$(q "select count(*) from schedule_blocks where id='k'")" 1
eq "unknown id updated" "$(body update_schedule_block "{\"block\":${k/\"k\"/\"u1\"}}")" true
eq "its row" "$(q "select count(*) from schedule_blocks where id='u1'")" 1
body update_schedule_block "{\"block\":${k/2024-06-02/2024-06-03}}" >/dev/null
eq "moved" "$(list '{"startDate":"2024-06-02","endDate":"2024-06-03"}' k .date)" '["2024-06-03"]'
occ=$(body list_schedule_blocks '{"startDate":"2025-01-05","endDate":"2025-01-05"}' | jq -c --argjson m "$far" '.[] | select(.id == "X_r_2025-01-05") | .startMinute = $m')
eq "occurrence updated" "$(body update_schedule_block "{\"block\":$occ}")" true
eq "series moved with its rule" "$(q "select date||' '||recurring_json from schedule_blocks where id like 'X%'")" \
    '2025-01-05 {"frequency":"daily","dayOfMonth":null,"until":null}'
eq "delete by occurrence" "$(body delete_schedule_block '{"id":"X_r_2025-01-06"}')" true
eq "series gone" "$(q "select count(*) from schedule_blocks where id='X'")" 0
eq "unknown deleted" "$(body delete_schedule_block '{"id":"nope"}')" true

# 3. No page, idle decks: the block plays on deck A.
n=$(mark)
add "$(block k1 file)" >/dev/null
wait_for plays "$n" A "$M/news.wav"
check "deck A plays the news" $?
events queue-changed | tail -n +1 | jq -e 'type == "array"' >/dev/null; check "queue-changed with an array" $?
eq "started" "$(events schedule-block-started | grep '"k1"')" '{"blockType":"file","id":"k1","label":"News"}'
grep -q '\[scheduler\] Executing schedule block: News (file)' "$D/err"; check "executing line" $?
eq "log row" "$(q "select rule_id,station_id,trigger_type,action_type,result,success from automation_log where rule_id='k1'")" \
    "k1|local|schedule|play_file|Triggered schedule block 'News' (file)|1"
fa=$(q "select fired_at from automation_log where rule_id='k1'")
[[ $fa =~ ^[0-9-]{10}T[0-9:]{8}(\.[0-9]{3}|\.[0-9]{6}|\.[0-9]{9})?\+00:00$ ]]; check "fired_at ($fa)" $?
eq "stamp" "$(q "select last_executed_at from schedule_blocks where id='k1'")" "$fa"

# 4. Deck A on air: the block waits as urgent, stored at once, and follows the tone.
idle
body load_track "{\"deck\":\"A\",\"path\":\"$M/tone6.wav\",\"autoPlay\":true}" >/dev/null
n=$(mark)
wait_for plays "$n" A "$M/tone6.wav"
add "$(block k2 file)" >/dev/null
wait_for fired k2
eq "urgent head" "$(snapshot | jq -c '[.[0].priority, .[0].entry.path == $p]' --arg p "$M/news.wav")" '["urgent",true]'
eq "stored at once" "$(q "select count(*) from broadcast_queue where path='$M/news.wav'")" 1
wait_for plays "$n" A "$M/news.wav"
check "deck A plays it after the tone" $?
idle
body load_track "{\"deck\":\"A\",\"path\":\"$M/tone6.wav\",\"autoPlay\":true}" >/dev/null
n=$(mark)
wait_for plays "$n" A "$M/tone6.wav"
add "$(block k3 file ',"interrupt":true')" >/dev/null
wait_for plays "$n" A "$M/news.wav"
# Queued instead, the news would follow the six-second tone's end.
eq "interrupt switches deck A before the tone ends" \
    "$(decks_after "$n" | grep -m1 -xF -e "A playing $M/news.wav" -e "A ended $M/tone6.wav")" "A playing $M/news.wav"
eq "queue unchanged" "$(snapshot)" '[]'
idle
body set_crossfader '{"position":1,"curve":1}' >/dev/null
n=$(mark)
add "$(block k4 file)" >/dev/null
wait_for plays "$n" B "$M/news.wav"
check "the crossfader's deck B plays it" $?
body set_crossfader '{"position":0,"curve":1}' >/dev/null

# 5. Playlists, conditions, live blocks and a file that does not decode.
idle
entry() { printf '{"path":"%s","title":"%s","durationSecs":1.0,"softScore":0}' "$1" "$2"; }
PL=$(body create_playlist '{"name":"Set","description":"","scope":"local"}' | jq -r .id)
body add_tracks_to_playlist "{\"id\":\"$PL\",\"entries\":[$(entry "$M/p1.wav" P1),$(entry "$M/p2.wav" P2),$(entry "$M/p3.wav" P3)]}" >/dev/null
body queue_push "{\"entry\":$(entry "$M/tone6.wav" T)}" >/dev/null
add "$(block k5 playlist ",\"playlistId\":\"$PL\"")" >/dev/null
wait_for fired k5
eq "three urgent slots first" "$(snapshot | jq -c '[.[] | [.priority, .entry.title]]')" \
    '[["urgent","P1"],["urgent","P2"],["urgent","P3"],["normal","T"]]'
add "$(block k6 playlist ',"playlistId":"none"')" >/dev/null
wait_for fired k6
eq "unknown playlist: no slot" "$(snapshot | jq length)" 4
eq "unknown playlist: announced" "$(events schedule-block-started | grep -c '"k6"')" 1
eq "unknown playlist: row" "$(rows_of k6)" "play_playlist|1 "
add "$(block k7 file ',"condition":{"conditionType":"queueEmpty"}')" >/dev/null
add "$(block k8 live)" >/dev/null
n=$(mark)
add "$(block k9 file ",\"path\":\"$M/junk.wav\",\"interrupt\":true")" >/dev/null
# The loader thread writes the failure's row, which may come before the trigger's row is
# written: the two rows, in either order.
sorted_rows_of() { rows_of "$1" | tr ' ' '\n' | sort | tr '\n' ' '; }
failed_row() { [[ $(sorted_rows_of k9) == "play_file|0 play_file|1 " ]]; }
wait_for failed_row
ok=$?
check "junk file: two rows ($(rows_of k9))" $ok
grep -q "\[scheduler\] Failed to load scheduled file $M/junk.wav: " "$D/err"; check "junk file: error line" $?
eq "failed row text" "$(q "select result like 'Failed to load scheduled file $M/junk.wav: %' from automation_log where rule_id='k9' and success=0")" 1
eq "skip row" "$(q "select action_type,result,success from automation_log where rule_id='k7'")" \
    "skip|Skipped block 'News': queue condition not met|1"
grep -q "\[scheduler\] Skipped 'News': queue not empty" "$D/err"; check "skip line" $?
eq "live row" "$(rows_of k8)" "play_live|1 "
sleep 2
eq "skipped: no event" "$(events schedule-block-started | grep -c '"k7"')" 0
eq "fired once each" "$(q "select group_concat(n) from (select count(*) n from automation_log where rule_id in ('k1','k7','k8') group by rule_id)")" 1,1,1
eq "live and junk: nothing plays" "$(decks_after "$n" | grep -c ' playing ')" 0

# 7. Programmes.
eq "save" "$(body save_program '{"program":{"id":"p","title":"T","slug":"s"}}')" null
eq "row" "$(q 'select id,title,slug,description,host_name,artwork_url,category,color,default_duration_mins,auto_record,created_at,updated_at from station_programs')" 'p|T|s||||General|#f97316|60|0||'
eq "list" "$(body list_programs '{}' | jq -c '[.[].id]')" '["p"]'
eq "get unknown" "$(body get_program '{"id":"q"}')" null
eq "duplicate spelling" "$(answer save_program '{"program":{"id":"p","title":"T","slug":"s","hostName":"a","host_name":"b"}}')" \
    '"invalid args `program` for command `save_program`: duplicate field `host_name`" 400'
eq "no slug" "$(answer save_program '{"program":{"id":"p","title":"T"}}')" \
    '"invalid args `program` for command `save_program`: missing field `slug`" 400'
add '{"id":"g1","date":"2024-07-01","label":"L","blockType":"live","startMinute":1,"durationMinutes":1,"locked":false,"programId":"p"}' >/dev/null
eq "delete" "$(body delete_program '{"id":"p"}')" null
eq "table detached" "$(q "select program_id is null from schedule_blocks where id='g1'")" 1
eq "listing detached" "$(list '{"startDate":"2024-07-01","endDate":"2024-07-01"}' g1 .programId)" '[null]'

# 6. A daily block fires once, also across a restart; in another zone with its offset.
idle
add "$(block d1 live ',"recurring":{"frequency":"daily"}')" >/dev/null
wait_for fired d1
check "daily block fired" $?
stop_watched
start_watched "$D/d"
sleep 3
eq "no second firing after a restart" "$(q "select count(*) from automation_log where rule_id in ('d1','k1')")" 2
stop_watched
export TZ=Europe/Berlin
bday=$(date +%F)
bnow=$((10#$(date +%H) * 60 + 10#$(date +%M)))
start_watched "$D/d"
add "{\"id\":\"b1\",\"date\":\"$bday\",\"label\":\"News\",\"blockType\":\"live\",\"startMinute\":$bnow,\"durationMinutes\":30,\"locked\":false,\"recurring\":{\"frequency\":\"daily\"}}" >/dev/null
wait_for fired b1
off=$(date +%:z)
fa=$(q "select fired_at from automation_log where rule_id='b1'")
[[ $fa == *"$off" ]]; check "fired_at in local time ($fa, $off)" $?
eq "stamp" "$(q "select last_executed_at from schedule_blocks where id='b1'")" "$fa"
stop_watched
export TZ=UTC

# No database: empty lists, refused writes.
mkdir -p "$D/d2/zorvi/zorvi.db"
start_watched "$D/d2"
eq "save" "$(answer save_program '{"program":{"id":"p","title":"T","slug":"s"}}')" '"Database is not ready or failed to open" 400'
eq "programs" "$(body list_programs '{}')" '[]'
eq "blocks" "$(body list_schedule_blocks '{}')" '[]'
eq "update" "$(body update_schedule_block "{\"block\":$k}")" '"Database is not ready or failed to open"'
eq "delete" "$(body delete_schedule_block '{"id":"k"}')" '"Database is not ready or failed to open"'
eq "add" "$(body add_schedule_block "{\"block\":$k}")" '"Database is not ready or failed to open"'
stop_watched

[[ $failures == 0 ]]
