#!/usr/bin/env bash
# A real icecast2 on loopback for script tests, configured in the caller's temp folder.
#   icecast-peer.sh start DIR   writes DIR/icecast/{icecast.xml,peer.env}, starts the server,
#                               waits for /status-json.xsl and prints the port
#   icecast-peer.sh stop DIR    stops it by its pid
#   icecast-peer.sh ready PID LOG  whether a started server may be connected to yet
# peer.env holds PORT, SHOUTCAST_PORT, SOURCE_PASSWORD, ADMIN_USER, ADMIN_PASSWORD and PID for
# `source`. The passwords match the C++ helper (support/icecast.hpp).
set -euo pipefail

SOURCE_PASSWORD=zorvi-peer-source
ADMIN_USER=admin
ADMIN_PASSWORD=zorvi-peer-admin

die() { echo "icecast-peer: $*" >&2; exit 1; }

# A port p on loopback with p and p+1 both free at this moment.
free_port_pair() {
    python3 - <<'PY'
import random, socket
for _ in range(200):
    p = random.randint(20000, 59998)
    socks = []
    try:
        for q in (p, p + 1):
            s = socket.socket()
            s.bind(("127.0.0.1", q))
            socks.append(s)
        print(p)
        break
    except OSError:
        pass
    finally:
        for s in socks:
            s.close()
PY
}

# icecast started as root drops to nobody before opening its logs: open the way for it.
open_for_nobody() {
    local log_dir=$1 tmp p
    tmp=$(realpath -m "${TMPDIR:-/tmp}")
    p=$(dirname "$(realpath -m "$log_dir")")
    while [[ $p == "$tmp"/* ]]; do
        chmod o+x "$p"
        p=$(dirname "$p")
    done
    chown nobody:nogroup "$log_dir"
}

write_config() {
    local dir=$1 port=$2 security
    if [[ $(id -u) == 0 ]]; then
        security='<security><chroot>0</chroot><changeowner><user>nobody</user><group>nogroup</group></changeowner></security>'
    else
        security='<security><chroot>0</chroot></security>'
    fi
    cat >"$dir/icecast.xml" <<XML
<icecast>
  <location>loopback</location>
  <admin>test@localhost</admin>
  <hostname>127.0.0.1</hostname>
  <limits><clients>100</clients><sources>20</sources><source-timeout>10</source-timeout></limits>
  <authentication>
    <source-password>$SOURCE_PASSWORD</source-password>
    <relay-password>$SOURCE_PASSWORD</relay-password>
    <admin-user>$ADMIN_USER</admin-user>
    <admin-password>$ADMIN_PASSWORD</admin-password>
  </authentication>
  <listen-socket>
    <port>$port</port>
    <bind-address>127.0.0.1</bind-address>
    <shoutcast-mount>/shoutcast</shoutcast-mount>
  </listen-socket>
  <fileserve>1</fileserve>
  <paths>
    <basedir>/usr/share/icecast2</basedir>
    <logdir>$dir/log</logdir>
    <webroot>/usr/share/icecast2/web</webroot>
    <adminroot>/usr/share/icecast2/admin</adminroot>
  </paths>
  <logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog><loglevel>3</loglevel></logging>
  $security
</icecast>
XML
}

# icecast2 (2.4.4) opens its port before its statistics thread has run, and a connection
# counted before that thread has set up its counters crashes the server. So nothing connects
# until the server has logged its start and every thread of it sleeps: the statistics thread
# then waits for events.
#   ready PID ERROR_LOG
ready() {
    local pid=$1 log=$2 task state
    grep -q ' server started' "$log" 2>/dev/null || return 1
    for task in /proc/"$pid"/task/*/stat; do
        state=$(sed 's/.*) //' "$task" 2>/dev/null | cut -d' ' -f1)
        [[ $state == S ]] || return 1
    done
    [[ $(ls /proc/"$pid"/task | wc -l) -ge 2 ]]
}

start() {
    local dir=$1/icecast port pid attempt i
    mkdir -p "$dir/log"
    [[ $(id -u) == 0 ]] && open_for_nobody "$dir/log"
    for attempt in 1 2 3 4 5; do
        port=$(free_port_pair)
        [[ -n $port ]] || die "no free port pair on loopback"
        write_config "$dir" "$port"
        rm -f "$dir/log/error.log"
        icecast2 -c "$dir/icecast.xml" >"$dir/icecast.stdout" 2>"$dir/icecast.stderr" </dev/null &
        pid=$!
        # hang bound: icecast2 answers its status within a second when quiet; 120 s holds on a
        # machine ten times slower, and a server that exits ends the wait at once.
        for i in $(seq 1 1200); do
            kill -0 "$pid" 2>/dev/null || break
            ready "$pid" "$dir/log/error.log" || { sleep 0.1; continue; }
            # Ready once the status is valid JSON (just after start it can be malformed).
            if curl -sf --noproxy '*' -m 1 "http://127.0.0.1:$port/status-json.xsl" | jq -e . >/dev/null 2>&1; then
                printf 'PORT=%s\nSHOUTCAST_PORT=%s\nSOURCE_PASSWORD=%s\nADMIN_USER=%s\nADMIN_PASSWORD=%s\nPID=%s\n' \
                    "$port" "$((port + 1))" "$SOURCE_PASSWORD" "$ADMIN_USER" "$ADMIN_PASSWORD" "$pid" >"$dir/peer.env"
                echo "$port"
                return 0
            fi
            sleep 0.1
        done
        kill -9 "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    die "icecast2 did not come up: $(cat "$dir/icecast.stderr" "$dir/log/error.log" 2>/dev/null | tail -5)"
}

stop() {
    local env=$1/icecast/peer.env pid i
    [[ -f $env ]] || return 0
    pid=$(sed -n 's/^PID=//p' "$env")
    rm -f "$env"
    [[ -n $pid ]] || return 0
    kill "$pid" 2>/dev/null || return 0
    # hang bound: icecast2 ends at once on TERM; 60 s, then it is killed.
    for i in $(seq 1 600); do
        # Gone, or a zombie waiting for a parent that has already left.
        [[ -e /proc/$pid ]] || return 0
        [[ $(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null) == Z ]] && return 0
        sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null || true
}

case ${1:-} in
start) [[ -n ${2:-} ]] || die "usage: $0 start DIR"; start "$2" ;;
ready) [[ -n ${3:-} ]] || die "usage: $0 ready PID ERROR_LOG"; ready "$2" "$3" ;;
stop) [[ -n ${2:-} ]] || die "usage: $0 stop DIR"; stop "$2" ;;
*) die "usage: $0 start|stop DIR | ready PID ERROR_LOG" ;;
esac
