#!/usr/bin/env bash
# A recorder output on a disk that stalls, from outside: a FUSE folder whose writes wait for 20 s
# under a WAV (then a FLAC) recorder output, beside an Icecast MP3 output with a listener on a real
# icecast2. Through the stall the listener's tone goes on unbroken, the commands and the event
# pump answer, the recorder shows itself degraded, a stop sent into the stall answers without
# waiting for the disk, and the recorder's file is valid once the disk is back.
# Skipped where FUSE cannot be mounted (no /dev/fuse, no fusermount, no fusepy).
# Usage: stalled_disk_peer.test.sh BUILD_DIR
set -uo pipefail
build=${1:?build folder}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../support/program_env.sh"
peer="$here/../support/icecast-peer.sh"
FLAG=$D/stall.flag
FUSE_DIR=$D/fuse
cleanup_more() {
    # The stall ends first, so nothing stays blocked in the folder while it is unmounted.
    rm -f "$FLAG"
    [[ -n ${FSPID:-} ]] && fusermount -u "$FUSE_DIR" 2>/dev/null
    [[ -n ${FSPID:-} ]] && kill "$FSPID" 2>/dev/null
    bash "$peer" stop "$D" >/dev/null 2>&1
}
skip() {
    echo "skip: $1"
    exit 0
}

# ---- The stalling folder, or a clean skip ----
[[ -c /dev/fuse ]] || skip "no /dev/fuse"
command -v fusermount >/dev/null || skip "no fusermount"
fspy=
for candidate in "$py" /usr/bin/python3; do
    if "$candidate" -c 'try:
    import fusepy
except ImportError:
    import fuse' 2>/dev/null; then
        fspy=$candidate
        break
    fi
done
[[ -n $fspy ]] || skip "no fusepy module"
mkdir -p "$D/back" "$FUSE_DIR"
"$fspy" "$here/../peers/stall_fs.py" "$D/back" "$FUSE_DIR" "$FLAG" >"$D/fs.log" 2>&1 &
FSPID=$!
# Ended by cleanup_more after the unmount, not killed with the other processes before it.
disown "$FSPID"
mounted() { grep -qF " $FUSE_DIR fuse" /proc/mounts; }
# hang bound: a FUSE mount comes up in well under a second; 30 s, then the test is skipped.
wait_for 30 mounted || skip "the FUSE folder did not mount here ($(head -c 200 "$D/fs.log"))"
echo probe >"$FUSE_DIR/probe" && [[ $(cat "$D/back/probe") == probe ]] || skip "the FUSE folder does not pass writes through"
rm -f "$FUSE_DIR/probe"

IP=$(bash "$peer" start "$D") || { echo "FAIL icecast2 did not start"; exit 1; }
PW=$(sed -n 's/^SOURCE_PASSWORD=//p' "$D/icecast/peer.env")
# hang bound: icecast2's status page answers at once; 60 s only stops a stuck read.
icestats() { curl -s --noproxy '*' --max-time 60 "http://127.0.0.1:$IP/status-json.xsl"; }
mount_listed() { icestats | jq -e '[.icestats.source // empty] | flatten | any(.listenurl | endswith("/l.mp3"))' >/dev/null 2>&1; }
status_of() { body get_broadcast_status '{}'; }
field_of() { status_of | jq -r --arg id "$1" ".outputs[] | select(.id == \$id) | .$2"; }
state_is() { [[ $(field_of "$1" state) == "$2" ]]; }
now_ms() { echo $((${EPOCHREALTIME/./} / 1000)); }
# timed NAME CMD ARGS: the command's time in ms appended to $D/times.NAME; one that has not
# answered in 10 s is given up and counts 10 s or more.
timed() {
    local name=$1 t0
    shift
    t0=$(now_ms)
    # hang bound: 10 s, twice the bound the times are held to below.
    curl -s -m 10 -o /dev/null -H "Authorization: Bearer $T" -H 'Content-Type: application/json' \
        --data-binary "$2" "http://127.0.0.1:$P/ipc/$1"
    echo $(($(now_ms) - t0)) >>"$D/times.$name"
}
slowest() { sort -n "$D/times.$1" | tail -1; }

# A listener that logs each read's wall-clock time and size, and keeps the bytes.
listen() { # listen FILE
    "$py" - "$IP" "$1" <<'PY' &
import socket, sys, time
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=120)  # hang bound: one read
s.sendall(b"GET /l.mp3 HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n")
buf = b""
while b"\r\n\r\n" not in buf:
    buf += s.recv(4096)
body = buf.split(b"\r\n\r\n", 1)[1]
with open(sys.argv[2] + ".mp3", "wb") as out, open(sys.argv[2] + ".times", "w") as times:
    times.write(f"{time.time():.6f} {len(body)}\n")
    out.write(body)
    while True:
        try:
            chunk = s.recv(65536)
        except socket.timeout:
            break
        if not chunk:
            break
        times.write(f"{time.time():.6f} {len(chunk)}\n")
        times.flush()
        out.write(chunk)
