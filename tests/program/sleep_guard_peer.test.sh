#!/usr/bin/env bash
# The sleep switch saved on air, against a real icecast2: no system bus is reachable, so the
# guard cannot be taken. The failure is logged once while it lasts: saves on air try again
# without a new line, off air nothing is tried, and the next start is a new attempt with its own
# line; the same holds when the station database cannot be opened (the save then answers its
# error).
# Usage: sleep_guard_peer.test.sh BUILD_DIR
set -uo pipefail
build=${1:?build folder}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../support/program_env.sh"
peer="$here/../support/icecast-peer.sh"
cleanup_more() { bash "$peer" stop "$D" >/dev/null 2>&1; }
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$D/no-bus
unset DBUS_SESSION_BUS_ADDRESS

IP=$(bash "$peer" start "$D") || { echo "FAIL icecast2 did not start"; exit 1; }
PW=$(sed -n 's/^SOURCE_PASSWORD=//p' "$D/icecast/peer.env")
cfg=$(jq -nc --argjson port "$IP" --arg pw "$PW" '{encoder:{encoder_type:"mp3",bitrate_kbps:128,quality:3,bits_per_sample:16,bit_depth:16},outputs:[{id:"a",output_type:"icecast",label:"Main",enabled:true,host:"127.0.0.1",port:$port,mount:"/a.mp3",password:$pw}],webhook_url:null}')
warned() { grep -cF "[power] Failed to acquire system sleep prevention:" "$D/err"; }
up() { curl -sf -o /dev/null -H "Authorization: Bearer $T" -d '{}' "http://127.0.0.1:$P/ipc/get_settings"; }

# run_case NAME DATA-DIR SAVE-ANSWER
run_case() {
    local name=$1 answer=$3
    P=$(free_port)
    launch "$2" "$D/out" "$D/err"
    wait_for up
    check "$name: studio up" $?
    body configure_broadcast "{\"config\":$cfg}" >/dev/null
    eq "$name: on air" "$(body start_broadcast '{}')" null
    wait_test -ge 1 warned
    eq "$name: the start's warning" "$(warned)" 1
    local s
    s=$(body get_settings '{}' | jq -c '.preventSleepDuringBroadcast = true')
    eq "$name: save on air" "$(body save_settings "{\"s\":$s}")" "$answer"
    # One curl for the hundred saves, one after the other: a hundred curl starts take minutes on
    # a busy machine.
    local urls=() answers
    for _ in {1..100}; do urls+=("http://127.0.0.1:$P/ipc/save_settings"); done
    answers=$(curl -s -w '\n' -H "Authorization: Bearer $T" -H 'Content-Type: application/json' \
        --data-binary "{\"s\":$s}" "${urls[@]}")
    eq "$name: 100 saves answered" "$(wc -l <<<"$answers")" 100
    eq "$name: 100 saves on air answer alike" "$(sort -u <<<"$answers")" "$answer"
    eq "$name: saves on air add no line" "$(warned)" 1
    eq "$name: stop" "$(body stop_broadcast '{}')" null
    eq "$name: save off air" "$(body save_settings "{\"s\":$s}")" "$answer"
    eq "$name: save off air leaves the guard alone" "$(warned)" 1
    eq "$name: on air again" "$(body start_broadcast '{}')" null
    wait_test -ge 2 warned
    eq "$name: a new start is a new attempt" "$(warned)" 2
    stop_studio
}

run_case "station database" "$D/d" null
mkdir -p "$D/bad/zorvi/zorvi.db"
run_case "no station database" "$D/bad" '"The station database is not open; settings were not saved"'

echo "$passes passed, $failures failed"
[[ $failures == 0 ]]
