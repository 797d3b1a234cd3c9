#!/usr/bin/env bash
# Whole-process comparison on the same data folder in the same run: restart_app until the
# studio answers again, against a cold start of the same program until its first answer.
# Usage: bench/restart_vs_cold_start.sh [BUILD_DIR]   (default build-release)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build-release}
[ -x "$build/zorvi" ] || { echo "no $build/zorvi: build the release preset first" >&2; exit 1; }
work=$(mktemp -d)
PID=
cleanup() { [ -n "$PID" ] && kill -KILL "$PID" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
source "$here/studio_env.sh"
bench_env "$work"
# One port for every start: the restart keeps it.
P=$(free_port)
now_ms() { echo $(($(date +%s%N) / 1000000)); }
answers() { curl -sf -o /dev/null -H "Authorization: Bearer $T" -d '{}' "http://127.0.0.1:$P/ipc/get_settings"; }
wait_answer() { for _ in $(seq 2000); do answers && return 0; sleep 0.005; done; return 1; }
start() {
    "$build/zorvi" --headless --audio-host virtual --data-dir "$work/d" --port "$P" >"$work/out" 2>"$work/err" &
    PID=$!
    for _ in $(seq 2000); do [ "$(jq -r .pid "$XDG_RUNTIME_DIR/zorvi/studio.json" 2>/dev/null)" = "$PID" ] && break; sleep 0.005; done
    T=$(jq -r .token "$XDG_RUNTIME_DIR/zorvi/studio.json")
}
stop() { kill -TERM "$PID"; wait "$PID" 2>/dev/null || true; PID=; }

start; wait_answer; stop # the data folder exists for both
cold=; warm=
for _ in $(seq 5); do
    t0=$(now_ms); start; wait_answer; t1=$(now_ms)
    ms=$((t1 - t0)); { [ -z "$cold" ] || [ "$ms" -lt "$cold" ]; } && cold=$ms
    t0=$(now_ms)
    curl -s -m 10 -o /dev/null -H "Authorization: Bearer $T" -d '{}' "http://127.0.0.1:$P/ipc/restart_app" || true
    wait_answer; t1=$(now_ms)
    ms=$((t1 - t0)); { [ -z "$warm" ] || [ "$ms" -lt "$warm" ]; } && warm=$ms
    stop
done
awk -v a="$warm" -v b="$cold" 'BEGIN { r = (b > 0) ? a / b : 0; printf "restart_app to first answer: %d ms, cold start: %d ms, ratio %.2f (target <= 1.2)\n", a, b, r }'
