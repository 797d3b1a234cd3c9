#!/usr/bin/env bash
# The script form of the icecast2 peer: start, push a tone, see the mount, stop.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap '"$here/icecast-peer.sh" stop "$tmp" || true; rm -rf "$tmp"' EXIT

port=$("$here/icecast-peer.sh" start "$tmp")
source "$tmp/icecast/peer.env"
[[ $port == "$PORT" ]]

# A minute of tone at real time, ended once the mount is seen: a busy machine's status reads
# can take longer than a short source lasts.
ffmpeg -nostdin -hide_banner -loglevel error -re -f lavfi -i sine=frequency=440:duration=60 \
    -c:a libmp3lame -b:a 128k -content_type audio/mpeg -f mp3 \
    "icecast://source:$SOURCE_PASSWORD@127.0.0.1:$PORT/script.mp3" &
source_pid=$!

# The mount is listed while the source streams: look until it is, or the source ended.
found=
# hang bound: ffmpeg connects within a second when quiet; 120 s of tries holds ten times slower.
for _ in $(seq 1 1200); do
    if curl -sf --noproxy '*' "http://127.0.0.1:$PORT/status-json.xsl" |
        jq -e '[.icestats.source // empty] | flatten | map(.listenurl) | any(endswith("/script.mp3"))' >/dev/null 2>&1; then
        found=1
        break
    fi
    kill -0 "$source_pid" 2>/dev/null || break
    sleep 0.1
done
kill "$source_pid" 2>/dev/null || true
wait "$source_pid" 2>/dev/null || true
[[ -n $found ]] || { echo "mount /script.mp3 never listed" >&2; exit 1; }

pid=$PID
"$here/icecast-peer.sh" stop "$tmp"
if kill -0 "$pid" 2>/dev/null && [[ $(awk '{print $3}' "/proc/$pid/stat") != Z ]]; then
    echo "icecast2 still running after stop" >&2
    exit 1
fi
echo "ok"
