#!/usr/bin/env bash
# The station database from outside: real files in a temp folder, checked with sqlite3 and jq.
# Usage: bash station_db_probe.test.sh BUILD_DIR
set -uo pipefail

build=${1:?build folder}
D=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$D"' EXIT
Z="$D/zorvi"
Q() { sqlite3 "$Z/zorvi.db" "$@"; }

# One probe process answers every command (each opens the database anew, as a run of its own
# would): a start of the sanitized tool costs more than most commands.
mkfifo "$D/req" "$D/rep"
"$build/tests/tools/station_db_probe" serve <"$D/req" >"$D/rep" &
server=$!
exec 3>"$D/req" 4<"$D/rep"
# probe FOLDER COMMAND [ARGS]: as a run of the tool, its output, log and exit status; stdin is
# read for the commands that take it.
probe() {
    local in=/dev/null rc text
    case $2 in arg | queue-save | profile-insert) cat >"$D/probe.in" && in="$D/probe.in" ;; esac
    printf '%s\0' $(($# + 4)) run "$in" "$D/probe.out" "$D/probe.err" "$@" >&3
    read -r rc <&4 || { echo "error: the probe process ended"; return 99; }
    IFS= read -r -d '' text <"$D/probe.out"
    printf '%s' "$text"
    [[ -s $D/probe.err ]] && cat "$D/probe.err" >&2
    return "$rc"
}
# probe_spawn FOLDER COMMAND [ARGS]: the command in a process of its own, left running, its pid
# in LOOP and its output in $D/loop.out; probe_reap PID waits for it after it was killed.
probe_spawn() {
    rm -f "$D/loop.out"
    printf '%s\0' $(($# + 4)) spawn /dev/null "$D/loop.out" "$D/loop.err" "$@" >&3
    read -r LOOP <&4
}
probe_reap() {
    printf '%s\0' 2 reap "$1" >&3
    read -r _ <&4
}

passed=0
failed=0
check() { # name expected actual
    if [[ "$2" == "$3" ]]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        printf 'FAIL %s\n  expected: %s\n  actual:   %s\n' "$1" "$2" "$3"
    fi
}
contains() { # name needle haystack
    if [[ "$3" == *"$2"* ]]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        printf 'FAIL %s\n  expected to contain: %s\n  actual: %s\n' "$1" "$2" "$3"
    fi
}
fresh() { rm -rf "$Z"; }

# --- open, schema, modes ---
probe "$Z" open
check "user_version" 4 "$(Q 'PRAGMA user_version')"
check "journal_mode" wal "$(Q 'PRAGMA journal_mode')"
check "tables" 14 "$(Q "select count(*) from sqlite_master where type='table' and name not like 'sqlite%'")"
check "indexes" 7 "$(Q "select count(*) from sqlite_master where type='index' and name not like 'sqlite%'")"
check "not null" "1|1" "$(Q "select group_concat(\"notnull\",'|') from pragma_table_info('schedule_blocks') where name in ('interrupt','play_mode')")"
check "integrity" ok "$(Q 'PRAGMA integrity_check')"
check "folder and file modes" "700 600" "$(stat -c %a "$Z" "$Z/zorvi.db" | tr '\n' ' ' | sed 's/ $//')"
schema1=$(Q .schema)
probe "$Z" open
check "second open keeps the schema" "$schema1" "$(Q .schema)"
probe_spawn "$Z" queue-loop
# hang bound: the first save of a running probe, on a slow, busy machine.
for _ in $(seq 600); do [[ -s $D/loop.out ]] && break; sleep 0.1; done
check "wal mode" 600 "$(stat -c %a "$Z/zorvi.db-wal")"
kill -9 "$LOOP"
probe_reap "$LOOP"

# --- migration from an earlier layout ---
fresh; mkdir -m 700 "$Z"
Q "create table schedule_blocks(id,date,label,block_type,start_minute,duration_minutes,color,locked,recurring_json,trigger_json,condition_json); PRAGMA user_version=1;"
probe "$Z" open
check "migrated columns" "id,date,label,block_type,start_minute,duration_minutes,color,locked,recurring_json,trigger_json,condition_json,program_id,path,file_id,playlist_id,artist,timezone,tz_offset_minutes,last_executed_at,interrupt,play_mode" \
    "$(Q "select group_concat(name) from pragma_table_info('schedule_blocks')")"
check "migrated nullable" "0|0" "$(Q "select group_concat(\"notnull\",'|') from pragma_table_info('schedule_blocks') where name in ('interrupt','play_mode')")"
check "migrated version" 4 "$(Q 'PRAGMA user_version')"
Q "PRAGMA user_version=7"
probe "$Z" open
check "version 7 stays" 7 "$(Q 'PRAGMA user_version')"

# --- bad files ---
fresh; mkdir -m 700 "$Z"
head -c 4096 /dev/urandom >"$D/noise"; cp "$D/noise" "$Z/zorvi.db"
check "not a database" "error: file is not a database" "$(probe "$Z" open)"
cmp -s "$D/noise" "$Z/zorvi.db"; check "noise unchanged" 0 $?
rm "$Z/zorvi.db"; mkdir "$Z/zorvi.db"
check "directory in place" "error: unable to open database file" "$(probe "$Z" open)"
rm -rf "$Z"; echo x >"$Z"
contains "folder is a file" "error: " "$(probe "$Z" open)"
check "no database made" no "$([[ -e "$Z/zorvi.db" ]] && echo yes || echo no)"
rm -f "$Z"

# --- settings store ---
fresh
probe "$Z" set k ''
check "empty value is present" "" "$(probe "$Z" get k)"
Q "insert into settings values('b',x'3132')"
check "blob is absent" absent "$(probe "$Z" get b 2>/dev/null)"
check "keys are case-sensitive" absent "$(probe "$Z" get App_settings)"

# --- app settings ---
out=$(probe "$Z" read settings)
check "35 keys in order" '["theme","themeMode","colorTheme","customColorHex","outputDevice","monDevice","pflDevice","masterVolume","pflVolume","pflSplitCue","talkbackDevice","talkbackGain","crossfadeEnabled","crossfadePreset","crossfadeCurve","crossfadeDurationMs","crossfadeDurationToAms","crossfadeDurationToBms","crossfadeMinTrackSecs","gapKillerEnabled","gapKillerThresholdDb","gapKillerIgnoreSpikesMs","nowPlayingWebhookUrl","preventSleepDuringBroadcast","programRecordingEnabled","programRecordingDir","programRecordingFormat","programRecordingBitrate","complianceLoggerEnabled","complianceLoggerDir","complianceLoggerFormat","complianceLoggerBitrate","complianceLoggerSegmentMins","complianceLoggerRetentionDays","minDiskFreeMb"]' \
    "$(jq -c keys_unsorted <<<"$out")"
check "seven nulls" 7 "$(jq '[.[] | select(. == null)] | length' <<<"$out")"
contains "defaults" '"masterVolume":1.0' "$out"
contains "defaults" '"talkbackGain":0.8' "$out"
contains "defaults" '"gapKillerThresholdDb":-28' "$out"
contains "defaults" '"minDiskFreeMb":500' "$out"
probe "$Z" set app_settings '{"crossfadeDurationMs":4000,"mic1Gain":3}'
out=$(probe "$Z" read settings)
contains "stored value" '"crossfadeDurationMs":4000' "$out"
check "unknown key dropped" "" "$(grep -o mic1Gain <<<"$out")"
probe "$Z" set app_settings '{"themeMode":"a","themeMode":"b"}'
check "duplicate key" 'error: duplicate field `themeMode` at line 1 column 28' "$(probe "$Z" read settings)"
arg() { probe "$Z" arg "$1" <<<"$2"; }
check "non-finite" 'error: invalid value: floating point `1e+39`, expected a finite f32' "$(arg settings '{"masterVolume":1e39}')"
check "null theme" 'error: invalid type: null, expected a string' "$(arg settings '{"theme":null}')"
check "fraction" 'error: invalid type: floating point `2500.5`, expected u32' "$(arg settings '{"crossfadeDurationMs":2500.5}')"
check "36 values" 'error: invalid length 36, expected fewer elements in array' "$(arg settings "$(probe "$Z" arg settings <<<'{}' | jq -c '[.[]] + [1]')")"
contains "wide values read" '"gapKillerThresholdDb":-40' "$(arg settings '{"gapKillerThresholdDb":-40,"minDiskFreeMb":5000000000,"masterVolume":1}')"

# --- session state ---
zero='{"deckA":{"trackPath":null,"positionSecs":0.0,"gain":0.0},"deckB":{"trackPath":null,"positionSecs":0.0,"gain":0.0},"crossfaderPos":0.0,"crossfaderCurve":0,"masterGain":0.0}'
for t in '{}' '[]'; do
    probe "$Z" set session_state "$t"
    check "session $t" "$zero" "$(probe "$Z" read session_state)"
done
for t in '{"deckA":null}' '{"crossfaderCurve":256}' '{"masterGain":null}' '{"deckA":{"gain":1,"gain":1}}' "${zero}x"; do
    probe "$Z" set session_state "$t"
    contains "session fails: $t" "error: " "$(probe "$Z" read session_state)"
done
probe "$Z" set session_state '{"deckA":{"gain":1,"gain":1}}'
contains "deck duplicate" 'duplicate field `gain`' "$(probe "$Z" read session_state)"
probe "$Z" set session_state "${zero}x"
contains "trailing" 'trailing characters' "$(probe "$Z" read session_state)"

# --- broadcast profile ---
enc='{"encoder_type":"mp3","bitrate_kbps":128,"quality":3,"bits_per_sample":16,"bit_depth":16}'
probe "$Z" set broadcast_config "{\"encoder\":$enc,\"outputs\":[]}"
check "profile round trip" "{\"encoder\":$enc,\"outputs\":[],\"webhook_url\":null}" "$(probe "$Z" read profile)"
probe "$Z" set broadcast_config "{\"encoder\":$enc,\"outputs\":[{\"id\":\"o\",\"output_type\":\"icecast\",\"label\":\"M\",\"enabled\":true}]}"
check "29 nulls" 29 "$(probe "$Z" read profile | jq '[.outputs[0][] | select(. == null)] | length')"
out1='"id":"o","output_type":"icecast","label":"M","enabled":true'
check "port range" 'error: invalid value: integer `70000`, expected u16' "$(arg profile "{\"encoder\":$enc,\"outputs\":[{$out1,\"port\":70000}]}")"
check "port float" 'error: invalid type: floating point `8000.0`, expected u16' "$(arg profile "{\"encoder\":$enc,\"outputs\":[{$out1,\"port\":8000.0}]}")"
check "host sorts first" 'error: invalid type: integer `5`, expected a string' "$(arg profile "{\"encoder\":$enc,\"outputs\":[{$out1,\"port\":\"x\",\"host\":5}]}")"
arr() { local s='["o","icecast","M",true'; for ((i = 4; i < $1; i++)); do s+=',null'; done; echo "$s]"; }
check "15 elements" 'error: invalid length 17, expected struct BroadcastOutputCfg with 33 elements' "$(arg profile "{\"encoder\":$enc,\"outputs\":[$(arr 15)]}")"
check "14 elements" 'error: invalid length 14, expected struct BroadcastOutputCfg with 33 elements' "$(arg profile "{\"encoder\":$enc,\"outputs\":[$(arr 14)]}")"
check "4-element profile" 'error: invalid length 4, expected fewer elements in array' "$(arg profile "[$enc,[],null,1]")"
probe "$Z" set broadcast_config "[$enc,[],null,1]"
contains "4-element stored" 'error: trailing characters' "$(probe "$Z" read profile)"
check "outputs null" 'error: invalid type: null, expected a sequence' "$(arg profile "{\"encoder\":$enc,\"outputs\":null}")"

# --- play queue ---
fresh
e() { echo "{\"path\":\"$1\",\"title\":\"$2\",\"durationSecs\":61.5,\"softScore\":0.7${3:-}}"; }
slots="[{\"slotId\":\"s1\",\"entry\":$(e /a A ',"coverArt":"data:x","cueInSecs":1.5,"cueOutSecs":60,"bpm":120,"artist":"X"'),\"priority\":\"normal\"},{\"slotId\":\"s2\",\"entry\":$(e /b B),\"priority\":\"urgent\"},{\"slotId\":\"s3\",\"entry\":$(e /c C),\"priority\":\"normal\"}]"
probe "$Z" queue-save <<<"$slots"
check "queue rows" "s1|normal|0 s2|urgent|1 s3|normal|2" "$(Q 'select slot_id,priority,sort_order from broadcast_queue order by sort_order' | tr '\n' ' ' | sed 's/ $//')"
loaded=$(probe "$Z" queue-load)
check "queue load" '["s1","s2","s3"] ["normal","urgent","normal"]' "$(jq -c 'map(.slotId)' <<<"$loaded") $(jq -c 'map(.priority)' <<<"$loaded")"
contains "unstored fields gone" '"entry":{"path":"/a","title":"A","artist":"X","album":null,"durationSecs":61.5,"bpm":120.0,"cueInSecs":null,"cueOutSecs":null,"crossfadeOverride":null,"coverArt":null,"musicalKey":null,"energy":null,"loudnessLufs":null,"softScore":0.0,"slotIndex":null}' "$loaded"
Q "update broadcast_queue set priority='Urgent' where slot_id='s2'"
check "priority is exact" normal "$(probe "$Z" queue-load | jq -r '.[1].priority')"
Q "update broadcast_queue set priority='urgent' where slot_id='s2'"
Q "update broadcast_queue set bpm='fast' where slot_id='s2'"
check "unreadable row skipped" '["s1","s3"]' "$(probe "$Z" queue-load 2>/dev/null | jq -c 'map(.slotId)')"
Q "update broadcast_queue set bpm=NULL"
Q "create trigger t before insert on broadcast_queue when new.path='/fail' begin select raise(abort,'boom'); end"
log=$(probe "$Z" queue-save 2>&1 >/dev/null <<<"[{\"slotId\":\"n1\",\"entry\":$(e /a A),\"priority\":\"normal\"},{\"slotId\":\"n2\",\"entry\":$(e /fail F),\"priority\":\"normal\"}]")
contains "failure logged" "[db] queue_save failed: boom" "$log"
check "old rows kept" "s1|normal|0 s2|urgent|1 s3|normal|2" "$(Q 'select slot_id,priority,sort_order from broadcast_queue order by sort_order' | tr '\n' ' ' | sed 's/ $//')"

# --- profiles ---
fresh
probe "$Z" profile-insert p1 alpha <<<'{}'
probe "$Z" profile-insert p2 Alpha <<<'{}'
probe "$Z" profile-insert p3 beta <<<'not json'
check "profiles by bytes" '["Alpha","alpha","beta"]' "$(probe "$Z" profiles | jq -c 'map(.name)')"
check "profile row form" '{"id":"p2","name":"Alpha","configJson":"{}\n","isActive":false}' "$(probe "$Z" profiles | jq -c '.[0]')"
probe "$Z" profile-activate p2
check "one active" p2 "$(Q 'select id from broadcast_configs where is_active<>0')"
probe "$Z" profile-activate nope
check "none active" 0 "$(Q 'select count(*) from broadcast_configs where is_active<>0')"
check "delete unknown" false "$(probe "$Z" profile-delete nope)"
Q "update broadcast_configs set is_active=4294967296 where id='p1'; update broadcast_configs set is_active=2 where id='p2'"
check "wide flag unreadable" absent "$(probe "$Z" profile-get p1 2>/dev/null)"
check "flag 2 is active" true "$(probe "$Z" profile-get p2 | jq .isActive)"
check "not-json config listed" 'not json' "$(probe "$Z" profiles 2>/dev/null | jq -r '.[] | select(.id=="p3") | .configJson' | head -c 8)"
Q "update broadcast_configs set is_active=0; update broadcast_configs set is_active=1 where id='p3'"
Q "create trigger u before update on broadcast_configs when new.id='p2' and new.is_active=1 begin select raise(abort,'no'); end"
probe "$Z" profile-activate p2 >/dev/null 2>&1
check "failed activation keeps the old" p3 "$(Q 'select id from broadcast_configs where is_active<>0')"

# --- queue saves survive SIGKILL ---
fresh
probe "$Z" open
# Each kill lands at a random point after the first save is stored, so it finds a saved queue.
for i in $(seq 20); do
    probe_spawn "$Z" queue-loop
    # hang bound: the first save of a running probe, on a slow, busy machine.
    for _ in $(seq 600); do [[ -s $D/loop.out ]] && break; sleep 0.1; done
    sleep "0.$((RANDOM % 2))$((RANDOM % 10))"
    kill -9 "$LOOP"
    probe_reap "$LOOP"
    n=$(Q 'select count(*) from broadcast_queue')
    ok=$(Q 'select count(*) = max(sort_order) + 1 and min(sort_order) = 0 and count(distinct sort_order) = count(*) from broadcast_queue')
    check "kill $i: 3 or 500 rows ($n)" "yes 1" "$([[ $n == 3 || $n == 500 ]] && echo yes || echo no) $ok"
done

# --- settings writer ---
fresh
out=$(probe "$Z" storm 10000)
check "storm stores the last" '{"n":10000}' "$(Q "select value from settings where key='session_state'")"
check "one writer thread" 1 "$(jq .writer_threads <<<"$out")"
printf 'BEGIN IMMEDIATE;\n.shell touch %s; sleep 2\nCOMMIT;\n' "$D/held" | sqlite3 "$Z/zorvi.db" &
holder=$!
# hang bound: sqlite3 taking its lock on a slow, busy machine.
for _ in $(seq 600); do [[ -e $D/held ]] && break; sleep 0.1; done
out=$(probe "$Z" storm 10000)
wait $holder
check "storm under a lock" '{"n":10000}' "$(Q "select value from settings where key='session_state'")"
check "one writer thread under a lock" 1 "$(jq .writer_threads <<<"$out")"

exec 3>&-
wait "$server"
check "the probe process ends cleanly (nothing leaked)" 0 $?

echo "station_db_probe: $passed passed, $failed failed"
((failed == 0))
