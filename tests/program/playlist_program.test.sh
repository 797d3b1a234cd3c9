#!/usr/bin/env bash
# Drives playlists of the real program over its command channel: write-through into zorvi.db,
# deck playlists and their cursor, the advance at the end of a track, cover caching, the
# standby source, a refused track rewrite, a restart and a database that did not open.
# Usage: playlist_program.test.sh BUILD_DIR
set -uo pipefail
build=${1:?build folder}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../support/program_env.sh"
start() { start_watched "$@"; }
stop() { stop_watched; }
answer() { inv "$1" "$2" | tr '\n' ' '; }
# Deck events of one deck after line N of the stream, as "state track_path".
deck_after() { tail -n +"$2" "$D/ev" | awk '/^event: /{name=substr($0, 8)} /^data: /{if (name == "deck-state-changed") print substr($0, 7)}' |
    jq -r --arg d "$1" 'select(.deck == $d) | "\(.state) \(.track_path)"'; }
mark() { wc -l <"$D/ev"; }
q() { sqlite3 "$S" "$1"; }
entry() { printf '{"path":"%s","title":"%s","durationSecs":2.0,"softScore":0,"musicalKey":"8A"}' "$1" "$2"; }

M="$D/m"
mkdir -p "$M"
for i in 1 2 3 4 5; do sox -n -r 48000 -c 2 "$M/t$i.wav" synth 2 sine $((300 * i)); done

P=$(free_port)
start "$D/d"
S="$D/d/zorvi/zorvi.db"

# 1. Create.
created=$(body create_playlist '{"name":"Morning","description":"","scope":"local"}')
eq "keys" "$(jq -c keys_unsorted <<<"$created")" \
    '["id","name","description","isStandby","scope","mode","loopMode","entries","currentIndex","shuffleOrder","createdAt","updatedAt"]'
ID=$(jq -r .id <<<"$created")
[[ $ID =~ ^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$ ]]; check "uuid v4 ($ID)" $?
eq "values" "$(jq -c '[.mode,.loopMode,.isStandby,.currentIndex,.entries]' <<<"$created")" '["ordered","none",false,0,[]]'
eq "stored row" "$(q 'select name,scope,mode,loop_mode from playlists')" 'Morning|local|ordered|none'

# 2. Tracks.
eq "add" "$(body add_tracks_to_playlist "{\"id\":\"$ID\",\"entries\":[$(entry "$M/t1.wav" T1),$(entry "$M/t2.wav" T2),$(entry "$M/t3.wav" T3)]}")" true
rows() { q "select path,sort_order from playlist_tracks where playlist_id='$ID' order by sort_order" | sed "s|^$M/||" | tr '\n' ' '; }
eq "stored tracks" "$(rows)" "t1.wav|0 t2.wav|1 t3.wav|2 "
r=$(answer add_tracks_to_playlist "{\"id\":\"$ID\",\"entries\":[{\"path\":\"$M/t4.wav\",\"title\":\"T4\",\"durationSecs\":2.0}]}")
[[ $r == *'missing field `softScore`'*' 400' ]]; check "entry without softScore ($r)" $?
eq "rows unchanged" "$(rows)" "t1.wav|0 t2.wav|1 t3.wav|2 "
r=$(answer add_tracks_to_playlist "{\"id\":\"$ID\",\"entries\":[{\"path\":\"$M/t4.wav\",\"title\":\"T4\",\"durationSecs\":2.0,\"softScore\":0,\"bpm\":1e39}]}")
[[ $r == *'expected a finite f32'*' 400' ]]; check "bpm 1e39 refused ($r)" $?

# 3. Meta edits keep the tracks (upsert).
u0=$(q "select updated_at from playlists where id='$ID'")
eq "meta" "$(body update_playlist_meta "{\"id\":\"$ID\",\"name\":\"Morning\",\"description\":\"d\"}")" true
eq "scope" "$(body set_playlist_scope "{\"id\":\"$ID\",\"scope\":\"server\"}")" true
eq "loop" "$(body set_playlist_loop_mode "{\"id\":\"$ID\",\"mode\":\"playlist\"}")" true
eq "tracks kept" "$(q "select count(*) from playlist_tracks where playlist_id='$ID'")" 3
[[ $(q "select updated_at from playlists where id='$ID'") -ge $u0 ]]; check "updated_at not lower" $?

# 4. Summary.
list=$(body list_playlists '{}')
eq "list" "$(jq -c '[length, .[0].trackCount]' <<<"$list")" '[1,3]'
grep -q '"totalDurationSecs":6.0[,}]' <<<"$list"; check "total duration" $?

