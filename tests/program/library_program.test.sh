#!/usr/bin/env bash
# Drives the music library of the real program over its command channel: the database file,
# a scan of a folder with links, loops and a corrupt file, paging and search over seeded rows,
# edits, relocations, metadata, covers, peaks, tag writing and a library that did not open.
# Usage: library_program.test.sh BUILD_DIR
set -uo pipefail
build=${1:?build folder}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../support/program_env.sh"
python3() { "$py" "$@"; }
chmod 755 "$D"
start() { start_watched "$@"; }
stop() { stop_watched; }
wait_secs=120 # hang bound: scans and peak analysis of short fixtures on a busy machine
q() { sqlite3 "$L" "$1"; }
jstr() { jq -Rn --arg s "$1" '$s'; }

# Fixtures.
M="$D/m"
mkdir -p "$M/sub" "$D/outside"
ff() { ffmpeg -v error -y "$@"; }
ff -f lavfi -i color=c=red:s=16x16 -frames:v 1 "$D/back.jpg"
ff -f lavfi -i color=c=blue:s=16x16 -frames:v 1 "$D/cover.png"
ff -f lavfi -i sine=frequency=440:duration=3 -i "$D/back.jpg" -i "$D/cover.png" \
    -map 0 -map 1 -map 2 -c:a libmp3lame -c:v copy -id3v2_version 3 -write_id3v1 1 \
    -metadata title=Alpha -metadata artist=Ann -metadata genre=" Rock " -metadata date=1999 \
    -metadata TKEY=" 8A " -metadata TBPM=120 \
    -metadata:s:v:0 comment="Cover (back)" -metadata:s:v:1 comment="Cover (front)" "$M/a.mp3"
ff -f lavfi -i sine=frequency=550:duration=3 -metadata BPM=" 128.5 " "$M/B.FLAC"
echo "not audio" >"$M/c.txt"
ff -f lavfi -i sine=frequency=660:duration=3 -c:a libvorbis -metadata title=Oggy "$M/sub/v.ogg"
ff -f lavfi -i sine=frequency=770:duration=3 -c:a libopus -metadata title=Opy "$M/sub/o.opus"
ff -f lavfi -i sine=frequency=880:duration=3 -c:a aac -metadata title=Mpy "$M/sub/m.m4a"
ff -f lavfi -i sine=frequency=990:duration=3 -fflags +bitexact -map_metadata -1 "$M/sub/01 Intro.wav"
ln -s .. "$M/sub/loop"
ff -f lavfi -i sine=frequency=300:duration=3 "$D/outside/g.wav"
ln -s "$D/outside" "$M/link"
head -c 4096 /dev/urandom >"$M/corrupt.mp3"

P=$(free_port)
start "$D/d"
L="$D/d/zorvi/library.db"

# 1. The database file.
eq "journal mode" "$(q 'PRAGMA journal_mode')" wal
eq "columns" "$(q 'SELECT count(*) FROM pragma_table_info("tracks")')" 19
eq "indexes" "$(q "SELECT group_concat(name) FROM (SELECT name FROM sqlite_master WHERE type='index' AND name LIKE 'idx_%' ORDER BY name)")" \
    idx_tracks_album,idx_tracks_artist,idx_tracks_bpm
eq "fts and triggers" "$(q "SELECT group_concat(name) FROM (SELECT name FROM sqlite_master WHERE name IN ('tracks_fts','tracks_ai','tracks_ad','tracks_au') ORDER BY name)")" \
    tracks_ad,tracks_ai,tracks_au,tracks_fts
eq "file modes" "$(stat -c %a "$L" "$L-wal" "$L-shm" | tr '\n' ' ')" "600 600 600 "

# 2. A scan.
eq "scan_folder answers at once" "$(body scan_folder "{\"folderPath\":$(jstr "$M")}")" null
wait_for grep -q '"folder":"batch"' "$D/ev"
progress=$(events library-scan-progress)
eq "progress events" "$(wc -l <<<"$progress")" 9
eq "scanned counts" "$(jq -r .scanned <<<"$progress" | tr '\n' ' ')" "1 2 3 4 5 6 7 8 8 "
eq "totals" "$(jq -r .total <<<"$progress" | sort -u)" 8
eq "closing event" "$(tail -1 <<<"$progress")" '{"currentFile":"","scanned":8,"total":8}'
eq "listed files" "$(head -8 <<<"$progress" | jq -r .currentFile | sed "s|^$M/||" | sort | tr '\n' '|')" \
    "B.FLAC|a.mp3|corrupt.mp3|link/g.wav|sub/01 Intro.wav|sub/m.m4a|sub/o.opus|sub/v.ogg|"
