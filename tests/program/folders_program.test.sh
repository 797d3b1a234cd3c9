#!/usr/bin/env bash
# The recordings and library folders in the file manager, from outside. The studio runs with
# only a stub xdg-open on its PATH (it writes its arguments, one "[arg]" each, to fm.log) and a
# `touch`, which a shell would find; no session bus is reachable, so a file shows its folder.
# Usage: folders_program.test.sh BUILD_DIR
set -uo pipefail
build=${1:?build folder}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../support/program_env.sh"

mkdir -p "$D/stub" "$D/lib"
cat >"$D/stub/xdg-open" <<EOF
#!/bin/sh
line=
for a in "\$@"; do line="\$line[\$a]"; done
echo "\$line" >>"$D/fm.log"
EOF
chmod 755 "$D/stub/xdg-open"
ln -s "$(command -v touch)" "$D/stub/touch"
cat >"$D/studio" <<EOF
#!/bin/sh
unset DBUS_SESSION_BUS_ADDRESS
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$D/no-bus PATH=$D/stub
exec "$build/zorvi" "\$@"
EOF
chmod 755 "$D/studio"
bin=$D/studio
: >"$D/fm.log"
: >"$D/lib/a.flac"

up() { curl -sf -o /dev/null -H "Authorization: Bearer $T" -d '{}' "http://127.0.0.1:$P/ipc/get_settings"; }
P=$(free_port)
launch "$D/d" "$D/out" "$D/err"
wait_for 120 up # hang bound: start-up of the studio
check "studio up" $?

opened() { tail -1 "$D/fm.log"; }
lines() { wc -l <"$D/fm.log"; }
# opens NAME COMMAND ARGS WANT: answers null and the stub got exactly [WANT].
opens() {
    local before
    before=$(lines)
    eq "$1 answers" "$(body "$2" "$3")" null
    wait_test 60 -gt "$before" lines # hang bound: the stub runs as the command answers
    eq "$1 opens" "$(opened)" "[$4]"
}
settings_dir() {
    local s
    s=$(body get_settings '{}' | jq -c --arg d "$1" '.programRecordingDir = $d')
    eq "store programRecordingDir" "$(body save_settings "{\"s\":$s}")" null
}

REC=$HOME/Music/Zorvi/Recordings
rm -rf "$HOME/Music"
opens "default recordings folder" open_recordings_folder '{}' "file://$REC"
[[ -d $REC ]]
check "default folder created" $?

# A folder name that a shell would run: one argument, percent-encoded, nothing run.
settings_dir "$D/x y;touch $D/pwned"
opens "stored folder with shell marks" open_recordings_folder '{}' "file://$D/x%20y%3Btouch%20$D/pwned"
[[ -d "$D/x y;touch $D/pwned" && ! -e $D/pwned ]]
check "folder created, nothing run" $?

opens "library file shows its folder" reveal_library_folder "{\"path\":\"$D/lib/a.flac\"}" "file://$D/lib"
opens "library folder" reveal_library_folder "{\"path\":\"$D/lib\"}" "file://$D/lib"
for args in '{"path":"/nope"}' '{}' '{"path":null}' '{"path":""}'; do
    opens "library $args" reveal_library_folder "$args" "file://$HOME/Music/Zorvi"
done

# A folder that cannot be made is not handed over.
settings_dir "/proc/zorvi-nope"
before=$(lines)
eq "uncreatable folder" "$(body open_recordings_folder '{}')" '"Failed to open folder: No such file or directory"'
eq "nothing opened" "$(lines)" "$before"

no_zombie() { ! ps --ppid "$PID" -o stat= | grep -q Z; }
wait_for 60 no_zombie # hang bound: the studio reaps each opener as it ends
check "every opener reaped" $?

# No opener at all: the system's text.
rm "$D/stub/xdg-open"
settings_dir "$REC"
eq "no opener: folder" "$(body open_recordings_folder '{}')" '"Failed to open folder: No such file or directory"'
eq "no opener: file" "$(body reveal_library_folder "{\"path\":\"$D/lib/a.flac\"}")" '"Failed to reveal file: No such file or directory"'

stop_studio
eq "closes" "$RC" 0
echo "$passes passed, $failures failed"
((failures == 0))