# 5. Load on deck B past the end.
n=$(mark)
eq "load to deck" "$(body load_playlist_to_deck "{\"deck\":\"B\",\"playlistId\":\"$ID\",\"startIndex\":999}")" null
paused_on() { deck_after "$1" "$n" | grep -qx "paused $2"; }
wait_for paused_on B "$M/t3.wav"
check "deck B paused on t3" $?
deck_after B "$n" | head -1 | grep -q '^loading '; check "deck B loading first" $?
st=$(body get_active_playlist_state '{"deck":"B"}')
eq "deck B state" "$(jq -c '[.deck,.currentIndex,.currentEntry.path,.nextEntry.path,.isPreDecoding,.preDecodeReady]' <<<"$st")" \
    "[\"B\",2,\"$M/t3.wav\",\"$M/t1.wav\",false,false]"
eq "deck A unassigned" "$(body get_active_playlist_state '{"deck":"A"}')" null

# 6. Stepping.
n=$(mark)
body playlist_prev '{"deck":"B"}' >/dev/null
wait_for paused_on B "$M/t2.wav"
check "prev loads t2" $?
body set_playlist_loop_mode "{\"id\":\"$ID\",\"mode\":\"none\"}" >/dev/null
n=$(mark)
body playlist_seek_to '{"deck":"B","index":2}' >/dev/null
wait_for paused_on B "$M/t3.wav"
check "seek loads t3" $?
n=$(mark)
body playlist_next '{"deck":"B"}' >/dev/null
sleep 0.5
eq "next at the end loads nothing" "$(deck_after B "$n" | grep -vc '^paused '"$M/t3.wav"'$')" 0
eq "cursor stays" "$(body get_active_playlist_state '{"deck":"B"}' | jq .currentIndex)" 2

# 7. Reorder and remove.
eq "reorder 0 to 2" "$(body reorder_playlist_tracks "{\"id\":\"$ID\",\"from\":0,\"to\":2}")" true
eq "stored order" "$(rows)" "t2.wav|0 t3.wav|1 t1.wav|2 "
eq "reorder past the end" "$(body reorder_playlist_tracks "{\"id\":\"$ID\",\"from\":0,\"to\":3}")" false
eq "rows unchanged" "$(rows)" "t2.wav|0 t3.wav|1 t1.wav|2 "
u1=$(q "select updated_at from playlists where id='$ID'")
eq "reorder 1 to 1" "$(body reorder_playlist_tracks "{\"id\":\"$ID\",\"from\":1,\"to\":1}")" true
[[ $(q "select updated_at from playlists where id='$ID'") -ge $u1 ]]; check "updated_at not lower" $?
eq "remove under the cursor" "$(body remove_track_from_playlist "{\"id\":\"$ID\",\"index\":2}")" true
eq "cursor lowered" "$(body get_playlist "{\"id\":\"$ID\"}" | jq .currentIndex)" 1

# 8. Entry crossfade.
body set_entry_crossfade "{\"playlistId\":\"$ID\",\"index\":0,\"config\":{\"overlapMs\":3000,\"curve\":1}}" >/dev/null
eq "crossfade stored" "$(q "select crossfade_json from playlist_tracks where playlist_id='$ID' and sort_order=0")" '{"overlapMs":3000,"curve":1}'
body set_entry_crossfade "{\"playlistId\":\"$ID\",\"index\":0,\"config\":null}" >/dev/null
eq "crossfade cleared" "$(q "select crossfade_json is null from playlist_tracks where playlist_id='$ID' and sort_order=0")" 1

# 9. Shuffle.
SH=$(body create_playlist '{"name":"Shuffled","description":"","scope":"local"}' | jq -r .id)
body add_tracks_to_playlist "{\"id\":\"$SH\",\"entries\":[$(entry "$M/t1.wav" T1),$(entry "$M/t2.wav" T2),$(entry "$M/t3.wav" T3),$(entry "$M/t4.wav" T4),$(entry "$M/t5.wav" T5)]}" >/dev/null
body set_playlist_loop_mode "{\"id\":\"$SH\",\"mode\":\"playlist\"}" >/dev/null
eq "shuffle" "$(body set_playlist_mode "{\"id\":\"$SH\",\"mode\":\"shuffle\"}")" true
eq "order is a permutation" "$(body get_playlist "{\"id\":\"$SH\"}" | jq -c '.shuffleOrder | sort')" '[0,1,2,3,4]'
body load_playlist_to_deck "{\"deck\":\"A\",\"playlistId\":\"$SH\",\"startIndex\":0}" >/dev/null
played=("$(body get_active_playlist_state '{"deck":"A"}' | jq -r .currentEntry.path)")
for i in $(seq 50); do
    body playlist_next '{"deck":"A"}' >/dev/null
    played+=("$(body get_active_playlist_state '{"deck":"A"}' | jq -r .currentEntry.path)")
