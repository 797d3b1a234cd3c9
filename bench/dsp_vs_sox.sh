#!/usr/bin/env bash
# Whole-process comparison of a processing chain with sox on the same input in the same run:
# 60 s of stereo noise through a high-pass at 80 Hz, the five equaliser bands at +-6 dB and a
# low-pass at 18 kHz, by tests/tools/dsp_apply (480-frame periods, as the master chain runs)
# against the same seven sections in sox, each writing the result as a 32-bit float WAV file.
# Best of 3 wall-clock runs each; "ratio" is ours over sox's (at most 1: not slower than sox).
# Usage: bench/dsp_vs_sox.sh [BUILD_DIR]   (default build-release)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build-release}
apply=$build/tests/tools/dsp_apply
[ -x "$apply" ] || { echo "no $apply: build the dsp_apply target first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

sox -n -r 48000 -c 2 -b 32 -e floating-point "$work/left.wav" synth 60 whitenoise vol -20dB
sox "$work/left.wav" "$work/right.wav" reverse
sox -M "$work/left.wav" "$work/right.wav" "$work/in.wav"

chain='{"chain":[{"type":"highpass","freq":80,"q":0.707},
 {"type":"equalizer","band0_freq":100,"band0_gain":6,"band1_freq":400,"band1_gain":6,"band1_q":1,
  "band2_freq":1000,"band2_gain":-6,"band2_q":1,"band3_freq":4000,"band3_gain":6,"band3_q":1,
  "band4_freq":10000,"band4_gain":6},
 {"type":"lowpass","freq":18000,"q":0.707}]}'

best_ms() {
    local best=
    for _ in 1 2 3; do
        local t0 t1
        t0=$(date +%s%N)
        "$@" > /dev/null
        t1=$(date +%s%N)
        local ms=$(( (t1 - t0) / 1000000 ))
        if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
    done
    echo "$best"
}

ours=$(best_ms "$apply" "$chain" "$work/in.wav" "$work/out.wav")
theirs=$(best_ms sox "$work/in.wav" -b 32 -e floating-point "$work/sox.wav" highpass 80 0.707q bass 6 100 1s \
    equalizer 400 1q 6 equalizer 1000 1q -6 equalizer 4000 1q 6 treble 6 10000 1s \
    lowpass 18000 0.707q)
awk -v o="$ours" -v s="$theirs" \
    'BEGIN { printf "dsp_chain_60s  ours %d ms  sox %d ms  ratio %.2f\n", o, s, o / s }'
