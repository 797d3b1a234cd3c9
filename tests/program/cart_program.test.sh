#!/usr/bin/env bash
# Drives the cart wall of the real program: the default bank of a new station, pads heard on
# the virtual device's capture at their levels and samples, the limits, pad and bank edits
# with their rows, the start-up restore of a stored wall, manifests and a database that did
# not open.
# Usage: cart_program.test.sh BUILD_DIR
set -uo pipefail
build=${1:?build folder}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../support/program_env.sh"
eq_shown=400
answer() { inv "$1" "$2" | tr '\n' ' '; }
q() { sqlite3 "$DB" "$1"; }
# The restore decodes every pad before the studio listens: on a busy machine that can take
# longer than launch waits, so wait for this studio's own token.
start() {
    launch "$1" "$D/out" "$D/err"
    # hang bound: a restore decoding a full wall on a slow, busy machine.
    for _ in $(seq 600); do
        [[ $(jq -r .pid "$XDG_RUNTIME_DIR/zorvi/studio.json" 2>/dev/null) == "$PID" ]] && break
        sleep 0.1
    done
    T=$(jq -r .token "$XDG_RUNTIME_DIR/zorvi/studio.json" 2>/dev/null)
    body set_mon_enabled '{"enabled":true}' >/dev/null
}
stop() { stop_studio; }
CAP="$D/cap/zorvi-virtual-out-1.wav"
DB="$D/d/zorvi/zorvi.db"
size() { cap_size "$CAP"; }

# Levels and samples of the capture, read once the device wrote them (see capture.sh).
source "$here/../support/capture.sh"
cap_start
# lv SIZE FROM SECS: dB RMS of [FROM, FROM + SECS] past byte SIZE, or "silence".
lv() { cap level "$CAP" "$@"; }
# The level of a pad triggered past SIZE, from its own start: a slow answer cannot move it.
olv() { cap onset "$CAP" "$@"; }
# near NAME A B: |A - B| <= 0.05 dB
near() {
    awk -v a="$2" -v b="$3" 'BEGIN { d = a - b; exit !(a ~ /^-?[0-9.]+$/ && (d < 0 ? -d : d) <= 0.05) }'
    check "$1 (got $2, want $3)" $?
}
# secs BYTES: seconds of capture audio in BYTES (48 kHz, two 32-bit channels).
secs() { awk -v b="$1" 'BEGIN { printf "%.4f", b / 384000 }'; }
# A pad of the test bank as the command argument.
pad() { # pad ID FILE [BANK] [TITLE]
    printf '{"pad":{"id":"%s","bankId":"%s","title":"%s","filePath":"%s","durationSecs":2.0,"colorHex":"#fff","category":"c","keyboardShortcut":"","fadeInMs":0,"fadeOutMs":0,"isLoop":false,"gain":1.0,"sortOrder":%s}}' \
        "$1" "${3:-$TB}" "${4:-$1}" "$2" "${5:-0}"
}

F="$D/f"
mkdir -p "$F"
sx() { sox -n -r 48000 -c 2 -b 16 "$F/$1.wav" synth "$2" sine "$3" vol "$4"; }
sx p1k 2 1000 0.5
sx q1k 2 1000 0.25
sx q1600 2 1600 0.25
# Sounds that outlast several slow answers on a busy machine.
sx p1k4 10 1000 0.5
sx q1k4 10 1000 0.25
sx q1600_4 10 1600 0.25
sx short 0.25 1000 0.5
sox -n -r 48000 -c 2 -b 16 "$F/long200.wav" trim 0 200
sox -n -r 48000 -c 2 -b 16 "$F/long180.wav" trim 0 180
sox -n -r 48000 -c 2 -b 16 "$F/mib60.wav" trim 0s 7864320s
sox -n -r 48000 -c 2 -b 16 "$F/mib4_1.wav" trim 0s 537396s
sox -n -r 48000 -c 2 -b 16 "$F/mib4.wav" trim 0s 524288s

P=$(free_port)
start "$D/d"

