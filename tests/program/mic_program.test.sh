#!/usr/bin/env bash
# Drives the capture-device input slots in the real program: opening with its event and logs,
# the gain, mute, per-channel and DC devices, rate fallbacks, a device error, a failed open that
# leaves the running input sounding, the slot chain, and the stored slot configurations.
# Usage: mic_program.test.sh BUILD_DIR
set -uo pipefail
build=${1:?build folder}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../support/program_env.sh"
source "$here/../support/capture.sh" # late_wakes
python3() { "$py" "$@"; }
wait_secs=60 # hang bound: the events and log lines waited for follow a command at once
inv() { body "$@"; }
cat >"$D/devices.json" <<'JSON'
[{"name": "zorvi-virtual-out", "default": true},
 {"name": "Desk Mic", "direction": "input", "default": true,
  "ranges": [{"channels": 1, "min_rate": 44100, "max_rate": 48000},
             {"channels": 2, "min_rate": 44100, "max_rate": 48000}],
  "signal": {"tone_hz": 1000, "level": 0.5}},
 {"name": "Line 6", "direction": "input",
  "ranges": [{"channels": 6, "min_rate": 48000, "max_rate": 48000}],
  "signal": [{"tone_hz": 500, "level": 0.5}, {"tone_hz": 700, "level": 0.5},
             {"tone_hz": 900, "level": 0.5}, {"tone_hz": 1100, "level": 0.5},
             {"tone_hz": 1300, "level": 0.5}, {"tone_hz": 1500, "level": 0.5}]},
 {"name": "DC In", "direction": "input", "ranges": [{"channels": 1, "min_rate": 48000, "max_rate": 48000}],
  "signal": {"dc": 0.25}},
 {"name": "Old Card", "direction": "input", "ranges": [{"channels": 1, "min_rate": 44100, "max_rate": 44100}],
  "signal": {"tone_hz": 1000, "level": 0.5}},
 {"name": "Studio 96k", "direction": "input", "ranges": [{"channels": 2, "min_rate": 96000, "max_rate": 192000}]},
 {"name": "Busy", "direction": "input", "fail_start": "device busy"},
 {"name": "Flaky", "direction": "input", "error_after_periods": 50,
  "signal": {"tone_hz": 1000, "level": 0.5}}]
JSON
export ZORVI_VIRTUAL_DEVICES="$D/devices.json"
export ZORVI_LOG=info,app_lib::platform::audio_host::virtual_clock=debug

# window FILE FROM-BYTE: per channel of the stereo capture from FROM-BYTE on, the peak in dB
# ("-inf" for silence) and the frequency from zero crossings (Hz, to 10). Both are the median
# over 10 ms blocks: the virtual devices' clocks lose periods on a loaded machine, and a block
# around such a slip is not what the slot sounds like.
window() {
    python3 - "$1" "$2" <<'PY'
import math, statistics, struct, sys
f = open(sys.argv[1], "rb")
start = max(44, int(sys.argv[2]))
start = 44 + (start - 44) // 8 * 8
f.seek(start)
data = f.read()
n = len(data) // 8 * 2
s = struct.unpack_from("<%df" % n, data)
peaks, freqs = [], []
for c in range(2):
    x = s[c::2]
    blocks = [x[i:i + 480] for i in range(0, len(x) - 479, 480)] or [x]
    peak = statistics.median(max((abs(v) for v in b), default=0.0) for b in blocks)
    peaks.append("-inf" if peak < 1e-9 else "%.2f" % (20 * math.log10(peak)))
    def hz(b):  # half a cycle between neighbouring zero crossings
        at = [i for i in range(1, len(b)) if (b[i - 1] >= 0) != (b[i] >= 0)]
        return (len(at) - 1) / 2 / ((at[-1] - at[0]) / 48000) if len(at) > 1 else 0
    freqs.append("%d" % (round(statistics.median(hz(b) for b in blocks) / 10) * 10))
print(" ".join(peaks + freqs))
PY
}
size() { stat -c %s "$1"; }
master="$D/cap/zorvi-virtual-out-1.wav"
# Positions in the master are counted in its own audio (stereo float at 48 kHz, 384 bytes a
# millisecond), never in wall time: a busy machine wakes the device late and it writes less.
# past MS: the position MS ms of audio after what the master holds now.
past() { echo $(($(size "$master") + $1 * 384)); }
# heard FROM MS: the window from byte FROM once the master holds MS ms of audio past it, or
# "short" (never silence) when the device stopped writing.
heard() {
    wait_test -ge $(($1 + $2 * 384)) size "$master" || { echo short; return; }
    window "$master" "$1"
}
# listen [MS [SETTLE]]: lets a change settle for SETTLE ms of audio (400), then the window of
# the next MS (600). A device that woke a period (10 ms) late or more, or whose period ended past
# its next deadline, meanwhile dropped that time, so the slot's ring ran dry or over and the
# window proves nothing: it is heard again, five times at most.
spoiling_wakes() {
    echo $(($(late_wakes "$D/err" "" 10) + $(grep -c "Virtual device '[^']*' dropped" "$D/err")))
}
listen() {
    local before got
    for _ in 1 2 3 4 5; do
        before=$(spoiling_wakes)
        got=$(heard "$(past "${2:-400}")" "${1:-600}")
        [[ $(spoiling_wakes) == "$before" ]] && break
    done
    echo "$got"
}
# near NAME "GOT" "PEAK-L PEAK-R" TOLERANCE [FREQ-L FREQ-R]
near() {
    python3 - "$2" "$3" "$4" "${5:-}" <<'PY'
import sys
got = sys.argv[1].split()
want = sys.argv[2].split()
tol = float(sys.argv[3])
ok = all(g == w if "inf" in g + w else abs(float(g) - float(w)) <= tol
         for g, w in zip(got[:2], want))
if sys.argv[4]:
    ok = ok and got[2:] == sys.argv[4].split()
sys.exit(0 if ok else 1)
PY
    check "$1 (got: $2)" $?
}
mic_events() { events mic-state-changed; }