PY
    LISTENER=$!
    pids+=("$LISTENER")
}
# gap FILE FROM TO: the longest time (ms) without a read in [FROM, TO] (seconds, wall clock).
gap() {
    "$py" - "$@" <<'PY'
import sys
name, lo, hi = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
ts = [lo] + [t for t in (float(l.split()[0]) for l in open(name)) if lo < t < hi] + [hi]
print(round(max(b - a for a, b in zip(ts, ts[1:])) * 1000))
PY
}
# tone_breaks WAV: where the right channel's 1010 Hz sine leaves its course (a block lost or
# repeated in the stream) and the longest silent run on the left, away from both ends.
tone_breaks() {
    "$py" - "$1" <<'PY'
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
lo, hi = 24000, len(right) - 24000  # half a second in from each end
c = 2 * math.cos(2 * math.pi * 1010 / 48000)
breaks = sum(1 for n in range(lo, hi) if abs(right[n] - c * right[n - 1] + right[n - 2]) > 300)
run = longest = 0
for v in left[lo:hi]:
    run = run + 1 if abs(v) < 64 else 0
    longest = max(longest, run)
print(f"secs={(hi - lo) / 48000:.1f} breaks={breaks} silent_ms={longest / 48:.0f}")
PY
}
# file_valid KIND FILE: the recorder's file is whole (headers finished from what it holds).
file_valid() {
    case $1 in
    wav_recorder)
        local size
        size=$(stat -c %s "$2") || return 1
        [[ $(od -An -tu4 -j 40 -N4 "$2" | tr -d ' ') == $((size - 44)) ]] && sox --i "$2" >/dev/null 2>&1
        ;;
    flac_recorder) flac -s -t "$2" 2>/dev/null && sox --i "$2" >/dev/null 2>&1 ;;
    esac
}

P=$(free_port)
start_watched "$D/d"
check "studio up" $?
# 1 kHz on the left; 1010 Hz on the right, whose phase moves on in a block of any length.
sox -n -r 48000 -c 2 "$D/t.wav" synth 300 sine 1000 sine 1010 gain -6
eq "a deck plays the tone" "$(body load_track "{\"deck\":\"A\",\"path\":\"$D/t.wav\",\"autoPlay\":true}")" null
wait_for eval 'body get_meter "{}" | jq -e ".master_l > 0" >/dev/null'
check "the tone plays" $?

enc='{"encoder_type":"mp3","bitrate_kbps":128,"quality":3,"bits_per_sample":16,"bit_depth":16}'
ice=$(jq -nc --argjson port "$IP" --arg pw "$PW" \
    '{id:"i",output_type:"icecast",label:"Ice",enabled:true,host:"127.0.0.1",port:$port,mount:"/l.mp3",password:$pw}')
