#!/usr/bin/env bash
# CPU of the master recorder's thread work (programme MP3 192 kbit/s + compliance MP3 128 kbit/s,
# 10 minutes of 48 kHz stereo in 480-frame blocks) against one ffmpeg writing the same two MP3s
# from the same samples (libmp3lame, -compression_level 3), best of 3 each. ffmpeg's fixed cost
# (start, probe: the same command on 1 s of the samples, best of 3) is shown apart and taken off.
# Usage: bench/recorder_vs_ffmpeg.sh [BUILD_DIR]   (default build-release)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build-release}
bench=$build/zorvi_bench
[ -x "$bench" ] || { echo "no $bench: build the zorvi_bench target first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

sox -n -r 48000 -c 2 -b 32 -e floating-point -t raw "$work/in.f32" synth 600 pinknoise \
    sine 440 vol 0.3
head -c $((48000 * 2 * 4)) "$work/in.f32" >"$work/one.f32"

# Best CPU time (user + system) of our benchmark, in milliseconds: the recorder runs on the
# benchmark's own thread, so its CPU column is the whole of the work.
ours() {
    ZORVI_BENCH_AUDIO=$work/in.f32 "$bench" \
        --benchmark_filter='^BM_MasterRecorderProgramAndCompliance' \
        --benchmark_repetitions=3 --benchmark_format=csv 2>/dev/null |
        awk -F, '{ gsub(/"/, "", $1) }
            $1 ~ /^BM_MasterRecorderProgramAndCompliance/ && $1 !~ /_(mean|median|stddev|cv)$/ {
                c = $4 + 0; if (cpu == "" || c < cpu) cpu = c }
            END { printf "%.0f\n", cpu }'
}

best_cpu_ms() {
    local best=
    for _ in 1 2 3; do
        /usr/bin/time -f "%U %S" -o "$work/cpu" "$@" >/dev/null 2>&1
        local ms
        ms=$(awk '{ printf "%.0f", ($1 + $2) * 1000 }' "$work/cpu")
        if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
    done
    echo "$best"
}

two_mp3() { # two_mp3 INPUT
    best_cpu_ms ffmpeg -nostdin -y -v error -f f32le -ar 48000 -ac 2 -i "$1" \
        -c:a libmp3lame -compression_level 3 -b:a 192k "$work/a.mp3" \
        -c:a libmp3lame -compression_level 3 -b:a 128k "$work/b.mp3"
}
o=$(ours)
whole=$(two_mp3 "$work/in.f32")
fixed=$(two_mp3 "$work/one.f32")
t=$((whole - fixed))
printf '%-40s %10s %10s %8s\n' case ours_cpu_ms ffmpeg_cpu_ms ratio
printf '%-40s %10s %10s %8s  (ffmpeg %s ms less its fixed cost %s ms)\n' \
    "programme mp3 192 + compliance mp3 128" "$o" "$t" \
    "$(awk -v a="$o" -v b="$t" 'BEGIN { printf "%.2f", a / b }')" "$whole" "$fixed"