eq "completion event" "$(events library-scan-complete)" '{"folder":"batch"}'
eq "one skip line" "$(grep -c "\[library\] Skipping \"$M/corrupt.mp3\": " "$D/err")" 1
eq "rows" "$(q 'SELECT count(*) FROM tracks')" 7
eq "a.mp3 row" "$(q "SELECT title,artist,genres_json,year,musical_key FROM tracks WHERE path='$M/a.mp3'")" \
    'Alpha|Ann|["Rock"]|1999|8A'
eq "untagged title" "$(q "SELECT title FROM tracks WHERE path='$M/sub/01 Intro.wav'")" "01 Intro"
peaks_done() { [[ $(q "SELECT count(*) FROM tracks WHERE json_array_length(waveform_peaks_json)=200") == 7 ]]; }
wait_for peaks_done
check "every row gets 200 peaks" $?

# 3. A rescan, and scan_paths.
: >"$D/ev.before"
cp "$D/ev" "$D/ev.before"
before=$(events library-scan-progress | wc -l)
body scan_folder "{\"folderPath\":$(jstr "$M")}" >/dev/null
batch_events() { grep -c '"folder":"batch"' "$D/ev"; }
wait_test -ge 2 batch_events
eq "rescan events" "$(($(events library-scan-progress | wc -l) - before))" 9
eq "rescan rows" "$(q 'SELECT count(*) FROM tracks')" 7
mkdir -p "$D/new"
ff -f lavfi -i sine=frequency=500:duration=2 "$D/new/n1.wav"
ff -f lavfi -i sine=frequency=600:duration=2 "$D/new/n2.flac"
eq "scan_paths answers at once" "$(body scan_paths "{\"paths\":[$(jstr "$D/new/n1.wav"),$(jstr "$D/new/n2.flac")]}")" null
two_new() { [[ $(q "SELECT count(*) FROM tracks WHERE path LIKE '$D/new/%'") == 2 ]]; }
wait_for two_new
eq "scan_paths peaks at insert" "$(q "SELECT group_concat(json_array_length(waveform_peaks_json)) FROM tracks WHERE path LIKE '$D/new/%'")" 200,200
eq "a bad path scans nothing" "$(inv scan_paths "{\"paths\":[$(jstr "$D/new/n1.wav"),\"rel.wav\"]}" | tr '\n' ' ')" \
    '"File path must be absolute" 400'

# 4. Seeded rows: paging, search, genres, stats.
python3 - "$L" <<'EOF'
import sqlite3, sys
words = ["zebra", "lion", "otter", "lotus", "heron"]
genres = ['["Rock","","Jazz"]', '["Pop"]', '["Pop"]', '["pop"]', '["Rock \'n\' Roll"]']
c = sqlite3.connect(sys.argv[1])
for i in range(1200):
    g = genres[i] if i < len(genres) else '[]'
    c.execute("INSERT INTO tracks(path,title,artist,genres_json,duration_secs,bpm,added_at) "
              "VALUES (?,?,?,?,?,?,?)",
              (f"/seed/{i:04d}.mp3", f"{words[i % 5]} song {i}", f"artist {i % 7}", g,
               60 + i % 100, None if i % 3 else 90 + i % 50, 1700000000000 + i))
c.commit()
EOF
ids() { jq -c '[.[].id]'; }
want_page() { q "SELECT json_group_array(id) FROM (SELECT id FROM tracks ORDER BY title COLLATE NOCASE LIMIT $1 OFFSET $2)"; }
for row in '{}|200|0' '{"limit":5000}|1000|0' '{"limit":-1}|200|0' '{"offset":-5}|200|0' '{"offset":200}|200|200'; do
    IFS='|' read -r filter n off <<<"$row"
    eq "page $filter" "$(body get_library_tracks "{\"filter\":$filter}" | ids)" "$(want_page "$n" "$off")"
