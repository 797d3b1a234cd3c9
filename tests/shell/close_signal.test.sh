#!/usr/bin/env bash
# SIGTERM and SIGINT end the studio with the orderly stop and status 0 whichever thread takes
# them: here a thread that a preloaded library started before main with every signal open, as
# some system libraries do. Sent to that thread alone, so the kernel cannot pick another one.
# Usage: close_signal.test.sh BUILD_DIR
set -uo pipefail
build=${1:?build folder}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../support/program_env.sh"
python3() { "$py" "$@"; }
stray="$build/tests/tools/stray_thread.so"
# The preloaded library comes before the sanitizer runtime in the load order.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"

tgkill() { # tgkill PID TID SIGNAL-NUMBER
    python3 -c 'import ctypes, sys
libc = ctypes.CDLL(None, use_errno=True)
sys.exit(0 if libc.tgkill(*map(int, sys.argv[1:4])) == 0 else 1)' "$@"
}
stray_tid() {
    for t in /proc/"$PID"/task/*; do
        [[ $(cat "$t/comm" 2>/dev/null) == stray ]] && basename "$t"
    done
}

for sig in TERM INT; do
    P=$(free_port)
    export LD_PRELOAD="$stray"
    launch "$D/d" "$D/out" "$D/err"
    unset LD_PRELOAD
    grep -Eq "^zorvi: studio at http://127\.0\.0\.1:$P/" "$D/out"; check "SIG$sig: address line" $?
    tid=$(stray_tid)
    [[ -n $tid ]]; check "SIG$sig: the stray thread runs" $?
    eq "SIG$sig: the stray thread blocks no signal" \
        "$(awk '/^SigBlk:/{print $2}' "/proc/$PID/task/$tid/status")" 0000000000000000
    tgkill "$PID" "$tid" "$(kill -l "$sig")"; check "SIG$sig: sent to the stray thread" $?
    await_exit 120 # hang bound: the orderly stop, a second or two on a quiet machine
    eq "SIG$sig: exit status" "$RC" 0
    grep -q '\[shell\] close requested' "$D/err"; check "SIG$sig: the close request ran" $?
    grep -q '\[flush\] All state flushed to DB' "$D/err"; check "SIG$sig: the state was flushed" $?
done

echo "$passes passed, $failures failed"
[[ $failures == 0 ]]
