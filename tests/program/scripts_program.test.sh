#!/usr/bin/env bash
# Drives automation scripts of the real program over its command channel: the stored-script
# commands, runs with their automation-log row, previews that act on the queue and a playlist,
# bad patches, hostile scripts (memory, time) and a studio whose station database did not open,
# and script-mode smart playlists.
# Usage: scripts_program.test.sh BUILD_DIR
set -uo pipefail
build=${1:?build folder}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../support/program_env.sh"
S="$D/d/zorvi/zorvi.db"
L="$D/d/zorvi/library.db"
qs() { sqlite3 "$S" "$1"; }
answer() { inv "$1" "$2" | tr '\n' ' '; }
preview() { body preview_automation_script "$(jq -cn --arg s "$1" --arg t "${2:-}" '{source:$s,targetPlaylistId:(if $t == "" then null else $t end)}')"; }
titles() { body queue_snapshot '{}' | jq -c '[.[]|[.entry.title,.priority]]'; }

# Fixture F: three tagged FLAC files, scanned.
M="$D/m"
mkdir -p "$M"
tone() { sox -n -r 48000 -c 2 -b 16 "$M/$1.flac" synth "$2" sine 440 && metaflac --set-tag="TITLE=$1" --set-tag="GENRE=$3" "$M/$1.flac"; }
tone Alpha 1 Rock
tone bravo 2 Jazz
tone Charlie 3 rock

P=$(free_port)
start_watched "$D/d"
track_count() { body get_library_stats '{}' | jq .trackCount; }
body scan_folder "{\"folderPath\":\"$M\"}" >/dev/null
wait_test = 3 track_count
PL=$(body create_playlist '{"name":"P","description":"","scope":"local"}' | jq -r .id)

# 1. The stored-script commands.
one=$(body create_automation_script '{"name":"One","description":"d","source":"library.all()"}')
sleep 0.01
two=$(body create_automation_script '{"name":"Two","description":"","source":"x"}')
A=$(jq -r .id <<<"$one")
B=$(jq -r .id <<<"$two")
uuid='^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$'
[[ $A =~ $uuid && $B =~ $uuid && $A != "$B" ]]; check "two version-4 ids" $?
eq "record keys" "$(jq -c keys_unsorted <<<"$one")" '["id","name","description","source","createdAt","updatedAt"]'
jq -e '(.createdAt|tostring|test("^[0-9]{13}$")) and .createdAt == .updatedAt' <<<"$one" >/dev/null; check "13-digit equal times" $?
eq "two rows" "$(qs 'select count(*) from automation_scripts')" 2
eq "list oldest first" "$(body list_automation_scripts '{}' | jq -c "[.[].id] == [\"$A\",\"$B\"]")" true
eq "list keys" "$(body list_automation_scripts '{}' | jq -c '.[0]|keys_unsorted')" '["id","name","description","updatedAt"]'
eq "get unknown" "$(body get_automation_script '{"id":"x"}')" null
eq "get" "$(body get_automation_script "{\"id\":\"$A\"}")" "$one"
before=$(qs "select updated_at from automation_scripts where id='$B'")
sleep 0.01
eq "patch source" "$(body update_automation_script "{\"id\":\"$B\",\"patch\":{\"source\":\"y\"}}")" true
eq "name kept" "$(body get_automation_script "{\"id\":\"$B\"}" | jq -c '[.name,.source]')" '["Two","y"]'
[[ $(qs "select updated_at from automation_scripts where id='$B'") -gt $before ]]; check "updatedAt moves" $?
eq "empty patch" "$(body update_automation_script "{\"id\":\"$B\",\"patch\":{}}")" true
eq "empty text replaces" "$(body update_automation_script "{\"id\":\"$B\",\"patch\":{\"description\":\"\",\"name\":null}}")" true
eq "unknown id" "$(body update_automation_script '{"id":"nope","patch":{}}')" false
bad() { eq "patch $1" "$(answer update_automation_script "{\"id\":\"$B\",\"patch\":$1}")" "\"invalid args \`patch\` for command \`update_automation_script\`: $2\" 400"; }
bad '["a","b"]' 'invalid length 2, expected struct AutomationScriptPatch with 3 elements'
bad '[null,null,null,null]' 'invalid length 4, expected fewer elements in array'
bad '{"name":5}' 'invalid type: integer `5`, expected a string'
bad '"x"' 'invalid type: string \"x\", expected struct AutomationScriptPatch'
eq "bad patches change nothing" "$(body get_automation_script "{\"id\":\"$B\"}" | jq -c '[.name,.description,.source]')" '["Two","","y"]'
eq "delete" "$(body delete_automation_script "{\"id\":\"$B\"}")" true
eq "delete again" "$(body delete_automation_script "{\"id\":\"$B\"}")" false

