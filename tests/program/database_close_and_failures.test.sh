#!/usr/bin/env bash
# The two databases across a clean close and without a station database:
# - after SIGTERM the write-ahead logs of zorvi.db and library.db are empty or gone, and a copy
#   of either main file alone holds every row the studio wrote;
# - with a folder where zorvi.db should be, every write answers the error (status 400) and
#   keeps nothing, while a queue edit still takes effect for playout and a broadcast profile
#   goes on air (its failed store logged once).
# Usage: database_close_and_failures.test.sh BUILD_DIR
set -uo pipefail
build=${1:?build folder}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../support/program_env.sh"
wait_secs=120 # hang bound: a scan of two short files and the studio's close on a busy machine

mkdir -p "$D/m" "$D/copy"
sox -n -r 48000 -c 2 "$D/m/one.wav" synth 1 sine 440
sox -n -r 48000 -c 2 "$D/m/two.wav" synth 1 sine 660
jstr() { jq -Rn --arg s "$1" '$s'; }
row() { echo "{\"id\":\"r$1\",\"timestampUtc\":\"2026-01-01T00:00:01.000Z\",\"title\":\"t$1\",\"artist\":\"\",\"album\":\"\",\"durationSecs\":1,\"deck\":\"A\",\"path\":\"/p\",\"playedAtUnixSecs\":1}"; }

# ---- a clean close leaves the main files whole ----
P=$(free_port)
start_watched "$D/d"
rows=200
# Each row its own command, sent over one client (200 client starts take minutes when busy).
appends=()
for i in $(seq "$rows"); do
    ((i > 1)) && appends+=(--next)
    appends+=(-s -o /dev/null -w '%{http_code}\n' -H "Authorization: Bearer $T" -H 'Content-Type: application/json'
        --data-binary "$(row "$i")" "http://127.0.0.1:$P/ipc/append_playout_log")
done
written=$(curl "${appends[@]}" | grep -c '^200$')
eq "playout rows written" "$written" "$rows"
eq "playlist" "$(code create_playlist '{"name":"Kept","description":"","scope":"local"}')" 200
eq "scan answers at once" "$(body scan_folder "{\"folderPath\":$(jstr "$D/m")}")" null
scanned() { [[ -n $(events library-scan-complete) ]]; }
wait_for scanned
check "scan complete" $?
stop_watched
eq "exit status" "$RC" 0
for wal in "$D/d/zorvi/zorvi.db-wal" "$D/d/zorvi/library.db-wal"; do
    [[ ! -s $wal ]]
    ok=$?
    check "$(basename "$wal") empty or absent after SIGTERM" $ok
done
cp "$D/d/zorvi/zorvi.db" "$D/d/zorvi/library.db" "$D/copy/"
eq "zorvi.db alone holds the playout rows" \
    "$(sqlite3 "$D/copy/zorvi.db" 'SELECT COUNT(*) FROM playout_log')" "$rows"
eq "zorvi.db alone holds the playlist" "$(sqlite3 "$D/copy/zorvi.db" 'SELECT name FROM playlists')" Kept
eq "library.db alone holds the scanned tracks" \
    "$(sqlite3 "$D/copy/library.db" 'SELECT COUNT(*) FROM tracks')" 2

# ---- a folder in zorvi.db's place ----
mkdir -p "$D/e/zorvi/zorvi.db"
P=$(free_port)
start_watched "$D/e"
block='{"block":{"id":"b1","date":"2030-01-02","label":"l","blockType":"file","startMinute":1,"durationMinutes":1,"locked":false}}'
not_ready="Database is not ready or failed to open"
cases=(
    "create_playlist|{\"name\":\"N\",\"description\":\"\",\"scope\":\"local\"}|list_playlists|Playlist engine not ready"
    "add_schedule_block|$block|list_schedule_blocks|$not_ready"
    "create_cart_bank|{\"name\":\"T\"}|get_soundboard_banks|$not_ready"
    "save_mic_slot|{\"slot\":{\"slotKey\":\"m\",\"label\":\"\",\"slotType\":\"microphone\",\"gain\":1,\"sortOrder\":0}}|list_mic_slots|$not_ready"
    "create_smart_playlist|{\"name\":\"S\",\"description\":\"\"}|list_smart_playlists|Smart playlist engine not ready"
)
for c in "${cases[@]}"; do
    IFS='|' read -r cmd args read_cmd want <<<"$c"
    before=$(body "$read_cmd" '{}')
    answer=$(inv "$cmd" "$args")
    eq "$cmd answers an error" "$(tail -1 <<<"$answer")" 400
    eq "$cmd answers why" "$(head -n -1 <<<"$answer" | jq -r .)" "$want"
    eq "$cmd keeps nothing" "$(body "$read_cmd" '{}')" "$before"
done
gapless='{"config":{"preDecodeAheadMs":1000,"overlapMs":0,"curve":0}}'
before=$(body get_gapless_config '{}')
eq "set_gapless_config answers why" "$(body set_gapless_config "$gapless")" "\"$not_ready\""
eq "set_gapless_config keeps nothing" "$(body get_gapless_config '{}')" "$before"
# The profile is used without a store, so the station can still go on air; the failed store
# is logged once.
enc='{"encoder_type":"mp3","bitrate_kbps":128,"quality":3,"bits_per_sample":16,"bit_depth":16}'
wav="{\"id\":\"w\",\"output_type\":\"wav_recorder\",\"label\":\"W\",\"enabled\":true,\"output_dir\":\"$D/rec\",\"file_path\":\"r.wav\"}"
eq "configure_broadcast answers as before" "$(body configure_broadcast "{\"config\":{\"encoder\":$enc,\"outputs\":[$wav],\"webhook_url\":null}}")" null
eq "start_broadcast" "$(body start_broadcast '{}')" null
on_air() { [[ $(body get_broadcast_status '{}' | jq -r '.outputs[] | select(.id == "w") | .state') == on_air ]]; }
wait_for on_air
check "the profile's output goes on air" $?
eq "stop_broadcast" "$(body stop_broadcast '{}')" null
eq "one error line for the profile's store" "$(grep ' ERROR ' "$D/err" | grep -c 'broadcast_config')" 1
eq "queue_push still takes effect" "$(body queue_push "{\"entry\":{\"path\":\"$D/m/one.wav\",\"title\":\"one\",\"durationSecs\":1,\"softScore\":0}}")" null
eq "the queue holds it" "$(body queue_snapshot '{}' | jq -c '[.[].entry.title]')" '["one"]'
stop_watched
eq "exit status without zorvi.db" "$RC" 0
[[ -d "$D/e/zorvi/zorvi.db" ]]
check "the folder is left as it was" $?

[[ $failures == 0 ]]