done
eq "blank search is the first page" "$(body search_library '{"query":"   "}' | ids)" "$(want_page 200 0)"
eq "search zebra" "$(body search_library '{"query":"zebra"}' | ids)" \
    "$(q "SELECT json_group_array(id) FROM (SELECT rowid AS id FROM tracks_fts WHERE tracks_fts MATCH 'zebra' ORDER BY rank LIMIT 200)")"
eq "bad fts expression" "$(inv search_library '{"query":"\"abc"}' | tr '\n' ' ')" '"unterminated string" 400'
eq "exact genre" "$(body get_library_tracks "{\"filter\":{\"genre\":\"Rock 'n' Roll\"}}" | jq length)" 1
eq "genre is case-sensitive" "$(body get_library_tracks '{"filter":{"genre":"rock"}}' | jq length)" 0
genres=$(body get_library_genres '{}' | jq -c .)
[[ $genres == '["Jazz","Pop","pop","Rock","Rock '"'"'n'"'"' Roll"]' || $genres == '["Jazz","pop","Pop","Rock","Rock '"'"'n'"'"' Roll"]' ]]
check "genres (got: $genres)" $?
stats=$(body get_library_stats '{}')
eq "stats" "$(jq -c '[keys_unsorted, .trackCount, .uniqueArtists, .uniqueAlbums, (.totalDurationSecs | floor)]' <<<"$stats")" \
    "$(q "SELECT json_array(json_array('trackCount','totalDurationSecs','uniqueArtists','uniqueAlbums'), count(*), count(DISTINCT artist), count(DISTINCT album), CAST(sum(duration_secs) AS INTEGER)) FROM tracks")"

# 5. Edits.
X=$(q "SELECT id FROM tracks WHERE path='$M/a.mp3'")
eq "update" "$(body update_library_track "{\"id\":$X,\"update\":{\"artist\":\"Zed\",\"explicit\":true,\"bpm\":128.7,\"genres\":[\"Ro\\\"ck\"]}}")" true
eq "updated row" "$(q "SELECT artist,explicit,bpm=128.6999969482422,genres_json FROM tracks WHERE id=$X")" 'Zed|1|1|["Ro\"ck"]'
eq "fts finds the edit" "$(q "SELECT rowid FROM tracks_fts WHERE tracks_fts MATCH 'Zed'")" "$X"
eq "fts integrity" "$(q "INSERT INTO tracks_fts(tracks_fts) VALUES('integrity-check')"; echo $?)" 0
eq "empty update" "$(body update_library_track "{\"id\":$X,\"update\":{}}")" false
eq "empty bulk" "$(body bulk_update_library_tracks '{"ids":[],"update":{"artist":"Q"}}')" 0
eq "bpm 1e39" "$(inv update_library_track "{\"id\":$X,\"update\":{\"bpm\":1e39}}" | tail -1)" 400
eq "fractional year" "$(inv update_library_track "{\"id\":$X,\"update\":{\"year\":1999.5}}" | tail -1)" 400

# 6. Paths.
eq "relocate onto a taken path" "$(inv relocate_library_track '{"oldPath":"/seed/0001.mp3","newPath":"/seed/0002.mp3"}' | tr '\n' ' ')" \
    '"UNIQUE constraint failed: tracks.path" 400'
q "INSERT INTO tracks(path,title) VALUES ('/t/Music/x.mp3','x'),('/t/Music2/y.mp3','y')"
body relocate_library_folder '{"oldFolder":"/t/Music/","newFolder":"/t/Audio"}' >/dev/null
eq "folder relocation" "$(q "SELECT group_concat(path) FROM (SELECT path FROM tracks WHERE path LIKE '/t/%' ORDER BY path)")" \
    /t/Audio/x.mp3,/t/Music2/y.mp3
mv "$M/sub/v.ogg" "$D/v.ogg"
eq "missing file listed" "$(body get_missing_library_tracks '{}' | jq -r --arg p "$M/sub/v.ogg" '[.[] | select(. == $p)] | length')" 1
mv "$D/v.ogg" "$M/sub/v.ogg"
body set_library_track_waveform "{\"path\":$(jstr "$M/a.mp3"),\"peaks\":[0.5,1,0]}" >/dev/null
eq "stored peaks" "$(q "SELECT waveform_peaks_json FROM tracks WHERE id=$X")" '[0.5,1.0,0.0]'
eq "unknown path" "$(body get_track_by_path '{"path":"/no/such.mp3"}')" null
eq "relative path" "$(inv get_track_by_path '{"path":"rel/x.mp3"}' | tr '\n' ' ')" '"File path must be absolute" 400'
eq "traversal" "$(inv get_track_by_path '{"path":"/a/../b.mp3"}' | tr '\n' ' ')" '"Path traversal not allowed" 400'