# 1. A new station: the default bank.
echo "# 1. at ${SECONDS}s"
eq "banks" "$(body get_soundboard_banks '{}')" '[{"id":"default","name":"Default","padCount":16}]'
pads=$(body get_soundboard_bank_pads '{"bankId":"default"}')
eq "pad1" "$(jq -c '.[0]' <<<"$pads")" '{"id":"pad1","title":"Dead Air","duration":1.08,"keyboardShortcut":"1","isLooping":false,"isLoaded":true,"bankId":"default","colorHex":"#e74c3c","category":"","fadeInMs":0,"fadeOutMs":0}'
eq "ids" "$(jq -r 'map(.id) | join(" ")' <<<"$pads")" "$(echo pad{1..16})"
eq "shortcuts" "$(jq -r 'map(.keyboardShortcut) | join(",")' <<<"$pads")" "1,2,3,4,5,6,7,8,9,0,,,,,,"
eq "all loaded" "$(jq -c 'map(.isLoaded) | unique' <<<"$pads")" '[true]'
eq "version" "$(q "select value from settings where key='cartwall_version'")" 2
sounds=$(cd "$build/sounds" && pwd -P)
eq "rows" "$(q "select count(*), min(sort_order), max(sort_order), sum(file_path like '$sounds/%.wav') from cart_pads")" "16|0|15|16"
# Every file's header in one process: channels, rate, bits and frames against the row's duration.
q "select file_path, duration_secs from cart_pads" >"$D/files"
python3 - "$D/files" <<'PY'
import sys, wave
bad = 0
for line in open(sys.argv[1]):
    path, dur = line.rstrip("\n").rsplit("|", 1)
    with wave.open(path) as w:
        got = (w.getnchannels(), w.getframerate(), w.getsampwidth() * 8, w.getnframes())
    want = (2, 48000, 16, round(float(dur) * 48000))
    if got != want:
        print("  %s: %s, want %s" % (path, got, want))
        bad = 1
sys.exit(bad)
PY
bad=$?
check "shipped files: 2 ch, 48000 Hz, 16 bits, their length" $bad
eq "sounds dir" "$(body get_sounds_dir '{}')" "\"$sounds\""
curl -s -o "$D/beep.wav" -w '%{http_code} %{content_type}' "http://127.0.0.1:$P/sounds/beep_confirm.wav" >"$D/got"
eq "served" "$(cat "$D/got")" "200 audio/wav"
cmp -s "$D/beep.wav" "$build/sounds/beep_confirm.wav"; check "served bytes" $?

# Bad input changes nothing.
eq "pad lacking isLoop" "$(answer create_cart_pad '{"pad":{"id":"z","bankId":"default","title":"","filePath":"","durationSecs":1,"colorHex":"","category":"","keyboardShortcut":"","fadeInMs":0,"fadeOutMs":0,"gain":1,"sortOrder":0}}')" \
    '"invalid args `pad` for command `create_cart_pad`: missing field `isLoop`" 400'
