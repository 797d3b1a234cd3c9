#!/usr/bin/env bash
# The master recorder and the compliance logger from outside: the real studio on the virtual
# device with --test-hooks (its recorder clock moved on by plugin:test|advance_recorder_clock), a
# deck playing a 1 kHz tone. Programme files (names, tags, cover art, WAV sizes), compliance
# segments (purge by age and by the free-space reserve, a stalled logger retrying), settings that
# cannot be read, the repair of unfinished files after a crash, the close, and a studio whose
# device runs at 44.1 kHz.
# Usage: recorders_program.test.sh BUILD_DIR
set -uo pipefail
build=${1:?build folder}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../support/program_env.sh"

REC=$HOME/Music/Zorvi/Recordings
COMP=$HOME/Music/Zorvi/Compliance
DATA=$D/d
DB=$DATA/zorvi/zorvi.db
YEAR=$(date +%Y)
sox -n -r 48000 -c 2 "$D/t.wav" synth 60 sine 1000 gain -6

up() { curl -sf -o /dev/null -H "Authorization: Bearer $T" -d '{}' "http://127.0.0.1:$P/ipc/get_settings"; }
start_studio() { # start_studio DATA-DIR [ARGS...]
    local data=$1
    shift
    P=$(free_port)
    : >"$D/err"
    launch "$data" "$D/out" "$D/err" "$@"
    wait_for up
    check "studio up" $?
    body set_mon_enabled '{"enabled":true}' >/dev/null
    body load_track "{\"deck\":\"A\",\"path\":\"$D/t.wav\",\"autoPlay\":true}" >/dev/null
    # The tone on the master output before anything records it (a busy machine loads slowly).
    wait_for eval 'body get_meter "{}" | jq -e ".master_l > 0" >/dev/null'
    check "the tone plays" $?
}
status() { body get_master_recorder_status '{}'; }
st() { status | jq -r ".$1"; }
advance() { eq "advance $1" "$(body 'plugin:test%7Cadvance_recorder_clock' "{\"secs\":$1}")" null; }
# settings JQ-EDIT: get_settings, changed by the jq expression, saved whole.
settings() {
    local s
    s=$(body get_settings '{}' | jq -c "$1")
    eq "save_settings $1" "$(body save_settings "{\"s\":$s}")" null
}
logged() { grep -qF -- "$1" "$D/err"; }
logged_count() { grep -cF -- "$1" "$D/err"; }
u32_at() { od -An -tu4 -j "$2" -N4 "$1" | tr -d ' '; }
size_of() { stat -c %s "$1"; }
near() { awk -v a="$1" -v b="$2" -v t="$3" 'BEGIN { d = a - b; if (d < 0) d = -d; exit !(a != "" && b != "" && d <= t) }'; }
tag_of() { ffprobe -v error -show_entries "format_tags=$2" -of default=nw=1:nk=1 "$1"; }
# "data@OFFSET=SIZE" of a WAV file's data chunk, and whether every other chunk after fmt is a tag.
wav_layout() {
    python3 - "$1" <<'PY'
import struct, sys
d = open(sys.argv[1], "rb").read()
i, data, others = 12, "", []
while i + 8 <= len(d):
    cid, size = d[i:i + 4], struct.unpack("<I", d[i + 4:i + 8])[0]
    if cid == b"data":
        data = f"data@{i}={size}"
    elif cid != b"fmt ":
        others.append(cid)
    i += 8 + size + (size & 1)
print(data, "tags-only" if all(c in (b"LIST", b"id3 ", b"ID3 ") for c in others) else others)
PY
}
# The MIME type of the ID3v2 front cover.
apic_mime() {
    python3 - "$1" <<'PY'
import sys
data = open(sys.argv[1], "rb").read(1 << 20)
at = data.find(b"APIC")
print(data[at + 11:data.index(b"\0", at + 11)].decode() if at >= 0 else "")
PY
}
pic_codec() { ffprobe -v error -select_streams v -show_entries stream=codec_name -of default=nw=1:nk=1 "$1"; }
# A 1x1 PNG, as bytes and as base64.
python3 - "$D/cover.PNG" <<'PY'
import struct, sys, zlib
def chunk(t, d): return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d))
png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 2, 0, 0, 0)) +
       chunk(b"IDAT", zlib.compress(b"\x00\xff\x00\x00")) + chunk(b"IEND", b""))
