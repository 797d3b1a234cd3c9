#!/usr/bin/env bash
# Drives the real program's event pump: deck state every cycle while a deck plays and only on
# change otherwise, now-playing for the deck on air, meters behind the silence gate, and decks
# that take the next queue item by themselves. Usage: pump_program.test.sh BUILD_DIR
set -uo pipefail
build=${1:?build folder}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../support/program_env.sh"
python3() { "$py" "$@"; }
mkdir -p "$D/m"
inv() { body "$@"; } # the answer body only
entry() { printf '{"entry":{"path":"%s","title":"%s","durationSecs":1,"softScore":0}}' "$1" "$2"; }

# Unlike the shared events(): the events seen so far as one JSON line each: {"e": name, "p": payload}.
events() {
    python3 - "$D/ev.txt" <<'PY'
import json, sys
name = None
for line in open(sys.argv[1], encoding="utf-8", errors="replace"):
    line = line.rstrip("\n")
    if line.startswith("event: "):
        name = line[7:]
    elif line.startswith("data: ") and name:
        try:
            print(json.dumps({"e": name, "p": json.loads(line[6:])}))
        except ValueError:
            pass
        name = None
PY
}
count() { events | jq -s "[.[]|select($1)]|length"; }
# hang bound: an event that follows a command, or a short track's end, on a busy machine
wait_secs=60
# Waits (hang guard only) until the jq condition over all events holds, for at most SECONDS
# ($wait_secs) however long one reading of the growing log takes.
wait_for() { # wait_for [SECONDS] JQ-CONDITION
    local secs=$wait_secs
    if [[ $1 =~ ^[0-9]+$ ]]; then
        secs=$1
        shift
    fi
    local end=$((SECONDS + secs))
    while ((SECONDS < end)); do
        [[ $(events | jq -s "$1") == true ]] && return 0
        sleep 0.1
    done
    [[ $(events | jq -s "$1") == true ]]
}

sox -n -r 48000 -c 2 "$D/m/t1.wav" synth 1 sine 300 2>/dev/null
sox -n -r 48000 -c 2 "$D/m/t2.wav" synth 8 sine 500 2>/dev/null
sox -n -r 48000 -c 2 "$D/m/t3.wav" synth 2 sine 700 2>/dev/null
sox -n -r 48000 -c 2 "$D/m/long.wav" synth 90 sine 440 2>/dev/null
sox -n -r 48000 -c 2 "$D/m/long2.wav" synth 90 sine 600 2>/dev/null

P=$(free_port)
launch "$D/d" "$D/out" "$D/err"
watch_events "$D/ev.txt"
sleep 0.2
eq "monitor on" "$(inv set_mon_enabled '{"enabled":true}')" null

# Gapless settings live in the playlist store while a database is open.
eq "gapless start value" "$(inv get_gapless_config '{}')" '{"preDecodeAheadMs":5000,"overlapMs":0,"curve":1}'
eq "set gapless" "$(inv set_gapless_config '{"config":{"preDecodeAheadMs":0,"overlapMs":3000,"curve":0}}')" null
eq "gapless read back" "$(inv get_gapless_config '{}')" '{"preDecodeAheadMs":0,"overlapMs":3000,"curve":0}'
inv set_gapless_config '{"config":{"preDecodeAheadMs":5000,"overlapMs":0,"curve":1}}' >/dev/null

