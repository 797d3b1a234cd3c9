#!/usr/bin/env bash
# Drives the real program over its loopback interface: address line and studio.json, page
# files and their headers, the refusals, the command channel, events, the page socket, the
# test hooks and the close request. Usage: program.test.sh BUILD_DIR
set -uo pipefail
build=${1:?build folder}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
eq_shown=200
source "$here/../support/program_env.sh"
python3() { "$py" "$@"; }
start() { launch "$D/d" "$@"; } # start OUT ERR ARGS...: the studio on data folder $D/d
stop() { stop_studio; }        # SIGTERM, waits at most 10 s, sets RC
# stream_lines N: the lines of a new event stream up to its Nth data line (0: its first line),
# then any that follow within a second (a stale extra would show there; a busy machine only
# shortens that window).
stream_lines() {
    local fd pid n=0 line
    exec {fd}< <(exec curl -sN -H "Authorization: Bearer $T" "http://127.0.0.1:$P/ipc/events")
    pid=$!
    # hang bound: each line comes as the stream opens
    while read -r -t 120 line <&"$fd"; do
        printf '%s\n' "$line"
        [[ $line == data:* ]] && n=$((n + 1))
        ((n >= $1)) && break
    done
    (($1 > 0)) && while read -r -t 1 line <&"$fd"; do printf '%s\n' "$line"; done
    kill "$pid" 2>/dev/null
    exec {fd}<&-
}

P=$(free_port)
start "$D/out" "$D/err"

# Address line, studio.json, no token in the log.
grep -Eq "^zorvi: studio at http://127\.0\.0\.1:$P/#t=[0-9a-f]{64}$" <(head -1 "$D/out"); check "address line" $?
eq "studio.json mode" "$(stat -c %a "$XDG_RUNTIME_DIR/zorvi/studio.json")" 600
eq "runtime folder mode" "$(stat -c %a "$XDG_RUNTIME_DIR/zorvi")" 700
eq "studio.json keys" "$(jq -c 'keys_unsorted' "$XDG_RUNTIME_DIR/zorvi/studio.json")" '["url","port","token","pid"]'
eq "studio.json port" "$(jq .port "$XDG_RUNTIME_DIR/zorvi/studio.json")" "$P"