# Each row: the recorder kind and its file in the stalling folder.
while IFS='|' read -r kind file; do
    rm -f "$D"/times.*
    rec=$(jq -nc --arg t "$kind" --arg dir "$FUSE_DIR" --arg f "$file" \
        '{id:"r",output_type:$t,label:"Rec",enabled:true,output_dir:$dir,file_path:$f}')
    body configure_broadcast "$(jq -nc --argjson e "$enc" '{config:{encoder:$e,outputs:$ARGS.positional|map(fromjson),webhook_url:null}}' --args "$ice" "$rec")" >/dev/null
    eq "$kind: start" "$(body start_broadcast '{}')" null
    for id in i r; do
        wait_for state_is "$id" on_air
        check "$kind: $id on air" $?
    done
    wait_for mount_listed
    listen "$D/$kind"
    sleep 3

    # ---- the stall ----
    touch "$FLAG"
    stall_at=$(now_ms)
    # hang bound: the stall ends below once the stop has answered (about 20 s in); should a
    # command wait for the disk instead, the disk comes back after 45 s so the test ends and fails.
    (
        sleep 45
        rm -f "$FLAG"
    ) &
    BACKSTOP=$!
    pids+=("$BACKSTOP")
    # hang bound: its queue fills within a second or two of audio; 15 s is inside the stall.
    wait_for 15 state_is r degraded
    ok=$?
    check "$kind: the recorder degraded while its disk stalls ($(field_of r last_error))" $ok
    meters_before=$(events meter-update | wc -l)
    # Commands through the stall, one round a second for 14 s.
    for round in $(seq 14); do
        timed status get_broadcast_status '{}'
        timed meter get_meter '{}'
        timed title broadcast_update_now_playing "{\"title\":\"Song $round\",\"artist\":\"Stall\"}"
        # A studio that holds its commands fails below; the stall is not waited out round by round.
        (($(sort -n "$D"/times.* | tail -1) >= 5000)) && break
        sleep 1
    done
    meters=$(($(events meter-update | wc -l) - meters_before))
    eq "$kind: the Icecast output stays on air" "$(field_of i state)" on_air
    eq "$kind: the recorder is still degraded" "$(field_of r state)" degraded
    eq "$kind: the Icecast output dropped nothing" "$(field_of i dropped_frames)" 0
    (($(field_of r dropped_frames) > 0))
    ok=$?
    check "$kind: the recorder counts the audio it lost ($(field_of r dropped_frames) frames)" $ok
    # hang bound: each answers in a few milliseconds when quiet (within 100 ms is the promise);
    # 5 s holds on a machine ten times slower and is far short of the 14 s the disk is stuck.
    for name in status meter title; do
        (($(slowest "$name") < 5000))
        ok=$?
        check "$kind: $name answers through the stall (slowest of $round: $(slowest "$name") ms)" $ok
    done
    eq "$kind: the last title reached the mount" "$(icestats | jq -r '[.icestats.source // empty] | flatten | .[0].title')" "Stall - Song 14"
    # The pump sends about ten a second; a stopped pump sends none.
    ((meters >= 14))
    check "$kind: meter-update goes on through the stall ($meters in about 14 s)" $?

    # A stop into the stall, with a meter read beside it.
    stop_at=$(now_ms)
    rm -f "$D/stop.at"
    (
        call_studio stop_broadcast '{}' >"$D/stop.answer"
        now_ms >"$D/stop.at"
    ) &
    STOPPER=$!
    sleep 0.5
    timed during_stop get_meter '{}'
    # hang bound: the stop gives a stuck output 5 s and then answers; 10 s holds on a busy
    # machine and is still short of waiting for the disk, which stays stuck until then.
    for _ in $(seq 100); do [[ -s $D/stop.at ]] && break; sleep 0.1; done
    stop_ms=$(($(cat "$D/stop.at" 2>/dev/null || now_ms) - stop_at))
    ((stop_ms < 10000))
    check "$kind: the stop answers without waiting for the disk ($stop_ms ms)" $?
    # hang bound: as for the commands above.
    (($(slowest during_stop) < 5000))
    ok=$?
    check "$kind: get_meter answers during the stop ($(slowest during_stop) ms)" $ok
    # The disk comes back after at least 20 s of stall, and the recorder finishes its file.
    left=$((stall_at + 20000 - $(now_ms)))
    ((left > 0)) && sleep "$(printf '%d.%03d' $((left / 1000)) $((left % 1000)))"
    rm -f "$FLAG"
    stall_end=$(now_ms)
    kill "$BACKSTOP" 2>/dev/null
    wait "$STOPPER"
    eq "$kind: stop into the stall" "$(head -1 "$D/stop.answer")" null
    wait_for file_valid "$kind" "$FUSE_DIR/$file"
    ok=$?
    check "$kind: the recorder's file is valid once the disk is back ($(soxi -D "$FUSE_DIR/$file" 2>/dev/null) s)" $ok

    # ---- what the listener got ----
    # hang bound: the listener ends when icecast2 drops the mount after the stop.
    for _ in $(seq 600); do kill -0 "$LISTENER" 2>/dev/null || break; sleep 0.1; done
    g=$(gap "$D/$kind.times" "$(bc <<<"scale=3; $stall_at / 1000")" "$(bc <<<"scale=3; $stop_at / 1000")")
    # hang bound: icecast2 passes the stream on as it comes (gaps of tens of ms); with the fault
    # the listener got nothing for the whole stall. 5 s holds on a machine ten times slower.
    ((g < 5000))
    check "$kind: the listener's stream flows through the stall (longest wait between reads: $g ms)" $?
    ffmpeg -nostdin -v error -i "$D/$kind.mp3" -ar 48000 -ac 2 -f wav -y "$D/$kind.listen.wav" 2>/dev/null
    result=$(tone_breaks "$D/$kind.listen.wav")
    [[ $result == *" breaks=0 "* && $result =~ silent_ms=([0-9]+) ]] && ((BASH_REMATCH[1] <= 50))
    check "$kind: the listener's tone is unbroken, no silence over 50 ms ($result)" $?
    secs=${result#secs=}
    secs=${secs%% *}
    # The stream spans the stall: from 3 s before it to the stop.
    python3 -c 'import sys; sys.exit(not float(sys.argv[1]) >= float(sys.argv[2]))' "$secs" "$(((stop_at - stall_at) / 1000))"
    check "$kind: the listener heard the whole stall ($secs s)" $?
    echo "     $kind: stall ${stall_at}..${stall_end} ms, stop took $stop_ms ms"
done <<'CASES'
wav_recorder|rec.wav
flac_recorder|rec.flac
CASES
n=$(grep -cF "[broadcast_pipeline] PCM output 'Rec' is not keeping up" "$D/err")
eq "the stall logged once per recorder" "$n" 2

stop_watched
[[ $failures == 0 ]] || {
    echo "$failures failed"
    tail -40 "$D/err"
    exit 1
}
echo "all passed ($passes checks)"