open(sys.argv[1], "wb").write(png)
PY
PNG64=$(base64 -w0 "$D/cover.PNG")
program() { # program TITLE [EXTRA-JQ]: the start arguments
    jq -nc --arg t "$1" '{programId:"p1",title:$t}'"${2:-}"
}
record_for() { # record_for SECONDS ARGS: start, wait, stop; the path in FILE
    eq "start ($2)" "$(body start_program_recording "$2")" '"started"'
    sleep "$1"
    FILE=$(body stop_program_recording '{}' | jq -r .)
}

# --- one studio: programmes, compliance, unreadable settings -------------------------------
start_studio "$DATA" --test-hooks

# The status: twelve keys in order; every request creates the default compliance folder.
rm -rf "$COMP"
eq "status keys" "$(status | jq -c keys_unsorted)" '["programRecordingActive","programTitle","programFilePath","programElapsedSecs","programBytesWritten","programRecordingError","complianceLoggerActive","complianceFilePath","complianceSegmentElapsedSecs","complianceTotalElapsedSecs","complianceBytesWritten","complianceSegmentsCount","diskFreeBytes"]'
[[ -d $COMP ]]
check "status created the compliance folder" $?

# A programme in MP3: name, part file, tags and cover.
args=$(jq -nc --arg png "$PNG64" '{programId:"p1",title:"Morning Show: Live!",hostName:"Host One",subtitle:" Hour 2 ",artworkUrl:("data:image/png;base64," + $png)}')
eq "start_program_recording" "$(body start_program_recording "$args")" '"started"'
wait_test = true st programRecordingActive
path=$(st programFilePath)
[[ $path =~ ^$REC/Morning_Show__Live_[0-9]{8}_[0-9]{6}\.mp3$ ]]
check "programme path ($path)" $?
[[ -f $path.part && ! -e $path ]]
check "written as .part" $?
eq "programme title" "$(st programTitle)" "Morning Show: Live!"
sleep 3
eq "stop answers the path" "$(body stop_program_recording '{}' | jq -r .)" "$path"
[[ -f $path && ! -e $path.part ]]
check "finished under its final name" $?
eq "mp3 stream" "$(ffprobe -v error -select_streams a -show_entries stream=codec_name,sample_rate,channels,bit_rate -of csv=p=0 "$path")" "mp3,48000,2,192000"
eq "title tag" "$(tag_of "$path" title)" "Morning Show: Live! - Hour 2"
eq "artist tag" "$(tag_of "$path" artist)" "Host One"
eq "album tag" "$(tag_of "$path" album)" "Morning Show: Live!"
eq "genre tag" "$(tag_of "$path" genre)" "Broadcast Master"
eq "date tag" "$(tag_of "$path" date)" "$YEAR"
eq "cover" "$(pic_codec "$path")" png
eq "inactive after stop" "$(status | jq -c '[.programRecordingActive,.programTitle,.programFilePath]')" '[false,null,null]'
eq "second stop" "$(body stop_program_recording '{}')" null

# Cover files: a relative path gives none; an absolute PNG named .PNG is typed by its bytes.
record_for 1 "$(program Rel '+{artworkUrl:"cover.PNG"}')"
eq "relative artwork: no picture" "$(pic_codec "$FILE")" ""
eq "relative artwork: tags still written" "$(tag_of "$FILE" genre)" "Broadcast Master"
record_for 1 "$(jq -nc --arg a "$D/cover.PNG" '{programId:"p1",title:"Abs",artworkUrl:$a}')"
eq "absolute .PNG artwork" "$(apic_mime "$FILE")" image/png

# Bad input changes nothing.
before=$(status)
code_is() { [[ $(code start_program_recording "$1") == 400 ]]; }
code_is '{"programId":"p1"}'
check "missing title refused" $?
code_is '{"programId":"p1","title":"x","artworkUrl":5}'
check "non-text artworkUrl refused" $?
eq "enabled \"yes\" refused" "$(code set_compliance_logger '{"enabled":"yes"}')" 400
eq "status unchanged by bad input" "$(status | jq -c 'del(.diskFreeBytes)')" "$(jq -c 'del(.diskFreeBytes)' <<<"$before")"
# A programme folder that cannot be made: the start answers the error, the log line, nothing
# records.
touch "$D/blocker"
settings ".programRecordingDir = \"$D/blocker/rec\""
answer=$(body start_program_recording "$(program Nowhere)")
[[ $answer == *"Failed to start program recording: "* ]]
check "start into an impossible folder answers the error ($answer)" $?
wait_for logged "[recorder] Failed to start program recording: "
check "failed start logged" $?
eq "status unchanged by a failed start" "$(st programRecordingActive)" false