P=$(free_port)
start_watched "$D/d"
eq "monitor on" "$(inv set_mon_enabled '{"enabled":true}')" null

# 1. Opening slot 1 through an id it does not name; gain, clamp and mute.
eq "open mic9 on Desk Mic" "$(inv open_mic '{"slotId":"mic9","deviceName":"Desk Mic"}')" null
wait_for grep -q mic1 "$D/ev"
eq "open event" "$(mic_events | tail -1)" '{"slot":"mic1","state":"open","device_name":"Desk Mic","sample_rate":48000,"channels":1}'
grep -qF "[mic] Desk Mic: opening at 48000 Hz, 1 ch (engine rate 48000 Hz)" "$D/err"
check "opening logged" $?
grep -qF "[mic] Opened input: Desk Mic @ 48000 Hz, 1 ch (ring buffer: stereo)" "$D/err"
check "opened logged" $?
near "1 kHz at 0.8 through the high-pass" "$(listen)" "-8.03 -8.03" 0.1 "1000 1000"
meter=$(inv get_meter '{}')
eq "slot meter (${meter:0:200})" "$(jq '.mic1_l > 0.3' <<<"$meter")" true
for row in "0.25 -18.1" "5 -0.07" "-1 -inf"; do
    set -- $row
    inv set_mic_gain "{\"slotId\":\"mic1\",\"value\":$1}" >/dev/null
    near "gain $1" "$(listen)" "$2 $2" 0.1
done
inv set_mic_gain '{"slotId":"mic1","value":0.8}' >/dev/null
before=$(mic_events | wc -l)
# The mute holds from 50 ms of audio after the master's position when it is answered.
answer=$(inv set_mic_mute '{"slotId":"mic1","muted":true}')
from=$(past 50)
eq "mute" "$answer" null
near "muted: silence within 50 ms" "$(heard "$from" 300)" "-inf -inf" 0
inv set_mic_mute '{"slotId":"mic1","muted":false}' >/dev/null
near "unmuted: the tone again" "$(listen)" "-8.03 -8.03" 0.1 "1000 1000"
eq "no event for mute" "$(mic_events | wc -l)" "$before"

# 2. Each device alone on slot 1.
eq "Line 6" "$(inv open_mic '{"slotId":"mic1","deviceName":"Line 6"}')" null
near "Line 6: 500 Hz left, 700 Hz right" "$(listen)" "-8.03 -8.03" 0.5 "500 700"
inv open_mic '{"slotId":"mic1","deviceName":"DC In"}' >/dev/null
got=$(listen 300 500)
python3 -c "import sys; g='$got'.split(); sys.exit(0 if all(v == '-inf' or float(v) < -80 for v in g[:2]) else 1)"
check "DC below -80 dBFS within 0.5 s (got: $got)" $?
eq "Old Card" "$(inv open_mic '{"slotId":"mic1","deviceName":"Old Card"}')" null
wait_for grep -q 44100 "$D/ev"
eq "Old Card event" "$(mic_events | tail -1 | jq .sample_rate)" 44100
grep -qF "[mic] Old Card: no input config supports engine rate 48000; opening at 44100 Hz instead" "$D/err"
check "rate fallback warned" $?
grep -qF "[mic] Old Card: input rate 44100 Hz ≠ engine rate 48000 Hz — audio will be pitch-shifted. Consider setting the device to 48000 Hz in System Preferences > Sound." "$D/err"
check "pitch shift warned" $?
inv open_mic '{"slotId":"mic1","deviceName":"Studio 96k"}' >/dev/null
wait_for grep -q 96000 "$D/ev"
eq "Studio 96k event" "$(mic_events | tail -1 | jq -c '[.sample_rate,.channels]')" "[96000,2]"
eq "Flaky" "$(inv open_mic '{"slotId":"mic1","deviceName":"Flaky"}')" null
wait_for grep -qF "[mic] Input stream error: virtual device error" "$D/err"
check "device error logged" $?
near "Flaky still sounding" "$(listen)" "-8.03 -8.03" 0.1 "1000 1000"
inv close_mic '{"slotId":"mic1"}' >/dev/null

