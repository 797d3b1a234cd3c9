#!/usr/bin/env bash
# Whole-process comparison on the same rows in the same run: saving a 1000-row play queue with
# the probe tool (open, migrate check, BEGIN/DELETE/INSERT x1000/COMMIT) against the sqlite3 shell
# running the same statements on a copy of the same file.
# Usage: bench/queue_save_vs_sqlite3.sh [BUILD_DIR]   (default build-release)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build-release}
probe=$build/tests/tools/station_db_probe
[ -x "$probe" ] || { echo "no $probe: build the station_db_probe target first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$probe" "$work/ours" open
mkdir -m 700 "$work/theirs"
cp "$work/ours/zorvi.db" "$work/theirs/zorvi.db"

rows=$work/rows.json
sql=$work/save.sql
{
    printf '['
    printf 'BEGIN DEFERRED;\nDELETE FROM broadcast_queue;\n' >"$sql"
    for i in $(seq 0 999); do
        [ "$i" -gt 0 ] && printf ','
        pr=normal; [ $((i % 10)) -eq 0 ] && pr=urgent
        printf '{"slotId":"slot-%d","entry":{"path":"/music/track-%d.flac","title":"Track %d","artist":"A","album":"B","durationSecs":%d.5,"bpm":120,"softScore":0},"priority":"%s"}' \
            "$i" "$i" "$i" "$((200 + i))" "$pr"
        printf "INSERT INTO broadcast_queue (slot_id, path, title, artist, album, duration_secs, bpm, priority, sort_order) VALUES ('slot-%d', '/music/track-%d.flac', 'Track %d', 'A', 'B', %d.5, 120.0, '%s', %d);\n" \
            "$i" "$i" "$i" "$((200 + i))" "$pr" "$i" >>"$sql"
    done
    printf ']'
    printf 'COMMIT;\n' >>"$sql"
} >"$rows"

best_ms() {
    local n=$1; shift
    local best=
    for _ in $(seq "$n"); do
        local t0 t1 ms
        t0=$(date +%s%N)
        "$@" >/dev/null
        t1=$(date +%s%N)
        ms=$(((t1 - t0) / 1000000))
        if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
    done
    echo "$best"
}

ours=$(best_ms 10 sh -c "\"$probe\" \"$work/ours\" queue-save < \"$rows\"")
theirs=$(best_ms 10 sh -c "sqlite3 \"$work/theirs/zorvi.db\" < \"$sql\"")
[ "$(sqlite3 "$work/ours/zorvi.db" 'select count(*) from broadcast_queue')" = 1000 ] || { echo "ours stored a wrong count" >&2; exit 1; }
[ "$(sqlite3 "$work/theirs/zorvi.db" 'select count(*) from broadcast_queue')" = 1000 ] || { echo "sqlite3 stored a wrong count" >&2; exit 1; }
awk -v a="$ours" -v b="$theirs" 'BEGIN { r = (b > 0) ? a / b : 0; printf "queue_save 1000 rows: ours %d ms, sqlite3 %d ms, ratio %.2f (target <= 1.3)\n", a, b, r }'
