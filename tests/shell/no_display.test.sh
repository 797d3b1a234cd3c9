#!/usr/bin/env bash
# Without --headless but with no display the studio says why and runs headless.
# Usage: no_display.test.sh BUILD_DIR
set -uo pipefail
build=${1:?build folder}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../support/program_env.sh"
# The window-less start: the same program, without the --headless flag.
launch() {
    env -u DISPLAY -u WAYLAND_DISPLAY "$bin" --audio-host virtual --data-dir "$D/d" --port "$P" \
        >"$D/out" 2>"$D/err" &
    PID=$!
    pids+=("$PID")
}

P=$(free_port)
launch
wait_for 30 test -s "$D/out"
grep -Eq "^zorvi: studio at http://127\.0\.0\.1:$P/#t=[0-9a-f]{64}$" "$D/out"; check "address line" $?
if grep -q '^ZORVI_WINDOW:BOOL=ON$' "$build/CMakeCache.txt" &&
    grep -q '^WEBKIT_FOUND:INTERNAL=1$' "$build/CMakeCache.txt"; then
    reason="no display"
else
    reason="this build has no window"
fi
eq "headless line" "$(grep -o '\[shell\] running headless: .*' "$D/err")" "[shell] running headless: $reason"
T=$(jq -r .token "$XDG_RUNTIME_DIR/zorvi/studio.json")
eq "answers as ever" "$(body 'plugin:app%7Cversion' '{}')" '"0.21.1"'
stop_studio
eq "exit status" "$RC" 0

echo "$passes passed, $failures failed"
[[ $failures == 0 ]]