eq "trigger without id" "$(answer trigger_pad '{}')" '"invalid args `padId` for command `trigger_pad`: command trigger_pad missing required key padId" 400'
eq "ms 1.5" "$(code set_pad_fadein '{"padId":"pad1","ms":1.5}')" 400
eq "ms -1" "$(code set_pad_fadeout '{"padId":"pad1","ms":-1}')" 400
for c in 'trigger_pad {"padId":"nope"}' 'stop_pad {"padId":"nope"}' 'set_pad_loop {"padId":"nope","looping":true}' \
    'set_pad_volume {"padId":"nope","value":1}' 'set_pad_fadein {"padId":"nope","ms":5}'; do
    eq "${c%% *} of an unknown pad" "$(answer ${c%% *} "${c#* }")" "null 200"
done
eq "unknown bank" "$(body get_soundboard_bank_pads '{"bankId":"nope"}') $(body switch_soundboard_bank '{"bankId":"nope"}') $(body switch_soundboard_bank '{"bankId":"default"}')" "[] false true"

# 2. A restart writes nothing; the default bank comes back when it is stale or gone.
echo "# 2. at ${SECONDS}s"
dump() { sqlite3 "$DB" ".dump cart_banks" ".dump cart_pads"; }
dump >"$D/dump1"
stop
start "$D/d"
dump >"$D/dump2"
cmp -s "$D/dump1" "$D/dump2"; check "restart: tables unchanged" $?
stop
q "insert into cart_banks values ('x', 'X', 1); insert into cart_pads (id, bank_id, title, file_path, sort_order) values ('xp', 'x', 'XP', '/nowhere.wav', 0);"
# (The stale setting and the missing files are the storage unit tests' cases.)
for edit in "delete from cart_banks where id='default'"; do
    q "$edit"
    start "$D/d"
    eq "back after: $edit" "$(q "select count(*) from cart_pads where bank_id='default' and file_path like '$sounds/%'")|$(q "select * from cart_pads where id='xp'")|$(q "select value from settings where key='cartwall_version'")" \
        "16|xp|x|XP|/nowhere.wav|0.0||||0|0|0|1.0|0|2"
done
eq "bank x goes" "$(body delete_cart_bank '{"bankId":"x"}')" true

# 3. A bank and a pad heard at its level and samples.
echo "# 3. at ${SECONDS}s"
TB=$(body create_cart_bank '{"name":"T"}' | jq -r .)
[[ $TB =~ ^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$ ]]; check "bank id ($TB)" $?
eq "bank row" "$(q "select name, sort_order from cart_banks where id='$TB'")" "T|1"
made=$(body create_cart_pad "$(pad a "$F/p1k.wav")")
eq "created" "$made" '{"id":"a","title":"a","duration":2.0,"keyboardShortcut":"","isLooping":false,"isLoaded":true,"bankId":"'"$TB"'","colorHex":"#fff","category":"c","fadeInMs":0,"fadeOutMs":0}'
s0=$(size); body trigger_pad '{"padId":"a"}' >/dev/null
near "a" "$(olv "$s0" 0.5 1)" -9.95
eq "a: the file's samples x 0.9f, then zeros" "$(cap frames "$CAP" "$s0" "$F/p1k.wav" 0.9 96000 4800)" equal
for v in "0.5 -15.97" "3.5 -3.93"; do
    set -- $v
    body set_pad_volume "{\"padId\":\"a\",\"value\":$1}" >/dev/null
    s0=$(size); body trigger_pad '{"padId":"a"}' >/dev/null; cap_wait "$CAP" "$s0" 1.6
    near "pad volume $1" "$(olv "$s0" 0.5 1)" "$2"
done
body set_pad_volume '{"padId":"a","value":1}' >/dev/null
body set_soundboard_volume '{"gain":3}' >/dev/null
s0=$(size); body trigger_pad '{"padId":"a"}' >/dev/null; cap_wait "$CAP" "$s0" 1.6
near "wall volume 3 (kept at 2)" "$(olv "$s0" 0.5 1)" -3.01
body set_soundboard_volume '{"gain":0.9}' >/dev/null
# A 10 s sound outlasts three answers on a busy machine.
body create_cart_pad "$(pad a4 "$F/p1k4.wav")" >/dev/null
# Each window lies between the capture's size once a command answered and its size before the
# next command, after the device wrote that much audio.
s0=$(size); body trigger_pad '{"padId":"a4"}' >/dev/null; cap_wait "$CAP" "$s0" 0.2
body set_soundboard_volume '{"gain":0}' >/dev/null; s1=$(size); cap_wait "$CAP" "$s1" 0.17
e1=$(size); body set_soundboard_volume '{"gain":0.9}' >/dev/null; s2=$(size)
eq "wall volume 0 mid-pad" "$(lv "$s1" 0.02 "$(secs $((e1 - s1 - 7680)))")" silence
near "0.9 again before its end" "$(lv "$s2" 0.02 0.2)" -9.95
body stop_pad '{"padId":"a4"}' >/dev/null # it would sound under the next checks

# 4. Pads sum, stop, retrigger and loop.
echo "# 4. at ${SECONDS}s"
# Windows start at the capture's size once a command returned; the 10 s sounds outlast slow
# answers.
body create_cart_pad "$(pad b4 "$F/q1k4.wav")" >/dev/null
body create_cart_pad "$(pad c4 "$F/q1600_4.wav")" >/dev/null
body trigger_pad '{"padId":"b4"}' >/dev/null; body trigger_pad '{"padId":"c4"}' >/dev/null
s1=$(size); cap_wait "$CAP" "$s1" 0.45
e1=$(size); body stop_pad '{"padId":"c4"}' >/dev/null; s2=$(size)
near "b and c" "$(lv "$s1" 0.05 "$(secs $((e1 - s1 - 19200)))")" -12.96
near "c stopped" "$(lv "$s2" 0.05 0.35)" -15.97
body stop_pad '{"padId":"b4"}' >/dev/null
body create_cart_pad "$(pad b "$F/q1k.wav")" >/dev/null
# The retrigger is found in the audio (where the file starts again), so neither a slow answer
# nor a late device moves the windows measured from it.
s0=$(size); body trigger_pad '{"padId":"b"}' >/dev/null; sleep 0.5; body trigger_pad '{"padId":"b"}' >/dev/null
sr=$(size)
read -r on rt <<<"$(cap restart "$CAP" "$s0" "$F/q1k.wav" 0.9 "$sr")"
[[ $rt =~ ^[0-9]+$ ]]; check "retrigger: the file starts again in the capture (got: $on $rt)" $?
near "retriggered b is never louder" "$(cap peak "$CAP" "${on:-0}" 0.1 "$(secs $((${rt:-0} - ${on:-0} + 691200)))")" -15.97
near "retriggered b still sounds 1.5 s after the retrigger" "$(lv "${rt:-0}" 1.5 0.2)" -15.97
eq "retriggered b has ended 2.1 s after it" "$(lv "${rt:-0}" 2.1 0.2)" silence
body create_cart_pad "$(pad s "$F/short.wav")" >/dev/null
body set_pad_loop '{"padId":"s","looping":true}' >/dev/null
# Stopped once the device wrote 2.1 s of it from its first sound.
s0=$(size); body trigger_pad '{"padId":"s"}' >/dev/null; cap onset "$CAP" "$s0" 2.1 0.01 >/dev/null
body stop_pad '{"padId":"s"}' >/dev/null; s1=$(size)
eq "loop: the file end to end for 2 s" "$(cap frames "$CAP" "$s0" "$F/short.wav" 0.9 96000 0 | cut -d, -f1)" equal
eq "listed looping" "$(body get_soundboard_bank_pads "{\"bankId\":\"$TB\"}" | jq -c 'map(select(.id == "s") | .isLooping)')" '[true]'
eq "loop stopped within 2 periods" "$(lv "$s1" 0.02 0.2)" silence

# 5. Limits (400, nothing stored).
echo "# 5. at ${SECONDS}s"
rows_before=$(q "select count(*) from cart_pads")
eq "200 s" "$(answer create_cart_pad "$(pad l "$F/long200.wav")")" '"Cart audio duration (200.0s) exceeds maximum allowed (180s). Carts are for short jingles and effects." 400'
answer create_cart_pad "$(pad l "$F/long180.wav")" >"$D/got"
grep -q '^"Soundboard memory limit exceeded: adding this pad requires 65.9 MB (current: .* MB / max: 64.0 MB)" 400' "$D/got"; r=$?; check "180 s: memory ($(cat "$D/got"))" $r
answer create_cart_pad "$(pad l "$D/none.wav")" >"$D/got"
grep -q "^\"Failed to load audio '$D/none.wav': .* 400" "$D/got"; r=$?; check "missing file ($(cat "$D/got"))" $r
eq "relative" "$(answer create_cart_pad "$(pad l rel.wav)")" '"File path must be absolute" 400'
eq "traversal" "$(answer create_cart_pad "$(pad l /a/../b.wav)")" '"Path traversal not allowed" 400'
eq "nothing stored" "$(q "select count(*) from cart_pads")" "$rows_before"
eq "delete default" "$(body delete_cart_bank '{"bankId":"default"}')" true
n=$(body get_soundboard_bank_pads "{\"bankId\":\"$TB\"}" | jq length)
for i in $(seq $((n + 1)) 32); do body create_cart_pad "$(pad "f$i" "$F/short.wav")" >/dev/null; done
eq "33rd" "$(answer create_cart_pad "$(pad f33 "$D/none.wav")")" '"Soundboard is full (32 pads)" 400'
eq "one delete" "$(body delete_cart_pad '{"padId":"f32"}')" true
eq "the freed slot" "$(body create_cart_pad "$(pad f33 "$F/short.wav")" | jq -r .isLoaded)" true
# The budget on an empty wall.
body create_cart_bank '{"name":"M"}' >/dev/null
eq "empty the wall" "$(body delete_cart_bank "{\"bankId\":\"$TB\"}")" true
TB=$(body create_cart_bank '{"name":"T2"}' | jq -r .)
eq "60 MiB" "$(body create_cart_pad "$(pad m60 "$F/mib60.wav")" | jq -r .isLoaded)" true
eq "4.1 MB more" "$(answer create_cart_pad "$(pad m41 "$F/mib4_1.wav")")" '"Soundboard memory limit exceeded: adding this pad requires 4.1 MB (current: 60.0 MB / max: 64.0 MB)" 400'
eq "exactly 64 MiB" "$(body create_cart_pad "$(pad m4 "$F/mib4.wav")" | jq -r .isLoaded)" true
body delete_cart_bank "{\"bankId\":\"$TB\"}" >/dev/null

# 6. Edits.
echo "# 6. at ${SECONDS}s"
TB=$(body create_cart_bank '{"name":"E"}' | jq -r .)
body create_cart_pad "$(pad e0 "$F/q1k.wav" "$TB" e0 0)" >/dev/null
body create_cart_pad "$(pad a "$F/p1k.wav" "$TB" a 1)" >/dev/null
body create_cart_pad "$(pad e2 "$F/q1k.wav" "$TB" e2 2)" >/dev/null
eq "A2" "$(body update_cart_pad "$(pad a "$F/p1k.wav" "$TB" A2 1)" | jq -r .title)|$(q "select title from cart_pads where id='a'")" "A2|A2"
eq "place kept" "$(body get_soundboard_bank_pads "{\"bankId\":\"$TB\"}" | jq -r 'map(.id) | join(" ")')" "e0 a e2"
eq "to 200 s" "$(answer update_cart_pad "$(pad a "$F/long200.wav" "$TB" A3 1)")" '"Cart audio duration (200.0s) exceeds maximum allowed (180s). Carts are for short jingles and effects." 400'
eq "a unchanged" "$(body get_soundboard_bank_pads "{\"bankId\":\"$TB\"}" | jq -r 'map(select(.id == "a") | .title) | join(" ")')|$(q "select title from cart_pads where id='a'")" "A2|A2"
s0=$(size); body trigger_pad '{"padId":"a"}' >/dev/null; cap_wait "$CAP" "$s0" 1.6
near "a still heard" "$(olv "$s0" 0.5 1)" -9.95
q "delete from cart_pads where id='a'"
eq "row gone" "$(answer update_cart_pad "$(pad a "$F/q1600.wav" "$TB" A4 1)")" "\"Pad 'a' not found in DB\" 400"
s0=$(size); body trigger_pad '{"padId":"a"}' >/dev/null; cap_wait "$CAP" "$s0" 1.6
near "the new sound plays" "$(olv "$s0" 0.5 1)" -15.97
body create_cart_pad "$(pad a "$F/q1k.wav" "$TB" a 1)" >/dev/null
eq "delete the middle" "$(body delete_cart_pad '{"padId":"a"}')|$(q "select group_concat(id||':'||sort_order, ' ') from (select * from cart_pads where bank_id='$TB' order by sort_order)")" "true|e0:0 e2:1"
eq "again" "$(body delete_cart_pad '{"padId":"a"}')" false
s0=$(size); body trigger_pad '{"padId":"e0"}' >/dev/null; cap_wait "$CAP" "$s0" 0.3
eq "delete the bank while its pad plays" "$(body delete_cart_bank "{\"bankId\":\"$TB\"}")" true
s1=$(size)
eq "silent next period" "$(lv "$s1" 0.02 0.3)" silence
eq "no rows left" "$(q "select count(*) from cart_pads where bank_id='$TB'")" 0
eq "bank again" "$(body delete_cart_bank "{\"bankId\":\"$TB\"}")" false
stop

# 7. The restore of a stored wall: 1, 20, 10 and 5 pads.
echo "# 7. at ${SECONDS}s"
q "delete from cart_banks; insert into cart_banks values ('default', 'Default', 0), ('b1', 'B1', 1), ('b2', 'B2', 2), ('b3', 'B3', 3);"
ins() { q "insert into cart_pads (id, bank_id, title, file_path, duration_secs, sort_order) values ('$1', '$2', '$1', '$3', 2.0, $4)"; }
ins d0 default "$sounds/beep_confirm.wav" 0
for i in $(seq 0 19); do
    f="$F/short.wav"
    [[ $i == 3 ]] && f="$D/gone.wav"
    [[ $i == 4 ]] && f="$F/q1k.wav"
    [[ $i == 7 ]] && f="$F/long200.wav"
    ins "b1_$i" b1 "$f" "$i"
done
for i in $(seq 0 9); do ins "b2_$i" b2 "$F/short.wav" "$i"; done
for i in $(seq 0 4); do ins "b3_$i" b3 "$F/short.wav" "$i"; done
q "update settings set value='2' where key='cartwall_version'"
dump >"$D/dump1"
start "$D/d"
eq "pad counts" "$(body get_soundboard_banks '{}' | jq -r 'map(.padCount) | join(" ")')" "1 20 10 5"
eq "b3 lists one" "$(body get_soundboard_bank_pads '{"bankId":"b3"}' | jq -r 'map(.id) | join(" ")')" "b3_0"
eq "truncation line once" "$(grep -c 'DB has >MAX_PADS (32) pads, truncating.' "$D/err")" 1
grep -q "ERROR.*\[soundboard\] Failed to load '$D/gone.wav': " "$D/err"; check "missing file line" $?
grep -q "WARN.*\[soundboard\] skipping cart '$F/long200.wav': duration 200.0s exceeds max allowed 180s" "$D/err"; check "long file line" $?
eq "failed pads listed unloaded" "$(body get_soundboard_bank_pads '{"bankId":"b1"}' | jq -c '[.[3].isLoaded, .[7].isLoaded, .[4].isLoaded]')" "[false,false,true]"
s0=$(size); body trigger_pad '{"padId":"b1_4"}' >/dev/null; cap_wait "$CAP" "$s0" 1.6
near "the pad after the missing one" "$(olv "$s0" 0.5 1)" -15.97

# 8. Manifests replace the wall in memory only.
echo "# 8. at ${SECONDS}s"
M="$D/m"
mkdir -p "$M/sub"
cp "$F/q1k.wav" "$M/one.wav"
cp "$F/q1600.wav" "$M/sub/two.wav"
snd() { printf '{"id":"%s","title":"%s","file":"%s","duration":%s,"keyboardShortcut":""}' "$1" "$1" "$2" "${3:-2}"; }
printf '{"banks":[{"id":"ma","name":"MA","pads":[%s,%s]},{"id":"mb","name":"MB","pads":[%s]}]}' \
    "$(snd m1 one.wav)" "$(snd m2 sub/two.wav 2.5)" "$(snd m3 ../x.wav)" >"$M/wall.json"
body trigger_pad '{"padId":"b1_4"}' >/dev/null
loaded=$(body load_soundboard "{\"manifestPath\":\"$M/wall.json\"}")
s1=$(size)
eq "manifest pads" "$(jq -c 'map([.id, .bankId, .duration, .isLoaded])' <<<"$loaded")" '[["m1","ma",2,true],["m2","ma",2.5,true],["m3","mb",2,false]]'
eq "a pad playing before is silent" "$(lv "$s1" 0.02 0.3)" silence
grep -q "INFO.*\[soundboard\] pad\[1\] m2 — 96000 frames @ 48000 Hz" "$D/err"; check "pad line" $?
grep -q "ERROR.*\[soundboard\] Failed to load '../x.wav': " "$D/err"; check "failure line with the file as written" $?
dump >"$D/dump2"
cmp -s "$D/dump1" "$D/dump2"; check "tables unchanged" $?
man() { printf '%s' "$2" >"$M/$1.json"; answer load_soundboard "{\"manifestPath\":\"$M/$1.json\"}"; }
eq "empty" "$(man e '{"sounds":[]}')$(body get_soundboard_banks '{}')" '[] 200[{"id":"default","name":"Default","padCount":0}]'
eq "no shortcut" "$(man k '{"sounds":[{"id":"a","title":"a","file":"one.wav","duration":1}]}')" '"parse manifest: data did not match any variant of untagged enum ManifestFile" 400'
man t '{"sounds":[]} x' >"$D/got"
grep -q '^"parse manifest: trailing characters' "$D/got"; r=$?; check "trailing ($(cat "$D/got"))" $r
eq "invalid banks, valid sounds" "$(man f "{\"banks\":[{\"id\":1}],\"sounds\":[$(snd f1 one.wav)]}" | jq -c 'map(.bankId)' 2>/dev/null)" '["default"]'
many=""
for i in $(seq 1 40); do many+="${many:+,}$(snd "n$i" one.wav)"; done
man n "{\"sounds\":[$many]}" >/dev/null
eq "40 sounds" "$(body get_soundboard_bank_pads '{"bankId":"default"}' | jq length) $(body get_soundboard_banks '{}' | jq '.[0].padCount') $(grep -c 'Manifest has >MAX_PADS (32) entries; truncating.' "$D/err")" "32 40 1"
sox -n -r 48000 -c 2 -b 16 "$M/ten.wav" trim 0 600
eq "a 10-minute sound loads" "$(man ten "{\"sounds\":[$(snd ten ten.wav 600)]}" | jq -c 'map(.isLoaded)' 2>/dev/null)" '[true]'
eq "relative manifest path" "$(answer load_soundboard '{"manifestPath":"m/wall.json"}')" '"File path must be absolute" 400'
eq "missing manifest" "$(answer load_soundboard "{\"manifestPath\":\"$M/none.json\"}")" '"read manifest: No such file or directory (os error 2)" 400'
stop
start "$D/d"
eq "restart: the stored wall" "$(body get_soundboard_banks '{}' | jq -r 'map(.id) | join(" ")')" "default b1 b2 b3"
stop

# 9. zorvi.db is a directory: every write answers the error and keeps nothing.
echo "# 9. at ${SECONDS}s"
mkdir -p "$D/d2/zorvi/zorvi.db"
start "$D/d2"
eq "banks" "$(body get_soundboard_banks '{}')" '[]'
eq "create bank" "$(body create_cart_bank '{"name":"T"}')" '"Database is not ready or failed to open"'
eq "deletes" "$(body delete_cart_bank '{"bankId":"default"}') $(body delete_cart_pad '{"padId":"a"}')" "$(printf '%s %s' '"Database is not ready or failed to open"' '"Database is not ready or failed to open"')"
eq "create pad" "$(body create_cart_pad "$(pad a "$F/p1k.wav" default)")" '"Database is not ready or failed to open"'
eq "no pad kept" "$(body get_soundboard_banks '{}')" '[]'
stop

[[ $failures == 0 ]]
