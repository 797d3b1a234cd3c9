#!/usr/bin/env bash
# Without --headless but with no display the studio says why and runs headless, without ever
# mapping the window's libraries; a window build whose window module is missing says so and
# runs headless too.
# Usage: no_display.test.sh BUILD_DIR
set -uo pipefail
build=${1:?build folder}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../support/program_env.sh"
# The window-less start: the same program, without the --headless flag.
launch() { # launch [ENV...]: the environment without a display, then ENV
    env -u DISPLAY -u WAYLAND_DISPLAY "$@" "$bin" --audio-host virtual --data-dir "$D/d" --port "$P" \
        >"$D/out" 2>"$D/err" &
    PID=$!
    pids+=("$PID")
}
# The address line is out and studio.json, which may come after it, is this run's.
up() { [[ -s $D/out && $(jq -r .pid "$XDG_RUNTIME_DIR/zorvi/studio.json" 2>/dev/null) == "$PID" ]]; }

P=$(free_port)
launch
wait_for 120 up # hang bound: start-up of the studio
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
mapped=$(grep -oE '/lib(gtk-3|gdk-3|webkit2gtk-4\.1|javascriptcoregtk-4\.1)\.so[^ ]*' "/proc/$PID/maps" | sort -u)
eq "no window library mapped" "$mapped" ""
stop_studio
eq "exit status" "$RC" 0

# The program alone in a folder of its own: a display is named, but the module is not beside it.
if [[ $reason == "no display" ]]; then
    mkdir "$D/alone"
    ln "$bin" "$D/alone/zorvi" 2>/dev/null || cp "$bin" "$D/alone/zorvi"
    bin="$D/alone/zorvi"
    P=$(free_port)
    launch DISPLAY=:nowhere
    wait_for 120 up # hang bound: start-up of the studio
    grep -Eq "^zorvi: studio at http://127\.0\.0\.1:$P/#t=[0-9a-f]{64}$" "$D/out"
    check "address line without the module" $?
    line=$(grep -o '\[shell\] running headless: .*' "$D/err")
    [[ $line == "[shell] running headless: cannot load the window module: "*zorvi_window.so* ]]
    check "the missing module is named ($line)" $?
    T=$(jq -r .token "$XDG_RUNTIME_DIR/zorvi/studio.json")
    eq "answers without the module" "$(body 'plugin:app%7Cversion' '{}')" '"0.21.1"'
    stop_studio
    eq "exit status without the module" "$RC" 0
fi

echo "$passes passed, $failures failed"
[[ $failures == 0 ]]
