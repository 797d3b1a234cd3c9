#!/usr/bin/env bash
# Drives pre-fade listen and talkback in the real program: the cue device and its errors, the
# cue mix (volume, clamp, split cue, mono and four-channel devices), a cue without clicks while
# two device clocks run apart, and a talkback input that is opened, closed and never heard.
# Usage: pfl_program.test.sh BUILD_DIR
set -uo pipefail
build=${1:?build folder}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../support/program_env.sh"
inv() { body "$@"; }
mkdir -p "$D/m"
cat >"$D/devices.json" <<'JSON'
[{"name": "zorvi-virtual-out", "default": true},
 {"name": "zorvi-virtual-mon"},
 {"name": "Mono Mon", "ranges": [{"channels": 1, "min_rate": 8000, "max_rate": 192000}],
  "default_config": {"channels": 1, "sample_rate": 48000}},
 {"name": "Quad Mon", "ranges": [{"channels": 4, "min_rate": 8000, "max_rate": 192000}],
  "default_config": {"channels": 4, "sample_rate": 48000}},
 {"name": "Busy Mon", "fail_start": "busy"},
 {"name": "Flaky Mon", "error_after_periods": 50},
 {"name": "Talk Mic", "direction": "input", "signal": {"tone_hz": 1500, "level": 0.5}}]
JSON
export ZORVI_VIRTUAL_DEVICES="$D/devices.json"
sox -n -r 48000 -c 2 "$D/m/a997.wav" synth 90 sine 997 gain -6 2>/dev/null
sox -n -r 48000 -c 2 "$D/m/b440.wav" synth 90 sine 440 gain -12 2>/dev/null
sox -n -r 48000 -c 2 "$D/m/a997s.wav" synth 10 sine 997 gain -6 2>/dev/null # one cue try's tone

# Levels of the captures, read once the device wrote them (see capture.sh).
source "$here/../support/capture.sh"
cap_start
size() { cap_size "$1"; }
# listen FILE [SECONDS]: lets a change settle for 0.3 s of the device's audio, then the peak dB
# of each channel over its next SECONDS (0.7), "-inf" for silence.
listen() {
    local from
    from=$(size "$1")
    cap_wait "$1" "$from" 0.3
    from=$(size "$1")
    cap peaks "$1" "$from" "${2:-0.7}"
}
near() { # near NAME GOT WANT...: each level within 0.05 dB ("-inf" exactly)
    awk -v got="$2" -v want="${*:3}" 'BEGIN {
        n = split(got, g, " "); ok = n == split(want, w, " ")
        for (i = 1; ok && i <= n; i++) {
            if (g[i] ~ /inf/ || w[i] ~ /inf/) ok = g[i] == w[i]
            else { d = g[i] - w[i]; ok = g[i] ~ /^-?[0-9.]+$/ && (d < 0 ? -d : d) <= 0.05 }
        }
        exit !ok }'
    check "$1 (got: $2, want: ${*:3})" $?
}

export ZORVI_LOG=info,app_lib::platform::audio_host::virtual_clock=debug
P=$(free_port)
launch "$D/d" "$D/out" "$D/err"
eq "monitor on" "$(inv set_mon_enabled '{"enabled":true}')" null
master="$D/cap/zorvi-virtual-out-1.wav"
mon="$D/cap/zorvi-virtual-mon-1.wav"

# 1. The cue device.
eq "unknown cue device" "$(inv select_pfl_device '{"deviceId":"nope"}')" '"PFL device not found: nope"'
eq "cue device" "$(inv select_pfl_device '{"deviceId":"zorvi-virtual-mon"}')" null
grep -qF "[pfl] Opening PFL stream on 'zorvi-virtual-mon' @ 48000 Hz, 2 ch" "$D/err"
check "opening logged" $?
inv load_track "{\"deck\":\"A\",\"path\":\"$D/m/a997.wav\",\"autoPlay\":true}" >/dev/null
wait_for 120 cap_sounding "$master" # hang bound: a 90 s file decoded and playing on a slow, busy machine
inv set_deck_volume '{"deck":"A","value":0}' >/dev/null
near "no cue flag: silence" "$(listen "$mon")" -inf -inf

# 2. The cue mix: deck A before its fader, the volume clamped to 0..2, then split cue.
inv set_pfl '{"deck":"A","enabled":true}' >/dev/null
near "deck A cued at 0.8" "$(listen "$mon")" -7.94 -7.94
near "master silent at deck volume 0" "$(cap peaks "$master" $(($(size "$master") - 96000)) 0.25)" -inf -inf
for row in "1.5 -2.48" "5 0.00" "-1 -inf"; do
    set -- $row
    inv set_pfl_volume "{\"value\":$1}" >/dev/null
    near "cue volume $1" "$(listen "$mon")" "$2" "$2"
done
inv set_pfl_volume '{"value":0.8}' >/dev/null
inv set_crossfader '{"position":1,"curve":1}' >/dev/null
inv load_track "{\"deck\":\"B\",\"path\":\"$D/m/b440.wav\",\"autoPlay\":true}" >/dev/null
wait_for 120 cap_sounding "$master" # hang bound: a 90 s file decoded and playing on a slow, busy machine
eq "split cue" "$(inv set_pfl_split_cue '{"enabled":true}')" null
near "split cue: deck A left, programme right" "$(listen "$mon")" -7.94 -12.00
near "programme on the master" "$(listen "$master")" -12.00 -12.00

