#!/usr/bin/env bash
# The processors on real files against sox: the gains of sines at the corners and band centres,
# and -20 dBFS stereo noise through each filter and both widths, compared sample by sample with
# the same effect in sox (the residual must lie 60 dB below the signal).
# Usage: dsp_apply.test.sh BUILD_DIR
set -uo pipefail
build=${1:?build folder}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../../../support/program_env.sh"
apply="$build/tests/tools/dsp_apply"
f32=(-e floating-point -b 32)

# Overall RMS in dB of a file from 1 s on (the filters have settled by then).
rms() { sox "$1" -n trim 1 stats 2>&1 | awk '/^RMS lev dB/ {print $4}'; }
near() { # near NAME GOT WANT TOLERANCE
    awk -v g="$2" -v w="$3" -v t="$4" \
        'BEGIN { d = g - w; if (d < 0) d = -d; exit !(g != "" && d <= t) }'
    check "$1 (got $2, want $3 ± $4)" $?
}
chain() { echo "{\"chain\":[$1]}"; }

for hz in 80 100 1000 10000 18000; do
    sox -n -r 48000 -c 2 "${f32[@]}" "$D/sine$hz.wav" synth 4 sine $hz vol -20dB
done
while read -r name hz entry want; do
    rm -f "$D/out.wav"
    "$apply" "$(chain "$entry")" "$D/sine$hz.wav" "$D/out.wav"
    check "$name runs" $?
    near "$name: gain at $hz Hz" "$(awk -v o="$(rms "$D/out.wav")" -v i="$(rms "$D/sine$hz.wav")" \
        'BEGIN { printf "%.2f", o - i }')" "$want" 0.05
done <<'CASES'
highpass-corner 80 {"type":"highpass","freq":80} -3.01
lowpass-corner 18000 {"type":"lowpass","freq":18000} -3.01
peak-centre 1000 {"type":"equalizer","band2_freq":1000,"band2_gain":6,"band2_q":1} 6.00
low-shelf-midpoint 100 {"type":"equalizer","band0_freq":100,"band0_gain":6} 3.00
high-shelf-midpoint 10000 {"type":"graphic_eq","band4_freq":10000,"band4_gain":6} 3.00
CASES

# A shelf's q is kept but does not change the sound.
for q in "" ',"band0_q":3,"band4_q":0.3'; do
    "$apply" "$(chain "{\"type\":\"equalizer\",\"band0_gain\":6,\"band4_gain\":-6$q}")" \
        "$D/sine100.wav" "$D/shelf${#q}.wav"
done
cmp -s "$D/shelf0.wav" "$D/shelf${#q}.wav"
check "shelf q changes nothing" $?

# Independent channels: white noise on the left, the same reversed on the right.
sox -n -r 48000 -c 1 "${f32[@]}" "$D/left.wav" synth 4 whitenoise vol -20dB
sox "$D/left.wav" "$D/right.wav" reverse
sox -M "$D/left.wav" "$D/right.wav" "$D/noise.wav"
while read -r name entry effect; do
    rm -f "$D/ours.wav"
    "$apply" "$(chain "$entry")" "$D/noise.wav" "$D/ours.wav"
    # shellcheck disable=SC2086 # the effect is words on purpose
    sox "$D/noise.wav" "${f32[@]}" "$D/ref.wav" $effect
    sox -m -v 1 "$D/ours.wav" -v -1 "$D/ref.wav" "${f32[@]}" "$D/diff.wav"
    residual=$(awk -v s="$(rms "$D/ref.wav")" -v d="$(rms "$D/diff.wav")" \
        'BEGIN { printf "%.1f", s - d }')
    awk -v r="$residual" 'BEGIN { exit !(r >= 60) }'
    check "$name: residual against sox $residual dB below the signal" $?
done <<'CASES'
highpass {"type":"highpass","freq":80,"q":0.707} highpass 80 0.707q
lowpass {"type":"lowpass","freq":18000,"q":0.707} lowpass 18000 0.707q
peak {"type":"equalizer","band2_freq":1000,"band2_q":1,"band2_gain":6} equalizer 1000 1q 6
low-shelf {"type":"equalizer","band0_freq":100,"band0_gain":6} bass 6 100 1s
high-shelf {"type":"equalizer","band4_freq":10000,"band4_gain":6} treble 6 10000 1s
width-0 {"type":"stereo_enhancer","width":0} remix -m 1v0.5,2v0.5 1v0.5,2v0.5
width-2 {"type":"stereo_enhancer","width":2} remix -m 1v1.5,2v-0.5 1v-0.5,2v1.5
CASES

# Refusals are the processors' own texts.
msg=$("$apply" "$(chain '{"type":"lowpass","freq":10}')" "$D/noise.wav" "$D/out.wav" 2>&1)
eq "a refused parameter fails" "$msg" "error: lowpass: freq 10 out of range 20–20000"

echo "$passes passed, $failures failed"
((failures == 0))
