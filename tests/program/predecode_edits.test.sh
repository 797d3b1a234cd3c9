#!/usr/bin/env bash
# Deck playlists of distinct tones edited while they play, outside the pre-decode lead, inside
# it and 0.5 s before the entry's end: removing or reordering the next entry, appending or
# turning the loop off on the last one, shuffle on and off. What aired, read from a WAV
# recorder output, is the entry on air and then the cursor's pass of the playlist as it stands
# after the edit, without gaps. One studio per moment, the three at once.
# Usage: predecode_edits.test.sh BUILD_DIR
set -uo pipefail
build=${1:?build folder}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../support/program_env.sh"
echo '[{"name": "zorvi-virtual-out", "default": true}]' >"$D/devices.json"
export ZORVI_VIRTUAL_DEVICES="$D/devices.json"

mkdir -p "$D/m"
for hz in 300 500 700 900 1100; do sox -n -r 48000 -c 2 -b 16 "$D/m/t$hz.wav" synth 2.5 sine "$hz" gain -6; done
check "fixtures made" $?

runs=()
for when in outside inside end; do
    P=$(free_port)
    launch "$D/d-$when" "$D/out-$when" "$D/err-$when"
    mkdir -p "$D/rec-$when"
    "$py" "$here/predecode_edits.py" "$P" "$T" "$D/m" "$D/rec-$when" "$when" >"$D/log-$when" 2>&1 &
    runs+=("$!:$PID:$when")
done
for run in "${runs[@]}"; do
    IFS=: read -r driver PID when <<<"$run"
    wait "$driver"
    check "$when: the edits air as the cursor says" $?
    cat "$D/log-$when"
    stop_studio
    eq "$when: clean exit" "$RC" 0
done

echo "$passes passed, $failures failed"
[[ $failures == 0 ]]
