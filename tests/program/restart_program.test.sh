#!/usr/bin/env bash
# restart_app from outside: no answer, then the same process (PID, command line, port, token)
# serving again with its queue restored, and the token never in the log; a restart that cannot
# run the program answers why.
# Usage: restart_program.test.sh BUILD_DIR
set -uo pipefail
build=${1:?build folder}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../support/program_env.sh"

sox -n -r 48000 -c 2 "$D/next.wav" synth 4 sine 440 gain -6
up() { curl -sf -o /dev/null -H "Authorization: Bearer $T" -d '{}' "http://127.0.0.1:$P/ipc/get_settings"; }
P=$(free_port)
launch "$D/d" "$D/out" "$D/err"
wait_for 120 up # hang bound: start-up of the studio
check "studio up" $?
cmdline=$(tr '\0' ' ' <"/proc/$PID/cmdline")
eq "push" "$(body queue_push "{\"entry\":{\"path\":\"$D/next.wav\",\"title\":\"next\",\"durationSecs\":4,\"softScore\":0}}")" null

# The answer never comes: the process is replaced while the request is open.
# hang bound: the replaced program drops the connection at once; an answer held back ends here.
answer=$(curl -s -m 120 -w '\n%{http_code}' -H "Authorization: Bearer $T" -d '{}' "http://127.0.0.1:$P/ipc/restart_app")
eq "no answer" "$(tail -n 1 <<<"$answer")" 000
addresses() { grep -c "^zorvi: studio at http://127.0.0.1:$P/#t=$T\$" "$D/out"; }
wait_test 120 = 2 addresses # hang bound: start-up of the replaced program
eq "the address line again, same port and token" "$(addresses)" 2
wait_for 120 up # hang bound: start-up of the replaced program
check "answers with the old token" $?
kill -0 "$PID" 2>/dev/null
check "same process" $?
eq "same command line" "$(tr '\0' ' ' <"/proc/$PID/cmdline")" "$cmdline"
eq "queue kept" "$(body queue_snapshot '{}' | jq -c '[.[].entry.title]')" '["next"]'
eq "token never logged" "$(grep -c -- "$T" "$D/err")" 0
grep -q "\[shell\] restart requested" "$D/err"
check "restart logged" $?

stop_studio
eq "closes" "$RC" 0

# A program file gone from under the studio: the restart fails with the system's text and the
# studio runs on.
mkdir -p "$D/bin"
cp "$build/zorvi" "$D/bin/zorvi"
bin=$D/bin/zorvi
P=$(free_port)
launch "$D/d" "$D/out" "$D/err"
wait_for 120 up # hang bound: start-up of the studio
check "copy up" $?
rm "$D/bin/zorvi"
eq "restart fails" "$(body restart_app '{}')" '"Failed to restart zorvi: No such file or directory"'
up
check "runs on" $?
stop_studio
eq "closes after the failed restart" "$RC" 0
echo "$passes passed, $failures failed"
[[ $failures == 0 ]]
