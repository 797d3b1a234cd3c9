#!/usr/bin/env bash
# Whole-process comparisons of our broadcast encoders with the reference command-line tools, on
# the same samples in the same run (wall time, best of 3). Each section below stands alone.
# Usage: bench/encoders_vs_tools.sh [BUILD_DIR]   (default build-release)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build-release}
bench=$build/zorvi_bench
[ -x "$bench" ] || { echo "no $bench: build the zorvi_bench target first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# --- Opus: OpusEncoder vs opusenc at the same hard-CBR rate and frame size --------------------
opus_section() {
    local dir=$work/opus
    mkdir -p "$dir"
    # Best of 3 wall-clock runs of a command, in milliseconds.
    best_ms() {
        local best=
        for _ in 1 2 3; do
            local t0 t1 ms
            t0=$(date +%s%N)
            "$@" > /dev/null
            t1=$(date +%s%N)
            ms=$(( (t1 - t0) / 1000000 ))
            if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
        done
        echo "$best"
    }
    # The benchmark's best real time of 3 repetitions, in milliseconds.
    ours_ms() {
        ZORVI_BENCH_AUDIO=$2 "$bench" --benchmark_filter="^$1/" --benchmark_repetitions=3 \
            --benchmark_format=csv 2>/dev/null |
            awk -F, -v f="$1/iterations:1/real_time" '{ gsub(/"/, "", $1) }
                $1 == f { v = $3 + 0; if (best == "" || v < best) best = v }
                END { printf "%.0f\n", best }'
    }
    le32() { local v=$1; printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $((v & 255)) \
        $(((v >> 8) & 255)) $(((v >> 16) & 255)) $(((v >> 24) & 255)))"; }
    le16() { local v=$1; printf "$(printf '\\x%02x\\x%02x' $((v & 255)) $(((v >> 8) & 255)))"; }
    # A float WAV around the very bytes our benchmark reads, so both encode the same samples.
    float_wav() {
        local raw=$1 rate=$2 size
        size=$(stat -c %s "$raw")
        { printf RIFF; le32 $((size + 36)); printf 'WAVEfmt '; le32 16; le16 3; le16 2
          le32 "$rate"; le32 $((rate * 8)); le16 8; le16 32; printf data; le32 "$size"
          cat "$raw"; } > "${raw%.f32}.wav"
    }
    printf '%-34s %10s %10s %8s\n' case ours_ms tool_ms ratio
    local rate case_name ours tool
    for rate in 48000 44100; do
        sox -n -r "$rate" -c 2 -b 32 -e floating-point -t raw "$dir/in$rate.f32" \
            synth 600 pinknoise sine 440 vol 0.3
        float_wav "$dir/in$rate.f32" "$rate"
        if [ "$rate" = 48000 ]; then case_name=BM_OpusEncode48kStereo; else case_name=BM_OpusEncode44kStereo; fi
        ours=$(ours_ms "$case_name" "$dir/in$rate.f32")
        tool=$(best_ms opusenc --quiet --hard-cbr --bitrate 110.4 --framesize 20 \
            "$dir/in$rate.wav" "$dir/out$rate.opus")
        printf '%-34s %10s %10s %8s  (target <= 1.0)\n' "opus 10 min stereo @ $rate" "$ours" \
            "$tool" "$(awk -v a="$ours" -v b="$tool" 'BEGIN { printf "%.2f", a / b }')"
    done
}
opus_section
