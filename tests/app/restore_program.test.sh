#!/usr/bin/env bash
# Drives the real program across restarts: the play queue and the mixer session are written at
# close (SIGTERM) and come back at the next start; a station database that does not open is
# never touched. Usage: restore_program.test.sh BUILD_DIR
set -uo pipefail
build=${1:?build folder}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../support/program_env.sh"
mkdir -p "$D/m"
start() { launch "$DATA" "$1" "$2"; } # start OUT ERR: the studio on data folder $DATA
stop() { stop_studio; }               # SIGTERM, waits for the exit (a hang guard), sets RC
entry() { printf '{"entry":{"path":"%s","title":"%s","durationSecs":1,"softScore":0}}' "$1" "$2"; }

sox -n -r 48000 -c 2 "$D/m/t2.wav" synth 2 sine 500 2>/dev/null
sox -n -r 48000 -c 2 "$D/m/t3.wav" synth 2 sine 700 2>/dev/null
sox -n -r 48000 -c 2 "$D/m/long.wav" synth 90 sine 440 2>/dev/null
# Waits (hang guard only) until FILE has a line matching the extended regex.
wait_line() { # wait_line FILE REGEX
    # hang bound: a line comes within a second or two when quiet; 120 s holds ten times slower.
    for _ in $(seq 1200); do
        grep -Eq "$2" "$1" 2>/dev/null && return 0
        sleep 0.1
    done
    return 1
}
P=$(free_port)
DATA="$D/d"
DB="$DATA/zorvi/zorvi.db"

# First run: a queue and a crossfader position, then the close request.
start "$D/out1" "$D/err1"
eq "push normal" "$(body queue_push "$(entry "$D/m/t3.wav" t3)")" "null"
eq "push urgent" "$(body queue_push_urgent "$(entry "$D/m/t2.wav" t2)")" "null"
eq "crossfader" "$(body set_crossfader '{"position":0.25,"curve":1}')" "null"
watch_events "$D/ev1"
eq "load B" "$(body load_track "{\"deck\":\"B\",\"path\":\"$D/m/long.wav\"}")" "null"
wait_line "$D/ev1" '"deck":"B".*"state":"paused"|"state":"paused".*"deck":"B"'
check "deck B loaded" $?
eq "seek B" "$(body seek_deck '{"deck":"B","positionSecs":75.04}')" "null"
live=""
# hang bound: the session is written within a second when quiet; 120 s holds ten times slower.
for _ in $(seq 1200); do
    live=$(sqlite3 "$DB" "select value from settings where key='session_state'" 2>/dev/null)
    [[ $live == *'"crossfaderPos":0.25,'* ]] && break
    sleep 0.1
done
[[ $live == *'"crossfaderPos":0.25,'* ]]; check "live session write before close" $?
before=$(body queue_snapshot '{}')
eq "order before close" "$(jq -c '[.[]|[.entry.title,.priority]]' <<<"$before")" '[["t2","urgent"],["t3","normal"]]'
stop
eq "exit status after SIGTERM" "$RC" 0
grep -q '\[flush\] All state flushed to DB' "$D/err1"; check "flush log line" $?
eq "stored rows" "$(sqlite3 "$DB" 'select title,priority,sort_order from broadcast_queue order by sort_order' | tr '\n' ' ')" "t2|urgent|0 t3|normal|1 "
session=$(sqlite3 "$DB" "select value from settings where key='session_state'")
eq "stored session" "$session" '{"deckA":{"trackPath":null,"positionSecs":0.0,"gain":1.0},"deckB":{"trackPath":"'"$D/m/long.wav"'","positionSecs":75.04,"gain":1.0},"crossfaderPos":0.25,"crossfaderCurve":1,"masterGain":1.0}'

