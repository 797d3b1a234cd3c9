#!/usr/bin/env bash
# Drives the processing chains of the real program over its command channel: answers and
# stored texts of the master and slot chains, the refused edits, the moves, loads and presets,
# the close-time write and the restore of all nine chains after a restart.
# Usage: dsp_program.test.sh BUILD_DIR
set -uo pipefail
build=${1:?build folder}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../support/program_env.sh"

DB="$D/d/zorvi/zorvi.db"
q() { sqlite3 "$DB" "$1"; }
stored() { q "select value from settings where key='$1'"; }
answer() { inv "$1" "$2" | tr '\n' ' '; }
# hang bound: a settings write goes out on the writer thread at once; a minute covers a busy
# machine many times over.
store_secs=60
# eventually NAME KEY TEXT: the key comes to hold TEXT (a hang guard only).
eventually() {
    wait_for "$store_secs" bash -c "[[ \$(sqlite3 '$DB' \"select value from settings where key='$2'\") == '$3' ]]"
    eq "$1" "$(stored "$2")" "$3"
}
start() { launch "$D/d" "$D/out" "$D/err"; }

P=$(free_port)
start
eq "monitor on" "$(body set_mon_enabled '{"enabled":true}')" null

# 1. One limiter: answers, stored text, saved text.
eq "empty snapshot" "$(body get_dsp_snapshot '{}')" '[]'
eq "add limiter" "$(body add_dsp_processor '{"id":"limiter"}')" null
LIMITER='[["limiter",[["ceiling",-1.0],["release_ms",50.0]]]]'
eq "limiter snapshot" "$(body get_dsp_snapshot '{}')" "$LIMITER"
eventually "limiter stored" dsp_master '{"chain":[{"type":"limiter","ceiling":-1.0,"release_ms":50.0}]}'
eq "saved" "$(body save_dsp_config '{}')" '"{\n  \"chain\": [\n    {\n      \"type\": \"limiter\",\n      \"ceiling\": -1.0,\n      \"release_ms\": 50.0\n    }\n  ]\n}"'
eq "remove" "$(body dsp_remove_processor '{"index":0}')" null
eq "saved empty" "$(body save_dsp_config '{}')" '"{\n  \"chain\": []\n}"'
eventually "empty stored" dsp_master '{"chain":[]}'