done
# Five steps make one pass: every pass plays each entry once, and the first entry of a pass
# is never the one played just before it.
bad=
for k in $(seq 0 5 45); do
    [[ $(printf '%s\n' "${played[@]:k:5}" | sort -u | wc -l) == 5 ]] || bad+=" pass@$k"
    ((k > 0)) && [[ ${played[k]} == "${played[k - 1]}" ]] && bad+=" wrap@$k"
done
eq "shuffled passes" "$bad" ""
r=$(answer set_playlist_mode "{\"id\":\"$SH\",\"mode\":\"Shuffle\"}")
[[ $r == *' 400' ]]; check "Shuffle refused ($r)" $?
body unload_playlist_from_deck '{"deck":"A"}' >/dev/null
eq "unloaded" "$(body get_active_playlist_state '{"deck":"A"}')" null

# 10. Cover cache.
ffmpeg -v error -f lavfi -i color=c=blue:s=16x16 -frames:v 1 "$D/cover.png"
ffmpeg -v error -f lavfi -i sine=duration=2 -i "$D/cover.png" -map 0 -map 1 -c:a libmp3lame -c:v copy \
    -id3v2_version 3 -metadata:s:v:0 comment="Cover (front)" "$M/a.mp3"
CV=$(body create_playlist '{"name":"Covers","description":"","scope":"local"}' | jq -r .id)
body add_tracks_to_playlist "{\"id\":\"$CV\",\"entries\":[$(entry "$M/a.mp3" A),$(entry "$M/t1.wav" T1),$(entry "$M/a.mp3" A)]}" >/dev/null
uc=$(body get_playlist "{\"id\":\"$CV\"}" | jq .updatedAt)
url=$(body cache_playlist_track_cover_art "{\"id\":\"$CV\",\"path\":\"$M/a.mp3\"}" | jq -r .)
[[ $url == data:image/png\;base64,* ]]; check "cover url" $?
eq "cover rows" "$(q "select count(*) from playlist_tracks where playlist_id='$CV' and cover_art like 'data:image/png;base64,%'")" 2
eq "updatedAt unchanged" "$(body get_playlist "{\"id\":\"$CV\"}" | jq .updatedAt)" "$uc"
eq "entries carry the cover" "$(body get_playlist "{\"id\":\"$CV\"}" | jq '[.entries[].coverArt | select(. != null)] | length')" 2
ffmpeg -v error -y -i "$M/t1.wav" "$M/a.mp3"
eq "picture-less file" "$(body cache_playlist_track_cover_art "{\"id\":\"$CV\",\"path\":\"$M/a.mp3\"}")" null
eq "cover rows cleared" "$(q "select count(*) from playlist_tracks where playlist_id='$CV' and cover_art is not null")" 0

# 11. Standby.
standby_rows() { q "select count(*) from settings where key like 'standby.source.%'"; }
eq "kind Playlist" "$(body set_standby_source "{\"id\":\"$ID\",\"kind\":\"Playlist\"}")" false
eq "nothing stored" "$(standby_rows)" 0
eq "kind playlist" "$(body set_standby_source "{\"id\":\"$ID\",\"kind\":\"playlist\"}")" true
eq "isStandby in list" "$(body list_playlists '{}' | jq -c '[.[] | select(.isStandby) | .id]')" "[\"$ID\"]"
eq "isStandby in get" "$(body get_playlist "{\"id\":\"$ID\"}" | jq .isStandby),$(body get_playlist "{\"id\":\"$SH\"}" | jq .isStandby)" true,false
eq "source" "$(body get_standby_source '{}')" "{\"id\":\"$ID\",\"kind\":\"playlist\",\"name\":\"Morning\"}"
eq "kind smart" "$(body set_standby_source "{\"id\":\"$ID\",\"kind\":\"smart\"}")" false
eq "source stays" "$(body get_standby_source '{}' | jq -r .id)" "$ID"
body delete_playlist "{\"id\":\"$ID\"}" >/dev/null
eq "deleted source" "$(body get_standby_source '{}')" null
eq "keys kept" "$(standby_rows)" 2
eq "clear" "$(body clear_standby_source '{}')" true
eq "keys gone" "$(standby_rows)" 0

