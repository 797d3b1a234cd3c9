#!/usr/bin/env bash
# Whole-process comparison of the recorder outputs with the reference tools, on the same
# 10 minutes of 48 kHz stereo float samples (fed to ours in 480-frame blocks), best of 3:
#   FLAC recorder      vs  flac -s -f -b 4096 -l 10 -q 15 -m -A "tukey(0.4)"  (and output size)
#   WAV recorder 16-bit vs  sox -t f32 … -b 16
# Each tool's start is taken off its time (the same command on 1 s of the samples, best of 3,
# shown apart), as ours is timed inside its process.
# Usage: bench/recorders_vs_tools.sh [BUILD_DIR]   (default build-release)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build-release}
bench=$build/zorvi_bench
[ -x "$bench" ] || { echo "no $bench: build the zorvi_bench target first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Tone under pink noise, so FLAC has real work; raw f32, what the recorders are fed.
sox -n -r 48000 -c 2 -b 32 -e floating-point -t raw "$work/in.f32" synth 600 pinknoise \
    sine 440 vol 0.3

best_ms() {
    local n=$1; shift
    local best=
    for _ in $(seq "$n"); do
        local t0 t1 ms
        t0=$(date +%s%N)
        "$@" > /dev/null
        t1=$(date +%s%N)
        ms=$(( (t1 - t0) / 1000000 ))
        if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
    done
    echo "$best"
}

# Our best real time of 3 (ms) and the output size of that run.
ours() {
    ZORVI_BENCH_AUDIO=$work/in.f32 "$bench" --benchmark_filter="^$1(/|\$)" \
        --benchmark_repetitions=3 --benchmark_format=csv 2>/dev/null |
        awk -F, -v f="$1" '
            NR == 1 { for (i = 1; i <= NF; i++) if ($i == "\"output_bytes\"" || $i == "output_bytes") col = i }
            { gsub(/"/, "", $1) }
            $1 ~ "^" f "(/|$)" && $1 !~ /_(mean|median|stddev|cv)$/ {
                v = $3 + 0; if (best == "" || v < best) { best = v; size = $col } }
            END { printf "%.0f %.0f\n", best, size }'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

printf '%-26s %10s %10s %8s\n' case ours_ms tool_ms ratio

# flac reads integers: the same samples as 16-bit, converted before the timing.
sox -t f32 -r 48000 -c 2 "$work/in.f32" -D -b 16 "$work/in16.wav"
head -c $((48000 * 2 * 4)) "$work/in.f32" >"$work/one.f32"
sox -t f32 -r 48000 -c 2 "$work/one.f32" -D -b 16 "$work/one16.wav"
flac_opts=(flac -s -f -b 4096 -l 10 -q 15 -m -A "tukey(0.4)")
read -r ms size < <(ours BM_FlacRecorder)
start=$(best_ms 3 "${flac_opts[@]}" -o "$work/one.flac" "$work/one16.wav")
whole=$(best_ms 3 "${flac_opts[@]}" -o "$work/tool.flac" "$work/in16.wav")
tool=$((whole - start))
tool_size=$(stat -c %s "$work/tool.flac")
printf '%-26s %10s %10s %8s  (target <= 1.0; flac %s ms less its start %s ms)\n' \
    "flac recorder" "$ms" "$tool" "$(ratio "$ms" "$tool")" "$whole" "$start"
printf '%-26s %10s %10s %8s  (target 0.98 .. 1.02)\n' "flac size (bytes)" "$size" \
    "$tool_size" "$(awk -v a="$size" -v b="$tool_size" 'BEGIN { printf "%.3f", a / b }')"

read -r ms _ < <(ours BM_WavRecorder16)
start=$(best_ms 3 sox -t f32 -r 48000 -c 2 "$work/one.f32" -b 16 "$work/one.wav")
whole=$(best_ms 3 sox -t f32 -r 48000 -c 2 "$work/in.f32" -b 16 "$work/tool.wav")
tool=$((whole - start))
printf '%-26s %10s %10s %8s  (target <= 1.0; sox %s ms less its start %s ms)\n' \
    "wav recorder 16-bit" "$ms" "$tool" "$(ratio "$ms" "$tool")" "$whole" "$start"
