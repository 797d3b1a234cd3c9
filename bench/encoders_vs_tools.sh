#!/usr/bin/env bash
# Whole-process comparison of the broadcast encoders with the reference tools, on the same
# 10 minutes of stereo float samples in the same run, best of 3:
#   Opus at 48 and 44.1 kHz   vs  opusenc --hard-cbr --bitrate 110.4 --framesize 20 --comp 9
#                                 (complexity 9, libopus's default, which our encoder runs at)
#   FLAC encode + flush      vs  flac -b 4096 -l 10 -q 15 -m -A "tukey(0.4)"  (and output size)
#   WAV 16-bit encode + flush vs sox -b 16
# Ours is timed inside its process, so each tool's start (the same command on the first second
# of the samples, best of 3, shown apart) is taken off its wall and CPU times.
# Usage: bench/encoders_vs_tools.sh [BUILD_DIR]   (default build-release)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build-release}
bench=$build/zorvi_bench
[ -x "$bench" ] || { echo "no $bench: build the zorvi_bench target first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Tone under pink noise, so FLAC has real work; raw f32, what the encoders are fed.
sox -n -r 48000 -c 2 -b 32 -e floating-point -t raw "$work/in.f32" synth 600 pinknoise \
    sine 440 vol 0.3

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

# Our figure and output size: the benchmark's best real time of 3, in milliseconds.
ours() {
    local filter=$1 audio=${2:-$work/in.f32}
    ZORVI_BENCH_AUDIO=$audio "$bench" --benchmark_filter="^$filter(/|\$)" \
        --benchmark_repetitions=3 --benchmark_format=csv 2>/dev/null |
        awk -F, -v f="$filter" '
            NR == 1 { for (i = 1; i <= NF; i++) if ($i == "\"output_bytes\"" || $i == "output_bytes") col = i }
            { gsub(/"/, "", $1) }
            $1 ~ "^" f "(/|$)" && $1 !~ /_(mean|median|stddev|cv)$/ {
                v = $3 + 0; if (best == "" || v < best) { best = v; size = $col }
                c = $4 + 0; if (cpu == "" || c < cpu) cpu = c }
            END { printf "%.0f %.0f %.0f\n", best, size, cpu }'
}

# Best of N CPU times (user + system) of a command, in milliseconds: steadier than wall time
# on a loaded machine.
best_cpu_ms() {
    local n=$1; shift
    local best=
    for _ in $(seq "$n"); do
        local ms
        /usr/bin/time -f "%U %S" -o "$work/cpu" "$@" > /dev/null 2>&1
        ms=$(awk '{ printf "%.0f", ($1 + $2) * 1000 }' "$work/cpu")
        if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
    done
    echo "$best"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# first_second RAW RATE OUT: the first second of raw stereo floats.
first_second() { head -c $(($2 * 8)) "$1" >"$3"; }
# tool_row NAME TARGET OURS_MS OURS_CPU WHOLE_CMD... -- START_CMD...: the tool's best wall and
# CPU times of 3, each less the same of its start command.
tool_row() {
    local name=$1 target=$2 ms=$3 cpu=$4 whole=() start=()
    shift 4
    while [ "$1" != -- ]; do whole+=("$1"); shift; done
    shift
    start=("$@")
    local sw sc tw tc
    sw=$(best_ms 3 "${start[@]}")
    sc=$(best_cpu_ms 3 "${start[@]}")
    tw=$(($(best_ms 3 "${whole[@]}") - sw))
    tc=$(($(best_cpu_ms 3 "${whole[@]}") - sc))
    printf '%-26s %10s %10s %8s  (target %s; tool start %s ms wall, %s ms cpu)\n' "$name" \
        "$ms" "$tw" "$(ratio "$ms" "$tw")" "$target" "$sw" "$sc"
    printf '%-26s %10s %10s %8s\n' "  cpu time" "$cpu" "$tc" "$(ratio "$cpu" "$tc")"
}

printf '%-26s %10s %10s %8s\n' case ours_ms tool_ms ratio

# Opus: opusenc reads a float WAV wrapped around the very bytes our benchmark reads.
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
for rate in 48000 44100; do
    sox -n -r "$rate" -c 2 -b 32 -e floating-point -t raw "$work/opus$rate.f32" \
        synth 600 pinknoise sine 440 vol 0.3
    float_wav "$work/opus$rate.f32" "$rate"
    first_second "$work/opus$rate.f32" "$rate" "$work/one$rate.f32"
    float_wav "$work/one$rate.f32" "$rate"
    if [ "$rate" = 48000 ]; then case_name=BM_OpusEncode48kStereo; else case_name=BM_OpusEncode44kStereo; fi
    read -r ms _ cpu < <(ours "$case_name" "$work/opus$rate.f32")
    opus=(opusenc --quiet --hard-cbr --bitrate 110.4 --framesize 20 --comp 9)
    tool_row "opus @ $rate" "<= 1.0" "$ms" "$cpu" \
        "${opus[@]}" "$work/opus$rate.wav" "$work/tool$rate.opus" -- \
        "${opus[@]}" "$work/one$rate.wav" "$work/one$rate.opus"
done

# flac reads integers: the same samples as 16-bit (rounded, no dither; ours truncates, at
# most 1 LSB apart), converted before the timing.
sox -t f32 -r 48000 -c 2 "$work/in.f32" -D -b 16 "$work/in16.wav"
first_second "$work/in.f32" 48000 "$work/one.f32"
sox -t f32 -r 48000 -c 2 "$work/one.f32" -D -b 16 "$work/one16.wav"
flac=(flac -s -f -b 4096 -l 10 -q 15 -m -A "tukey(0.4)")
read -r ms size cpu < <(ours BM_FlacEncodeFlush)
tool_row "flac encode+flush" "<= 1.0" "$ms" "$cpu" \
    "${flac[@]}" -o "$work/tool.flac" "$work/in16.wav" -- \
    "${flac[@]}" -o "$work/one.flac" "$work/one16.wav"
tool_size=$(stat -c %s "$work/tool.flac")
printf '%-26s %10s %10s %8s  (target 0.990 .. 1.010)\n' "flac size (bytes)" "$size" \
    "$tool_size" "$(awk -v a="$size" -v b="$tool_size" 'BEGIN { printf "%.3f", a / b }')"

read -r ms size cpu < <(ours BM_WavEncodeFlush)
tool_row "wav 16-bit encode+flush" "<= 1.0" "$ms" "$cpu" \
    sox -t f32 -r 48000 -c 2 "$work/in.f32" -b 16 "$work/tool.wav" -- \
    sox -t f32 -r 48000 -c 2 "$work/one.f32" -b 16 "$work/one.wav"
