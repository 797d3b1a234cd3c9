# Shared set-up for the shell tests that start the real program. Source it right after
# `set -uo pipefail` with the build folder in $build. It gives:
#   D        a fresh folder, removed at exit after every process in pids is killed
#            (a script adds its own clean-up by defining cleanup_more)
#   HOME, XDG_* folders inside D, TZ=UTC, ZORVI_VIRTUAL_CAPTURE, ZORVI_LOG=info
#   check/eq with the counters failures and passes, free_port, wait_for, $py (python3)
#   launch/stop_studio/stop_timed, log_ms (a duration by the studio's log), the command channel
#   (inv, ipc, body, code) and the event stream (watch_events, start_watched/stop_watched, events).
# A script may redefine any of these after sourcing.
bin="$build/zorvi"
D=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null; done
    if declare -F cleanup_more >/dev/null; then cleanup_more; fi
    rm -rf "$D"
}
trap cleanup EXIT
export HOME="$D/home" XDG_DATA_HOME="$D/data" XDG_CONFIG_HOME="$D/config" XDG_RUNTIME_DIR="$D/run"
export TZ=UTC ZORVI_VIRTUAL_CAPTURE="$D/cap" ZORVI_LOG=info
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR" "$D/cap"
chmod 700 "$XDG_RUNTIME_DIR"

# python3 may be a version manager's shim that takes seconds to start on a busy machine: the
# interpreter it picks, found once.
py=$(python3 -c 'import sys; print(sys.executable)')

failures=0
passes=0
# check NAME CONDITION-EXIT-STATUS. A $(...) in NAME sets $? itself: where the name runs a
# command, take the status first (cond; ok=$?; check "... $(cmd)" $ok).
check() {
    if [[ $2 == 0 ]]; then
        echo "ok   $1"
        passes=$((passes + 1))
    else
        echo "FAIL $1"
        failures=$((failures + 1))
    fi
}
eq_shown=${eq_shown:-300} # how much of a value eq prints
eq() { [[ "$2" == "$3" ]]; check "$1 (got: ${2:0:$eq_shown})" $?; }
free_port() { "$py" -c 'import socket;s=socket.socket();s.bind(("127.0.0.1",0));print(s.getsockname()[1])'; }
# wait_for [SECONDS] COMMAND...: retries until the command succeeds (a hang guard only); without
# SECONDS it waits $wait_secs (120 unless the script sets it).
wait_for() {
    # hang bound: most waits here end in under a second, and even a studio start or a short
    # decode on a machine ten times slower than a quiet one ends well inside 120 s.
    local secs=${wait_secs:-120}
    if [[ $1 =~ ^[0-9]+$ ]]; then
        secs=$1
        shift
    fi
    for _ in $(seq $((secs * 10))); do "$@" && return 0; sleep 0.1; done
    "$@"
}
# wait_test [SECONDS] OP WANT COMMAND...: waits as wait_for does until
# `test "$(COMMAND...)" OP WANT` holds, the command run again on each try.
wait_test() {
    local secs=${wait_secs:-120} # hang bound: the same default as wait_for
    if [[ $1 =~ ^[0-9]+$ ]]; then
        secs=$1
        shift
    fi
    wait_for "$secs" output_holds "$@"
}
output_holds() {
    local op=$1 want=$2
    shift 2
    test "$("$@")" "$op" "$want"
}

# launch DATA-DIR OUT ERR [ARGS...]: starts the studio on port $P, its pid in PID, and waits
# (hang guard) for its address line and its own studio.json; its token in T.
launch() {
    local data=$1 out=$2 err=$3
    shift 3
    "$bin" --headless --audio-host virtual --data-dir "$data" --port "$P" "$@" >"$out" 2>"$err" &
    PID=$!
    pids+=("$PID")
    # studio.json may be written after the address line.
    # hang bound: a start takes about a second when quiet; 120 s holds on a machine ten times
    # slower, and a studio that exits ends the loop at once.
    for _ in $(seq 1200); do
        [[ -s $out && $(jq -r .pid "$XDG_RUNTIME_DIR/zorvi/studio.json" 2>/dev/null) == "$PID" ]] && break
        kill -0 "$PID" 2>/dev/null || break
        sleep 0.1
    done
    T=$(jq -r .token "$XDG_RUNTIME_DIR/zorvi/studio.json" 2>/dev/null)
}
# stop_studio [SECONDS]: SIGTERM and waits at most SECONDS (60) for the exit; its exit status
# in RC, or "timeout" when it had to be killed. A test that means "the studio stops within N s"
# passes N and states its margin.
stop_studio() {
    kill -TERM "$PID"
    await_exit "${1:-60}" # hang bound: the default of await_exit
}

