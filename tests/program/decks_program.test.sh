#!/usr/bin/env bash
# The decks' loader lanes in the real program: a deck playlist of a jingle shorter than the
# pre-decode lead, an MP3 whose decode outlasts the jingle and a short tail plays each entry once
# and in order, the MP3 decoded once; a load on deck B plays while deck A is still decoding.
# Usage: decks_program.test.sh BUILD_DIR
set -uo pipefail
build=${1:?build folder}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../support/program_env.sh"
wait_secs=60 # hang bound: decodes of a 90 s MP3 on a slow, busy machine
jstr() { jq -Rn --arg s "$1" '$s'; }
entry() { printf '{"path":%s,"title":"%s","durationSecs":1.0,"softScore":0}' "$(jstr "$1")" "$2"; }
mark() { wc -l <"$D/ev"; }
# "deck state track_path" of every deck event after line N of the stream.
decks_after() { tail -n +"$1" "$D/ev" | awk '/^event: /{name=substr($0, 8)} /^data: /{if (name == "deck-state-changed") print substr($0, 7)}' |
    jq -r '"\(.deck) \(.state) \(.track_path)"'; }

M="$D/m"
mkdir -p "$M"
sox -n -r 48000 -c 2 "$M/jingle.wav" synth 0.2 sine 300
ffmpeg -nostdin -v error -f lavfi -i sine=frequency=500:duration=90:sample_rate=44100 -ac 2 \
    -c:a libmp3lame -b:a 128k "$M/long.mp3"
sox -n -r 48000 -c 2 "$M/tail.wav" synth 2 sine 700

P=$(free_port)
start_watched "$D/d"

# 1. The playlist on deck A from its first entry.
ID=$(body create_playlist '{"name":"Hour","description":"","scope":"local"}' | jq -r .id)
eq "add" "$(body add_tracks_to_playlist "{\"id\":\"$ID\",\"entries\":[$(entry "$M/jingle.wav" J),$(entry "$M/long.mp3" L),$(entry "$M/tail.wav" T)]}")" true
n=$(mark)
eq "to deck" "$(body load_playlist_to_deck "{\"deck\":\"A\",\"playlistId\":\"$ID\",\"startIndex\":0}")" null
on_jingle() { decks_after "$n" | grep -qx "A paused $M/jingle.wav"; }
wait_for on_jingle
check "jingle on deck A" $?
eq "play" "$(body play_deck '{"deck":"A"}')" null
on_long() { decks_after "$n" | grep -qx "A playing $M/long.mp3"; }
wait_for on_long
check "the MP3 follows the jingle" $?
eq "cursor on the MP3" "$(body get_active_playlist_state '{"deck":"A"}' | jq -c '[.currentIndex,.currentEntry.path]')" \
    "[1,$(jstr "$M/long.mp3")]"
eq "seek near its end" "$(body seek_deck '{"deck":"A","positionSecs":88.5}')" null
on_tail() { decks_after "$n" | grep -qx "A playing $M/tail.wav"; }
wait_for on_tail
check "the tail follows the MP3" $?
sleep 0.5 # a stale copy would land within a pump cycle or two
eq "tracks aired on deck A, in order" \
    "$(decks_after "$n" | awk '$1 == "A" && $2 == "playing" {print $3}' | uniq | sed "s|^$M/||" | tr '\n' ' ')" \
    "jingle.wav long.mp3 tail.wav "
eq "cursor on the tail" "$(body get_active_playlist_state '{"deck":"A"}' | jq .currentIndex)" 2
eq "the MP3 decoded once" "$(grep -c "\[decoder\] '$M/long.mp3'" "$D/err")" 1
eq "and pre-decoded once" "$(grep -c "Pre-decoded: $M/long.mp3" "$D/err")" 1
eq "no failed loads" "$(grep -c 'Next track load failed\|Pre-decode failed' "$D/err")" 0
eq "each announced once" \
    "$(events broadcast-now-playing | jq -r .trackPath | grep -v jingle | sed "s|^$M/||" | tr '\n' ' ')" \
    "long.mp3 tail.wav "

# 2. Deck B's short load plays while deck A still decodes its long one.
body unload_deck '{"deck":"A"}' >/dev/null
body unload_deck '{"deck":"B"}' >/dev/null
sleep 0.3 # the pump's report of the unloads comes before the mark
n=$(mark)
eq "load A" "$(body load_track "{\"deck\":\"A\",\"path\":$(jstr "$M/long.mp3")}")" null
eq "load B" "$(body load_track "{\"deck\":\"B\",\"path\":$(jstr "$M/tail.wav"),\"autoPlay\":true}")" null
both() { decks_after "$n" | grep -q "^A paused " && decks_after "$n" | grep -q "^B playing "; }
wait_for both
check "both loads report" $?
eq "B plays before A has loaded" \
    "$(decks_after "$n" | cut -d' ' -f1,2 | grep -x 'A paused\|B playing' | awk '!seen[$0]++' | tr '\n' ' ')" \
    "B playing A paused "

stop_watched
echo "passed $passes, failed $failures"
[[ $failures == 0 ]]
