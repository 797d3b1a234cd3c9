#!/usr/bin/env bash
# The recorders when things go wrong around them, from outside: the real studio on the virtual
# device, a deck playing a 1 kHz tone. A programme whose tag save is stalled on purpose while
# the compliance logger records (the segment's tone has no gap, nothing is dropped unsaid), and a
# disk that is full for a while (a preloaded library fails the writes under one folder): the
# counts follow the files, each state change is logged once, the compliance logger is inactive
# while it cannot write, a start answers the error, both write again once space returns.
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
frozen=$(stat -c %s "$prog.part")
sleep 0.5
eq "nothing reaches the file while the disk is full" "$(stat -c %s "$prog.part")" "$frozen"
rm -f "$FLAG"
grown() { (($(stat -c %s "$prog.part") > frozen)); }
# The next buffer's write, a fraction of a second of audio.
wait_for grown
check "the programme writes again by itself" $?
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

echo "passes=$passes failures=$failures"
((failures == 0))
