#!/usr/bin/env bash
# The CPU time the studio adds while it streams MP3 at 128 kbps to one mount, against ffmpeg
# streaming the same 1 kHz tone to another mount of the same icecast2 for the same time in the
# same run, both at LAME quality 3. The tone plays on a deck through both of the studio's
# phases, so its own cost of playing it (measured first, same length, not on air) is taken off
# and only the encode and send are compared; so is ffmpeg's start (the same encode of 50 ms of
# the tone to /dev/null, best of 5, shown apart).
# Usage: broadcast_cpu_vs_ffmpeg.sh BUILD_DIR [SECONDS]   (default 60; goal: ratio <= 1.5)
set -euo pipefail
build=${1:?build folder}
secs=${2:-60}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/studio_env.sh"
peer="$here/../tests/support/icecast-peer.sh"
D=$(mktemp -d)
STUDIO_PID=
cleanup() {
    stop_pid "$STUDIO_PID"
    bash "$peer" stop "$D" >/dev/null 2>&1 || true
    rm -rf "$D"
}
trap cleanup EXIT
bench_env "$D"
export ZORVI_VIRTUAL_CAPTURE="$D/cap"
mkdir -p "$D/cap"
# The tone ffmpeg's lavfi source makes (sine amplitude 1/8), long enough for both phases.
sox -n -r 48000 -c 2 -b 16 "$D/tone.wav" synth $((2 * secs + 30)) sine 1000 vol 0.125

encode=(-ac 2 -c:a libmp3lame -b:a 128k -compression_level 3 -f mp3)
start_cpu=$(best_cpu 5 ffmpeg -nostdin -hide_banner -loglevel error -f lavfi \
    -i sine=f=1000:r=48000 -t 0.05 "${encode[@]}" -y /dev/null)

IP=$(bash "$peer" start "$D")
PW=$(sed -n 's/^SOURCE_PASSWORD=//p' "$D/icecast/peer.env")
start_studio "$build/zorvi" "$D/d"
studio=$STUDIO_PID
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
run_cpu ffmpeg -nostdin -hide_banner -loglevel error -re -f lavfi -i sine=f=1000:r=48000 \
    -t "$secs" "${encode[@]}" -content_type audio/mpeg \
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
STUDIO_PID=

python3 - "$c0" "$c1" "$c2" "$c3" "$f1" "$start_cpu" "$secs" <<'PY'
import sys
c0, c1, c2, c3, ff, start, secs = map(float, sys.argv[1:])
idle, on_air = c1 - c0, c3 - c2
added, encoding = on_air - idle, ff - start
print(f"{secs:.0f} s: studio idle {idle:.2f} s CPU, on air {on_air:.2f} s, added {added:.2f} s; "
      f"ffmpeg {ff:.2f} s less its start {start:.2f} s = {encoding:.2f} s; ratio "
      f"{added / encoding if encoding > 0 else float('inf'):.2f} (goal <= 1.5)")
PY
