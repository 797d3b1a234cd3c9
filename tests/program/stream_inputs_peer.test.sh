#!/usr/bin/env bash
# Network stream inputs in the real program against a loopback stream server and icecast2: the
# request headers, MP3, Ogg Vorbis and Opus streams, HTTP errors and refused redirects, TLS that
# does not verify, a stream that drops or stalls, close and mute, an address with a password,
# and a live icecast2 mount.
# Usage: stream_inputs_peer.test.sh BUILD_DIR
set -uo pipefail
build=${1:?build folder}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../support/program_env.sh"
export ZORVI_LOG=info,app_lib::shell::ipc=debug # the command channel logs each arrival
peer="$here/../support/icecast-peer.sh"
cleanup_more() {
    [[ -n ${ICE:-} ]] && kill -KILL "$ICE" 2>/dev/null
    bash "$peer" stop "$D" >/dev/null 2>&1
}
inv() { body "$@"; }
echo '[{"name": "zorvi-virtual-out", "default": true}]' >"$D/devices.json"
export ZORVI_VIRTUAL_DEVICES="$D/devices.json"

# 60 s of 440 Hz at 0.5 in each container (a loaded machine is slow between checks), and a
# throwaway certificate.
mkdir -p "$D/media"
tone="aevalsrc=0.5*sin(2*PI*440*t):s=44100:d=60"
ffmpeg -v error -f lavfi -i "$tone" -ac 1 -c:a libmp3lame -b:a 128k "$D/media/tone.mp3" &&
    ffmpeg -v error -f lavfi -i "$tone" -ac 1 -c:a libvorbis "$D/media/tone.ogg" &&
    ffmpeg -v error -f lavfi -i "$tone" -ac 1 -ar 48000 -c:a libopus "$D/media/tone.opus"
check "fixtures made" $?
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$D/key.pem" -out "$D/cert.pem" -days 1 \
    -subj /CN=127.0.0.1 >/dev/null 2>&1
check "certificate made" $?

SP=$(free_port)
TP=$(free_port)
python3 "$here/../peers/stream_server.py" "$SP" "$D/media" "$D/headers" "$TP" "$D/cert.pem" "$D/key.pem" 2>"$D/server.err" &
pids+=("$!")
disown "$!"
wait_for curl -s -o /dev/null "http://127.0.0.1:$SP/status/204"
S="http://127.0.0.1:$SP"

