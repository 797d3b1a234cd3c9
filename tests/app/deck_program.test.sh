#!/usr/bin/env bash
# Drives the decks of the real program over its command channel and watches the deck events on
# the event stream: load with auto-play, a failed load that keeps the deck, transport, the
# mixer setters and the refusals. Usage: deck_program.test.sh BUILD_DIR
set -uo pipefail
build=${1:?build folder}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../support/program_env.sh"
mkdir -p "$D/m"

P=$(free_port)
launch "$D/d" "$D/out" "$D/err"
# The answer and the HTTP status on one line.
ipc() { curl -s -w ' %{http_code}' -H "Authorization: Bearer $T" -H 'Content-Type: application/json' -d "$2" "http://127.0.0.1:$P/ipc/$1"; }

# Deck events as "deck state title current_time", one a line, in arrival order.
deck_events() {
    grep '^data:' "$D/sse" | sed 's/^data: //' |
        jq -r 'select(has("current_time")) | "\(.deck) \(.state) \(.title) \(.current_time)"'
}
# Whether the deck events hold lines beginning with each argument, in this order (the event
# pump's own updates may come in between).
in_order() {
    deck_events | python3 -c '
import sys
want = sys.argv[1:]
for line in sys.stdin:
    if want and line.startswith(want[0]):
        want.pop(0)
sys.exit(1 if want else 0)' "$@"
}
# Waits (with a hang guard) until in_order holds, then records the check.
expect_events() {
    local name=$1
    shift
    # hang bound: the events come within a second when quiet; 120 s of tries holds on a machine
    # ten times slower.
    for _ in $(seq 2400); do
        in_order "$@" && break
        sleep 0.05
    done
    in_order "$@"
    ok=$?
    check "$name (got: $(deck_events | tail -n 12 | tr '\n' '|'))" $ok
}

ffmpeg -v error -f lavfi -i "sine=frequency=440:duration=5" -ar 44100 -ac 1 \
    -metadata title=Morning "$D/m/Morning.flac"
printf 'not audio' >"$D/m/junk.mp3"

watch_events "$D/sse"

eq "load with auto-play" "$(ipc load_track "{\"deck\":\"A\",\"path\":\"$D/m/Morning.flac\",\"autoPlay\":true}")" 'null 200'
expect_events "loading, then playing" 'A loading  ' 'A playing Morning '

eq "failed load answers null" "$(ipc load_track "{\"deck\":\"A\",\"path\":\"$D/m/junk.mp3\"}")" 'null 200'
expect_events "failed load keeps the deck" 'A loading  ' 'A playing Morning ' 'A loading Morning ' 'A error Morning '
grep -q "\[engine\] Load failed (Deck A): " "$D/err"; check "failure logged" $?

eq "stop" "$(ipc stop_deck '{"deck":"A"}')" 'null 200'
eq "seek" "$(ipc seek_deck '{"deck":"A","positionSecs":0.5}')" 'null 200'
eq "unload" "$(ipc unload_deck '{"deck":"A"}')" 'null 200'
eq "play an empty deck" "$(ipc play_deck '{"deck":"a"}')" 'null 200'
expect_events "transport events" 'A error Morning ' 'A paused Morning 0' 'A paused Morning 0.5' 'A stopped  0' 'B stopped  0'

eq "master volume" "$(ipc set_master_volume '{"value":1.5}')" 'null 200'
eq "crossfader" "$(ipc set_crossfader '{"position":0.3,"curve":0}')" 'null 200'
eq "deck volume" "$(ipc set_deck_volume '{"deck":"B","value":0.4}')" 'null 200'
eq "relative path" "$(ipc load_track '{"deck":"A","path":"m/x.mp3"}')" '"File path must be absolute" 400'
eq "preview" "$(ipc preview_segue '{"playlistId":"p","fromIndex":1}')" '"Segue preview not yet fully implemented" 400'

stop_studio

echo "$passes passed, $failures failed"
((failures == 0))
