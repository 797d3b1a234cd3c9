#!/usr/bin/env bash
# The CPU time the studio adds while it streams MP3 at 128 kbps to one mount, against ffmpeg
# streaming the same 1 kHz tone to another mount of the same icecast2 for the same time in the
# same run, both at LAME quality 3. The tone plays on a deck through both of the studio's
# phases, so its own cost of playing it (measured first, same length, not on air) is taken off
# and only the encode and send are compared.
# Usage: broadcast_cpu_vs_ffmpeg.sh BUILD_DIR [SECONDS]   (default 60; goal: ratio <= 1.5)
set -euo pipefail
build=${1:?build folder}
secs=${2:-60}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
peer="$here/../tests/support/icecast-peer.sh"
D=$(mktemp -d)
studio=
cleanup() {
    [[ -n $studio ]] && kill -KILL "$studio" 2>/dev/null
    bash "$peer" stop "$D" >/dev/null 2>&1 || true
    rm -rf "$D"
}
trap cleanup EXIT
export HOME="$D/home" XDG_DATA_HOME="$D/data" XDG_CONFIG_HOME="$D/config" XDG_RUNTIME_DIR="$D/run"
export ZORVI_VIRTUAL_CAPTURE="$D/cap" ZORVI_LOG=warn
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR" "$D/cap"
chmod 700 "$XDG_RUNTIME_DIR"
# The tone ffmpeg's lavfi source makes (sine amplitude 1/8), long enough for both phases.
sox -n -r 48000 -c 2 -b 16 "$D/tone.wav" synth $((2 * secs + 30)) sine 1000 vol 0.125

# CPU seconds (user + system) a process has used so far.
cpu_of() { awk -v hz="$(getconf CLK_TCK)" '{printf "%.3f", ($14 + $15) / hz}' "/proc/$1/stat"; }

IP=$(bash "$peer" start "$D")
PW=$(sed -n 's/^SOURCE_PASSWORD=//p' "$D/icecast/peer.env")
P=$(python3 -c 'import socket;s=socket.socket();s.bind(("127.0.0.1",0));print(s.getsockname()[1])')
"$build/zorvi" --headless --audio-host virtual --data-dir "$D/d" --port "$P" >"$D/out" 2>"$D/err" &
studio=$!
for _ in $(seq 100); do [[ -s $XDG_RUNTIME_DIR/zorvi/studio.json ]] && break; sleep 0.1; done
T=$(jq -r .token "$XDG_RUNTIME_DIR/zorvi/studio.json")
ipc() { curl -sf -H "Authorization: Bearer $T" -H 'Content-Type: application/json' -d "$2" "http://127.0.0.1:$P/ipc/$1"; }
cfg=$(jq -nc --argjson port "$IP" --arg pw "$PW" '{
    encoder:{encoder_type:"mp3",bitrate_kbps:128,quality:3,bits_per_sample:16,bit_depth:16},
    outputs:[{id:"a",output_type:"icecast",label:"Main",enabled:true,host:"127.0.0.1",port:$port,mount:"/a.mp3",password:$pw}],
    webhook_url:null}')
ipc configure_broadcast "{\"config\":$cfg}" >/dev/null
ipc load_track "$(jq -nc --arg p "$D/tone.wav" '{deck:"A",path:$p,autoPlay:true}')" >/dev/null
sleep 2

c0=$(cpu_of "$studio")
sleep "$secs"
c1=$(cpu_of "$studio")

ipc start_broadcast '{}' >/dev/null
# ffmpeg's CPU time from its rusage once it has ended.
python3 -c 'import resource, subprocess, sys
subprocess.run(sys.argv[1:], check=False)
r = resource.getrusage(resource.RUSAGE_CHILDREN)
print(f"{r.ru_utime + r.ru_stime:.3f}")' \
    ffmpeg -nostdin -hide_banner -loglevel error -re -f lavfi -i sine=f=1000:r=48000 -ac 2 \
    -t "$secs" -c:a libmp3lame -b:a 128k -compression_level 3 -content_type audio/mpeg -f mp3 \
    "icecast://source:$PW@127.0.0.1:$IP/ref.mp3" >"$D/ffcpu" &
ff=$!
c2=$(cpu_of "$studio")
sleep "$secs"
c3=$(cpu_of "$studio")
wait "$ff" || true
f1=$(cat "$D/ffcpu")
ipc stop_broadcast '{}' >/dev/null
kill -TERM "$studio"
wait "$studio" || true
studio=

python3 - "$c0" "$c1" "$c2" "$c3" "$f1" "$secs" <<'PY'
import sys
c0, c1, c2, c3, ff, secs = map(float, sys.argv[1:])
idle, on_air = c1 - c0, c3 - c2
added = on_air - idle
print(f"{secs:.0f} s: studio idle {idle:.2f} s CPU, on air {on_air:.2f} s, added {added:.2f} s; "
      f"ffmpeg {ff:.2f} s; ratio {added / ff if ff > 0 else float('inf'):.2f} (goal <= 1.5)")
PY