# window FILE FROM-BYTE: peak dB of L and R and L's frequency (Hz, to 10), each the median over
# 10 ms blocks (a block around a slip of the loaded machine's device clocks says nothing).
window() {
    python3 - "$1" "$2" <<'PY'
import math, statistics, struct, sys
f = open(sys.argv[1], "rb")
start = 44 + (max(44, int(sys.argv[2])) - 44) // 8 * 8
f.seek(start)
data = f.read()
s = struct.unpack_from("<%df" % (len(data) // 8 * 2), data)
out = []
for c in range(2):
    x = s[c::2]
    blocks = [x[i:i + 480] for i in range(0, len(x) - 479, 480)] or [x]
    peak = statistics.median(max((abs(v) for v in b), default=0.0) for b in blocks)
    out.append("-inf" if peak < 1e-9 else "%.2f" % (20 * math.log10(peak)))
def hz(b):  # half a cycle between neighbouring zero crossings
    at = [i for i in range(1, len(b)) if (b[i - 1] >= 0) != (b[i] >= 0)]
    return (len(at) - 1) / 2 / ((at[-1] - at[0]) / 48000) if len(at) > 1 else 0
x = s[0::2]
blocks = [x[i:i + 480] for i in range(0, len(x) - 479, 480)] or [x]
out.append("%d" % (round(statistics.median(hz(b) for b in blocks) / 10) * 10))
print(" ".join(out))
PY
}
# peak_of FILE: the decoded file's own peak in dB after its first second (the codec's level).
peak_of() {
    ffmpeg -v error -i "$1" -f f32le -ac 1 - | python3 -c '
import math, struct, sys
d = sys.stdin.buffer.read()
s = struct.unpack("<%df" % (len(d) // 4), d)[44100:]
print("%.2f" % (20 * math.log10(max(abs(v) for v in s))))'
}
# Each file's level as heard (its peak times the slot gain 0.8, -1.94 dB), taken once before the
# studio starts: on a loaded machine the decode and even a python start between a connection
# and its first listen took longer than the 3 s that /drop.mp3 once played (now 8 s).
declare -A heard_db
for f in "$D"/media/tone.*; do heard_db[$f]=$(python3 -c "print($(peak_of "$f") - 1.94)"); done
size() { stat -c %s "$1"; }
master="$D/cap/zorvi-virtual-out-1.wav"
listen() { local from; from=$(size "$master"); sleep "${1:-0.6}"; window "$master" "$from"; }
# tone_heard NAME [FILE]: within a few windows (a hang guard), the 440 Hz tone on both sides at
# the file's level as heard, within 0.3 dB. The first window starts at the call.
tone_heard() {
    local want=${heard_db[${2:-$D/media/tone.mp3}]} got
    for _ in 1 2 3 4; do
        got=$(listen)
        python3 -c "import sys; g='$got'.split(); sys.exit(0 if 'inf' not in '$got' and all(abs(float(v) - $want) <= 0.3 for v in g[:2]) and g[2] == '440' else 1)" && break
    done
    python3 -c "import sys; g='$got'.split(); sys.exit(0 if 'inf' not in '$got' and all(abs(float(v) - $want) <= 0.3 for v in g[:2]) and g[2] == '440' else 1)"
    check "$1 (got: $got, want ${want} dB)" $?
}
silent() { local got; got=$(listen); eq "$1" "${got% *}" "-inf -inf"; }
log_has() { wait_for grep -qF "$2" "$D/err"; check "$1" $?; }
mic_events() { events mic-state-changed; }

P=$(free_port)
start_watched "$D/d"
inv set_mon_enabled '{"enabled":true}' >/dev/null

# 1. An MP3 stream, its request and its event.
eq "open mic4 on tone.mp3" "$(inv open_mic "{\"slotId\":\"mic4\",\"deviceName\":\"$S/tone.mp3\"}")" null
log_has "connected line" "[stream] Connected to live stream $S/tone.mp3 (44100 Hz, 1 ch -> 48000 Hz engine, 3.5s jitter buffer)"
eq "open event" "$(mic_events | tail -1)" "{\"slot\":\"mic4\",\"state\":\"open\",\"device_name\":\"$S/tone.mp3\",\"sample_rate\":48000,\"channels\":2}"
sleep 1
tone_heard "MP3 tone"
heads=$(awk '/^GET \/tone.mp3/{n++} n==1 && /^  /{sub(/^  /, ""); sub(/:.*/, ""); print}' "$D/headers" | tr '\n' ' ')
eq "request headers, each once, in order" "$heads" "Host User-Agent Icy-MetaData Accept "
eq "header values" "$(awk '/^GET \/tone.mp3/{n++} n==1 && /^  (User-Agent|Icy-MetaData|Accept):/' "$D/headers" | tr -s ' ')" \
    " User-Agent: zorvi-studio/0.21.1 (Desktop Broadcast Engine)
 Icy-MetaData: 0
 Accept: audio/*, */*"

for f in "tone.ogg 44100 1" "tone.opus 48000 1"; do
    set -- $f
    eq "open $1" "$(inv open_mic "{\"slotId\":\"mic4\",\"deviceName\":\"$S/$1\"}")" null
    log_has "$1 connected" "[stream] Connected to live stream $S/$1 ($2 Hz, $3 ch -> 48000 Hz engine"
    sleep 1
    tone_heard "$1 tone" "$D/media/$1"
done

# 2. Failures change nothing: the Opus stream keeps playing.
before=$(mic_events | wc -l)
eq "404" "$(inv open_mic "{\"slotId\":\"mic4\",\"deviceName\":\"$S/status/404\"}")" '"Stream connection failed: HTTP error 404 Not Found: Not Found"'
eq "599" "$(inv open_mic "{\"slotId\":\"mic4\",\"deviceName\":\"$S/status/599\"}")" '"Stream connection failed: HTTP error 599: Server Error"'
got=$(inv open_mic "{\"slotId\":\"mic4\",\"deviceName\":\"$S/redirect-ftp\"}")
[[ $got == '"Stream connection failed: '* ]]
check "redirect to ftp refused (got: $got)" $?
got=$(inv open_mic "{\"slotId\":\"mic4\",\"deviceName\":\"https://127.0.0.1:$TP/tone.mp3\"}")
[[ $got == '"Stream connection failed: '* ]]
check "self-signed certificate refused (got: $got)" $?
eq "no events for failures" "$(mic_events | wc -l)" "$before"
tone_heard "the running stream is untouched" "$D/media/tone.opus"
eq "http redirect" "$(inv open_mic "{\"slotId\":\"mic4\",\"deviceName\":\"$S/redirect/tone.mp3\"}")" null
sleep 1
tone_heard "redirected stream plays"
eq "close" "$(inv close_mic '{"slotId":"mic4"}')" null
log_has "close ends the thread" "[stream] Live ingest thread terminated for $S/redirect/tone.mp3"
# hang bound: promise that the close ends the thread at its next read, which a stream paced in
# 50 ms steps brings well within 0.2 s when quiet; 2 s holds on a machine ten times slower, and
# without the stop the stream would play on for most of its 60 s. By the studio's log, from the
# command's arrival.
# (A machine so slow that the stream ran out before the close has nothing to measure here.)
ended=$(grep -n -m1 -F "[stream] Live ingest thread terminated for $S/redirect/tone.mp3" "$D/err" | cut -d: -f1)
closed=$(grep -n -m1 -F "[ipc] invoke close_mic" "$D/err" | cut -d: -f1)
if [[ -n $ended && -n $closed ]] && ((ended < closed)); then
    echo "note the stream had ended before the close; the close's time is not measured"
else
    took=$(log_ms "$D/err" "[ipc] invoke close_mic" "[stream] Live ingest thread terminated for $S/redirect/tone.mp3")
    ((${took:-999999} < 2000))
    check "the close ended the thread within 2 s (took ${took:-no log line} ms)" $?
fi

# 3. A stream that ends, and one that stalls: no reconnection, the slot stays open and silent.
inv open_mic "{\"slotId\":\"mic5\",\"deviceName\":\"$S/drop.mp3\"}" >/dev/null
before=$(mic_events | wc -l)
log_has "drop reaches EOF" "[stream] Stream reached EOF: $S/drop.mp3"
log_has "drop ends the thread" "[stream] Live ingest thread terminated for $S/drop.mp3"
sleep 2.5
silent "dropped stream silent"
eq "no event when a stream ends" "$(mic_events | wc -l)" "$before"
eq "reopen" "$(inv open_mic "{\"slotId\":\"mic5\",\"deviceName\":\"$S/drop.mp3\"}")" null
# Counted again on each try: the thread may log its line just after the open answers.
connected_twice() { [[ $(grep -cF "[stream] Connected to live stream $S/drop.mp3" "$D/err") == 2 ]]; }
wait_for connected_twice
check "a new connection" $?
tone_heard "the reopened stream plays"
eq "stall" "$(inv open_mic "{\"slotId\":\"mic5\",\"deviceName\":\"$S/stall.mp3\"}")" null
log_has "stall: fatal after the read limit" "[stream] Fatal stream error on $S/stall.mp3: "
log_has "stall ends the thread" "[stream] Live ingest thread terminated for $S/stall.mp3"
inv close_mic '{"slotId":"mic5"}' >/dev/null

# 4. Mute keeps the connection; a password never shows.
inv open_mic "{\"slotId\":\"mic6\",\"deviceName\":\"http://u:secret@127.0.0.1:$SP/tone.mp3\"}" >/dev/null
log_has "userinfo stream connected" "[stream] Connected to live stream $S/tone.mp3"
sleep 1
tone_heard "stream with a password plays"
connects=$(grep -c "Connected to live stream" "$D/err")
inv set_mic_mute '{"slotId":"mic6","muted":true}' >/dev/null
sleep 0.3
silent "muted stream silent"
inv set_mic_mute '{"slotId":"mic6","muted":false}' >/dev/null
sleep 1
tone_heard "unmuted stream plays"
eq "no reconnection" "$(grep -c "Connected to live stream" "$D/err")" "$connects"
eq "no password in logs or events" "$(cat "$D/err" "$D/ev" | grep -c secret)" 0
eq "no password in thread names" "$(ps -L -o comm= -p "$PID" | grep -c 'stream-http://u')" 0
inv close_mic '{"slotId":"mic6"}' >/dev/null

# 5. A live icecast2 mount fed by ffmpeg.
IP=$(bash "$peer" start "$D") || { echo "FAIL icecast2 did not start"; exit 1; }
PW=$(sed -n 's/^SOURCE_PASSWORD=//p' "$D/icecast/peer.env")
ICE=$(sed -n 's/^PID=//p' "$D/icecast/peer.env")
ffmpeg -v error -re -f lavfi -i "aevalsrc=0.5*sin(2*PI*440*t):s=44100" -ac 1 -c:a libmp3lame \
    -content_type audio/mpeg -f mp3 "icecast://source:$PW@127.0.0.1:$IP/in.mp3" 2>"$D/ffmpeg.err" &
FF=$!
pids+=("$FF")
# A live mount never ends a download: wait for it in the server's status instead.
# hang bound: icecast2's status page answers at once; 60 s only stops a stuck read.
mount_up() { curl -s --max-time 60 "http://127.0.0.1:$IP/status-json.xsl" | grep -qF '/in.mp3"'; }
wait_for mount_up
check "icecast mount up" $?
eq "open the icecast mount" "$(inv open_mic "{\"slotId\":\"mic7\",\"deviceName\":\"http://127.0.0.1:$IP/in.mp3\"}")" null
sleep 1.5
tone_heard "icecast stream plays"
kill "$FF"
log_has "source gone: EOF" "[stream] Stream reached EOF: http://127.0.0.1:$IP/in.mp3"

stop_watched
echo "$passes passed, $failures failed"
[[ $failures == 0 ]]
