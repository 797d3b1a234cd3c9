#!/usr/bin/env bash
# The CPU an idle studio uses (headless, virtual device, no deck, pad or input sounding) against
# an idle paced ffmpeg (`-re -f lavfi -i anullsrc -f null -`), over the same seconds in the same
# run, both as whole processes already started. Prints each of the studio's threads (CPU ticks
# and voluntary context switches over the window) and the ratio of the two processes' CPU.
# Usage: idle_cpu_vs_ffmpeg.sh BUILD_DIR [SECONDS]   (default 60; goal: ratio <= 1.0)
set -euo pipefail
build=${1:?build folder}
secs=${2:-60}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/studio_env.sh"
D=$(mktemp -d)
STUDIO_PID=
ff=
cleanup() {
    stop_pid "$STUDIO_PID"
    stop_pid "$ff"
    rm -rf "$D"
}
trap cleanup EXIT
bench_env "$D"
start_studio "$build/zorvi" "$D/d"
studio=$STUDIO_PID
ffmpeg -nostdin -hide_banner -loglevel error -re -f lavfi -i anullsrc=r=48000:cl=stereo \
    -f null - &
ff=$!
# Both settle (start-up, restore, first pump cycles) before the window opens.
sleep 5

# "tid name ticks voluntary_switches" of every thread of a process.
threads() {
    local pid=$1 t
    for t in /proc/"$pid"/task/*; do
        local stat name vol
        stat=$(cat "$t/stat" 2>/dev/null) || continue
        name=${stat#*(}
        name=${name%%)*}
        vol=$(awk '/^voluntary_ctxt_switches/ {print $2}' "$t/status" 2>/dev/null)
        # Fields after the name: state is 3rd, utime 14th and stime 15th of the whole line.
        set -- ${stat##*) }
        echo "${t##*/} ${name// /_} $((${12} + ${13})) ${vol:-0}"
    done
}
total() { awk '{ s += $3 } END { print s + 0 }' <<< "$1"; }

s0=$(threads "$studio")
f0=$(threads "$ff")
sleep "$secs"
s1=$(threads "$studio")
f1=$(threads "$ff")

hz=$(getconf CLK_TCK)
echo "studio threads over $secs s (CPU ticks at $hz Hz, voluntary switches):"
LC_ALL=C join <(LC_ALL=C sort <<< "$s0") <(LC_ALL=C sort <<< "$s1") |
    awk '{ printf "  %-18s %6d ticks %8d switches\n", $2, $6 - $3, $7 - $4 }' | sort -k2 -nr
ours=$(( $(total "$s1") - $(total "$s0") ))
theirs=$(( $(total "$f1") - $(total "$f0") ))
awk -v a="$ours" -v b="$theirs" -v s="$secs" -v hz="$hz" 'BEGIN {
    printf "studio %.2f %% of a core, ffmpeg %.2f %%; ratio %.2f (goal <= 1.0)\n",
        100 * a / hz / s, 100 * b / hz / s, (b > 0 ? a / b : 0) }'