# 7. Metadata.
cp "$M/a.mp3" "$D/x.WMA"
eq "wma" "$(body get_file_metadata "{\"path\":$(jstr "$D/x.WMA")}")" null
sox -n -r 48000 -b 16 -c 2 "$D/sine.wav" synth 120 sine 440 vol 0.5
meta=$(body get_file_metadata "{\"path\":$(jstr "$D/sine.wav")}")
raw() { python3 -c 'import json,sys; d=json.loads(sys.stdin.read(), parse_float=str); print(json.dumps([d[k] for k in sys.argv[1:]]))' "$@"; }
eq "sine stream" "$(raw sampleRate channels durationSecs <<<"$meta")" '[48000, 2, "120.0"]'
eq "sine loudness" "$(jq '.loudnessLufs + 9.722 | fabs < 0.01' <<<"$meta")" true
sox -n -r 44100 -c 1 "$D/click.wav" synth 0.01 sine 1000 pad 0 0.59 repeat 99
ff -i "$D/click.wav" -id3v2_version 3 -metadata TBPM=120 "$D/click.mp3"
eq "click tempo" "$(body get_file_metadata "{\"path\":$(jstr "$D/click.mp3")}" | raw bpm)" '["100.0"]'
eq "flac bpm" "$(body get_file_metadata "{\"path\":$(jstr "$M/B.FLAC")}" | jq .bpm)" 128.5
agrees() { # agrees FILE TOLERANCE-SECONDS: duration and rate as ffprobe reads them
    local ours theirs
    ours=$(body get_file_metadata "{\"path\":$(jstr "$1")}" | jq -r '"\(.durationSecs) \(.sampleRate) \(.channels)"')
    theirs=$(ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate,channels:format=duration -of json "$1" |
        jq -r '"\(.format.duration) \(.streams[0].sample_rate) \(.streams[0].channels)"')
    python3 -c 'import sys; o, t, tol = sys.argv[1].split(), sys.argv[2].split(), float(sys.argv[3]); sys.exit(0 if abs(float(o[0]) - float(t[0])) <= tol and o[1:] == t[1:] else 1)' "$ours" "$theirs" "$2"
    ok=$?
    check "$(basename "$1") agrees with ffprobe ($ours / $theirs)" $ok
}
agrees "$M/B.FLAC" "$(python3 -c 'print(1 / 44100)')"
agrees "$M/sub/01 Intro.wav" "$(python3 -c 'print(1 / 44100)')"
agrees "$M/a.mp3" 0.05
agrees "$M/sub/v.ogg" 0.05
agrees "$M/sub/m.m4a" 0.05
eq "mp3 key and genre" "$(body get_file_metadata "{\"path\":$(jstr "$M/a.mp3")}" | jq -c '[.musicalKey,.genre]')" '["8A"," Rock "]'

# 8. Covers and peaks.
url=$(body get_cover_art "{\"path\":$(jstr "$M/a.mp3")}" | jq -r .)
[[ $url == data:image/png\;base64,* ]]; check "cover type" $?
cmp -s <(base64 -d <<<"${url#*,}") "$D/cover.png"; check "cover bytes" $?
wave() { body generate_waveform "{\"filePath\":$(jstr "$M/B.FLAC")$1}"; }
eq "default waveform" "$(wave '' | python3 -c 'import json,sys; v=json.loads(sys.stdin.read(), parse_float=str); print(len(v), max(v, key=float))')" '800 1.0'
eq "200 buckets" "$(wave ',"numBuckets":200' | jq length)" 200
eq "0 buckets" "$(wave ',"numBuckets":0' | jq length)" 1
r=$(inv generate_waveform "{\"filePath\":$(jstr "$M/B.FLAC"),\"numBuckets\":-1}")
[[ $(tail -1 <<<"$r") == 400 && $(head -1 <<<"$r") == '"invalid args `numBuckets`'* ]]; check "-1 buckets" $?
eq "corrupt waveform is an error" "$(inv generate_waveform "{\"filePath\":$(jstr "$M/corrupt.mp3")}" | tail -1)" 400