# 2. Refused edits answer the processor's text and change and store nothing.
for id in compressor limiter lowpass; do body add_dsp_processor "{\"id\":\"$id\"}" >/dev/null; done
refused() { # refused NAME ARGS TEXT
    local before
    before=$(body get_dsp_snapshot '{}')
    eq "$1" "$(answer dsp_set_param "$2")" "\"$3\" 400"
    eq "$1: chain unchanged" "$(body get_dsp_snapshot '{}')" "$before"
}
refused "no processor" '{"index":3,"key":"ratio","value":2}' "DSPChain: no processor at index 3"
for id in equalizer graphic_eq stereo_enhancer; do body add_dsp_processor "{\"id\":\"$id\"}" >/dev/null; done
wait_for "$store_secs" bash -c "sqlite3 '$DB' \"select value from settings where key='dsp_master'\" | grep -q stereo_enhancer"
check "six stored" $?
stored_before=$(stored dsp_master)
refused "ratio" '{"index":0,"key":"ratio","value":0.5}' "compressor: ratio 0.5 out of 1..20"
refused "ceiling" '{"index":1,"key":"ceiling","value":0.5}' "limiter: ceiling 0.5 out of -12..0 dBFS"
refused "unknown" '{"index":0,"key":"gain","value":1}' "compressor: unknown param 'gain'"
refused "lowpass" '{"index":2,"key":"freq","value":10}' "lowpass: freq 10 out of range 20–20000"
refused "band 5" '{"index":3,"key":"band5_gain","value":1}' "equalizer: band 5 out of range 0–4"
refused "band index" '{"index":3,"key":"band_gain","value":1}' "equalizer: bad band index in 'band_gain'"
refused "malformed" '{"index":3,"key":"bandx","value":1}' "equalizer: malformed param 'bandx'"
refused "sub-param" '{"index":3,"key":"band0_Q","value":1}' "equalizer: unknown sub-param 'Q'"
refused "eq freq" '{"index":3,"key":"band0_freq","value":10}' "equalizer: freq 10 out of range"
refused "graphic gain" '{"index":4,"key":"band0_gain","value":30}' "graphic_eq: gain 30 out of range -24..+24 dB"
refused "width" '{"index":5,"key":"width","value":3.5}' "stereo_enhancer: width 3.5 out of 0.0..3.0"
before=$(body get_dsp_snapshot '{}')
eq "unknown kind" "$(answer add_dsp_processor '{"id":"reverb"}')" "\"DSP effect 'reverb' not found in registry\" 400"
eq "null chain" "$(answer load_dsp_config '{"json":"{\"chain\":null}"}')" '"DSP config parse error: invalid type: null, expected a sequence at line 1 column 13" 400'
r=$(answer load_dsp_config '{"json":"{\"chain\":[{\"type\":\"limiter\",\"type_id\":\"limiter\"}]}"}')
[[ $r == '"DSP config parse error: duplicate field `type`'*' 400' ]]; check "both type keys ($r)" $?
r=$(answer load_dsp_config '{"json":"{\"chain\":[{\"ceiling\":-1}]}"}')
[[ $r == '"DSP config parse error: missing field `type`'*' 400' ]]; check "no type key ($r)" $?
r=$(answer dsp_set_param '{"index":0,"key":"ratio","value":"2"}')
[[ $r == *'invalid args `value` for command `dsp_set_param`'*' 400' ]]; check "argument reader first ($r)" $?
eq "chain kept" "$(body get_dsp_snapshot '{}')" "$before"
sleep 0.3
eq "refused edits stored nothing" "$(stored dsp_master)" "$stored_before"

# 3. Master moves shift, slot moves exchange; bad positions change and store nothing.
names() { jq -c '[.[][0]]'; }
old=$(stored dsp_master)
eq "load three" "$(body load_dsp_config '{"json":"{\"chain\":[{\"type\":\"compressor\"},{\"type\":\"limiter\"},{\"type\":\"noise_gate\"}]}"}')" '""'
eq "move 0 to 3" "$(body dsp_move_processor '{"from":0,"to":3}')" null
eq "move 0 to 3: unchanged" "$(body get_dsp_snapshot '{}' | names)" '["compressor","limiter","noise_gate"]'
sleep 0.3
eq "move 0 to 3: old text" "$(stored dsp_master)" "$old"
eq "remove 7" "$(body dsp_remove_processor '{"index":7}')" null
C='{"type":"compressor","threshold":-18.0,"ratio":3.0,"attack_ms":10.0,"release_ms":100.0,"makeup_gain":0.0,"knee":6.0}'
L='{"type":"limiter","ceiling":-1.0,"release_ms":50.0}'
G='{"type":"noise_gate","threshold":-60.0,"attack_ms":1.0,"hold_ms":50.0,"release_ms":100.0}'
eventually "remove 7 stores the three" dsp_master "{\"chain\":[$C,$L,$G]}"
eq "move 0 to 2" "$(body dsp_move_processor '{"from":0,"to":2}')" null
eq "shifted" "$(body get_dsp_snapshot '{}' | names)" '["limiter","noise_gate","compressor"]'
eventually "shift stored" dsp_master "{\"chain\":[$L,$G,$C]}"
for id in compressor limiter noise_gate; do body add_mic_dsp_processor "{\"slotId\":\"mic3\",\"id\":\"$id\"}" >/dev/null; done
eq "mic3 exchange" "$(body mic_dsp_move_processor '{"slotId":"mic3","from":0,"to":2}')" null
eq "exchanged" "$(body get_mic_dsp_snapshot '{"slotId":"mic3"}' | names)" '["noise_gate","limiter","compressor"]'
wait_for "$store_secs" bash -c "sqlite3 '$DB' \"select value from settings where key='dsp_mic_2'\" | grep -q '^{\"chain\":\[{\"type\":\"noise_gate\"'"
check "exchange stored in dsp_mic_2" $?
mic3=$(stored dsp_mic_2)
eq "mic3 0 to 5" "$(body mic_dsp_move_processor '{"slotId":"mic3","from":0,"to":5}')" null
eq "mic3 unchanged" "$(body get_mic_dsp_snapshot '{"slotId":"mic3"}' | names)" '["noise_gate","limiter","compressor"]'
for id in '' MIC2; do
    q "delete from settings where key='dsp_mic_0'"
    body add_mic_dsp_processor "{\"slotId\":\"$id\",\"id\":\"highpass\"}" >/dev/null
    wait_for "$store_secs" bash -c "[[ -n \$(sqlite3 '$DB' \"select value from settings where key='dsp_mic_0'\") ]]"
    check "slotId '$id' writes dsp_mic_0" $?
