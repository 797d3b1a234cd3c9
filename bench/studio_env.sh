# Sourced by the whole-studio bench scripts: a private environment for one studio run, the studio
# started headless on the virtual device, its command channel, and CPU readings.

# bench_env DIR: HOME, the XDG folders and the runtime folder (mode 700) under DIR; warnings only.
bench_env() {
    export HOME="$1/home" XDG_DATA_HOME="$1/data" XDG_CONFIG_HOME="$1/config"
    export XDG_RUNTIME_DIR="$1/run" ZORVI_LOG=warn
    mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME"
    mkdir -p -m 700 "$XDG_RUNTIME_DIR"
}

free_port() {
    python3 -c 'import socket;s=socket.socket();s.bind(("127.0.0.1",0));print(s.getsockname()[1])'
}

# start_studio ZORVI DATA_DIR [ARG...]: sets STUDIO_PID, STUDIO_PORT and STUDIO_TOKEN once the
# studio has written its runtime file; its output goes to DATA_DIR.out and DATA_DIR.err.
start_studio() {
    local zorvi=$1 data=$2
    shift 2
    STUDIO_PORT=$(free_port)
    "$zorvi" --headless --audio-host virtual --data-dir "$data" --port "$STUDIO_PORT" "$@" \
        >"$data.out" 2>"$data.err" &
    STUDIO_PID=$!
    local _
    for _ in $(seq 200); do
        [[ $(jq -r .pid "$XDG_RUNTIME_DIR/zorvi/studio.json" 2>/dev/null) == "$STUDIO_PID" ]] && break
        sleep 0.05
    done
    STUDIO_TOKEN=$(jq -r .token "$XDG_RUNTIME_DIR/zorvi/studio.json")
}

# ipc NAME JSON: one command over HTTP; its answer on standard output.
ipc() {
    curl -sf -H "Authorization: Bearer $STUDIO_TOKEN" -H 'Content-Type: application/json' \
        -d "$2" "http://127.0.0.1:$STUDIO_PORT/ipc/$1"
}

# stop_pid PID: ends a process this script started, quietly.
stop_pid() {
    [[ -n $1 ]] || return 0
    kill -KILL "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}

# CPU seconds (user + system) a running process has used so far.
cpu_of() { awk -v hz="$(getconf CLK_TCK)" '{printf "%.3f", ($14 + $15) / hz}' "/proc/$1/stat"; }

# run_cpu CMD...: runs a command to its end; prints its CPU seconds (user + system, children's).
run_cpu() {
    python3 -c 'import resource, subprocess, sys
subprocess.run(sys.argv[1:], check=False, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
r = resource.getrusage(resource.RUSAGE_CHILDREN)
print(f"{r.ru_utime + r.ru_stime:.3f}")' "$@"
}

# best_cpu N CMD...: the least CPU seconds of N runs (a tool's fixed start, on a short input).
best_cpu() {
    local n=$1 best= c _
    shift
    for _ in $(seq "$n"); do
        c=$(run_cpu "$@")
        if [[ -z $best ]] || awk -v a="$c" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$c; fi
    done
    echo "$best"
}