# Second run: the same queue, ids included; a missing file is dropped with its line.
sqlite3 "$DB" "insert into broadcast_queue (slot_id,path,title,duration_secs,priority,sort_order) values ('gone','/nope.wav','n',1,'normal',9)"
# An empty settings record: the recorder gets the default compliance folder, which is made.
sqlite3 "$DB" "insert into settings (key,value) values ('app_settings','{}')"
[[ ! -e "$HOME/Music/Zorvi/Compliance" ]]; check "no compliance folder before the restart" $?
start "$D/out2" "$D/err2"
grep -q '\[restore\] Loaded 2 queue entries from DB' "$D/err2"; check "restore count line" $?
grep -q '\[restore\] Queue entry missing: /nope.wav' "$D/err2"; check "missing entry line" $?
grep -qF "[restore] Deck B: $D/m/long.wav @ 75.0s" "$D/err2"; check "deck B restore line" $?
eq "queue after restart" "$(body queue_snapshot '{}')" "$before"
[[ -d "$HOME/Music/Zorvi/Compliance" ]]; check "default compliance folder made at restore" $?
watch_events "$D/ev2"
wait_line "$D/err2" 'Deck B loaded: '
check "deck B loaded again" $?
eq "pause B" "$(body pause_deck '{"deck":"B"}')" "null"
wait_line "$D/ev2" '"deck":"B".*"state":"paused"|"state":"paused".*"deck":"B"'
paused=$(grep '^data: ' "$D/ev2" | sed 's/^data: //' | jq -c 'select(.deck=="B" and .state=="paused")|[.current_time,.track_path]' | tail -1)
eq "deck B paused where it was left" "$paused" "[75.04,\"$D/m/long.wav\"]"
stop
eq "second exit status" "$RC" 0
grep -q '"crossfaderPos":0.25,' <<<"$(sqlite3 "$DB" "select value from settings where key='session_state'")"
check "restored crossfader written back at close" $?

# A queue write that fails: the command answers as usual, memory keeps the slot, one error line.
sqlite3 "$DB" "create trigger refuse before insert on broadcast_queue begin select raise(abort,'refused'); end;"
start "$D/out3" "$D/err3"
n=$(body queue_snapshot '{}' | jq length)
eq "push with a refusing table" "$(body queue_push "$(entry "$D/m/t3.wav" again)")" "null"
eq "slot kept in memory" "$(body queue_snapshot '{}' | jq length)" "$((n + 1))"
grep -q '\[db\] queue_save failed: ' "$D/err3"; check "queue_save failure logged" $?
stop
sqlite3 "$DB" "drop trigger refuse;"

# A station database that does not open: logged, nothing restored, file untouched, commands
# answer, and playout goes on.
for kind in directory bytes; do
    DATA="$D/broken-$kind"
    mkdir -p "$DATA/zorvi"
    if [[ $kind == directory ]]; then
        mkdir "$DATA/zorvi/zorvi.db"
    else
        head -c 4096 /dev/urandom >"$DATA/zorvi/zorvi.db"
        cp "$DATA/zorvi/zorvi.db" "$D/orig.db"
    fi
    start "$D/out-$kind" "$D/err-$kind"
    grep -q '\[engine\] Failed to open zorvi.db: ' "$D/err-$kind"; check "$kind: open failure logged" $?
    watch_events "$D/ev-$kind"
    body set_mon_enabled '{"enabled":true}' >/dev/null
    body load_track "{\"deck\":\"A\",\"path\":\"$D/m/long.wav\",\"autoPlay\":true}" >/dev/null
    wait_line "$D/ev-$kind" '"state":"playing"'
    sleep 2
    # The event pump runs without the station database: meters move and the deck is polled.
    (( $(grep -c '^event: meter-update' "$D/ev-$kind") > 0 )); check "$kind: meter-update flows" $?
    (( $(grep '^data: ' "$D/ev-$kind" | sed 's/^data: //' | jq -r 'select(.deck=="A")|.state' | grep -c '^playing$') > 1 ))
    check "$kind: deck polled beyond the load" $?
    eq "$kind: push answers" "$(body queue_push "$(entry "$D/m/t2.wav" t2)")" "null"
    eq "$kind: snapshot holds it" "$(body queue_snapshot '{}' | jq length)" 1
    body set_gapless_config '{"config":{"preDecodeAheadMs":0,"overlapMs":3000,"curve":0}}' >/dev/null
    eq "$kind: gapless default" "$(body get_gapless_config '{}')" '{"preDecodeAheadMs":5000,"overlapMs":0,"curve":1}'
    stop
    eq "$kind: exit status" "$RC" 0
    ! grep -q '\[flush\]' "$D/err-$kind"; check "$kind: no flush line" $?
    if [[ $kind == bytes ]]; then
        cmp -s "$D/orig.db" "$DATA/zorvi/zorvi.db"; check "bytes: file unchanged" $?
    fi
done

[[ $failures == 0 ]]