# 3. A failed open leaves the running input; a successful one replaces it.
inv open_mic '{"slotId":"mic2","deviceName":"Desk Mic"}' >/dev/null
before=$(mic_events | wc -l)
eq "busy device" "$(inv open_mic '{"slotId":"mic2","deviceName":"Busy"}')" '"Failed to start input stream: device busy"'
near "Desk Mic still sounding" "$(listen)" "-8.03 -8.03" 0.1 "1000 1000"
eq "no event for a failure" "$(mic_events | wc -l)" "$before"
inv open_mic '{"slotId":"mic2","deviceName":"Line 6"}' >/dev/null
wait_for grep -q '"Line 6"' "$D/ev"
eq "Line 6 open event" "$(mic_events | tail -1 | jq -c '[.slot,.state,.device_name]')" '["mic2","open","Line 6"]'
near "only Line 6's tones" "$(listen)" "-8.03 -8.03" 0.5 "500 700"
inv close_mic '{"slotId":"mic2"}' >/dev/null

# 4. Closing a slot never opened; names that are not stream addresses.
eq "close mic3" "$(inv close_mic '{"slotId":"mic3"}')" null
wait_for grep -q mic3 "$D/ev"
eq "closed event" "$(mic_events | tail -1)" '{"slot":"mic3","state":"closed","device_name":"","sample_rate":0,"channels":0}'
eq "upper-case scheme" "$(inv open_mic '{"slotId":"mic3","deviceName":"HTTP://127.0.0.1/x"}')" '"Device not found: HTTP://127.0.0.1/x"'
eq "empty name" "$(inv open_mic '{"slotId":"mic3","deviceName":""}')" '"Device not found: "'
eq "ftp scheme" "$(inv open_mic '{"slotId":"mic3","deviceName":"ftp://x"}')" '"Device not found: ftp://x"'

# 5. The slot chain: the compressor preset rides the sine's power envelope.
inv open_mic '{"slotId":"mic1","deviceName":"Desk Mic"}' >/dev/null
eq "preset" "$(inv load_mic_dsp_preset '{"slotId":"mic1","presetName":"music_dj"}')" null
near "music_dj on the 1 kHz tone" "$(listen 1000)" "-12.6 -12.6" 0.3

# 6. Stored slot configurations.
eq "save mic2" "$(inv save_mic_slot '{"slot":{"slotKey":"mic2","label":"Guest","slotType":"microphone","gain":0.8,"sortOrder":2}}')" null
eq "save mic1" "$(inv save_mic_slot '{"slot":{"slotKey":"mic1","label":"Host","slotType":"microphone","deviceName":"Desk Mic","gain":1,"sortOrder":1}}')" null
eq "list" "$(inv list_mic_slots '{}' | jq -c '[.[] | [.slotKey, .deviceName, .url, .gain]]')" '[["mic1","Desk Mic",null,1],["mic2",null,null,0.8]]'
inv save_mic_slot '{"slot":{"slotKey":"mic2","label":"Guest 2","slotType":"microphone","gain":0.5,"sortOrder":2}}' >/dev/null
eq "one row per key" "$(sqlite3 "$D/d/zorvi/zorvi.db" 'SELECT count(*) FROM mic_slot_configs')" 2
sqlite3 "$D/d/zorvi/zorvi.db" "INSERT INTO mic_slot_configs VALUES ('mic5','Far','microphone',NULL,NULL,1,3000000000)"
eq "out-of-range sort order not listed" "$(inv list_mic_slots '{}' | jq -c '[.[].slotKey]')" '["mic1","mic2"]'
eq "missing label" "$(inv save_mic_slot '{"slot":{"slotKey":"mic3","slotType":"microphone","gain":1,"sortOrder":3}}')" '"invalid args `slot` for command `save_mic_slot`: missing field `label`"'
eq "delete mic1" "$(inv delete_mic_slot '{"slotKey":"mic1"}')" null
near "deleting the stored mic1 leaves the slot sounding" "$(listen)" "-12.6 -12.6" 0.3

stop_watched
echo "$passes passed, $failures failed"
[[ $failures == 0 ]]