# 9. Tag writing.
cp "$M/a.mp3" "$D/t.mp3"
ff -f lavfi -i color=c=green:s=16x16 -frames:v 1 "$D/new.png"
png64=$(base64 -w0 "$D/new.png")
eq "tag write" "$(body tag_audio_file "{\"path\":$(jstr "$D/t.mp3"),\"title\":\"T\",\"year\":2001,\"coverArtBase64\":\"data:image/png;base64,$png64\"}")" null
probe() { ffprobe -v error -show_entries "$2" -of default=nw=1:nk=1 "$1"; }
eq "written tags" "$(probe "$D/t.mp3" format_tags=title,date,artist | sort | tr '\n' ' ')" "2001 Ann T "
eq "id3v2.4 header" "$(head -c4 "$D/t.mp3" | od -An -tx1 | tr -d ' \n')" 49443304
eq "id3v1 kept" "$(tail -c 128 "$D/t.mp3" | head -c 3)" TAG
pics=$(ffprobe -v error -select_streams v -show_entries stream=codec_name:stream_tags=comment -of csv=p=0 "$D/t.mp3" | tr '\n' '|')
# The new picture takes the first place (the back cover) and the second is kept.
eq "pictures" "$pics" "png,Cover (front)|png,Cover (front)|"
ff -i "$D/t.mp3" -map 0:v:0 -c copy -f image2 "$D/first.png"
ff -i "$D/t.mp3" -map 0:v:1 -c copy -f image2 "$D/second.png"
cmp -s "$D/first.png" "$D/new.png" && cmp -s "$D/second.png" "$D/cover.png"; check "picture bytes" $?
cp "$M/a.mp3" "$D/bare.mp3"
jpg64=$(base64 -w0 "$D/back.jpg")
body tag_audio_file "{\"path\":$(jstr "$D/bare.mp3"),\"coverArtBase64\":\"$jpg64\"}" >/dev/null
eq "bare base64 is jpeg" "$(ffprobe -v error -select_streams v:0 -show_entries stream=codec_name -of csv=p=0 "$D/bare.mp3")" mjpeg
cp "$M/a.mp3" "$D/inv.mp3"
body tag_audio_file "{\"path\":$(jstr "$D/inv.mp3"),\"title\":\"Q\",\"coverArtBase64\":\"@@@\"}" >/dev/null
eq "invalid base64: tags written" "$(probe "$D/inv.mp3" format_tags=title)" Q
eq "invalid base64: pictures kept" "$(ffprobe -v error -select_streams v -show_entries stream_tags=comment -of csv=p=0 "$D/inv.mp3" | tr '\n' '|')" \
    "Cover (back)|Cover (front)|"