# WAV programme: 16-bit, size = programBytesWritten + 44.
settings ".programRecordingDir = null | .programRecordingFormat = \"WAV\""
record_for 2 "$(program "Wav Hour")"
[[ $FILE == *.wav ]]
check "WAV extension ($FILE)" $?
# The 44-byte header and the samples, then only the tag chunks the finish added.
eq "WAV layout: samples = programBytesWritten after the 44-byte header" "$(wav_layout "$FILE")" "data@36=$(st programBytesWritten) tags-only"
eq "WAV format" "$(soxi -r "$FILE")/$(soxi -c "$FILE")/$(soxi -b "$FILE")" "48000/2/16"

# Compliance: configured folder, one-minute segments.
mkdir -p "$D/comp"
settings ".complianceLoggerDir = \"$D/comp\" | .complianceLoggerSegmentMins = 1"
eq "set_compliance_logger true" "$(body set_compliance_logger '{"enabled":true}')" null
wait_test = true st complianceLoggerActive
check "compliance active" $?
seg1=$(st complianceFilePath)
[[ $seg1 == "$D/comp/compliance_"*.mp3 && -f $seg1.part ]]
check "first segment written as .part ($seg1)" $?
eq "stored enabled" "$(sqlite3 "$DB" "select value from settings where key='app_settings'" | jq .complianceLoggerEnabled)" true
b1=$(st complianceBytesWritten)
t1=$(date +%s.%N)
sleep 1
b2=$(st complianceBytesWritten)
t2=$(date +%s.%N)
rate=$(echo "($b2 - $b1) / ($t2 - $t1)" | bc)
# What reaches the MP3 file at 128 kbps, 16000 bytes a second (in 8192-byte writes).
near "$rate" 16000 12000
check "complianceBytesWritten grows ~16000 a second ($rate)" $?

# Aged fixtures; only the logs of its own go.
for f in compliance_old.mp3 compliance_notes.txt compliance.mp3 compliance_x.mp3.part; do
    : >"$D/comp/$f"
    touch -d '31 days ago' "$D/comp/$f"
done
: >"$D/outside.mp3"
touch -d '31 days ago' "$D/outside.mp3"
ln -s "$D/outside.mp3" "$D/comp/compliance_ln.mp3"
mkdir "$D/comp/compliance_dir"
touch -d '31 days ago' "$D/comp/compliance_dir"
count_is() { [[ $(st complianceSegmentsCount) == "$1" ]]; }
path_moved() { [[ $(st complianceFilePath) != "$1" ]]; }
advance 3600
wait_for count_is 1
check "segments count 1" $?
wait_for path_moved "$seg1"
[[ -f $seg1 && ! -e $seg1.part ]] && ffmpeg -nostdin -v error -i "$seg1" -f null - 2>/dev/null
check "first segment final and decodable" $?
purged=$(grep -F "[recorder] Purging expired compliance log: " "$D/err" | sed 's/.*log: //' | sort | tr '\n' ' ')
eq "purged by age" "$purged" "$D/comp/compliance_notes.txt $D/comp/compliance_old.mp3 "
for f in compliance.mp3 compliance_x.mp3.part compliance_ln.mp3 compliance_dir; do
    [[ -e $D/comp/$f || -L $D/comp/$f ]]
    check "left alone: $f" $?