# Page files and their headers.
headers=$(curl -s -D - -o /dev/null "http://127.0.0.1:$P/" | tr -d '\r')
csp="Content-Security-Policy: default-src 'self'; connect-src 'self' ws://127.0.0.1:$P ws://localhost:$P; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; media-src 'self' blob:; font-src 'self' data:; object-src 'none'; base-uri 'none'; frame-ancestors 'none'"
grep -q '^HTTP/1.1 200' <<<"$headers"; check "index 200" $?
grep -qxF "$csp" <<<"$headers"; check "CSP byte for byte" $?
grep -qx 'X-Content-Type-Options: nosniff' <<<"$headers"; check "nosniff" $?
grep -qx 'Referrer-Policy: no-referrer' <<<"$headers"; check "no-referrer" $?
! grep -qi '^Access-Control-' <<<"$headers"; check "no CORS header" $?
page=$(curl -s "http://127.0.0.1:$P/")
! grep -q '<script>' <<<"$page"; check "no inline script" $?
etag=$(curl -s -D - -o /dev/null "http://127.0.0.1:$P/" | tr -d '\r' | sed -n 's/^[Ee][Tt][Aa][Gg]: //p')
[[ $etag =~ ^\"[0-9a-f]{32}\"$ ]]; check "page has a strong ETag ($etag)" $?
eq "unchanged page revalidates with 304" "$(curl -s -o "$D/body304" -w '%{http_code}' -H "If-None-Match: $etag" "http://127.0.0.1:$P/")" 304
[[ ! -s "$D/body304" ]]; check "304 has no body" $?
eq "other tag gets the page" "$(curl -s -o /dev/null -w '%{http_code}' -H 'If-None-Match: "0"' "http://127.0.0.1:$P/")" 200

code() { curl -s -o "$D/body" -w '%{http_code}' "$@"; }
refused() { # refused NAME ARGS...: 403 and an empty body
    local c
    c=$(code "$@")
    [[ $c == 403 && ! -s "$D/body" ]]; check "$1 refused with 403 and no body (got $c)" $?
}
c=$(code -H "Host: evil.example:$P" "http://127.0.0.1:$P/"); [[ $c == 403 && ! -s "$D/body" ]]; check "foreign Host refused ($c)" $?
eq "/etc/passwd" "$(code "http://127.0.0.1:$P/etc/passwd")" 404
eq "path traversal" "$(code --path-as-is "http://127.0.0.1:$P/../src/main.cpp")" 404
eq "localhost Host" "$(code -H "Host: localhost:$P" "http://127.0.0.1:$P/")" 200

# Token and Origin on the command channel.
post() { curl -s -o "$D/body" -w '%{http_code}' -H 'Content-Type: application/json' -d '{}' "$@"; }
while IFS='|' read -r name args; do
    # shellcheck disable=SC2086
    c=$(eval post $args "http://127.0.0.1:$P/ipc/get_meter")
    [[ $c == 403 && ! -s "$D/body" ]]; check "get_meter $name refused ($c)" $?
done <<EOF
without token|
wrong token|-H 'Authorization: Bearer 0000'
token with one digit changed|-H "Authorization: Bearer \${T:0:63}x"
foreign Origin|-H "Authorization: Bearer \$T" -H 'Origin: http://evil.example'
EOF
eq "own Origin passes" "$(post -H "Authorization: Bearer $T" -H "Origin: http://localhost:$P" "http://127.0.0.1:$P/ipc/get_meter")" 200
# hang bound: the refusal answers at once
eq "events without token" "$(code -m 120 "http://127.0.0.1:$P/ipc/events")" 403

# Meters and counters.
eq "get_meter keys" "$(body get_meter '{}' | jq -c 'keys_unsorted|[length,.[0],.[6],.[18],.[65]]')" '[66,"deck_a_l","peak_a_l","mic1_l","rms_mic8_r"]'
[[ $(body get_meter '{}') == '{"deck_a_l":0.0,"deck_a_r":0.0,'* ]]; check "meter body starts with 0.0 values" $?
grep -Eq '^\{"underrunCount":[0-9]+,"overrunCount":[0-9]+,"droppedBroadcastFrames":[0-9]+,"maxCallbackTimeUs":[0-9]+,"lastCallbackTimeUs":[0-9]+,"activeSampleRate":48000\}$' <<<"$(body get_audio_performance_metrics '{}')"
check "performance metrics body" $?

# Devices.
devices=$(body list_audio_devices '{}')
eq "device keys" "$(jq -c '[.[]|keys_unsorted]|unique' <<<"$devices")" '[["id","name","is_default","supported_sample_rates","max_channels","kind","is_virtual"]]'
eq "id is name" "$(jq '[.[]|.id==.name]|all' <<<"$devices")" true
grep -Eq '^Output(,Output)*(,Input)*$' <<<"$(jq -r '[.[].kind]|join(",")' <<<"$devices")"; check "outputs before inputs" $?
eq "virtual default" "$(jq -c '.[]|select(.name=="zorvi-virtual-out")|[.is_default,.is_virtual]' <<<"$devices")" '[true,true]'
eq "inputs only" "$(body list_input_devices '{}' | jq -c '[.[].kind]|unique')" '["Input"]'

# Device switch.
size() { stat -c %s "$1" 2>/dev/null || echo 0; }
out1="$D/cap/zorvi-virtual-out-1.wav"
mon1="$D/cap/zorvi-virtual-mon-1.wav"
eq "unknown device" "$(ipc select_output_device '{"deviceId":"nope"}' | tr '\n' ' ')" '"Device not found: nope" 400'
a=$(size "$out1"); sleep 0.5; b=$(size "$out1")
((b > a)); check "first capture keeps growing after a failed switch ($a -> $b)" $?
eq "switch to monitor" "$(ipc select_output_device '{"deviceId":"zorvi-virtual-mon"}' | tr '\n' ' ')" 'null 200'
sleep 0.3
a=$(size "$mon1"); sleep 0.5; b=$(size "$mon1")
((b > a)); check "monitor capture grows ($a -> $b)" $?
# The old output's last block may land late on a busy machine: it stops, and stays still.
still() { o1=$(size "$out1"); sleep 0.5; o2=$(size "$out1"); ((o1 == o2)); }
wait_for 60 still # hang bound: the old output's last write
check "first capture stopped ($o1 -> $o2)" $?
eq "missing deviceId" "$(ipc select_output_device '{}' | tr '\n' ' ')" '"invalid args `deviceId` for command `select_output_device`: command select_output_device missing required key deviceId" 400'
eq "deviceId of a wrong type" "$(ipc select_output_device '{"deviceId":5}' | tr '\n' ' ')" '"invalid args `deviceId` for command `select_output_device`: invalid type: integer `5`, expected a string" 400'
[[ $(ipc select_output_device '{') == '"invalid JSON arguments: '*$'\n400' ]]; check "malformed body" $?
eq "set_mon_enabled" "$(ipc set_mon_enabled '{"enabled":true}' | tr '\n' ' ')" 'null 200'
eq "bytes body" "$(curl -s -w ' %{http_code}' -H "Authorization: Bearer $T" -H 'Content-Type: application/octet-stream' --data-binary 'xyz' "http://127.0.0.1:$P/ipc/set_mon_enabled")" '"invalid args `enabled` for command `set_mon_enabled`: command set_mon_enabled expected a value for key enabled but the IPC call used a bytes payload" 400'

# The command set: every name of the studio's table is found, the near misses are not.
table=$("$build/tests/tools/command_table_probe")
[[ -n $table ]]; check "command table printed" $?
# Each name its own request, over one client.
names=()
asks=()
while IFS=$'\t' read -r name _; do
    [[ $name == restart_app ]] && continue
    # These start the desktop's file manager (tests/program/folders_program.test.sh stubs it).
    [[ $name == open_recordings_folder || $name == reveal_library_folder ]] && continue
    names+=("$name")
    ((${#asks[@]})) && asks+=(--next)
    asks+=(-s -o /dev/null -w '%{http_code}\n' -H "Authorization: Bearer $T" -H 'Content-Type: application/json'
        --data-binary '[]' "http://127.0.0.1:$P/ipc/$name")
done <<<"$table"
mapfile -t codes < <(curl "${asks[@]}")
missing=0
for i in "${!names[@]}"; do
    [[ ${codes[i]:-none} == 404 || ${codes[i]:-none} == none || ${codes[i]} == 000 ]] &&
        { echo "  not found: ${names[i]} (${codes[i]:-no answer})"; missing=1; }
done
check "all $(wc -l <<<"$table") names are found" $missing
while IFS= read -r name; do
    enc=$(python3 -c 'import sys,urllib.parse;print(urllib.parse.quote(sys.argv[1],safe=""))' "$name")
    eq "near miss '$name'" "$(ipc "$enc" '{}' | tr '\n' ' ')" "\"Command $name not found\" 404"
done <<'EOF'
play_Deck
play_deck 
playdeck
load_scripts
save_scrip
add_soundboard_bank
delete_soundboard_bank
abcdef
get_audio_performance_metrics_xyz
EOF
eq "name that is not UTF-8" "$(ipc 'get_meter%FF' '{}' | tr '\n' ' ')" $'"Command get_meter\xef\xbf\xbd not found" 404'
eq "arguments that are not an object" "$(ipc select_output_device '["zorvi-virtual-out"]' | tr '\n' ' ')" '"invalid args `deviceId` for command `select_output_device`: command select_output_device missing required key deviceId" 400'
later=$(awk -F'\t' '$2 == "sync" && $3 == "unbuilt" { print $1; exit }' <<<"$table")
if [[ -n $later ]]; then
    eq "placeholder command" "$(ipc "$later" '{}' | tr '\n' ' ')" "\"Command $later is not implemented yet\" 400"
fi

# Plugins.
eq "app version" "$(ipc 'plugin:app%7Cversion' '{}' | tr '\n' ' ')" '"0.21.1" 200'
eq "app identifier" "$(body 'plugin:app%7Cidentifier' '{}' | jq -r 'length')" 16
# A build without a help address (the default) answers it empty, which disables the menu item.
eq "help address" "$(ipc 'plugin:app%7Chelp_url' '{}' | tr '\n' ' ')" '"" 200'
for c in window%7Cminimize window%7Cclose window%7Cset_title updater%7Cdownload updater%7Cinstall test%7Cblock; do
    r=$(ipc "plugin:$c" '{}' | tr '\n' ' ')
    [[ $r == *'is not allowed" 400' ]]; check "plugin:$c not allowed ($r)" $?
done
eq "window maximize" "$(ipc 'plugin:window%7Cmaximize' '{}' | tr '\n' ' ')" 'null 200'
eq "window is_maximized" "$(ipc 'plugin:window%7Cis_maximized' '{}' | tr '\n' ' ')" 'false 200'
eq "granted, not built" "$(ipc 'plugin:dialog%7Csave' '{}' | tr '\n' ' ')" '"Plugin command plugin:dialog|save is not available" 400'
r="$(ipc 'plugin:dialog%7Copen' '{}' | tr '\n' ' ')"
[[ $r == '{"inPageChooser":{"startDir":"'*'/Music"}} 200' ]]; check "dialog open asks for the in-page chooser ($r)" $?

# Events over SSE.
curl -sN -H "Authorization: Bearer $T" "http://127.0.0.1:$P/ipc/events" >"$D/sse" &
sse=$!
pids+=("$sse")
wait_for 60 grep -qx ': ping' "$D/sse" # hang bound: the stream opens with a ping
eq "emit" "$(ipc 'plugin:event%7Cemit' '{"event":"library-scan-progress","payload":{"scanned":1,"currentFile":"a","total":2}}' | tr '\n' ' ')" 'null 200'
r=$(ipc 'plugin:event%7Cemit' '{"event":"bad name!","payload":1}' | tail -1)
eq "bad event name" "$r" 400
wait_for 60 grep -qxF 'data: {"currentFile":"a","scanned":1,"total":2}' "$D/sse" # hang bound: delivery
sleep 0.3 # not a bound: the refused event, sent after it, would show by now
kill "$sse"
grep -qx ': ping' "$D/sse"; check "ping on connect" $?
grep -qx 'event: library-scan-progress' "$D/sse"; check "event line" $?
grep -qxF 'data: {"currentFile":"a","scanned":1,"total":2}' "$D/sse"; check "data line, keys ascending" $?
! grep -q 'bad name' "$D/sse"; check "refused event not delivered" $?

# The newest deck state of each deck reaches a client that connects later, before anything else.
for body in '{"event":"deck-state-changed","payload":{"deck":"A","state":"loading","track_path":"/m/1.mp3"}}' \
            '{"event":"deck-state-changed","payload":{"deck":"A","state":"paused","track_path":"/m/1.mp3"}}' \
            '{"event":"deck-state-changed","payload":{"deck":"B","state":"stopped","track_path":null}}'; do
    ipc 'plugin:event%7Cemit' "$body" >/dev/null
done
stream_lines 2 >"$D/sse2"
eq "replay on a new event stream" "$(grep '^data:' "$D/sse2" | tr '\n' '|')" 'data: {"deck":"A","state":"paused","track_path":"/m/1.mp3"}|data: {"deck":"B","state":"stopped","track_path":null}|'

# Bodies over 64 MiB are refused.
head -c $((64 * 1024 * 1024 + 1)) /dev/zero >"$D/big"
eq "oversized body" "$(curl -s -o /dev/null -w '%{http_code}' -H "Authorization: Bearer $T" -H 'Content-Type: application/octet-stream' --data-binary @"$D/big" "http://127.0.0.1:$P/ipc/get_meter")" 413
rm -f "$D/big"

# The page socket.
python3 "$here/ws_client.py" "$P" calls "$T"; check "page socket calls" $?
python3 "$here/ws_client.py" "$P" no-auth "$T"; check "page socket auth wait" $?
python3 "$here/ws_client.py" "$P" wrong-token "$T"; check "page socket wrong token" $?
python3 "$here/ws_client.py" "$P" no-origin "$T"; check "page socket foreign origin" $?
python3 "$here/ws_client.py" "$P" too-big "$T"; check "page socket oversized frame" $?

# A second studio on the same port stops at once.
"$bin" --headless --audio-host virtual --data-dir "$D/d2" --port "$P" >"$D/out2" 2>"$D/err2"
rc=$?
((rc != 0)); check "second instance fails ($rc)" $?
grep -q "zorvi: cannot listen on 127.0.0.1:$P: " "$D/err2"; check "busy-port message" $?
[[ ! -e "$D/d2/zorvi/zorvi.db" ]]; check "second instance touched no database" $?

# Close: the page is asked to flush, then the process ends with status 0.
python3 "$here/ws_client.py" "$P" flush "$T" >"$D/flush" &
flusher=$!
# hang bound: the page client connects and says so
for _ in $(seq 1200); do grep -q ready "$D/flush" && break; sleep 0.1; done
stop
wait "$flusher"; check "page asked to flush" $?
eq "exit status after SIGTERM" "$RC" 0
[[ ! -e "$XDG_RUNTIME_DIR/zorvi/studio.json" ]]; check "studio.json removed" $?
eq "token never logged" "$(grep -c "$T" "$D/err")" 0

# Test hooks: the command thread held, the pool and the sockets still answer.
P=$(free_port)
start "$D/out3" "$D/err3" --test-hooks
eq "menu model" "$(body 'plugin:test%7Capp_menu' '{}')" '{"items":[{"kind":"submenu","text":"zorvi","enabled":true,"items":[{"kind":"about","text":"About zorvi","enabled":true,"about":{"name":"zorvi","version":"0.21.1"}}]}]}'
# Held once a quick command no longer answers (a loaded machine may start the block late).
# hang bound: not a bound on the studio, the test's sign of the hold: a free command thread
# answers get_meter in milliseconds.
held() { ! curl -s -m 3 -o /dev/null -H "Authorization: Bearer $T" -d '{}' "http://127.0.0.1:$P/ipc/get_meter"; }
# The hold outlasts the checks below by far; each is judged by the order of the answers.
{ ipc 'plugin:test%7Cblock' '{"ms":20000}' >"$D/block"; echo "$EPOCHREALTIME" >"$D/block.at"; } &
blocker=$!
wait_for 60 held # hang bound: the block starts
ipc get_meter '{}' >"$D/meter" &
meter=$!
# hang bound: answered by the pool at once, or after the hold (caught below)
r=$(curl -s -m 120 -w ' %{http_code}' -H "Authorization: Bearer $T" -d '{"path":"/x"}' "http://127.0.0.1:$P/ipc/get_file_metadata")
eq "pool answers while the command thread is held" "$r" 'null 200'
first=$(stream_lines 0 | head -1)
eq "new event stream pings while the command thread is held" "$first" ': ping'
checked=$EPOCHREALTIME
kill -0 "$meter" 2>/dev/null; meter_waited=$?
wait "$blocker" "$meter"
eq "get_meter answers after the block" "$(tail -1 "$D/meter")" 200
before() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a < b) }'; }
before "$checked" "$(cat "$D/block.at")"; check "the pool and the new stream answered before the hold ended" $?
check "get_meter waits for the held command thread" "$meter_waited"
stop
eq "exit status" "$RC" 0

# The close-time work waits for a running command; a second signal ends the process at once.
P=$(free_port)
start "$D/out5" "$D/err5" --test-hooks
ipc 'plugin:test%7Cblock' '{"ms":20000}' >/dev/null &
blocker=$!
wait_for 60 held # hang bound: the block starts
kill -TERM "$PID"
sleep 0.5
kill -0 "$PID" 2>/dev/null; check "close waits behind the running command" $?
[[ -e "$XDG_RUNTIME_DIR/zorvi/studio.json" ]]; check "studio.json kept until the close-time work runs" $?
kill -TERM "$PID"
# hang bound: the second signal ends it at once; one that did not would end with the block's
# 20 s and status 0, caught below.
for _ in $(seq 1200); do kill -0 "$PID" 2>/dev/null || break; sleep 0.1; done
wait "$PID"
rc=$?
((rc != 0)); check "second signal ends the process at once ($rc)" $?
wait "$blocker"

# No sound device: the engine fails before anything else.
P=$(free_port)
echo '{"devices":[]}' >"$D/none.json"
ZORVI_VIRTUAL_DEVICES="$D/none.json" "$bin" --headless --audio-host virtual --data-dir "$D/d3" --port "$P" >"$D/out4" 2>"$D/err4"
rc=$?
((rc != 0)); check "no device: non-zero status ($rc)" $?
grep -q "Failed to initialize audio engine" "$D/err4"; check "no device: message" $?
[[ ! -e "$D/d3/zorvi/zorvi.db" ]]; check "no device: no database" $?
[[ ! -s "$D/out4" ]]; check "no device: no address line" $?

echo "$passes passed, $failures failed"
((failures == 0))
