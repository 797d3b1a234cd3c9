#!/usr/bin/env bash
# The close on a full disk and on a good one: a SIGTERM whose writes fail logs each failure,
# never "All state flushed", and exits 1 so a service manager sees it; the same close on a good
# disk logs the line and exits 0.
# Usage: close_full_disk.test.sh BUILD_DIR
set -uo pipefail
build=${1:?build folder}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../support/program_env.sh"
# The preloaded library comes before the sanitizer runtime in the load order.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
FLAG=$D/full.flag
# The studio alone gets the library, through a wrapper that becomes it (same process id); the
# disk is full for its data folder while the flag file exists.
cat >"$D/preloaded" <<SH
#!/bin/sh
LD_PRELOAD="$(cd "$build" && pwd)/tests/tools/full_disk.so" ZORVI_FULL_DISK_DIR="$D/d" ZORVI_FULL_DISK_FLAG="$FLAG" exec "$bin" "\$@"
SH
chmod +x "$D/preloaded"
bin=$D/preloaded
mkdir -p "$D/m"
sox -n -r 48000 -c 2 "$D/m/next.wav" synth 2 sine 440

for disk in full good; do
    P=$(free_port)
    launch "$D/d" "$D/out.$disk" "$D/err.$disk"
    eq "$disk: push" "$(body queue_push "{\"entry\":{\"path\":\"$D/m/next.wav\",\"title\":\"next $disk\",\"durationSecs\":2,\"softScore\":0}}")" null
    [[ $disk == full ]] && touch "$FLAG"
    stop_studio
    rm -f "$FLAG"
    err=$D/err.$disk
    grep -q '\[shell\] close requested' "$err"; check "$disk: the close ran" $?
    if [[ $disk == full ]]; then
        eq "full: exit status" "$RC" 1
        eq "full: no line that all was flushed" "$(grep -c 'All state flushed' "$err")" 0
        for line in "[db] queue_save failed: database or disk is full" \
            "[flush] zorvi.db checkpoint: database or disk is full"; do
            grep -F ' ERROR ' "$err" | grep -qF "$line"; check "full: logged at error level: $line" $?
        done
    else
        eq "good: exit status" "$RC" 0
        eq "good: the line that all was flushed" "$(grep -c '\[flush\] All state flushed to DB' "$err")" 1
        eq "good: no error" "$(grep -c ' ERROR ' "$err")" 0
        eq "good: the queue was stored" "$(sqlite3 "$D/d/zorvi/zorvi.db" 'select count(*) from broadcast_queue')" 2
    fi
done

echo "$passes passed, $failures failed"
[[ $failures == 0 ]]
