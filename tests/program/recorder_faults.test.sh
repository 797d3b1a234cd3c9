#!/usr/bin/env bash
# The recorders when things go wrong around them, from outside: the real studio on the virtual
# device, a deck playing a 1 kHz tone. A programme whose tag save is stalled on purpose while
# the compliance logger records (the segment's tone has no gap, nothing is dropped unsaid), and a
# disk that is full for a while (a preloaded library fails the writes under one folder): the
# counts follow the files, each state change is logged once, the compliance logger is inactive
# and the programme shows its error while they cannot write, a start answers the error, both
# write again once space returns. Then the broadcast's recorder outputs on that disk.
# Usage: recorder_faults.test.sh BUILD_DIR
set -uo pipefail
build=${1:?build folder}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../support/program_env.sh"

# 1 kHz on the left; 1010 Hz on the right, whose phase moves on in a block of any length, so a
# block missing from a recording shows as a break in it.
sox -n -r 48000 -c 2 "$D/t.wav" synth 120 sine 1000 sine 1010 gain -6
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
settings() {
    local s
    s=$(body get_settings '{}' | jq -c "$1")
    eq "save_settings $1" "$(body save_settings "{\"s\":$s}")" null
}
logged_count() { grep -cF -- "$1" "$D/err"; }
# Between the tone's first and last sound: the longest run of silent frames on the left, and the
# places where the right channel leaves its sine (x[n] = 2cos(w) x[n-1] - x[n-2]).
tone_check() {
    python3 - "$1" <<'PY'
import math, struct, sys
d = open(sys.argv[1], "rb").read()
i = 12
while i + 8 <= len(d):
    cid, size = d[i:i + 4], struct.unpack("<I", d[i + 4:i + 8])[0]
    if cid == b"data":
        pcm = d[i + 8:i + 8 + size]
        break
    i += 8 + size + (size & 1)
frames = struct.unpack("<%dh" % (len(pcm) // 4 * 2), pcm[:len(pcm) // 4 * 4])
left, right = frames[0::2], frames[1::2]
sound = [n for n, v in enumerate(left) if abs(v) > 64]
first, last = sound[0], sound[-1]
run = longest = 0
for v in left[first:last + 1]:
    run = run + 1 if v == 0 else 0
    longest = max(longest, run)
c = 2 * math.cos(2 * math.pi * 1010 / 48000)
# A little after the first sound: the deck's start is not part of the check.
breaks = sum(1 for n in range(first + 4800, last + 1)
             if abs(right[n] - c * right[n - 1] + right[n - 2]) > 300)
print(f"frames={last - first + 1} zero_run={longest} breaks={breaks}")
PY
}

# --- a programme tagged slowly while the compliance logger records ------------------------
# The stall outlasts what the block channel holds (128 blocks, 1.28 s on the virtual device) and
# leaves the stop's own 5 s wait ample time for the finish and the tag of a 2 s file.
export ZORVI_TEST_TAG_DELAY_MS=3500
start_studio "$D/d1" --test-hooks
unset ZORVI_TEST_TAG_DELAY_MS
settings ".complianceLoggerDir = \"$D/comp\" | .complianceLoggerFormat = \"wav\" | .minDiskFreeMb = 0 | .programRecordingDir = \"$D/rec\""
eq "compliance on" "$(body set_compliance_logger '{"enabled":true}')" null
# The recorder thread opens the segment on its next pass.
wait_test = true st complianceLoggerActive
check "compliance active" $?
seg=$(st complianceFilePath)
eq "start programme" "$(body start_program_recording '{"programId":"p1","title":"Slow Tags"}')" '"started"'
sleep 2
prog=$(body stop_program_recording '{}' | jq -r .)
[[ $prog == "$D/rec/Slow_Tags_"*.mp3 && -f $prog ]]
check "the stop answers once the file is tagged ($prog)" $?
sleep 1
eq "compliance off" "$(body set_compliance_logger '{"enabled":false}')" null
wait_for test -f "$seg"
check "segment finished ($seg)" $?
result=$(tone_check "$seg")
[[ $result =~ zero_run=([0-9]+) ]] && ((BASH_REMATCH[1] <= 2400))
check "no silence over 50 ms in the segment ($result)" $?
[[ $result == *" breaks=0" ]]
check "the tone in the segment is unbroken ($result)" $?
dropped=$(grep -F "[recorder] Dropped " "$D/err")
[[ -z $dropped ]]
check "no block was dropped (${dropped:-none})" $?
stop_studio

# --- a disk that fills up and frees again -------------------------------------------------
FULL=$D/full
FLAG=$D/full.flag
mkdir -p "$FULL"
# The preloaded library comes before the sanitizer runtime in the load order.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
# The studio alone gets the library, through a wrapper that becomes it (same process id).
cat >"$D/preloaded" <<SH
#!/bin/sh
LD_PRELOAD="$(cd "$build" && pwd)/tests/tools/full_disk.so" ZORVI_FULL_DISK_DIR="$FULL" ZORVI_FULL_DISK_FLAG="$FLAG" exec "$bin" "\$@"
SH
chmod +x "$D/preloaded"
real_bin=$bin
bin=$D/preloaded
start_studio "$D/d2"
bin=$real_bin
settings ".complianceLoggerDir = \"$FULL/comp\" | .minDiskFreeMb = 0 | .programRecordingDir = \"$FULL/rec\" | .programRecordingFormat = \"wav\""
eq "compliance on" "$(body set_compliance_logger '{"enabled":true}')" null
# Saved again at once with another bit rate: the segment replaced before any audio leaves no file.
settings ".complianceLoggerBitrate = 192"
wait_test = true st complianceLoggerActive
check "compliance active" $?
eq "start programme" "$(body start_program_recording '{"programId":"p1","title":"Full Disk"}')" '"started"'
prog=$(st programFilePath)
comp=$(st complianceFilePath)
sleep 1
# The counts against the files: the programme's WAV header is not counted, the compliance count
# covers every segment, and a count may be one 8192-byte buffer ahead of its files. A count read
# before the sizes is at most a buffer ahead of them, one read after them is not behind them.
prog_size() { echo $(($(stat -c %s "$prog.part") - 44)); }
comp_size() { find "$FULL/comp" -name 'compliance_*' -printf '%s\n' | awk '{ t += $1 } END { print t + 0 }'; }
counts_hold() {
    local s1 s2 p c
    s1=$(status)
    p=$(prog_size)
    c=$(comp_size)
    s2=$(status)
    local p1 p2 c1 c2
    p1=$(jq -r .programBytesWritten <<<"$s1")
    p2=$(jq -r .programBytesWritten <<<"$s2")
    c1=$(jq -r .complianceBytesWritten <<<"$s1")
    c2=$(jq -r .complianceBytesWritten <<<"$s2")
    ((p1 <= p + 8192 && p <= p2 && c1 <= c + 8192 && c <= c2)) || {
        echo "     programme $p1..$p2 for $p bytes, compliance $c1..$c2 for $c bytes"
        return 1
    }
}
counts_hold
check "before the disk fills: the counts are the files" $?
touch "$FLAG"
bad=0
# hang bound: not a bound, fifteen reads spread over the time the disk is full
for _ in $(seq 15); do
    counts_hold || bad=$((bad + 1))
    sleep 0.2
done
eq "while the disk is full: the counts are the files at every read" "$bad" 0
eq "compliance inactive while it cannot write" "$(st complianceLoggerActive)" false
eq "the programme is still recording" "$(st programRecordingActive)" true
eq "the programme shows why it cannot write" "$(st programRecordingError)" "No space left on device (os error 28)"
frozen=$(stat -c %s "$prog.part")
sleep 0.5
eq "nothing reaches the file while the disk is full" "$(stat -c %s "$prog.part")" "$frozen"
rm -f "$FLAG"
grown() { (($(stat -c %s "$prog.part") > frozen)); }
# The next buffer's write, a fraction of a second of audio.
wait_for grown
check "the programme writes again by itself" $?
wait_test = null st programRecordingError
check "the programme's error is cleared" $?
wait_test = true st complianceLoggerActive
check "compliance active again" $?
counts_hold
check "after the disk frees: the counts are the files" $?
for line in "[recorder] Error writing program samples: " "[recorder] Program recording writes again: " \
    "[recorder] Error writing compliance samples: " "[recorder] Compliance logger writes again: "; do
    eq "logged once: $line" "$(logged_count "$line")" 1
done
done_path=$(body stop_program_recording '{}' | jq -r .)
eq "the programme finishes" "$done_path" "$prog"
eq "its samples are what it counted" "$(od -An -tu4 -j 40 -N4 "$prog" | tr -d ' ')" "$(st programBytesWritten)"
# A start on a full disk answers the error and leaves nothing behind.
touch "$FLAG"
before=$(ls "$FULL/rec" | wc -l)
answer=$(body start_program_recording '{"programId":"p2","title":"No Room"}')
[[ $answer == *"Failed to start program recording: No space left on device"* ]]
check "a start on a full disk answers the error ($answer)" $?
eq "no file for it" "$(ls "$FULL/rec" | wc -l)" "$before"
eq "nothing records" "$(st programRecordingActive)" false
rm -f "$FLAG"
eq "compliance off" "$(body set_compliance_logger '{"enabled":false}')" null
wait_for test -f "$comp"
check "segment finished" $?
empty=$(find "$FULL/comp" -name 'compliance_*.mp3' -size -1k -printf '%f(%s) ')
[[ -z $empty ]]
check "no empty segment in the folder (${empty:-none})" $?
ffmpeg -nostdin -v error -i "$comp" -f null - 2>/dev/null
check "the segment decodes" $?
stop_studio

# --- recorder outputs on a disk that fills and frees ---------------------------------------
# A `file` output (MP3), a WAV and a FLAC recorder: their counts never run ahead of their files,
# they are off air while the disk refuses writes and back by themselves once it takes them, a
# start on the full disk fails with the error and leaves no file, and the files are valid.
bin=$D/preloaded
start_studio "$D/d3"
bin=$real_bin
OUT=$FULL/out
out() { # out ID TYPE FILE [EXTRA-JQ]
    jq -nc --arg id "$1" --arg t "$2" --arg dir "$OUT" --arg f "$3" \
        '{id:$id,output_type:$t,label:("Out " + $id),enabled:true,output_dir:$dir,file_path:$f}'"${4:-}"
}
outputs=("$(out f file rec.mp3)" "$(out w wav_recorder rec.wav)" "$(out fl flac_recorder rec.flac)"
    "$(out lf file late.mp3 '+{enabled:false}')" "$(out lw wav_recorder late.wav '+{enabled:false}')"
    "$(out lfl flac_recorder late.flac '+{enabled:false}')")
encoder='{"encoder_type":"mp3","bitrate_kbps":128,"quality":3,"bits_per_sample":16,"bit_depth":16}'
body configure_broadcast "$(jq -nc --argjson e "$encoder" '{config:{encoder:$e,outputs:$ARGS.positional|map(fromjson),webhook_url:null}}' --args "${outputs[@]}")" >/dev/null
eq "start the broadcast" "$(body start_broadcast '{}')" null
field_of() { body get_broadcast_status '{}' | jq -r --arg id "$1" ".outputs[] | select(.id == \$id) | .$2"; }
state_is() { [[ $(field_of "$1" state) == "$2" ]]; }
for id in f w fl; do
    wait_for state_is "$id" on_air
    check "$id on air" $?
done
declare -A file_of=([f]=$OUT/rec.mp3 [w]=$OUT/rec.wav [fl]=$OUT/rec.flac)
# The count is read before the size: a file only grows, so a count that names bytes not yet in
# its file shows.
counts_hold() {
    local id sent size
    for id in f w fl; do
        sent=$(field_of "$id" bytes_sent)
        size=$(stat -c %s "${file_of[$id]}")
        ((sent <= size)) || {
            echo "     $id: bytes_sent $sent for a file of $size bytes"
            return 1
        }
    done
}
grows() { # grows ID: bytes_sent moves on
    local a
    a=$(field_of "$1" bytes_sent)
    wait_for eval "(( \$(field_of $1 bytes_sent) > $a ))"
}
sleep 1
for id in f w fl; do
    grows "$id"
    check "$id: bytes_sent grows on a free disk" $?
done
counts_hold
check "before the disk fills: no count ahead of its file" $?
touch "$FLAG"
off_air() { ! state_is f on_air && state_is w degraded && state_is fl degraded; }
wait_for off_air
check "off air once a write fails (f $(field_of f state), w $(field_of w state), fl $(field_of fl state))" $?
bad=0
# hang bound: not a bound, fifteen reads spread over the time the disk is full
for _ in $(seq 15); do
    counts_hold || bad=$((bad + 1))
    off_air || bad=$((bad + 1))
    sleep 0.2
done
eq "while the disk is full: never on air, no count ahead of its file" "$bad" 0
for id in w fl; do
    [[ $(field_of "$id" last_error) == *"No space left on device"* ]]
    check "$id: the reason ($(field_of "$id" last_error))" $?
done
eq "f: the reason" "$(field_of f last_error)" "No space left on device (os error 28)"
for row in "lw|late.wav" "lfl|late.flac"; do
    id=${row%%|*}
    answer=$(body start_broadcast_output "{\"outputId\":\"$id\"}")
    [[ $answer == *"No space left on device"* ]]
    check "$id: a start on the full disk answers the error ($answer)" $?
    [[ ! -e $OUT/${row#*|} ]]
    check "$id: no file left" $?
done
eq "lf: the start goes to its worker" "$(body start_broadcast_output '{"outputId":"lf"}')" null
wait_for state_is lf failed
check "lf: failed after its start attempts" $?
eq "lf: the reason" "$(field_of lf last_error)" "No space left on device (os error 28)"
[[ ! -e $OUT/late.mp3 ]]
check "lf: no file left" $?
rm -f "$FLAG"
# The file output's next reconnect attempt comes within its 5 s back-off.
for id in f w fl; do
    wait_for state_is "$id" on_air
    check "$id back on air by itself" $?
    grows "$id"
    check "$id: bytes_sent grows again" $?
done
counts_hold
check "after the disk frees: no count ahead of its file" $?
eq "stop the broadcast" "$(body stop_broadcast '{}')" null
for row in "w|Out w" "fl|Out fl"; do
    eq "${row%%|*}: the failure logged once" "$(logged_count "[broadcast_pipeline] PCM output '${row#*|}' error: ")" 1
    eq "${row%%|*}: the recovery logged once" "$(logged_count "[broadcast_pipeline] PCM output '${row#*|}' writes again")" 1
done
eq "f: one reconnect loop" "$(logged_count "[output/Out f] send error: ")" 1
eq "f: reconnected once" "$(logged_count "[output/Out f] reconnected successfully")" 1
lines=$(grep -c "No space left on device" "$D/err")
((lines <= 20))
check "no line per block ($lines lines name the full disk)" $?
counts_hold
check "after the stop: no count ahead of its file" $?
flac -s -t "$OUT/rec.flac" 2>"$D/flac.t"
check "flac -t accepts rec.flac ($(tr '\n' ' ' <"$D/flac.t"))" $?
total=$(metaflac --show-total-samples "$OUT/rec.flac")
eq "rec.flac: the header's total is the decoded length" "$total" \
    "$(ffprobe -v error -count_packets -show_entries stream=duration_ts -of csv=p=0 "$OUT/rec.flac")"
for f in rec.wav rec.mp3 rec.flac; do
    sox --i "$OUT/$f" >/dev/null 2>&1
    check "sox --i accepts $f" $?
    ffmpeg -nostdin -v error -i "$OUT/$f" -f null - 2>"$D/ff.err"
    [[ ! -s $D/ff.err ]]
    check "$f decodes without an error ($(head -c 200 "$D/ff.err"))" $?
done
wsize=$(stat -c %s "$OUT/rec.wav")
eq "rec.wav: data size = size - 44" "$(od -An -tu4 -j 40 -N4 "$OUT/rec.wav" | tr -d ' ')" "$((wsize - 44))"
stop_studio

echo "passes=$passes failures=$failures"
((failures == 0))