# await_exit [SECONDS]: waits for the studio to end by itself, as stop_studio does after its
# signal; at most SECONDS (60).
await_exit() {
    # hang bound: a close takes a few seconds at most when quiet (its slowest part is a bounded
    # wait for stuck outputs); 60 s covers that on a machine ten times slower.
    local secs=${1:-60}
    for _ in $(seq $((secs * 10))); do kill -0 "$PID" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$PID" 2>/dev/null; then
        kill -KILL "$PID"
        wait "$PID" 2>/dev/null
        RC=timeout
        return
    fi
    wait "$PID" 2>/dev/null
    RC=$?
}

# log_ms FILE FROM TO: milliseconds on the studio's own clock (its log's time stamps) from the
# first line of FILE holding FROM to the first line after it holding TO; empty when either is
# missing. A promise on how long the studio takes is measured so, not by a busy shell.
log_ms() {
    local from to
    from=$(grep -n -m1 -F "$2" "$1") || return
    to=$(tail -n +"${from%%:*}" "$1" | grep -m1 -F "$3") || return
    echo $(($(date -u -d "${to%% *}" +%s%3N) - $(date -u -d "$(cut -d' ' -f1 <<<"${from#*:}")" +%s%3N)))
}
# stop_timed ERR [SECONDS]: stop_studio, and in CLOSE_MS the milliseconds from the studio's own
# "close requested" line in its log ERR to its exit (empty without that line). The exit is seen
# by the next poll of await_exit, so the figure is at most a poll late, never early.
stop_timed() {
    local start
    stop_studio "${2:-60}" # hang bound: the default of await_exit
    local end=${EPOCHREALTIME/./}
    start=$(grep -m1 -F '[shell] close requested' "$1" | cut -d' ' -f1)
    CLOSE_MS=
    [[ -n $start ]] && CLOSE_MS=$((end / 1000 - $(date -u -d "$start" +%s%3N)))
}

# The command channel: inv/ipc answer the body, a line feed and the HTTP status.
call_studio() { curl -s -w '\n%{http_code}' -H "Authorization: Bearer $T" -H 'Content-Type: application/json' --data-binary "$2" "http://127.0.0.1:$P/ipc/$1"; }
inv() { call_studio "$@"; }
ipc() { call_studio "$@"; }
body() { call_studio "$@" | head -n -1; }
code() { call_studio "$@" | tail -1; }

# watch_events [FILE]: follows the event stream into FILE ($D/ev), its curl's pid in EVPID.
watch_events() {
    local file=${1:-$D/ev}
    : >"$file"
    curl -sN -H "Authorization: Bearer $T" "http://127.0.0.1:$P/ipc/events" >>"$file" &
    EVPID=$!
    pids+=("$EVPID")
    # The stream's first line (a ping) comes once the studio has taken the subscriber in: an
    # event before that would be missed on a busy machine.
    wait_for test -s "$file"
    sleep 0.3
}
# start_watched DATA-DIR: launch with out/err in $D/out and $D/err, events in $D/ev.
start_watched() {
    launch "$1" "$D/out" "$D/err"
    watch_events
}
stop_watched() {
    stop_studio
    kill "$EVPID" 2>/dev/null
}
# events NAME: payloads of one event in $D/ev, one a line.
events() { awk -v want="$1" '/^event: /{name=substr($0, 8)} /^data: /{if (name == want) print substr($0, 7)}' "$D/ev"; }