cp "$M/B.FLAC" "$D/t.flac"
body tag_audio_file "{\"path\":$(jstr "$D/t.flac"),\"title\":\"F\",\"coverArtBase64\":\"data:image/png;base64,$png64\"}" >/dev/null
pic=$(metaflac --list --block-type=PICTURE "$D/t.flac")
grep -q 'type: 3' <<<"$pic" && grep -q 'MIME type: image/png' <<<"$pic"; check "flac picture block" $?
for f in sub/v.ogg sub/o.opus sub/m.m4a; do
    ext=${f##*.}
    cp "$M/$f" "$D/t.$ext"
    body tag_audio_file "{\"path\":$(jstr "$D/t.$ext"),\"title\":\"W$ext\",\"artist\":\"Art\"}" >/dev/null
    got=$(ffprobe -v error -show_entries format_tags=title,artist:stream_tags=title,artist -of default=nw=1:nk=1 "$D/t.$ext" | sort -u | tr '\n' ' ')
    eq "$ext tags" "$got" "Art W$ext "
done
cp "$D/back.jpg" "$D/jpeg-as-png.jpg"
cp "$M/a.mp3" "$D/j.mp3"
body tag_audio_file "{\"path\":$(jstr "$D/j.mp3"),\"coverArtBase64\":\"data:image/png;base64,$jpg64\"}" >/dev/null
eq "sniffed cover type" "$(body get_cover_art "{\"path\":$(jstr "$D/j.mp3")}" | jq -r . | cut -d';' -f1)" data:image/jpeg

# 11. A long scan takes the library per statement: a read sent right after it answers at once,
# before the scan has finished (links keep the 400 files small on disk).
mkdir -p "$D/many"
sox -n -r 44100 -c 2 "$D/long.wav" synth 60 sine 440
for i in $(seq 400); do ln "$D/long.wav" "$D/many/c$i.wav"; done
count0=$(q 'SELECT count(*) FROM tracks')
done0=$(events library-scan-complete | wc -l)
body scan_folder "{\"folderPath\":$(jstr "$D/many")}" >/dev/null
stats=$(body get_library_stats '{}')
done1=$(events library-scan-complete | wc -l)
(($(jq .trackCount <<<"$stats") - count0 < 400)); check "stats answer during the scan ($stats)" $?
eq "no completion yet" "$done1" "$done0"
stop

# 1 (old files) and 10 (no library).
D2="$D/d2"
mkdir -p "$D2/zorvi"
sqlite3 "$D2/zorvi/library.db" "CREATE TABLE tracks (id INTEGER PRIMARY KEY AUTOINCREMENT, path TEXT NOT NULL UNIQUE, title TEXT NOT NULL DEFAULT '', artist TEXT, album TEXT, genres_json TEXT NOT NULL DEFAULT '[]', year INTEGER, duration_secs REAL NOT NULL DEFAULT 0, sample_rate INTEGER NOT NULL DEFAULT 44100, channels INTEGER NOT NULL DEFAULT 2, added_at INTEGER NOT NULL DEFAULT 0, bpm REAL, musical_key TEXT, loudness_lufs REAL, energy INTEGER, mood_tags_json TEXT NOT NULL DEFAULT '[]', explicit INTEGER NOT NULL DEFAULT 0, custom_tags_json TEXT NOT NULL DEFAULT '[]'); INSERT INTO tracks(path,title) VALUES ('/old/o.mp3','Old');"
start "$D2"
eq "old file gains the peaks column" "$(sqlite3 "$D2/zorvi/library.db" 'SELECT waveform_peaks_json FROM tracks')" '[]'
stop
D3="$D/d3"
mkdir -p "$D3/zorvi/library.db"
start "$D3"
grep -q '\[library\] Failed to open database: ' "$D/err"; check "open failure logged" $?
eq "stats without a library" "$(inv get_library_stats '{}' | tr '\n' ' ')" '"Library not ready" 400'
eq "scan without a library" "$(body scan_folder "{\"folderPath\":$(jstr "$M")}")" null
wait_for grep -q '\[library\] Library not ready for scan' "$D/err"
check "scan refusal logged" $?
sleep 0.3
eq "no scan events" "$(grep -c 'library-scan' "$D/ev")" 0
stop

if [[ $(id -u) == 0 ]] && id nobody >/dev/null 2>&1; then
    # Root may write a 0444 file, so the read-only case runs as an unprivileged user.
    cp "$M/a.mp3" "$D/ro.mp3"
    chmod 0444 "$D/ro.mp3"
    sum=$(sha256sum <"$D/ro.mp3")
    chown -R nobody "$D/d" "$D/home"
    mkdir -p -m 700 "$D/nobody-run"
    chown nobody "$D/nobody-run"
    P=$(free_port)
    runuser -u nobody -- env HOME="$D/home" XDG_RUNTIME_DIR="$D/nobody-run" \
        "$bin" --headless --audio-host virtual --data-dir "$D/d" --port "$P" >"$D/out" 2>"$D/err" &
    PID=$!
    pids+=("$PID")
    # hang bound: start-up of the studio
    for _ in $(seq 1200); do [[ -s "$D/nobody-run/zorvi/studio.json" ]] && break; sleep 0.1; done
    sleep 0.2
    T=$(jq -r .token "$D/nobody-run/zorvi/studio.json" 2>/dev/null)
    [[ -s "$D/out" ]] || tail -5 "$D/err"
    eq "read-only file refused" "$(inv tag_audio_file "{\"path\":$(jstr "$D/ro.mp3"),\"title\":\"T\"}" | tail -1)" 400
    eq "read-only file unchanged" "$(sha256sum <"$D/ro.mp3")" "$sum"
    kill -TERM "$PID"
    wait "$PID" 2>/dev/null
else
    echo "skip read-only check (needs root and user nobody)"
fi

[[ $failures == 0 ]]