done
eq "mic3 text kept" "$(stored dsp_mic_2)" "$mic3"

# 4. Loads: warnings as the answer, the flush stores what was loaded.
eq "load {}" "$(body load_dsp_config '{"json":"{}"}')" '""'
eq "load {}: empty" "$(body get_dsp_snapshot '{}')" '[]'
eq "load []" "$(body load_dsp_config '{"json":"[]"}')" '""'
eq "load x" "$(answer load_dsp_config '{"json":"x"}')" '"DSP config parse error: expected value at line 1 column 1" 400'
before_load=$(stored dsp_master)
eq "partial load" "$(body load_dsp_config '{"json":"{\"chain\":[{\"type\":\"compressor\",\"ratio\":50,\"knee\":\"soft\"},{\"type\":\"reverb\"},{\"type_id\":\"limiter\"}]}"}')" \
    "\"[compressor] param 'ratio': compressor: ratio 50 out of 1..20; DSP effect 'reverb' not found in registry\""
eq "partial chain" "$(body get_dsp_snapshot '{}' | jq -c '[.[][0], .[0][1][1]]')" '["compressor","limiter",["ratio",3]]'
sleep 0.3
eq "not stored yet" "$(stored dsp_master)" "$before_load"
stop_studio
eq "term exit" "$RC" 0
eq "flushed at close" "$(stored dsp_master)" "{\"chain\":[$C,$L]}"

# 5. Presets on mic3.
start
eq "podcast" "$(body load_mic_dsp_preset '{"slotId":"mic3","presetName":"podcast"}')" null
snap=$(body get_mic_dsp_snapshot '{"slotId":"mic3"}')
eq "podcast kinds" "$(names <<<"$snap")" '["noise_gate","highpass","compressor","equalizer"]'
[[ $snap == *'["noise_gate",[["threshold",-48.0],["attack_ms",6.0],["hold_ms",80.0],["release_ms",250.0]]]'* &&
    $snap == *'["highpass",[["freq",120.0],["q",0.707]]]'* &&
    $snap == *'["compressor",[["threshold",-20.0],["ratio",4.0],["attack_ms",8.0],["release_ms",100.0],["makeup_gain",7.0],["knee",4.0]]]'* &&
    $snap == *'["band1_freq",200.0],["band1_gain",1.5],["band1_q",0.8]'* ]]
check "podcast values" $?
wait_for "$store_secs" bash -c "sqlite3 '$DB' \"select value from settings where key='dsp_mic_2'\" | grep -q '\"threshold\":-48.0'"
check "podcast stored in dsp_mic_2" $?
eq "broadcast_voice" "$(body load_mic_dsp_preset '{"slotId":"mic3","presetName":"broadcast_voice"}')" null
snap=$(body get_mic_dsp_snapshot '{"slotId":"mic3"}')
[[ $snap == *'["noise_gate",[["threshold",-50.0],["attack_ms",5.0],["hold_ms",100.0],["release_ms",200.0]]]'* &&
    $snap == *'["highpass",[["freq",100.0],["q",0.707]]]'* && $snap == *'["band3_freq",4000.0],["band3_gain",2.0],["band3_q",1.0]'* ]]
