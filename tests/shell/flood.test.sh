#!/usr/bin/env bash
# A flood from the same machine against the real program: bodies without the token refused
# from their header, idle connections bounded in number and time, oversized first messages on
# the page socket, running out of descriptors; the page and the command channel keep
# answering. Usage: flood.test.sh BUILD_DIR
set -uo pipefail
build=${1:?build folder}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../support/program_env.sh"
python3() { "$py" "$@"; }

P=$(free_port)
launch "$D/d" "$D/out" "$D/err"
python3 "$here/flood.py" "$P" "$T" "$PID"; check "flood checks" $?
grep -q '\[shell\] accepting a connection failed: .*; retrying' "$D/err"; check "accept failure logged" $?
stop_studio
eq "clean exit after the flood" "$RC" 0

echo "$passes passed, $failures failed"
((failures == 0))
