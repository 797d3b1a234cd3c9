#!/usr/bin/env bash
# Whole-process comparison on the same inputs in the same run:
#   decode + resample (5 min 44.1 kHz stereo FLAC and MP3)  vs  ffmpeg -f f32le -ar 48000
#   resample of 10 min stereo float 44100 -> 48000          vs  sox rate -q
#   waveform peaks                                          vs  ffmpeg -f null
# Usage: bench/decode_vs_tools.sh [BUILD_DIR]   (default build-release)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build-release}
bench=$build/zorvi_bench
[ -x "$bench" ] || { echo "no $bench: build the zorvi_bench target first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

sox -n -r 44100 -c 2 -b 16 "$work/src.wav" synth 300 sine 440 sine 660 vol 0.5
ffmpeg -nostdin -v error -i "$work/src.wav" -c:a flac "$work/t.flac"
ffmpeg -nostdin -v error -i "$work/src.wav" -c:a libmp3lame -b:a 192k "$work/t.mp3"
sox -n -r 44100 -c 2 -t f32 "$work/in.raw" synth 600 sine 440 sine 660 vol 0.5

# Best of N wall-clock runs of a command, in milliseconds.
best_ms() {
    local n=$1; shift
    local best=
    for _ in $(seq "$n"); do
        local t0 t1
        t0=$(date +%s%N)
        "$@" > /dev/null
        t1=$(date +%s%N)
        local ms=$(( (t1 - t0) / 1000000 ))
        if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
    done
    echo "$best"
}

# Our figure: the benchmark's best real time per iteration, in milliseconds.
ours_ms() {
    local filter=$1 file=${2:-}
    ZORVI_BENCH_AUDIO=$file "$bench" --benchmark_filter="^$filter(/|\$)" --benchmark_repetitions=3 \
        --benchmark_min_time=0.5 --benchmark_format=csv 2>/dev/null |
        awk -F, -v f="$filter/real_time" '{ gsub(/"/, "", $1) } $1 == f { v = $3 + 0; if (best == "" || v < best) best = v } END { printf "%.0f\n", best }'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

printf '%-34s %10s %10s %8s\n' case ours_ms tool_ms ratio
for f in t.flac t.mp3; do
    ours=$(ours_ms BM_DecodeAndResample "$work/$f")
    tool=$(best_ms 3 sh -c "ffmpeg -nostdin -v quiet -i '$work/$f' -f f32le -ar 48000 -ac 2 - > /dev/null")
    printf '%-34s %10s %10s %8s  (target <= 1.3)\n' "decode+resample $f" "$ours" "$tool" "$(ratio "$ours" "$tool")"
done
ours=$(ours_ms BM_ResampleTenMinutes)
tool=$(best_ms 3 sox -t f32 -r 44100 -c 2 "$work/in.raw" -t f32 "$work/out.raw" rate -q 48000)
printf '%-34s %10s %10s %8s  (target <= 1.0)\n' "resample 10 min" "$ours" "$tool" "$(ratio "$ours" "$tool")"
for f in t.flac t.mp3; do
    ours=$(ours_ms BM_WaveformPeaks "$work/$f")
    tool=$(best_ms 3 ffmpeg -nostdin -v quiet -i "$work/$f" -f null -)
    printf '%-34s %10s %10s %8s  (target <= 1.2)\n' "waveform peaks $f" "$ours" "$tool" "$(ratio "$ours" "$tool")"
done