done
[[ -f $D/outside.mp3 ]]
check "the link's target remains" $?
: >"$D/comp/compliance_old2.mp3"
touch -d '31 days ago' "$D/comp/compliance_old2.mp3"
seg2=$(st complianceFilePath)
advance 200
wait_for count_is 2
check "segments count 2" $?
wait_for path_moved "$seg2"
[[ -f $D/comp/compliance_old2.mp3 ]]
check "no purge 200 s after the last" $?
seg3=$(st complianceFilePath)
advance 101
wait_for count_is 3
check "segments count 3" $?
wait_for path_moved "$seg3"
[[ ! -e $D/comp/compliance_old2.mp3 ]]
check "purge 301 s after the last" $?
# Names taken in one second go on with _1, _2 …, never twice.
names=$(ls "$D/comp" | grep -E '^compliance_[0-9-]{10}_[0-9-]{8}' | sed 's/\.part$//' | sort)
ok=0
for stamp in $(sed -E 's/^(compliance_[0-9-]{10}_[0-9-]{8}).*/\1/' <<<"$names" | sort -u); do
    got=$(grep -F "$stamp" <<<"$names" | tr '\n' ' ')
    want="$stamp.mp3 "
    n=$(grep -cF "$stamp" <<<"$names")
    for i in $(seq 1 $((n - 1))); do want+="${stamp}_$i.mp3 "; done
    [[ $(tr ' ' '\n' <<<"$got" | sort | tr '\n' ' ') == $(tr ' ' '\n' <<<"$want" | sort | tr '\n' ' ') ]] || ok=1
done
check "segment names unique, numbered within a second ($(tr '\n' ' ' <<<"$names"))" $ok

# The free-space reserve: unexpired logs go oldest first and nothing is written; then it grows.
finished=$(ls -tr "$D/comp"/compliance_2*.mp3 2>/dev/null | head -1)
settings '.minDiskFreeMb = 1000000000000'
wait_for logged "[recorder] Disk space safety guard: purging oldest log "
check "guard purges" $?
first_guarded=$(grep -F "[recorder] Disk space safety guard: purging oldest log " "$D/err" | head -1 | sed 's/.*log //')
eq "oldest first" "$first_guarded" "$finished"
sleep 0.5
g1=$(st complianceBytesWritten)
sleep 1.5
eq "nothing written below the reserve" "$(st complianceBytesWritten)" "$g1"
settings '.minDiskFreeMb = 500'
grows() { [[ $(st complianceBytesWritten) -gt $g1 ]]; }
wait_for grows
check "written again above the reserve" $?
df_avail=$(df -B1 --output=avail "$D/comp" | tail -1 | tr -d ' ')
near "$(st diskFreeBytes)" "$df_avail" $((64 * 1024 * 1024))
ok=$?
check "diskFreeBytes measured ($(st diskFreeBytes) vs $df_avail)" $ok

# A folder that became a file stalls the logger; it retries and comes back.
rm -rf "$D/comp"
touch "$D/comp"
advance 60
wait_for logged "[recorder] Failed rolling compliance segment: "
check "failed roll logged" $?
wait_test = false st complianceLoggerActive
check "inactive while stalled" $?
starts=$(logged_count "[recorder] Started 24/7 compliance logger at ")
rm "$D/comp"
advance 10
wait_test = true st complianceLoggerActive
check "active after the retry" $?
[[ -f $(st complianceFilePath).part ]]
check "a new .part" $?
[[ $(logged_count "[recorder] Started 24/7 compliance logger at ") -gt $starts ]]
check "retry logged its start" $?

# Settings that cannot be read are not replaced by defaults.
good=$(sqlite3 "$DB" "select value from settings where key='app_settings'")
sqlite3 "$DB" "update settings set value='{\"x\":' where key='app_settings'"
out=$(inv set_compliance_logger '{"enabled":false}')
eq "unreadable settings: 400" "$(tail -1 <<<"$out")" 400
[[ $(head -1 <<<"$out" | jq -r .) == "Settings could not be read; nothing was changed: "* ]]
ok=$?
check "unreadable settings: text ($(head -1 <<<"$out"))" $ok
eq "row unchanged" "$(sqlite3 "$DB" "select value from settings where key='app_settings'")" '{"x":'
eq "logger still on" "$(st complianceLoggerActive)" true
sqlite3 "$DB" "update settings set value='$good' where key='app_settings'"

# A crash: WAV programme and WAV segment left as .part with zero sizes, repaired at the start.
settings '.complianceLoggerFormat = "WAV"'
wait_for eval '[[ $(st complianceFilePath) == *.wav ]]'
check "WAV segment" $?
eq "start WAV" "$(body start_program_recording "$(program Crash)")" '"started"'
sleep 3
pp=$(st programFilePath).part
cp=$(st complianceFilePath).part
kill -KILL "$PID"
wait "$PID" 2>/dev/null
for f in "$pp" "$cp"; do
    [[ -f $f && $(u32_at "$f" 4) == 0 && $(u32_at "$f" 40) == 0 ]]
    check "left as .part with zero sizes: ${f##*/}" $?