check "broadcast_voice values" $?
wait_for "$store_secs" bash -c "sqlite3 '$DB' \"select value from settings where key='dsp_mic_2'\" | grep -q '\"threshold\":-50.0'"
check "broadcast_voice stored" $?
eq "music_dj" "$(body load_mic_dsp_preset '{"slotId":"mic3","presetName":"music_dj"}')" null
eq "music_dj kinds" "$(body get_mic_dsp_snapshot '{"slotId":"mic3"}' | names)" '["highpass","compressor","limiter"]'
eventually "music_dj stored" dsp_mic_2 '{"chain":[{"type":"highpass","freq":80.0,"q":0.707},{"type":"compressor","threshold":-24.0,"ratio":2.0,"attack_ms":10.0,"release_ms":120.0,"makeup_gain":3.0,"knee":6.0},{"type":"limiter","ceiling":-1.0,"release_ms":50.0}]}'
eq "case matters" "$(answer load_mic_dsp_preset '{"slotId":"mic3","presetName":"Podcast"}')" '"Unknown preset: Podcast" 400'
eq "preset names" "$(body get_mic_dsp_presets '{}')" '["broadcast_voice","music_dj","podcast"]'

# 6. Restart: master, mic1, mic5 and mic8 come back; the flag does not.
body add_dsp_processor '{"id":"stereo_enhancer"}' >/dev/null
body dsp_set_param '{"index":2,"key":"width","value":0.25}' >/dev/null
body set_mic_dsp_enabled '{"slotId":"mic1","enabled":false}' >/dev/null
body add_mic_dsp_processor '{"slotId":"mic1","id":"graphic_eq"}' >/dev/null
body mic_dsp_set_param '{"slotId":"mic1","index":0,"key":"band4_gain","value":-7.5}' >/dev/null
body load_mic_dsp_preset '{"slotId":"mic5","presetName":"podcast"}' >/dev/null
body add_mic_dsp_processor '{"slotId":"mic8","id":"noise_gate"}' >/dev/null
body mic_dsp_set_param '{"slotId":"mic8","index":0,"key":"threshold","value":-40}' >/dev/null
eq "switch off" "$(body set_dsp_enabled '{"enabled":false}')" null
eq "off" "$(body get_dsp_enabled '{}')" false
snaps() { for s in mic1 mic5 mic8; do body get_mic_dsp_snapshot "{\"slotId\":\"$s\"}"; done; body get_dsp_snapshot '{}'; }
before=$(snaps)
stop_studio
start
eq "chains restored" "$(snaps)" "$before"
eq "on again" "$(body get_dsp_enabled '{}')" true
for key in dsp_master dsp_mic_0 dsp_mic_4 dsp_mic_7; do
    [[ $key == dsp_master ]] && line='[restore] Master DSP chain loaded' || line="[restore] Mic DSP $key loaded"
    grep -qF "$line" "$D/err"; check "logged: $line" $?
done
stop_studio
q "insert or replace into settings (key, value) values ('dsp_mic_1', '{\"chain\":[{\"type\":\"reverb\"},{\"type\":\"compressor\"}]}')"
start
partial=$(grep -nF "[restore] Mic DSP dsp_mic_1 (partial): DSP effect 'reverb' not found in registry" "$D/err" | cut -d: -f1)
loaded=$(grep -nF "[restore] Mic DSP dsp_mic_1 loaded" "$D/err" | cut -d: -f1)
[[ -n $partial && -n $loaded && $partial -lt $loaded ]]; check "partial then loaded ($partial, $loaded)" $?
grep "dsp_mic_1 (partial)" "$D/err" | grep -q WARN; check "partial is a warning" $?
eq "mic2 compressor" "$(body get_mic_dsp_snapshot '{"slotId":"mic2"}' | names)" '["compressor"]'
stop_studio

echo "$passes passed, $failures failed"
[[ $failures == 0 ]]