# 2. Runs and their log row; a preview acts the same and writes no row.
last_row() { qs "select rule_id,station_id,trigger_type,action_type,result,success from automation_log order by id desc limit 1"; }
eq "run unknown" "$(body run_automation_script '{"id":"nope"}')" \
    '{"success":false,"error":{"message":"Script '"'"'nope'"'"' not found","line":null},"previewTracks":[],"logs":[],"executionMs":0}'
eq "its row" "$(last_row)" "nope|local|manual|script|Script 'nope' not found|0"
Q=$(body create_automation_script "$(jq -cn '{name:"Q",description:"",source:"t = library.all()\nqueue.push(t)"}')" | jq -r .id)
body queue_clear '{}' >/dev/null
changes=$(events queue-changed | wc -l)
run=$(body run_automation_script "{\"id\":\"$Q\"}")
eq "run logs" "$(jq -c .logs <<<"$run")" '["library.all()","queue.push(3 tracks)"]'
eq "queue filled" "$(titles)" '[["Alpha","normal"],["bravo","normal"],["Charlie","normal"]]'
wait_for test $(($(events queue-changed | wc -l) - changes)) -ge 3
eq "one queue-changed per push" $(($(events queue-changed | wc -l) - changes)) 3
last_row | grep -Eq "^$Q\|local\|manual\|script\|Ran successfully \(2 logs, [0-9]+ ms\)\|1$"; check "success row" $?
rows=$(qs 'select count(*) from automation_log')
preview "$(qs "select source from automation_scripts where id='$Q'")" >/dev/null
eq "preview grows the queue" "$(titles | jq length)" 6
eq "preview writes no row" "$(qs 'select count(*) from automation_log')" "$rows"
r=$(preview $'# zorvi Script\ntracks = library.all().shuffle().limit(20)\nplaylist.set(tracks)' "$PL")
eq "default script with a target" "$(jq -c '.logs' <<<"$r")" '["library.all()","tracklist.shuffle() on 3 tracks","tracklist.limit(20)","playlist.set(3 tracks)"]'
eq "the playlist holds the preview" "$(body get_playlist "{\"id\":\"$PL\"}" | jq -c '[.entries[].title]')" "$(jq -c '[.previewTracks[].title]' <<<"$r")"

