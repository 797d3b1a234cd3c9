#!/usr/bin/env bash
# The studio in its own window under a virtual X display: the window's shape and menu bar once
# the page set its menu, a menu item reaching the page, a file drop reaching the event stream,
# the window's close as the close request.
# Usage: window.test.sh BUILD_DIR
set -uo pipefail
build=${1:?build folder}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
eq_shown=400
source "$here/../support/program_env.sh"
python3() { "$py" "$@"; }

# Only a build configured with the window has one to test.
if ! grep -q '^ZORVI_WINDOW:BOOL=ON$' "$build/CMakeCache.txt" ||
    ! grep -q '^WEBKIT_FOUND:INTERNAL=1$' "$build/CMakeCache.txt"; then
    echo "skip: this build has no window"
    exit 0
fi

# The file manager is a stub that writes its arguments down; no real one ever runs.
mkdir -p "$D/stub"
cat >"$D/stub/xdg-open" <<STUB
#!/bin/sh
printf '%s\n' "\$@" >>"$D/fm.log"
STUB
chmod +x "$D/stub/xdg-open"
unset DBUS_SESSION_BUS_ADDRESS
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$D/no-bus"

P=$(free_port)
xvfb-run -a -s "-screen 0 1920x1080x24" env PATH="$D/stub" "$bin" --audio-host virtual \
    --data-dir "$D/d" --port "$P" --test-hooks >"$D/out" 2>"$D/err" &
XPID=$!
pids+=("$XPID")
# hang bound: start-up of the studio and its window under the virtual display
wait_for 120 test -s "$XDG_RUNTIME_DIR/zorvi/studio.json"
PID=$(jq -r .pid "$XDG_RUNTIME_DIR/zorvi/studio.json")
T=$(jq -r .token "$XDG_RUNTIME_DIR/zorvi/studio.json")
pids+=("$PID")
watch_events

page_called() { # page_called CMD: the page's call of CMD is in the trace
    body 'plugin:test%7Ctrace' '{}' | jq -e --arg c "$1" 'any(.[]; .client == "page" and .cmd == $c)' >/dev/null
}
# hang bound: the window's page loads and makes its first calls
wait_for 120 page_called get_settings; check "the window's page loaded its settings" $?
wait_for 120 page_called 'plugin:menu|set_as_app_menu'; check "the window's page set its menu" $?

# The window's own bar is the menu: its page draws no menu strip of its own.
wait_test 120 != "" events test-page-state # hang bound: as the page's first calls
eq "the page in the window" "$(events test-page-state | tail -1 | jq -c '{mode, menuStrip}')" \
    '{"mode":"window","menuStrip":false}'
# What the virtual display shows, to be looked at: one menu bar, the window's.
xenv() { tr '\0' '\n' <"/proc/$PID/environ" | sed -n "s/^$1=//p"; }
mkdir -p "$build/e2e-shots"
XAUTHORITY=$(xenv XAUTHORITY) ffmpeg -nostdin -v error -y -f x11grab -video_size 1920x1080 \
    -i "$(xenv DISPLAY)" -frames:v 1 "$build/e2e-shots/window.png"
check "a screenshot of the display" $?

eq "window" "$(body 'plugin:test%7Cwindow' '{}')" \
    '{"mode":"window","page":"window","title":"zorvi","width":1440,"height":900,"minWidth":1280,"minHeight":768,"menuBar":["File","Edit","View","Help"]}'
! grep -q 'running headless' "$D/err"; check "no headless line in window mode" $?
eq "storage folder mode" "$(stat -c %a "$D/d/zorvi/webview")" 700

# A menu item reaches the page, which runs its command.
body 'plugin:test%7Cclear_trace' '{}' >/dev/null
eq "menu_activate" "$(body 'plugin:test%7Cmenu_activate' '{"id":"open-recordings"}')" null
wait_for page_called open_recordings_folder; check "the page opened the recordings folder" $?
answered=$(body 'plugin:test%7Ctrace' '{}' | jq -r '[.[] | select(.cmd == "open_recordings_folder")][0].ok')
if [[ $answered == true ]]; then
    wait_for grep -qx "file://$HOME/Music/Zorvi/Recordings" "$D/fm.log"
    check "the recordings folder went to the file manager" $?
fi
eq "unknown menu item" "$(body 'plugin:test%7Cmenu_activate' '{"id":"no-such-item"}')" '"Menu item no-such-item not found"'

# A drop through the window's own drop path.
eq "window_drop" "$(body 'plugin:test%7Cwindow_drop' "{\"paths\":[\"$D/a.flac\"],\"x\":10,\"y\":20}")" null
wait_test != "" events window-drag-drop
eq "drop event" "$(events window-drag-drop | jq -c '{paths, x: .position.x, y: .position.y}')" \
    "$(jq -nc --arg p "$D/a.flac" '{paths: [$p], x: 10, y: 20}')"

# A second page guessing at the window's key is a browser page (and supersedes the window's).
python3 "$here/ws_client.py" "$P" window-guess "$T" >"$D/guess.log" 2>&1
ok=$?
check "a guessed window key is a browser page ($(tail -1 "$D/guess.log"))" $ok

# Closing the window is the close request: the session is written and the program ends with 0.
db="$D/d/zorvi/zorvi.db"
sqlite3 "$db" "update settings set value='{}' where key='session_state'"
eq "window_close" "$(body 'plugin:test%7Cwindow_close' '{}')" null
# hang bound: the close request's flush and the close-time writes, a second or two when quiet
for _ in $(seq 1200); do kill -0 "$PID" 2>/dev/null || break; sleep 0.1; done
! kill -0 "$PID" 2>/dev/null; check "the program ended after the close" $?
wait "$XPID"
eq "exit status" "$?" 0
[[ $(sqlite3 "$db" "select value from settings where key='session_state'") == *'"crossfaderPos":'* ]]
check "the close rewrote the session" $?
kill "$EVPID" 2>/dev/null

echo "$passes passed, $failures failed"
[[ $failures == 0 ]]
