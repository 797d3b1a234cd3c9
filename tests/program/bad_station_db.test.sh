#!/usr/bin/env bash
# A station database that is not a database keeps the studio on air: decks play, the queue
# advances at the end of a track, meters move, and every write that fails is answered with the
# error and logged at error level. Usage: bad_station_db.test.sh BUILD_DIR
set -uo pipefail
build=${1:?build folder}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../support/program_env.sh"
wait_secs=120 # hang bound: scans, decodes and plays of short fixtures on a busy machine
not_ready='"Database is not ready or failed to open"'

mkdir -p "$D/d/zorvi" "$D/m"
head -c 4096 /dev/urandom >"$D/d/zorvi/zorvi.db"
cp "$D/d/zorvi/zorvi.db" "$D/orig.db"
sox -n -r 48000 -c 2 "$D/m/short.wav" synth 2 sine 440
sox -n -r 48000 -c 2 "$D/m/next.wav" synth 6 sine 660

P=$(free_port)
start_watched "$D/d"
grep -q '\[engine\] Failed to open zorvi.db: ' "$D/err"; check "open failure logged" $?
deck_a() { events deck-state-changed | jq -r 'select(.deck == "A") | "\(.state) \(.track_path)"'; }

# Playout: a tone plays, then the end-of-track advance takes the queue head.
eq "push" "$(body queue_push "{\"entry\":{\"path\":\"$D/m/next.wav\",\"title\":\"next\",\"durationSecs\":6,\"softScore\":0}}")" null
eq "load with auto-play" "$(body load_track "{\"deck\":\"A\",\"path\":\"$D/m/short.wav\",\"autoPlay\":true}")" null
short_playing() { deck_a | grep -qx "playing $D/m/short.wav"; }
wait_for short_playing; check "deck A plays" $?
next_playing() { deck_a | grep -qx "playing $D/m/next.wav"; }
wait_for next_playing; check "the queue advanced to the next track" $?
eq "queue emptied" "$(body queue_snapshot '{}' | jq length)" 0
meters_move() { events meter-update | jq -se 'any(.[]; .peak_master_l > 0.01)' >/dev/null; }
wait_for meters_move; check "meter-update events with levels" $?

# Writes: each failure is the answer (status 400) and an error line of the database target.
row='{"id":"x1","timestampUtc":"2026-01-01T00:00:01.000Z","title":"t","artist":"","album":"","durationSecs":1,"deck":"A","path":"/p","playedAtUnixSecs":1}'
auto='{"ruleId":"r","triggerType":"t","actionType":"a","result":"x","success":true}'
cases=(
    "append_playout_log|$row|$not_ready|playout_log_insert"
    "append_automation_log|$auto|$not_ready|automation_log_insert"
)
for c in "${cases[@]}"; do
    IFS='|' read -r cmd args want op <<<"$c"
    eq "$cmd answers the error" "$(body "$cmd" "$args")" "$want"
    eq "$cmd status" "$(code "$cmd" "$args")" 400
    grep -q "ERROR app_lib::db \[db\] $op failed: Database is not ready or failed to open" "$D/err"
    check "$cmd logged at error level" $?
done
saved=$(inv save_settings '{"s":{}}')
eq "save_settings status" "$(tail -1 <<<"$saved")" 400
grep -q 'ERROR app_lib::db \[settings\] not saved' "$D/err"; check "save_settings logged at error level" $?

stop_watched
eq "exit status" "$RC" 0
cmp -s "$D/orig.db" "$D/d/zorvi/zorvi.db"; check "file untouched" $?

[[ $failures == 0 ]]