# 6. Script mode of smart playlists.
J=$(body create_automation_script "$(jq -cn '{name:"J",description:"",source:"library.genre(\"Jazz\")"}')" | jq -r .id)
SP=$(body create_smart_playlist '{"name":"S","description":""}' | jq -r .id)
mode() { body update_smart_playlist "{\"id\":\"$SP\",\"payload\":{\"name\":\"S\",\"description\":\"\",\"ruleMode\":\"script\",\"ruleGroups\":[],\"scriptId\":\"$1\",\"behaviour\":{\"trackRepeatMins\":null,\"artistRepeatMins\":null,\"preferHarmonic\":false},\"fallbackId\":null}}" >/dev/null; }
mode "$J"
eq "script mode" "$(body evaluate_smart_playlist "{\"id\":\"$SP\"}" | jq -c '[.[].title]')" '["bravo"]'
body delete_automation_script "{\"id\":\"$J\"}" >/dev/null
eq "script deleted" "$(answer evaluate_smart_playlist "{\"id\":\"$SP\"}")" "\"Script '$J' not found\" 400"
D12=$(body create_automation_script "$(jq -cn '{name:"D",description:"",source:"# zorvi Script\ntracks = library.all().shuffle().limit(20)\nplaylist.set(tracks)"}')" | jq -r .id)
mode "$D12"
eq "no target in script mode" "$(answer evaluate_smart_playlist "{\"id\":\"$SP\"}")" \
    '"playlist.* called but no target playlist is set (run with a playlist context)" 400'
stop_watched

# 4. Hostile scripts: memory on long library rows, time with the event stream closed.
rm -rf "$D/d"
start() { launch "$1" "$D/out" "$D/err"; }
start "$D/d"
wait_for test -s "$L"
sqlite3 "$L" "with recursive n(i) as (select 0 union all select i + 1 from n where i < 199)
  insert into tracks (path, title) select printf('/%s%03d', substr(replace(hex(zeroblob(2000)), '00', 'pp'), 1, 3996), i), printf('T%03d', i) from n"
eq "4000-byte paths" "$(sqlite3 "$L" 'select min(length(path)), max(length(path)), count(*) from tracks')" "4000|4000|200"
# Each reverse() is a new 200-entry list of 826 400 bytes; the 82nd live one passes 64 MiB.
src=$'a = library.all()\n'
for i in $(seq 100); do src+="a$i = a.reverse()"$'\n'; done
eq "memory" "$(preview "$src" | jq -c '.error')" '{"message":"Script exceeded maximum memory (64 MiB).","line":82}'
src=$'a = library.all()\n'
for i in $(seq 1000); do src+="b$i = a"$'\n'; done
eq "shared lists" "$(preview "$src" | jq -c '[.success,(.previewTracks|length)]')" '[true,200]'
stop_studio
rm -rf "$D/d"
start "$D/d"
body scan_folder "{\"folderPath\":\"$M\"}" >/dev/null
wait_test = 3 track_count
yes 'queue.push(library.all())' | head -n 20000 | jq -Rsc '{source:.}' >"$D/pushes.json"
# A second command sent while the script runs waits its turn on the command thread; once the
# limit stops the script it answers at once. Measured against the script's own run: the
# command's wait past the script's answer stays far below the five seconds the script held the
# thread (a few milliseconds on a quiet machine), which a script that ran on after its answer
# would pass.
ms() { echo $((${EPOCHREALTIME/./} / 1000)); }
# hang bound: the limit ends the script after five seconds; a limit not kept ends here.
{ timeout 120 curl -s -H "Authorization: Bearer $T" -H 'Content-Type: application/json' \
    --data-binary "@$D/pushes.json" "http://127.0.0.1:$P/ipc/preview_automation_script" >"$D/timed"; ms >"$D/timed.at"; } &
script=$!
# Until the first pushes show, read from the stored queue (no command of the thread's own).
queue_rows() { sqlite3 "$S" 'select count(*) from broadcast_queue' 2>/dev/null; }
wait_test 120 -gt 0 queue_rows # hang bound: the script's first push, after reading 20 000 lines
sent=$(ms)
# hang bound: as the script's own
meter=$(timeout 120 curl -s -o /dev/null -w '%{http_code}' -H "Authorization: Bearer $T" --data-binary '{}' "http://127.0.0.1:$P/ipc/get_meter")
answered=$(ms)
wait "$script"
timed=$(cat "$D/timed")
eq "time" "$(jq -c '.error.message' <<<"$timed")" '"Script exceeded maximum execution time (5000 ms)."'
line=$(jq '.error.line' <<<"$timed")
queued=$(body queue_snapshot '{}' | jq length)
[[ $line -gt 1 && $queued -ge $(((line - 2) * 3)) && $queued -le $((line * 3)) ]]; check "pushes before stay ($queued slots, line $line)" $?
eq "a command sent during the script is answered" "$meter" 200
ended=$(cat "$D/timed.at")
lag=$((answered - ended))
[[ $sent -lt $ended ]] && ((lag < 5000))
check "the command thread is free once the script stops (sent $((ended - sent)) ms before the script's answer, answered $lag ms after)" $?
stop_studio

# 5. zorvi.db a directory: no script store (library.db one too, so no library either).
rm -rf "$D/d"
mkdir -p "$D/d/zorvi/zorvi.db" "$D/d/zorvi/library.db"
start "$D/d"
eq "list" "$(body list_automation_scripts '{}')" '[]'
eq "get" "$(body get_automation_script '{"id":"x"}')" null
eq "update" "$(body update_automation_script '{"id":"x","patch":{}}')" '"The station database is not open; the script was not stored"'
eq "delete" "$(body delete_automation_script '{"id":"x"}')" '"The station database is not open; the script was not stored"'
eq "create" "$(answer create_automation_script '{"name":"n","description":"","source":""}')" \
    '"The station database is not open; the script was not stored" 400'
eq "run" "$(body run_automation_script '{"id":"x"}' | jq -c .error)" '{"message":"Script '"'"'x'"'"' not found","line":null}'
eq "preview without a library" "$(preview 'library.all()' | jq -c '[.error,.logs]')" \
    '[{"message":"library.all failed: Library not ready","line":1},["library.all()"]]'
stop_studio

echo "$passes passed, $failures failed"
[[ $failures == 0 ]]
