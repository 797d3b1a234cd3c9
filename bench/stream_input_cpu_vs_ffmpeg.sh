#!/usr/bin/env bash
# The CPU time the studio adds while one input slot plays an icecast2 MP3 mount (128 kbps,
# 44.1 kHz stereo), against ffmpeg decoding the same mount to 48 kHz stereo floats for the same
# time in the same run. The studio's own idle cost (measured first, same length) is taken off,
# and so is ffmpeg's start (the same command on a 50 ms MP3 file, best of 5, shown apart).
# Usage: stream_input_cpu_vs_ffmpeg.sh BUILD_DIR [SECONDS]   (default 60; goal: ratio <= 1.0)
set -euo pipefail
build=${1:?build folder}
secs=${2:-60}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/studio_env.sh"
peer="$here/../tests/support/icecast-peer.sh"
D=$(mktemp -d)
STUDIO_PID=
source_pid=
cleanup() {
    stop_pid "$STUDIO_PID"
    stop_pid "$source_pid"
    bash "$peer" stop "$D" >/dev/null 2>&1 || true
    rm -rf "$D"
}
trap cleanup EXIT
bench_env "$D"

decode=(-ar 48000 -ac 2 -f f32le -y /dev/null)
ffmpeg -nostdin -v error -f lavfi -i "sine=f=440:r=44100:d=0.05" -ac 2 -c:a libmp3lame \
    -b:a 128k "$D/short.mp3"
start_cpu=$(best_cpu 5 ffmpeg -nostdin -hide_banner -loglevel error -i "$D/short.mp3" "${decode[@]}")

IP=$(bash "$peer" start "$D")
PW=$(sed -n 's/^SOURCE_PASSWORD=//p' "$D/icecast/peer.env")
ffmpeg -nostdin -hide_banner -loglevel error -re -f lavfi -i "sine=f=440:r=44100" -ac 2 \
    -c:a libmp3lame -b:a 128k -content_type audio/mpeg -f mp3 \
    "icecast://source:$PW@127.0.0.1:$IP/in.mp3" &
source_pid=$!
# A live mount never ends a download: wait for it in the server's status instead.
for _ in $(seq 100); do
    curl -s -m 1 "http://127.0.0.1:$IP/status-json.xsl" | grep -qF '/in.mp3"' && break
    sleep 0.1
done

start_studio "$build/zorvi" "$D/d"
studio=$STUDIO_PID
sleep 2

c0=$(cpu_of "$studio")
sleep "$secs"
c1=$(cpu_of "$studio")

opened=$(ipc open_mic "{\"slotId\":\"mic1\",\"deviceName\":\"http://127.0.0.1:$IP/in.mp3\"}")
[[ $opened == null ]] || { echo "open_mic answered: $opened" >&2; exit 1; }
run_cpu ffmpeg -nostdin -hide_banner -loglevel error -i "http://127.0.0.1:$IP/in.mp3" \
    -t "$secs" "${decode[@]}" >"$D/ffcpu" &
ff=$!
c2=$(cpu_of "$studio")
sleep "$secs"
c3=$(cpu_of "$studio")
wait "$ff" || true
f1=$(cat "$D/ffcpu")
ipc close_mic '{"slotId":"mic1"}' >/dev/null
kill -TERM "$studio"
wait "$studio" || true
STUDIO_PID=

python3 - "$c0" "$c1" "$c2" "$c3" "$f1" "$start_cpu" "$secs" <<'PY'
import sys
c0, c1, c2, c3, ff, start, secs = map(float, sys.argv[1:])
idle, playing = c1 - c0, c3 - c2
added, decoding = playing - idle, ff - start
print(f"{secs:.0f} s: studio idle {idle:.2f} s CPU, playing the stream {playing:.2f} s, added "
      f"{added:.2f} s; ffmpeg {ff:.2f} s less its start {start:.2f} s = {decoding:.2f} s; ratio "
      f"{added / decoding if decoding > 0 else float('inf'):.2f} (goal <= 1.0)")
PY
