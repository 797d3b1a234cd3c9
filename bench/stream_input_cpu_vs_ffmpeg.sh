#!/usr/bin/env bash
# The CPU time the studio adds while one input slot plays an icecast2 MP3 mount (128 kbps,
# 44.1 kHz stereo), against ffmpeg decoding the same mount to 48 kHz stereo floats for the same
# time in the same run. The studio's own idle cost (measured first, same length) is taken off.
# Usage: stream_input_cpu_vs_ffmpeg.sh BUILD_DIR [SECONDS]   (default 60; goal: ratio <= 1.0)
set -euo pipefail
build=${1:?build folder}
secs=${2:-60}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
peer="$here/../tests/support/icecast-peer.sh"
D=$(mktemp -d)
studio=
source_pid=
cleanup() {
    [[ -n $studio ]] && kill -KILL "$studio" 2>/dev/null
    [[ -n $source_pid ]] && kill -KILL "$source_pid" 2>/dev/null
    bash "$peer" stop "$D" >/dev/null 2>&1 || true
    rm -rf "$D"
}
trap cleanup EXIT
export HOME="$D/home" XDG_DATA_HOME="$D/data" XDG_CONFIG_HOME="$D/config" XDG_RUNTIME_DIR="$D/run"
export ZORVI_LOG=warn
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

cpu_of() { awk -v hz="$(getconf CLK_TCK)" '{printf "%.3f", ($14 + $15) / hz}' "/proc/$1/stat"; }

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

P=$(python3 -c 'import socket;s=socket.socket();s.bind(("127.0.0.1",0));print(s.getsockname()[1])')
"$build/zorvi" --headless --audio-host virtual --data-dir "$D/d" --port "$P" >"$D/out" 2>"$D/err" &
studio=$!
for _ in $(seq 100); do [[ -s $XDG_RUNTIME_DIR/zorvi/studio.json ]] && break; sleep 0.1; done
T=$(jq -r .token "$XDG_RUNTIME_DIR/zorvi/studio.json")
ipc() { curl -sf -H "Authorization: Bearer $T" -H 'Content-Type: application/json' -d "$2" "http://127.0.0.1:$P/ipc/$1"; }
sleep 2

c0=$(cpu_of "$studio")
sleep "$secs"
c1=$(cpu_of "$studio")

opened=$(ipc open_mic "{\"slotId\":\"mic1\",\"deviceName\":\"http://127.0.0.1:$IP/in.mp3\"}")
[[ $opened == null ]] || { echo "open_mic answered: $opened" >&2; exit 1; }
python3 -c 'import resource, subprocess, sys
subprocess.run(sys.argv[1:], check=False)
r = resource.getrusage(resource.RUSAGE_CHILDREN)
print(f"{r.ru_utime + r.ru_stime:.3f}")' \
    ffmpeg -nostdin -hide_banner -loglevel error -i "http://127.0.0.1:$IP/in.mp3" -t "$secs" \
    -ar 48000 -ac 2 -f f32le -y /dev/null >"$D/ffcpu" &
ff=$!
c2=$(cpu_of "$studio")
sleep "$secs"
c3=$(cpu_of "$studio")
wait "$ff" || true
f1=$(cat "$D/ffcpu")
ipc close_mic '{"slotId":"mic1"}' >/dev/null
kill -TERM "$studio"
wait "$studio" || true
studio=

python3 - "$c0" "$c1" "$c2" "$c3" "$f1" "$secs" <<'PY'
import sys
c0, c1, c2, c3, ff, secs = map(float, sys.argv[1:])
idle, playing = c1 - c0, c3 - c2
added = playing - idle
print(f"{secs:.0f} s: studio idle {idle:.2f} s CPU, playing the stream {playing:.2f} s, added "
      f"{added:.2f} s; ffmpeg {ff:.2f} s; ratio {added / ff if ff > 0 else float('inf'):.2f} "
      f"(goal <= 1.0)")
PY
