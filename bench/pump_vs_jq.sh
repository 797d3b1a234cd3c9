#!/usr/bin/env bash
# Whole-text comparison in the same run: the "queue-changed" payload of a 1000-slot queue
# (snapshot and JSON text, best of 3) against `jq -c .` re-writing the same text (best of 30,
# less jq's start: the same command on `{}`); and the pump cycle's work as a share of its 33 ms
# sleep.
# Usage: bench/pump_vs_jq.sh [BUILD_DIR]   (default build-release)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build-release}
bench=$build/zorvi_bench
[ -x "$bench" ] || { echo "no $bench: build the zorvi_bench target first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

run() { # run FILTER: csv rows of three repetitions
    ZORVI_BENCH_OUT=$work/queue.json "$bench" --benchmark_filter="$1" --benchmark_repetitions=3 \
        --benchmark_min_time=0.5 --benchmark_format=csv 2>/dev/null
}
best() { # best CSV NAME COLUMN-NAME: smallest value of a column over the repetitions
    awk -F, -v n="$2" -v col="$3" 'NR == 1 { for (i = 1; i <= NF; i++) { h = $i; gsub(/"/, "", h); if (h == col) c = i } next }
        { gsub(/"/, "", $1) } $1 == n { v = $c + 0; if (best == "" || v < best) best = v } END { print best }' <<<"$1"
}
queue_csv=$(run '^BM_QueueChangedPayload$')
cycle_csv=$(run '^BM_PumpCycle')
ours_us=$(best "$queue_csv" BM_QueueChangedPayload real_time)
cycle_ratio=$(best "$cycle_csv" BM_PumpCycle/real_time of_33ms)

# Best wall time of N runs of jq, in microseconds.
jq_best_us() {
    local file=$1 best= t0 t1 us _
    for _ in $(seq 30); do
        t0=$(date +%s%N)
        jq -c . "$file" >/dev/null
        t1=$(date +%s%N)
        us=$(((t1 - t0) / 1000))
        if [ -z "$best" ] || [ "$us" -lt "$best" ]; then best=$us; fi
    done
    echo "$best"
}
echo '{}' >"$work/empty.json"
jq_start_us=$(jq_best_us "$work/empty.json")
jq_total_us=$(jq_best_us "$work/queue.json")
jq_us=$((jq_total_us - jq_start_us))

printf '%-40s %12s %12s %8s\n' case ours tool ratio
printf '%-40s %10sus %10sus %8s  (target <= 1; jq %s us less its start %s us)\n' \
    "queue-changed text, 1000 slots" "$ours_us" "$jq_us" \
    "$(awk -v a="$ours_us" -v b="$jq_us" 'BEGIN { printf "%.3f", a / b }')" "$jq_total_us" \
    "$jq_start_us"
printf '%-40s %12s %12s %8s  (target <= 0.01)\n' "pump cycle / 33 ms" "-" "-" "$cycle_ratio"
