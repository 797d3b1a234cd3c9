#!/usr/bin/env bash
# Whole-process comparison on the same inputs in the same run. Ours runs in-process, so every
# tool row has the tool's own start (the same command on a 50 ms file, shown apart) taken off:
#   decode only (5 min 44.1 kHz stereo FLAC, MP3, AAC)           vs  ffmpeg -f f32le (no resample)
#   decode + resample to 48 kHz (ours: 4-point cubic)           vs  ffmpeg -ar 48000 (its default
#                                                                   swr sinc filter)
#   the same for 60 min FLAC and MP3
#   resample of 10 min stereo float 44100 -> 48000 (cubic)      vs  sox rate -q (cubic), to /dev/null
#   waveform peaks                                               vs  ffmpeg -f null
# Each side is timed 5 times; the best is compared and the spread ((worst - best) / best) shown.
# Usage: bench/decode_vs_tools.sh [BUILD_DIR]   (default build-release)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build-release}
bench=$build/zorvi_bench
runs=5
long_runs=3
[ -x "$bench" ] || { echo "no $bench: build the zorvi_bench target first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

sox -n -r 44100 -c 2 -b 16 "$work/src.wav" synth 300 sine 440 sine 660 vol 0.5
ffmpeg -nostdin -v error -i "$work/src.wav" -c:a flac "$work/t.flac"
ffmpeg -nostdin -v error -i "$work/src.wav" -c:a libmp3lame -b:a 192k "$work/t.mp3"
ffmpeg -nostdin -v error -i "$work/src.wav" -c:a aac -b:a 192k "$work/t.m4a"
sox -n -r 44100 -c 2 -t f32 "$work/in.raw" synth 600 sine 440 sine 660 vol 0.5
# An hour: twelve times the five minutes, encoded as one file.
ffmpeg -nostdin -v error -stream_loop 11 -i "$work/src.wav" -c:a flac "$work/long.flac"
ffmpeg -nostdin -v error -stream_loop 11 -i "$work/src.wav" -c:a libmp3lame -b:a 192k \
    "$work/long.mp3"
ffmpeg -nostdin -v error -i "$work/src.wav" -t 0.05 -c:a flac "$work/start.flac"
sox -n -r 44100 -c 2 -t f32 "$work/start.raw" synth 0.05 sine 440

# "best worst" of N wall-clock runs of a command, in milliseconds.
tool_ms() {
    local n=$1; shift
    local best= worst=
    for _ in $(seq "$n"); do
        local t0 t1
        t0=$(date +%s%N)
        "$@" > /dev/null
        t1=$(date +%s%N)
        local ms=$(( (t1 - t0) / 1000000 ))
        if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
        if [ -z "$worst" ] || [ "$ms" -gt "$worst" ]; then worst=$ms; fi
    done
    echo "$best $worst"
}

# "best worst" of the benchmark's repetitions (real time per iteration), in milliseconds.
ours_ms() {
    local filter=$1 file=${2:-} reps=${3:-$runs}
    ZORVI_BENCH_AUDIO=$file "$bench" --studio-allocator --benchmark_filter="^$filter(/|\$)" \
        --benchmark_repetitions="$reps" --benchmark_min_time=0.3 --benchmark_format=csv 2>/dev/null |
        awk -F, -v f="$filter/real_time" '{ gsub(/"/, "", $1) } $1 == f {
                v = $3 + 0; if (best == "" || v < best) best = v; if (v > worst) worst = v }
            END { printf "%.0f %.0f\n", best, worst }'
}

spread() { awk -v b="$1" -v w="$2" 'BEGIN { printf("%.0f%%", (b > 0) ? 100 * (w - b) / b : 0) }'; }

row() {
    local name=$1 target=$2 ours tool
    read -r ob ow <<< "$3"
    read -r tb tw <<< "$4"
    printf '%-44s %8s %7s %8s %7s %7s  (target <= %s)\n' "$name" "$ob" "$(spread "$ob" "$ow")" \
        "$tb" "$(spread "$tb" "$tw")" "$(awk -v a="$ob" -v b="$tb" 'BEGIN { printf "%.2f", a / b }')" \
        "$target"
}

# "best worst" of a tool's runs less its start time.
less_start() {
    read -r b w <<< "$1"
    echo "$((b - $2)) $((w - $2))"
}

# The tools' fixed cost: the same command on a 50 ms input.
start_of() { read -r b _ <<< "$(tool_ms $runs "$@")"; echo "$b"; }
ff_pcm_start=$(start_of sh -c "ffmpeg -nostdin -v quiet -i '$work/start.flac' -f f32le -ac 2 - > /dev/null")
ff_rs_start=$(start_of sh -c "ffmpeg -nostdin -v quiet -i '$work/start.flac' -f f32le -ar 48000 -ac 2 - > /dev/null")
ff_null_start=$(start_of ffmpeg -nostdin -v quiet -i "$work/start.flac" -f null -)
sox_start=$(start_of sox -t f32 -r 44100 -c 2 "$work/start.raw" -t f32 /dev/null rate -q 48000)
printf '%-44s %8s\n' "ffmpeg start, f32le (50 ms file)" "$ff_pcm_start" \
    "ffmpeg start, f32le -ar 48000 (50 ms file)" "$ff_rs_start" \
    "ffmpeg start, -f null (50 ms file)" "$ff_null_start" "sox start (50 ms file)" "$sox_start"

printf '%-44s %8s %7s %8s %7s %7s\n' case ours_ms spread tool_ms spread ratio
for f in t.flac t.mp3 t.m4a; do
    row "decode only $f" 1.0 "$(ours_ms BM_DecodeOnly "$work/$f")" \
        "$(less_start "$(tool_ms $runs sh -c "ffmpeg -nostdin -v quiet -i '$work/$f' -f f32le -ac 2 - > /dev/null")" "$ff_pcm_start")"
done
for f in t.flac t.mp3 t.m4a; do
    row "decode+resample $f (cubic | swr sinc)" 1.0 "$(ours_ms BM_DecodeAndResample "$work/$f")" \
        "$(less_start "$(tool_ms $runs sh -c "ffmpeg -nostdin -v quiet -i '$work/$f' -f f32le -ar 48000 -ac 2 - > /dev/null")" "$ff_rs_start")"
done
row "resample 10 min (cubic | sox -q)" 1.0 "$(ours_ms BM_ResampleTenMinutes)" \
    "$(less_start "$(tool_ms $runs sox -t f32 -r 44100 -c 2 "$work/in.raw" -t f32 /dev/null rate -q 48000)" "$sox_start")"
for f in t.flac t.mp3; do
    row "waveform peaks $f" 1.0 "$(ours_ms BM_WaveformPeaks "$work/$f")" \
        "$(less_start "$(tool_ms $runs ffmpeg -nostdin -v quiet -i "$work/$f" -f null -)" "$ff_null_start")"
done
for f in long.flac long.mp3; do
    row "decode+resample 60 min ${f#long.}" 1.0 "$(ours_ms BM_DecodeAndResample "$work/$f" $long_runs)" \
        "$(less_start "$(tool_ms $long_runs sh -c "ffmpeg -nostdin -v quiet -i '$work/$f' -f f32le -ar 48000 -ac 2 - > /dev/null")" "$ff_rs_start")"
done