# 12. A refused rewrite answers the database's error and keeps the previous rows, in the file
# and in memory.
q "CREATE TRIGGER f BEFORE INSERT ON playlist_tracks WHEN NEW.path LIKE '%fail.wav' BEGIN SELECT RAISE(ABORT,'refused'); END"
srows() { q "select path from playlist_tracks where playlist_id='$SH' order by sort_order" | sed "s|^$M/||" | tr '\n' ' '; }
before=$(srows)
eq "add with fail.wav" "$(body add_tracks_to_playlist "{\"id\":\"$SH\",\"entries\":[$(entry "$M/fail.wav" F)]}")" '"refused"'
eq "previous rows kept" "$(srows)" "$before"
grep -q 'app_lib::db' "$D/err" && grep -q 'refused' "$D/err"; check "db error logged" $?
q "DROP TRIGGER f"
body update_playlist_meta "{\"id\":\"$SH\",\"name\":\"Shuffled\",\"description\":\"\"}" >/dev/null
body add_tracks_to_playlist "{\"id\":\"$SH\",\"entries\":[]}" >/dev/null
eq "next change writes the kept rows" "$(q "select count(*) from playlist_tracks where playlist_id='$SH'")" 5

# 13. A path that fails the check.
TR=$(body create_playlist '{"name":"Trav","description":"","scope":"local"}' | jq -r .id)
body add_tracks_to_playlist "{\"id\":\"$TR\",\"entries\":[$(entry "/m/../t1.wav" X)]}" >/dev/null
n=$(mark)
eq "load traversal" "$(body load_playlist_to_deck "{\"deck\":\"A\",\"playlistId\":\"$TR\",\"startIndex\":0}")" null
deck_error() { deck_after A "$n" | grep -q '^error '; }
wait_for deck_error
check "deck A error" $?
grep -qF '[engine] Load failed (Deck A): Path traversal not allowed' "$D/err"; check "load failure logged" $?

# 14. Advance at the end of a track.
AD=$(body create_playlist '{"name":"Advance","description":"","scope":"local"}' | jq -r .id)
body add_tracks_to_playlist "{\"id\":\"$AD\",\"entries\":[$(entry "$M/t1.wav" T1),$(entry "$M/t2.wav" T2)]}" >/dev/null
n=$(mark)
body load_playlist_to_deck "{\"deck\":\"A\",\"playlistId\":\"$AD\",\"startIndex\":0}" >/dev/null
wait_for paused_on A "$M/t1.wav"
check "t1 loaded" $?
n0=$(mark)
body play_deck '{"deck":"A"}' >/dev/null
advanced() { tail -n +"$n0" "$D/ev" | grep -A1 '^event: playlist-state-changed' | grep '^data: ' | grep -q '"currentIndex":1'; }
wait_for advanced
check "playlist-state-changed with index 1" $?
n=$n0
playing_t2() { deck_after A "$n" | grep -qx "playing $M/t2.wav"; }
wait_for playing_t2
check "deck A plays t2" $?
body stop_deck '{"deck":"A"}' >/dev/null

# 15. Restart.
stop
start "$D/d"
pl=$(body get_playlist "{\"id\":\"$SH\"}")
eq "restored cursor" "$(jq -c '[.currentIndex, .shuffleOrder, .entries[0].musicalKey]' <<<"$pl")" '[0,[],null]'
grep -q '"softScore":0.0,' <<<"$pl"; check "restored score" $?
eq "deck A unassigned" "$(body get_active_playlist_state '{"deck":"A"}')" null
eq "deck B unassigned" "$(body get_active_playlist_state '{"deck":"B"}')" null
stop

# 16. No database.
mkdir -p "$D/d2/zorvi/zorvi.db"
start "$D/d2"
eq "create" "$(answer create_playlist '{"name":"X","description":"","scope":"local"}')" '"Playlist engine not ready" 400'
eq "list" "$(body list_playlists '{}')" '[]'
eq "get" "$(body get_playlist '{"id":"x"}')" null
eq "set standby" "$(body set_standby_source '{"id":"x","kind":"playlist"}')" '"Database is not ready or failed to open"'
eq "clear standby" "$(body clear_standby_source '{}')" '"Database is not ready or failed to open"'
eq "gapless" "$(body get_gapless_config '{}')" '{"preDecodeAheadMs":5000,"overlapMs":0,"curve":1}'
stop

[[ $failures == 0 ]]
