#!/usr/bin/env bash
# Drives the MIDI control surface in the real program: ports without a sequencer, the test
# port under --test-hooks and what its messages do through mappings (master volume, a deck's
# play, a master-chain parameter, a cart pad), learn mode, refused arguments, and the restore
# of the stored ports and mappings. A real sequencer port is driven when /dev/snd/seq works.
# Usage: midi_program.test.sh BUILD_DIR
set -uo pipefail
build=${1:?build folder}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../support/program_env.sh"
python3() { "$py" "$@"; }
wait_secs=60 # hang bound: the stores and events waited for follow a message at once
inv() { body "$@"; }
DB="$D/d/zorvi/zorvi.db"
setting() { sqlite3 "$DB" "select value from settings where key='$1'"; }
send() { inv 'plugin:test|midi_send' "{\"port\":\"zorvi-virtual-midi\",\"bytes\":$1}"; }
count() { grep -cF -- "$1" "$D/err"; }
midi_logs() { grep -o '\[midi\].*' "$D/err"; }
# Numbers as stored (jq would rewrite 0.0 as 0).
master_gain() { setting session_state | grep -o '"masterGain":[^,}]*' | cut -d: -f2; }
deck_a_states() { events deck-state-changed | jq -r 'select(.deck == "A") | .state' | tr '\n' ' '; }
ceiling() { inv get_dsp_snapshot '{}' | grep -o '\["ceiling",[^]]*' | cut -d, -f2; }
CAP="$D/cap/zorvi-virtual-out-1.wav"
size() { stat -c %s "$CAP"; }
# peak FROM-BYTE SECS: peak dB of the capture over SECS after FROM-BYTE ("silence" for none);
# SECS "all": over what the capture holds after FROM-BYTE now.
peak() {
    [[ $2 == all ]] || sleep "$2"
    python3 - "$CAP" "$1" "$2" <<'PY'
import array, math, sys
with open(sys.argv[1], "rb") as f:
    at = f.read(4096).find(b"data") + 8
    start = at + max(0, int(sys.argv[2]) - at) // 8 * 8
    f.seek(start)
    b = f.read(-1 if sys.argv[3] == "all" else int(float(sys.argv[3]) * 48000) * 8)
a = array.array("f")
a.frombytes(b[:len(b) // 8 * 8])
p = max((abs(v) for v in a), default=0.0)
print("silence" if p == 0 else "%.1f" % (20 * math.log10(p)))
PY
}
seq_usable() { [[ -r /dev/snd/seq && -w /dev/snd/seq ]]; }

# 6. Without the test port and without a sequencer, ports are names only.
P=$(free_port)
if seq_usable; then
    echo "skip 6: /dev/snd/seq is usable here, so ports are real and not only recorded"
else
    start_watched "$D/d"
    eq "no ports" "$(inv list_midi_ports '{}')" '[]'
    eq "sequencer warning once" "$(count '[midi] MIDI sequencer unavailable: ')" 1
    eq "open X" "$(inv open_midi_port '{"name":"X"}')" null
    eq "open X again" "$(inv open_midi_port '{"name":"X"}')" null
    eq "no-op warning once" "$(count '[midi] MIDI feature not compiled in; port open is a no-op')" 1
    eq "opened once" "$(count '[midi] Opened port: X')" 1
    eq "open ports" "$(inv get_open_midi_ports '{}')" '["X"]'
    wait_test == '{"mappings":[],"open_ports":["X"]}' setting midi_state
    eq "saved on open" "$(setting midi_state)" '{"mappings":[],"open_ports":["X"]}'
    eq "close Y" "$(inv close_midi_port '{"name":"Y"}')" null
    eq "closed logged" "$(count '[midi] Closed port: Y')" 1
    eq "test port is unknown" "$(code 'plugin:test|midi_send' '{"port":"zorvi-virtual-midi","bytes":[176,7,0]}')" 400
    stop_watched
fi

# 7. The test port drives the studio through mappings.
rm -rf "$D/d"
sox -n -r 48000 -c 2 "$D/tone.wav" synth 5 sine 1000 gain -6 2>/dev/null
launch "$D/d" "$D/out" "$D/err" --test-hooks
watch_events
inv set_mon_enabled '{"enabled":true}' >/dev/null
if seq_usable; then
    eq "test port listed" "$(inv list_midi_ports '{}' | jq -c 'map(select(. == "zorvi-virtual-midi"))')" '["zorvi-virtual-midi"]'
else
    eq "test port alone" "$(inv list_midi_ports '{}')" '["zorvi-virtual-midi"]'
fi
eq "open test port" "$(inv open_midi_port '{"name":"zorvi-virtual-midi"}')" null
eq "no no-op warning" "$(count 'port open is a no-op')" 0
added=$(inv add_midi_mapping '{"source":{"channel":0,"msg_type":"cc","number":7},"target":{"type":"master_volume"}}')
id=$(jq -r .id <<<"$added")
[[ $id =~ ^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$ ]]
check "mapping id ($id)" $?
eq "mapping answered" "$added" "{\"id\":\"$id\",\"source\":{\"channel\":0,\"msg_type\":\"cc\",\"number\":7},\"target\":{\"type\":\"master_volume\"}}"
first_mapping_id() { setting midi_state | jq -r '.mappings[0].id'; }
wait_test == "$id" first_mapping_id
eq "stored" "$(setting midi_state)" "{\"mappings\":[$added],\"open_ports\":[\"zorvi-virtual-midi\"]}"
for c in "[176,7,0] 0.0" "[176,7,127] 1.0" "[177,7,0] 1.0"; do
    set -- $c
    send "$1" >/dev/null
    sleep 0.3
    wait_test == "$2" master_gain
    eq "cc $1 -> masterGain" "$(master_gain)" "$2"
done
inv load_track "{\"deck\":\"A\",\"path\":\"$D/tone.wav\",\"autoPlay\":false}" >/dev/null
inv add_midi_mapping '{"source":{"channel":0,"msg_type":"note","number":60},"target":{"type":"transport_play","value":"A"}}' >/dev/null
sleep 1
send '[128,60,0]' >/dev/null
send '[144,60,0]' >/dev/null
sleep 0.5
eq "note off and velocity 0 do not play" "$(deck_a_states | grep -c playing)" 0
send '[144,60,100]' >/dev/null
# A function, so that each try reads the stream again.
a_playing() { deck_a_states | grep -q playing; }
wait_for a_playing
eq "note on plays deck A" "$(deck_a_states | grep -c playing)" 1
inv stop_deck '{"deck":"A"}' >/dev/null
inv add_dsp_processor '{"id":"limiter"}' >/dev/null
inv add_midi_mapping '{"source":{"channel":0,"msg_type":"cc","number":10},"target":{"type":"dsp_param","value":{"index":0,"key":"ceiling"}}}' >/dev/null
send '[176,10,0]' >/dev/null
eq "cc 0 -> ceiling" "$(ceiling)" -12.0
send '[176,10,127]' >/dev/null
eq "cc 127 -> ceiling" "$(ceiling)" 0.0
# A cart pad from a note: heard on air; a pad that is not there stays silent.
inv add_midi_mapping '{"source":{"channel":0,"msg_type":"note","number":36},"target":{"type":"pad_trigger","value":"pad2"}}' >/dev/null
inv add_midi_mapping '{"source":{"channel":0,"msg_type":"note","number":37},"target":{"type":"pad_trigger","value":"nope"}}' >/dev/null
sleep 0.5
s0=$(size)
send '[144,37,100]' >/dev/null
eq "unknown pad silent" "$(peak "$s0" 0.8)" silence
s0=$(size)
send '[144,36,100]' >/dev/null
# The pad may start late on a busy machine: waited for, not given a window.
heard() { got=$(peak "$s0" all); [[ $got != silence ]]; }
wait_for heard
check "pad2 heard ($got dB)" $?
eq "unknown port" "$(inv 'plugin:test|midi_send' '{"port":"nope","bytes":[176,7,0]}')" '"MIDI port not found: nope"'

# 8. Learn reports the next message once.
learned() { events midi_learn_result | wc -l; }
inv start_midi_learn '{}' >/dev/null
send '[176,21,99]' >/dev/null
wait_test -ge 1 learned
send '[176,22,1]' >/dev/null
sleep 0.5
eq "one learn result" "$(events midi_learn_result)" '{"channel":0,"msg_type":"cc","number":21,"value":99}'
inv start_midi_learn '{}' >/dev/null
inv stop_midi_learn '{}' >/dev/null
send '[176,23,5]' >/dev/null
sleep 0.5
eq "stopped learn: none" "$(learned)" 1
inv start_midi_learn '{}' >/dev/null
inv start_midi_learn '{}' >/dev/null
send '[144,40,7]' >/dev/null
wait_test -ge 2 learned
sleep 0.5
eq "restarted learn: one" "$(events midi_learn_result | tail -n +2)" '{"channel":0,"msg_type":"note","number":40,"value":7}'

# Refused arguments add and save nothing.
before=$(setting midi_state)
while IFS='|' read -r name args want; do
    eq "$name" "$(inv add_midi_mapping "$args")" "$want"
done <<'CASES'
kind in capitals|{"source":{"channel":0,"msg_type":"Cc","number":7},"target":{"type":"master_volume"}}|"invalid args `source` for command `add_midi_mapping`: unknown variant `Cc`, expected `note` or `cc`"
channel 300|{"source":{"channel":300,"msg_type":"cc","number":7},"target":{"type":"master_volume"}}|"invalid args `source` for command `add_midi_mapping`: invalid value: integer `300`, expected u8"
no number|{"source":{"channel":0,"msg_type":"cc"},"target":{"type":"master_volume"}}|"invalid args `source` for command `add_midi_mapping`: missing field `number`"
source before target|{"source":{"channel":0,"msg_type":"cc"},"target":{"type":"PadTrigger"}}|"invalid args `source` for command `add_midi_mapping`: missing field `number`"
target name|{"source":{"channel":0,"msg_type":"cc","number":7},"target":{"type":"PadTrigger","value":"1"}}|"invalid args `target` for command `add_midi_mapping`: unknown variant `PadTrigger`, expected one of `pad_trigger`, `deck_volume`, `master_volume`, `crossfader`, `mic_gain`, `dsp_param`, `transport_play`, `transport_stop`"
deck without value|{"source":{"channel":0,"msg_type":"cc","number":7},"target":{"type":"deck_volume"}}|"invalid args `target` for command `add_midi_mapping`: missing field `value`"
unit with a value|{"source":{"channel":0,"msg_type":"cc","number":7},"target":{"type":"master_volume","value":0}}|"invalid args `target` for command `add_midi_mapping`: invalid type: integer `0`, expected unit variant MidiTarget::MasterVolume"
dsp as a list|{"source":{"channel":0,"msg_type":"cc","number":7},"target":{"type":"dsp_param","value":[0,"ceiling"]}}|"invalid args `target` for command `add_midi_mapping`: invalid type: sequence, expected struct variant MidiTarget::DspParam"
short array|{"source":{"channel":0,"msg_type":"cc","number":7},"target":["crossfader"]}|"invalid args `target` for command `add_midi_mapping`: invalid length 1, expected adjacently tagged enum MidiTarget"
CASES
eq "mappings kept" "$(inv get_midi_mappings '{}' | jq length)" 5
eq "nothing saved" "$(setting midi_state)" "$before"
stop_studio
kill "$EVPID" 2>/dev/null

# 9. The restore opens the stored ports again and saves nothing.
# (The array form reads alike: the record's own tests read both forms.)
for c in '{"open_ports":["X","zorvi-virtual-midi"],"mappings":[]}'; do
    sqlite3 "$DB" "update settings set value='$c' where key='midi_state'"
    launch "$D/d" "$D/out" "$D/err" --test-hooks
    if seq_usable; then
        want="[midi] restored 0 mappings from DB
[midi] auto-reconnect 'X' failed (device absent?): MIDI port not found: X
[midi] Opened port: zorvi-virtual-midi"
    else
        want="[midi] restored 0 mappings from DB
[midi] MIDI feature not compiled in; port open is a no-op
[midi] Opened port: X
[midi] Opened port: zorvi-virtual-midi"
    fi
    eq "restore $c" "$(midi_logs | grep -v 'sequencer unavailable')" "$want"
    eq "restored ports $c" "$(inv get_open_midi_ports '{}')" '["X","zorvi-virtual-midi"]'
    stop_studio
    eq "stored text unchanged $c" "$(setting midi_state)" "$c"
done
sqlite3 "$DB" "update settings set value='{\"mappings\":[]}' where key='midi_state'"
launch "$D/d" "$D/out" "$D/err" --test-hooks
eq "unreadable state: nothing logged" "$(midi_logs | grep -v 'sequencer unavailable')" ""
eq "no ports" "$(inv get_open_midi_ports '{}')" '[]'
stop_studio

# 10. A real sequencer port.
if ! seq_usable; then
    echo "skip 10: /dev/snd/seq is not usable here (no ALSA sequencer)"
elif [[ ! -x $build/tests/tools/midi_seq_send ]]; then
    echo "skip 10: the midi_seq_send tool was not built"
else
    rm -rf "$D/d"
    launch "$D/d" "$D/out" "$D/err"
    coproc TOOL { "$build/tests/tools/midi_seq_send"; }
    pids+=("$TOOL_PID")
    # hang bound: the tool prints its port as it starts
    read -r -t 120 port <&"${TOOL[0]}"
    eq "tool port listed" "$(inv list_midi_ports '{}' | jq -r --arg p "$port" 'index($p) != null')" true
    eq "open tool port" "$(inv open_midi_port "{\"name\":\"$port\"}")" null
    inv add_midi_mapping '{"source":{"channel":0,"msg_type":"cc","number":7},"target":{"type":"master_volume"}}' >/dev/null
    echo "176 7 0" >&"${TOOL[1]}"
    wait_test == 0.0 master_gain
    eq "controller moves the master volume" "$(master_gain)" 0.0
    stop_studio
fi

echo "passed $passes, failed $failures"
[[ $failures == 0 ]]
