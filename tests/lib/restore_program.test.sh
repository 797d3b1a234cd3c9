#!/usr/bin/env bash
# Drives the real program across restarts: the play queue and the mixer session are written at
# close (SIGTERM) and come back at the next start; a station database that does not open is
# never touched. Usage: restore_program.test.sh BUILD_DIR
set -uo pipefail
build=${1:?build folder}
bin="$build/zorvi"
D=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null; done
    rm -rf "$D"
}
trap cleanup EXIT
export HOME="$D/home" XDG_DATA_HOME="$D/data" XDG_CONFIG_HOME="$D/config" XDG_RUNTIME_DIR="$D/run"
export TZ=UTC ZORVI_VIRTUAL_CAPTURE="$D/cap" ZORVI_LOG=info
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR" "$D/cap" "$D/m"
chmod 700 "$XDG_RUNTIME_DIR"

failures=0
check() { # check NAME CONDITION-EXIT-STATUS
    if [[ $2 == 0 ]]; then echo "ok   $1"; else echo "FAIL $1"; failures=$((failures + 1)); fi
}
eq() { [[ "$2" == "$3" ]]; check "$1 (got: ${2:0:300})" $?; }
free_port() { python3 -c 'import socket;s=socket.socket();s.bind(("127.0.0.1",0));print(s.getsockname()[1])'; }

start() { # start OUT ERR: starts the studio on data folder $DATA, waits for its address line
    "$bin" --headless --audio-host virtual --data-dir "$DATA" --port "$P" >"$1" 2>"$2" &
    PID=$!
    pids+=("$PID")
    for _ in $(seq 100); do
        [[ -s "$1" ]] && break
        kill -0 "$PID" 2>/dev/null || break
        sleep 0.1
    done
    T=$(jq -r .token "$XDG_RUNTIME_DIR/zorvi/studio.json" 2>/dev/null)
}
stop() { # SIGTERM, wait at most 10 s, sets RC
    kill -TERM "$PID"
    for _ in $(seq 100); do kill -0 "$PID" 2>/dev/null || break; sleep 0.1; done
    wait "$PID"
    RC=$?
}
body() { curl -s -H "Authorization: Bearer $T" -H 'Content-Type: application/json' -d "$2" "http://127.0.0.1:$P/ipc/$1"; }
entry() { printf '{"entry":{"path":"%s","title":"%s","durationSecs":1,"softScore":0}}' "$1" "$2"; }

sox -n -r 48000 -c 2 "$D/m/t2.wav" synth 2 sine 500 2>/dev/null
sox -n -r 48000 -c 2 "$D/m/t3.wav" synth 2 sine 700 2>/dev/null
P=$(free_port)
DATA="$D/d"
DB="$DATA/zorvi/zorvi.db"

# First run: a queue and a crossfader position, then the close request.
start "$D/out1" "$D/err1"
eq "push normal" "$(body queue_push "$(entry "$D/m/t3.wav" t3)")" "null"
eq "push urgent" "$(body queue_push_urgent "$(entry "$D/m/t2.wav" t2)")" "null"
eq "crossfader" "$(body set_crossfader '{"position":0.25,"curve":1}')" "null"
live=""
for _ in $(seq 50); do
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
eq "stored session" "$session" '{"deckA":{"trackPath":null,"positionSecs":0.0,"gain":1.0},"deckB":{"trackPath":null,"positionSecs":0.0,"gain":1.0},"crossfaderPos":0.25,"crossfaderCurve":1,"masterGain":1.0}'

# Second run: the same queue, ids included; a missing file is dropped with its line.
sqlite3 "$DB" "insert into broadcast_queue (slot_id,path,title,duration_secs,priority,sort_order) values ('gone','/nope.wav','n',1,'normal',9)"
start "$D/out2" "$D/err2"
grep -q '\[restore\] Loaded 2 queue entries from DB' "$D/err2"; check "restore count line" $?
grep -q '\[restore\] Queue entry missing: /nope.wav' "$D/err2"; check "missing entry line" $?
eq "queue after restart" "$(body queue_snapshot '{}')" "$before"
stop
eq "second exit status" "$RC" 0
grep -q '"crossfaderPos":0.25,' <<<"$(sqlite3 "$DB" "select value from settings where key='session_state'")"
check "restored crossfader written back at close" $?

# A station database that does not open: logged, nothing restored, file untouched, commands answer.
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
    eq "$kind: push answers" "$(body queue_push "$(entry "$D/m/t2.wav" t2)")" "null"
    eq "$kind: snapshot holds it" "$(body queue_snapshot '{}' | jq length)" 1
    eq "$kind: gapless default" "$(body get_gapless_config '{}')" '{"preDecodeAheadMs":5000,"overlapMs":0,"curve":1}'
    stop
    eq "$kind: exit status" "$RC" 0
    ! grep -q '\[flush\]' "$D/err-$kind"; check "$kind: no flush line" $?
    if [[ $kind == bytes ]]; then
        cmp -s "$D/orig.db" "$DATA/zorvi/zorvi.db"; check "bytes: file unchanged" $?
    fi
done

[[ $failures == 0 ]]