done

# --- a second start of the same station: repair, then the close -----------------------------
start_studio "$DATA" --test-hooks
eq "two repairs logged" "$(logged_count "[recorder] Repaired unfinished recording ")" 2
for f in "${pp%.part}" "${cp%.part}"; do
    s=$(size_of "$f" 2>/dev/null)
    [[ -f $f && $(((s - 44) % 4)) == 0 && $(u32_at "$f" 4) == $((s - 8)) && $(u32_at "$f" 40) == $((s - 44)) ]]
    check "repaired: ${f##*/}" $?
    awk -v d="$(soxi -D "$f" 2>/dev/null)" 'BEGIN { exit !(d != "" && d >= 2) }'
    ok=$?
    check "repaired length ≥ 2 s: ${f##*/} ($(soxi -D "$f" 2>/dev/null))" $ok
done
wait_test = true st complianceLoggerActive
current=$(st complianceFilePath).part
eq "only the new segment is a .part" "$(find "$REC" "$D/comp" -name '*.part' | sort | tr '\n' ' ')" "$current "

# The close: programme and segment finished (and the programme tagged) within the bound.
settings '.programRecordingFormat = "mp3"'
eq "start before the close" "$(body start_program_recording "$(program "Last Show" '+{hostName:"Host"}')")" '"started"'
wait_test = true st programRecordingActive
sleep 2
last=$(st programFilePath)
seg=$(st complianceFilePath)
# A WAV recorder output on air beside them: the close finalises its file too.
wrec=$(jq -nc --arg d "$D/wrec" '{id:"w",output_type:"wav_recorder",label:"W",enabled:true,output_dir:$d,file_path:"close.wav"}')
body configure_broadcast "$(jq -nc --argjson o "$wrec" '{config:{encoder:{encoder_type:"mp3",bitrate_kbps:128,quality:3,bits_per_sample:16,bit_depth:16},outputs:[$o],webhook_url:null}}')" >/dev/null
eq "wav recorder broadcast" "$(body start_broadcast '{}')" null
sleep 1
stop_timed "$D/err"
eq "SIGTERM exit" "$RC" 0
# hang bound: promise that the close waits at most 3 s in all for the broadcast and the
# recordings; 3 s more for the rest of it (state flushed, databases checkpointed, about 0.3 s
# when quiet) holds on a machine ten times slower. Timed from the studio's own "close requested"
# line, so a busy shell delivering the signal does not count.
((${CLOSE_MS:-999999} < 6000))
check "the close ended within 6 s (took ${CLOSE_MS:-no log line} ms)" $?
w="$D/wrec/close.wav"
[[ -f $w && $(u32_at "$w" 4) == $(($(size_of "$w") - 8)) && $(u32_at "$w" 40) == $(($(size_of "$w") - 44)) && $(size_of "$w") -gt 44 ]]
check "wav recorder file finalised at the close" $?
[[ -f $last && ! -e $last.part ]]
check "programme finished at the close" $?
eq "programme tagged at the close" "$(tag_of "$last" artist)" "Host"
[[ -f $seg && ! -e $seg.part ]]
check "segment finished at the close" $?
logged "[recorder] Stopped 24/7 compliance logger"
check "logger stopped at the close" $?

# --- a device at 44.1 kHz, without test hooks --------------------------------------------------
cat >"$D/devices.json" <<'JSON'
[{"name": "Rate44", "default": true, "default_config": {"sample_rate": 44100, "channels": 2}, "refuse_rates": [48000]}]
JSON
export ZORVI_VIRTUAL_DEVICES="$D/devices.json"
start_studio "$D/d44"
eq "hook refused without --test-hooks" "$(body 'plugin:test%7Cadvance_recorder_clock' '{"secs":1}' | jq -r .)" "Plugin command plugin:test|advance_recorder_clock is not allowed"
settings '.programRecordingFormat = "wav"'
record_for 3 "$(program Rate)"
eq "recorded at the engine rate" "$(soxi -r "$FILE")" 44100
near "$(soxi -D "$FILE")" "$(st programElapsedSecs)" 1
ok=$?
check "elapsed follows the engine rate ($(soxi -D "$FILE") vs $(st programElapsedSecs))" $ok
stop_studio

echo "$passes passed, $failures failed"
[[ $failures == 0 ]]