# 3. A continuous cue: the tone alone, no clicks from repeated or lost periods. A virtual device
# whose period ends past its next deadline (a late wake, a slow render or both, on an overloaded
# machine) drops that time, and the ring between the two devices keeps the offset until it runs
# dry or overfills: a master that dropped time may rightly empty it later, a cue device that did
# may overfill it. So each try opens the cue device afresh (a new ring, primed anew, and the tone
# from its start) and its window counts only when since then the master dropped no time and the
# cue device under 40 ms: the ring primes two periods ahead, holds four at most when the cue
# device wakes up to a period late, and keeps eight.
inv set_pfl_split_cue '{"enabled":false}' >/dev/null
mon_opened=1
# Rises with each drop of the master and each 40 ms the cue device dropped in all: a try in
# which the cue device dropped 40 ms or more raises it too.
spoiling_drops() {
    awk "/Virtual device 'zorvi-virtual-out' dropped/ { n++ }
         /Virtual device 'zorvi-virtual-mon' dropped/ { ms += \$(NF - 1) }
         END { print n + int(ms / 40) }" "$D/err"
}
cue_window() {
    local from secs loads
    # The load answers before its decode: the cue opens once the deck plays the new tone.
    loads=$(grep -c "Deck A loaded & auto-playing" "$D/err")
    inv load_track "{\"deck\":\"A\",\"path\":\"$D/m/a997s.wav\",\"autoPlay\":true}" >/dev/null
    wait_test 120 -gt "$loads" grep -c "Deck A loaded & auto-playing" "$D/err" # hang bound: a 10 s file decoded on a slow, busy machine
    inv select_pfl_device '{"deviceId":"zorvi-virtual-mon"}' >/dev/null
    mon_opened=$((mon_opened + 1))
    mon="$D/cap/zorvi-virtual-mon-$mon_opened.wav"
    wait_for 120 cap_sounding "$mon" # hang bound: a 90 s file decoded and playing on a slow, busy machine
    cap_wait "$mon" "$(size "$mon")" 0.3 # the lead: the swap to the fresh ring is behind it
    from=$(size "$mon")
    cap_wait "$mon" "$from" 1.0
    cp "$mon" "$D/snap.wav"
    secs=$(awk -v b="$from" 'BEGIN { print (b - 44) / 8 / 48000 }')
    # The filter rings where the cut window starts and ends: those edges are dropped after it.
    rms=$(sox "$D/snap.wav" -n trim "$secs" 1.0 remix 1 sinc 4k trim 0.1 0.8 stats 2>&1 | awk '/^RMS lev dB/{print $4}')
    # A device stalled in the window logs its drop once it renders again: let both render on.
    cap_wait "$master" "$(size "$master")" 0.03
    cap_wait "$mon" "$(size "$mon")" 0.03
}
if on_time "cue continuity" 20 spoiling_drops cue_window; then
    awk -v r="$rms" 'BEGIN { exit !(r ~ /^-[0-9.]+$/ && r + 0 < -70) }'
    check "cue above 4 kHz stays below -70 dB (RMS $rms)" $?
fi
# The windows may have taken long on a busy machine: the tone starts again for what follows.
inv load_track "{\"deck\":\"A\",\"path\":\"$D/m/a997.wav\",\"autoPlay\":true}" >/dev/null
wait_for 120 cap_sounding "$mon" # hang bound: a 90 s file decoded and playing on a slow, busy machine
eq "mono device" "$(inv select_pfl_device '{"deviceId":"Mono Mon"}')" null
near "mono: (L + R) / 2" "$(listen "$D/cap/Mono_Mon-1.wav")" -7.94
eq "four-channel device" "$(inv select_pfl_device '{"deviceId":"Quad Mon"}')" null
quad="$D/cap/Quad_Mon-1.wav"
near "four channels: L, R, silence" "$(listen "$quad")" -7.94 -7.94 -inf -inf

# 4. A failed switch leaves the running cue; a stream error is logged.
eq "busy device" "$(inv select_pfl_device '{"deviceId":"Busy Mon"}')" '"Failed to start PFL output stream: busy"'
near "running cue still plays" "$(listen "$quad")" -7.94 -7.94 -inf -inf
eq "flaky device" "$(inv select_pfl_device '{"deviceId":"Flaky Mon"}')" null
wait_for 60 grep -qF "[pfl] PFL stream error: virtual device error" "$D/err" # hang bound: 50 periods of a running device
check "stream error logged" $?

# 5. Talkback: opened, refused, closed, and never mixed.
eq "open talkback" "$(inv open_talkback '{"deviceName":"Talk Mic"}')" null
grep -qF "[talkback] Opened: Talk Mic @ 48000 Hz" "$D/err"
check "talkback opening logged" $?
eq "unknown talkback device" "$(inv open_talkback '{"deviceName":"nope"}')" '"Device not found: nope"'
eq "talkback without a name" "$(inv open_talkback '{}')" \
    '"invalid args `deviceName` for command `open_talkback`: command open_talkback missing required key deviceName"'
eq "close talkback" "$(inv close_talkback '{}')" null
eq "close talkback again" "$(inv close_talkback '{}')" null
inv open_talkback '{"deviceName":"Talk Mic"}' >/dev/null
eq "talkback active" "$(inv set_talkback_active '{"active":true}')" null
eq "talkback gain" "$(inv set_talkback_gain '{"value":2}')" null
inv unload_deck '{"deck":"A"}' >/dev/null
inv unload_deck '{"deck":"B"}' >/dev/null
inv select_pfl_device '{"deviceId":"zorvi-virtual-mon"}' >/dev/null
sleep 0.5
near "talkback not on the master" "$(listen "$master")" -inf -inf
near "talkback not on the cue" "$(listen "$D/cap/zorvi-virtual-mon-$((mon_opened + 1)).wav")" -inf -inf

stop_studio
[[ $failures == 0 ]] || {
    echo "$failures failed"
    tail -n 30 "$D/err"
    exit 1
}
echo "all $passes passed"