# A paused deck is reported on change only.
inv load_track "{\"deck\":\"B\",\"path\":\"$D/m/long2.wav\"}" >/dev/null
wait_for '[.[]|select(.e=="deck-state-changed" and .p.deck=="B" and .p.state=="paused")]|length>0'
check "deck B loads paused" $?
sleep 2
b_states=$(events | jq -rs '[.[]|select(.e=="deck-state-changed" and .p.deck=="B")|.p.state]
    | .[(index("loading")):] | join(",")')
[[ $b_states == loading,paused || $b_states == loading,paused,paused ]]
check "paused deck B: loading, paused (one more from the pump at most), then quiet ($b_states)" $?

# A playing deck is reported every cycle with a rising position, and announced once.
before=$(count '.e=="deck-state-changed" and .p.deck=="A"')
inv load_track "{\"deck\":\"A\",\"path\":\"$D/m/long.wav\",\"autoPlay\":true}" >/dev/null
wait_for '[.[]|select(.e=="broadcast-now-playing")]|length>0'
check "now-playing arrives" $?
# The pump reports a playing deck each cycle (33 ms plus its work), not only on a change: ten
# reports come, and the deck moves on between them, however late a busy machine lets the pump
# and the device wake.
a_playing="[.[]|select(.e==\"deck-state-changed\" and .p.deck==\"A\")][$before:]
    | [.[]|select(.p.state==\"playing\")]"
wait_for "($a_playing) | length >= 10 and .[-1].p.current_time > .[0].p.current_time"
a_times=$(events | jq -c -s "$a_playing|map(.p.current_time)")
(($(jq length <<<"$a_times") >= 10))
check "deck A reported cycle after cycle ($(jq length <<<"$a_times") events)" $?
# The loader's "playing" and the pump's first report may carry the same position.
eq "positions rise" "$(jq '([range(1;length) as $i|.[$i] >= .[$i-1]]|all) and .[-1] > .[0]' <<<"$a_times")" true
now=$(events | jq -cs '[.[]|select(.e=="broadcast-now-playing")|.p]')
eq "one announcement" "$(jq length <<<"$now")" 1
eq "announcement" "$(jq -c '.[0]|del(.timestampMs)' <<<"$now")" \
    "$(jq -c -n --arg p "$D/m/long.wav" '{title:"long",artist:"",album:null,durationSecs:90.0,trackPath:$p,coverArt:null,deck:"A"}')"
line=$(grep -m1 -A1 '^event: broadcast-now-playing' "$D/ev.txt" | tail -1)
grep -Eq '^data: \{"title":"long","artist":"","album":null,"durationSecs":90\.0,"trackPath":"[^"]*/long\.wav","coverArt":null,"deck":"A","timestampMs":[1-9][0-9]*\}$' <<<"$line"
check "announcement text as written ($line)" $?
eq "timestamp after 1970" "$(jq '.[0].timestampMs > 0' <<<"$now")" true
meter_line=$(grep -m1 -A1 '^event: meter-update' "$D/ev.txt" | tail -1)
eq "meter-update keys in get_meter's order" "$(jq -c keys_unsorted <<<"${meter_line#data: }")" "$(inv get_meter '{}' | jq -c keys_unsorted)"
eq "meter-update has 66 levels" "$(events | jq -cs '[.[]|select(.e=="meter-update")|.p|keys|length]|unique')" "[66]"

# Silence on air resets the announcement; a second deck on air is announced only when it wins.
inv pause_deck '{"deck":"A"}' >/dev/null
sleep 0.3
inv play_deck '{"deck":"A"}' >/dev/null
wait_for '[.[]|select(.e=="broadcast-now-playing")]|length==2'
check "pause and play announce again" $?
inv play_deck '{"deck":"B"}' >/dev/null
sleep 0.5
eq "both playing at 0.5: still A" "$(count '.e=="broadcast-now-playing"')" 2
inv set_crossfader '{"position":0.51,"curve":1}' >/dev/null
wait_for '[.[]|select(.e=="broadcast-now-playing")]|length==3'
check "crossfader past the middle announces B" $?
eq "B's track" "$(events | jq -rs '[.[]|select(.e=="broadcast-now-playing")][2].p|[.deck,.trackPath]|join(" ")')" "B $D/m/long2.wav"

# Meters stop once every watched peak is quiet.
inv pause_deck '{"deck":"A"}' >/dev/null
inv pause_deck '{"deck":"B"}' >/dev/null
gate='[.[]|select(.e=="meter-update")]|last|.p|[to_entries[]|select(.key|test("^peak_(a|b|master|mic[123])_(l|r)$"))|.value]|(length==12 and all(. < 0.001))'
wait_for "$gate"
check "last meter-update is below the gate" $?
m=$(count '.e=="meter-update"')
sleep 2
eq "no meter-update while silent" "$(count '.e=="meter-update"')" "$m"

# Decks take the queue head when their track ends; with an empty queue they rewind and pause.
inv unload_deck '{"deck":"A"}' >/dev/null
inv unload_deck '{"deck":"B"}' >/dev/null
inv set_crossfader '{"position":0,"curve":1}' >/dev/null
cap="$D/cap/zorvi-virtual-out-1.wav"
offset=$(stat -c %s "$cap")
inv queue_push "$(entry "$D/m/t2.wav" t2)" >/dev/null
inv queue_push "$(entry "$D/m/t3.wav" t3)" >/dev/null
inv load_track "{\"deck\":\"A\",\"path\":\"$D/m/t1.wav\",\"autoPlay\":true}" >/dev/null
# The queue is written after its event goes out. t2 plays for 8 s: the table is polled
# directly, since reading the growing event log can take seconds on a loaded machine.
queue_titles() { sqlite3 "$D/d/zorvi/zorvi.db" 'select title from broadcast_queue' | tr '\n' ' '; }
# hang bound: t1's second and the advance; the table then holds t3 for the eight seconds t2 plays
for _ in $(seq 200); do [[ $(queue_titles) == "t3 " ]] && break; sleep 0.1; done
eq "table holds t3 only" "$(queue_titles)" "t3 "
wait_for "[.[]|select(.e==\"deck-state-changed\" and .p.deck==\"A\" and .p.state==\"playing\" and .p.track_path==\"$D/m/t2.wav\")]|length>0"
check "deck A plays t2 after t1" $?
eq "queue-changed after the advance" "$(events | jq -cs '[.[]|select(.e=="queue-changed")|.p|map(.entry.title)][2]')" '["t3"]'
wait_for "[.[]|select(.e==\"deck-state-changed\" and .p.deck==\"A\" and .p.track_path==\"$D/m/t3.wav\")|.p.state]|(index(\"ended\") != null and (.[(index(\"ended\")):]|index(\"paused\")) != null)"
check "after t3 with an empty queue: ended, then paused" $?
eq "paused at the top of t3" "$(events | jq -cs '[.[]|select(.e=="deck-state-changed" and .p.deck=="A")]|last|.p|[.state,.current_time,(.track_path|split("/")|last)]')" '["paused",0,"t3.wav"]'
tones=$(python3 - "$cap" "$offset" <<'PY'
import struct, sys
path, offset = sys.argv[1], int(sys.argv[2])
data = open(path, "rb").read()
at, start = 12, None
while at + 8 <= len(data):
    size = struct.unpack_from("<I", data, at + 4)[0]
    if data[at:at + 4] == b"data":
        start = at + 8
        break
    at += 8 + size
first = max(0, (offset - start) // 8)
frames = (len(data) - start) // 8
win = 4800
samples = [struct.unpack_from("<f", data, start + f * 8)[0] for f in range(first, frames)]
per_window = []
for w in range(0, len(samples) - win, win):
    chunk = samples[w:w + win]
    if max(abs(x) for x in chunk) < 0.01:
        per_window.append(None)
        continue
    crossings = sum(1 for i in range(1, win) if (chunk[i - 1] < 0) != (chunk[i] < 0))
    per_window.append(round(crossings / 2 / (win / 48000) / 10) * 10)
# A tone counts once it fills two windows in a row (windows across a change are mixed).
seq = []
for a, b in zip(per_window, per_window[1:]):
    if a is not None and a == b and (not seq or seq[-1] != a):
        seq.append(a)
print(",".join(str(h) for h in seq))
PY
)
eq "capture: 300 Hz, then 500 Hz, then 700 Hz" "$tones" "300,500,700"

# Rapid mixer changes: the stored session ends with the last one.
for i in $(seq 1 19); do inv set_crossfader "{\"position\":0.$((i % 10)),\"curve\":1}" >/dev/null; done
inv set_crossfader '{"position":0.7,"curve":1}' >/dev/null
stored=""
# hang bound: the session writer stores the last change at once
for _ in $(seq 600); do
    stored=$(sqlite3 "$D/d/zorvi/zorvi.db" "select value from settings where key='session_state'" 2>/dev/null)
    [[ $stored == *'"crossfaderPos":0.7,'* ]] && break
    sleep 0.1
done
sleep 0.5 # no older write lands after it
stored=$(sqlite3 "$D/d/zorvi/zorvi.db" "select value from settings where key='session_state'")
[[ $stored == *'"crossfaderPos":0.7,'* ]]; check "stored session holds the last of 20 rapid changes ($stored)" $?

stop_studio
eq "exit status" "$RC" 0
echo "$passes passed, $failures failed"
((failures == 0))
