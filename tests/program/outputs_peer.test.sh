#!/usr/bin/env bash
# The Shoutcast, RTP and HLS outputs from outside: the program on air to a real icecast2's
# Shoutcast port, a scripted Shoutcast server, ffmpeg and a capture as RTP receivers, and HLS
# folders read back by ffmpeg and over HTTP; then the Shoutcast start failures and the default
# password from the station database.
# Usage: outputs_peer.test.sh BUILD_DIR
set -uo pipefail
build=${1:?build folder}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../support/program_env.sh"
peer="$here/../support/icecast-peer.sh"
cleanup_more() { bash "$peer" stop "$D" >/dev/null 2>&1; }

IP=$(bash "$peer" start "$D") || { echo "FAIL icecast2 did not start"; exit 1; }
SP=$(sed -n 's/^SHOUTCAST_PORT=//p' "$D/icecast/peer.env")
PW=$(sed -n 's/^SOURCE_PASSWORD=//p' "$D/icecast/peer.env")
DB=$D/d/zorvi/zorvi.db

# An even UDP port R with R+1 free too (RTP and its RTCP beside it).
even_udp_port() {
    python3 - <<'PY'
import random, socket
for _ in range(500):
    p = random.randrange(20000, 60000, 2)
    socks = []
    try:
        for q in (p, p + 1):
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            s.bind(("127.0.0.1", q))
            socks.append(s)
        print(p)
        break
    except OSError:
        pass
    finally:
        for s in socks:
            s.close()
PY
}
# started PROGRAM... runs a peer in the background; its pid in LAST.
started() {
    "$@" &
    LAST=$!
    pids+=("$LAST")
    disown "$LAST"
}
# A peer is ready once its port is taken: TCP (a listener) or UDP (a bound receiver).
port_free() { python3 -c 'import socket,sys
s=socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1); s.bind(("127.0.0.1", int(sys.argv[1])))' "$1" 2>/dev/null; }
tcp_taken() { ! port_free "$1"; }
udp_taken() { ! python3 -c 'import socket,sys
socket.socket(socket.AF_INET, socket.SOCK_DGRAM).bind(("127.0.0.1", int(sys.argv[1])))' "$1" 2>/dev/null; }
probe() { ffprobe -v error -select_streams a:0 -show_entries "stream=$1" -of csv=p=0 "$2" 2>/dev/null | head -1; }
status_of() { body get_broadcast_status '{}'; }
field() { status_of | jq -r --arg id "$1" ".outputs[] | select(.id == \$id) | .$2"; }
state_is() { [[ $(field "$1" state) == "$2" ]]; }
# hang bound: icecast2's status page answers at once; 60 s only stops a stuck read.
icestats() { curl -s --noproxy '*' --max-time 60 "http://127.0.0.1:$IP/status-json.xsl"; }
mount_info() {
    icestats | jq -c --arg m "$1" '[.icestats.source // empty] | flatten | map(select(.listenurl | endswith($m))) | .[0] // empty | [.server_name, .server_type]'
}
enc='{"encoder_type":"mp3","bitrate_kbps":128,"quality":3,"bits_per_sample":16,"bit_depth":16}'
cfg() { jq -nc --argjson e "$enc" '{encoder:$e,outputs:$ARGS.positional|map(fromjson),webhook_url:null}' --args "$@"; }
configure() { body configure_broadcast "{\"config\":$1}" >/dev/null; }
out() { # out ID TYPE JQ-FIELDS
    jq -nc --arg id "$1" --arg t "$2" "{id:\$id,output_type:\$t,label:\$id,enabled:true} + ($3)"
}

P=$(free_port)
launch "$D/d" "$D/out" "$D/err"
wait_for curl -sf -o /dev/null -H "Authorization: Bearer $T" -d '{}' "http://127.0.0.1:$P/ipc/get_broadcast_status"
ffmpeg -nostdin -v error -f lavfi -i sine=f=1000:d=40 -ar 48000 -ac 2 "$D/tone.mp3"
eq "a deck plays the tone" "$(body load_track "{\"deck\":\"A\",\"path\":\"$D/tone.mp3\",\"autoPlay\":true}")" null

# ---- On air: every kind at once ----
FP=$(free_port)
started python3 "$here/../peers/shoutcast_fake.py" "$FP" >"$D/fake.log"
FAKE=$LAST
R1=$(even_udp_port)
started ffmpeg -nostdin -v error -i "rtp://127.0.0.1:$R1" -c copy -f mp3 -y "$D/rtp.mp3" 2>"$D/ffmpeg.err"
FF=$LAST
R2=$(even_udp_port)
started python3 "$here/../peers/rtp_capture.py" "$R2" "$D/rtp14.bin" >"$D/rtp.jsonl"
H=$(free_port)
mkdir -p "$D/web" "$D/hls2/seg_000002.mp3"
started python3 -m http.server --bind 127.0.0.1 "$H" --directory "$D/web" >/dev/null 2>&1
for port in "tcp $FP" "udp $R1" "udp $R2" "tcp $H"; do
    wait_for "${port% *}_taken" "${port#* }"
    check "peer on ${port% *} port ${port#* } ready" $?
done
configure "$(cfg \
    "$(out s1 shoutcast "{host:\"127.0.0.1\",port:$SP,password:\"$PW\",stream_name:\"Studio\"}")" \
    "$(out s3 shoutcast "{host:\"127.0.0.1\",port:$FP,mount:\"/2\",username:\"dj\",password:\" pw \",stream_name:\"Studio\"}")" \
    "$(out r8 rtp "{rtp_port:$R1}")" \
    "$(out r10 rtp "{rtp_host:\"127.0.0.1\",rtp_port:$R2}")" \
    "$(out h11 hls "{output_dir:\"$D/hls\",segment_secs:2,max_segments:3}")" \
    "$(out h12 hls "{output_dir:\"$D/web/hls\",segment_secs:2,max_segments:0,base_url:\"http://127.0.0.1:$H/hls//\"}")" \
    "$(out h13 hls "{output_dir:\"$D/hls2\",segment_secs:1,max_segments:0}")")"
eq "start" "$(body start_broadcast '{}')" null
for id in s1 s3 r8 r10 h11 h12; do
    wait_for state_is "$id" on_air
    check "$id on air" $?
done

# 1: icecast2's Shoutcast port.
wait_test != "" mount_info /shoutcast
eq "icecast2 lists /shoutcast" "$(mount_info /shoutcast)" '["Studio","audio/mpeg"]'
# hang bound: not a bound, the 4 s of the stream a listener takes in
curl -s --noproxy '*' --max-time 4 "http://127.0.0.1:$IP/shoutcast" >"$D/sc.mp3"
eq "the Shoutcast stream decodes" "$(probe codec_name,sample_rate,channels "$D/sc.mp3")" "mp3,48000,2"
grep -qF "[shoutcast] connected to 127.0.0.1:$SP (stream 1)" "$D/err"
check "connected line" $?

# 3: the scripted server sees the password line, the header block and the title request.
fake_event() { jq -r --arg k "$1" "select(.kind == \$k) | .$2" "$D/fake.log" | head -1; }
wait_test != "" fake_event headers block
eq "password line" "$(fake_event password line | od -An -c | tr -s ' ')" "$(printf 'dj:pw,2\r\n' | od -An -c | tr -s ' ')"
eq "header block" "$(jq -c 'select(.kind == "headers") | .block' "$D/fake.log" | head -1)" \
    '"icy-name:Studio\r\nicy-genre:misc\r\nicy-url:http://localhost\r\nicy-pub:0\r\nicy-br:128\r\n\r\n"'
eq "manual now playing" "$(body broadcast_update_now_playing '{"title":"C.D.","artist":"A/B"}')" null
has_title_get() { jq -r 'select(.kind == "get") | .head' "$D/fake.log" | grep -qF 'song=A%2FB'; }
wait_for has_title_get
eq "one title request" "$(jq -c 'select(.kind == "get") | .head' "$D/fake.log" | grep -cF 'song=A%2FB%20-%20C.D.')" 1
eq "title request head" "$(jq -c 'select(.kind == "get" and (.head | contains("C.D."))) | .head' "$D/fake.log")" \
    "\"GET /admin.cgi?mode=updinfo&pass=%20pw%20&song=A%2FB%20-%20C.D.&sid=2 HTTP/1.0\\r\\nHost: 127.0.0.1:$FP\\r\\nUser-Agent: Mozilla/5.0 (zorvi Studio)\\r\\n\\r\\n\""

# The server restarts while that title is set: once the output is back on air the server gets
# the title again, once, without a new track.
kill "$FAKE"
wait_for port_free "$FP"
started python3 "$here/../peers/shoutcast_fake.py" "$FP" >"$D/fake2.log"
FAKE=$LAST
fake2_got() { jq -r 'select(.kind == "get") | .head' "$D/fake2.log" | grep -cF 'song=A%2FB%20-%20C.D.'; }
wait_test -ge 1 fake2_got
eq "the title again after the restart" "$(fake2_got)" 1
(($(field s3 reconnect_count) >= 1))
check "s3 reconnected" $?
wait_for state_is s3 on_air
check "s3 on air again" $?
sleep 1
eq "still one title request for the new connection" "$(fake2_got)" 1

# 10: the capture's datagrams: whole MPEG frames, each stamped by the frames before it.
sleep 2
rtp_check=$(python3 "$here/../peers/rtp_check.py" mpa "$D/rtp14.bin" 400 | head -1)
eq "RTP datagrams (PT 14)" "$rtp_check" ok

# 11 and 12: the HLS folders.
sleep 4
segs() { ls "$1" | grep -c '^seg_'; }
# The folder rolls every 2 s: read the segment list and the playlist at one moment (the list
# the same before and after the playlist was read).
for _ in 1 2 3 4 5 6; do
    listed=$(ls "$D/hls" | grep '^seg_' | sort)
    pl=$(cat "$D/hls/playlist.m3u8")
    [[ $listed == "$(ls "$D/hls" | grep '^seg_' | sort)" ]] && break
    sleep 0.3
done
eq "three segments kept" "$(grep -c . <<<"$listed")" 3
# The sizes of the kept segments at one moment: a segment that rolled away between the listing
# and its stat is read again with the next listing, never taken for a wrong size.
sizes=
for _ in 1 2 3 4 5 6; do
    sizes=$(cd "$D/hls" && stat -c %s $(ls | grep '^seg_' | sort) 2>/dev/null) && break
    sizes=
    sleep 0.3
done
sizes_ok() {
    local s
    [[ -n $sizes ]] || return 1
    for s in $sizes; do
        ((s >= 32000 && s < 34000)) || return 1
    done
}
sizes_ok
ok=$?
check "segments of 32000 bytes or a little more ($(tr '\n' ' ' <<<"$sizes"))" $ok
first_seg=$(head -1 <<<"$listed" | sed 's/seg_0*\([0-9][0-9]*\)\.mp3/\1/')
last_seg=$(tail -1 <<<"$listed" | sed 's/seg_0*\([0-9][0-9]*\)\.mp3/\1/')
eq "consecutive segments" "$((last_seg - first_seg))" 2
eq "playlist head" "$(head -4 <<<"$pl" | tr '\n' '|')" "#EXTM3U|#EXT-X-VERSION:3|#EXT-X-TARGETDURATION:3|#EXT-X-MEDIA-SEQUENCE:$first_seg|"
eq "nominal lengths" "$(grep -c '^#EXTINF:2.000,$' <<<"$pl")" 3
eq "no CR in the playlist" "$(grep -c $'\r' "$D/hls/playlist.m3u8")" 0
eq "ffprobe reads the playlist" "$(probe codec_name "$D/hls/playlist.m3u8")" mp3
eq "served addresses" "$(grep -v '^#' "$D/web/hls/playlist.m3u8" | head -1)" "http://127.0.0.1:$H/hls/seg_000000.mp3"
eq "served playlist decodes" "$(ffprobe -v error -show_entries stream=codec_name -of csv=p=0 "http://127.0.0.1:$H/hls/playlist.m3u8" 2>&1 | head -1)" mp3

# 13: a segment name taken by a folder: reconnects until it is free, numbering kept.
h13_failing() { [[ $(status_of | jq -c '.outputs[] | select(.id == "h13") | [.state, .last_error]') == '["reconnecting","Is a directory (os error 21)"]' ]]; }
wait_for h13_failing
check "h13 reconnecting with the file system's error" $?
seq_of() { sed -n 's/^#EXT-X-MEDIA-SEQUENCE://p' "$D/hls2/playlist.m3u8"; }
seq_before=$(seq_of)
seg0_before=$(stat -c %Y.%y "$D/hls2/seg_000000.mp3")
rmdir "$D/hls2/seg_000002.mp3"
seg2_file() { [[ -f $D/hls2/seg_000002.mp3 ]]; }
wait_for seg2_file
check "seg_000002.mp3 becomes a file" $?
wait_for state_is h13 on_air
check "h13 on air again" $?
(($(field h13 reconnect_count) >= 1))
check "h13 reconnect count" $?
eq "seg_000000 not rewritten" "$(stat -c %Y.%y "$D/hls2/seg_000000.mp3")" "$seg0_before"
(($(seq_of) >= seq_before))
check "media sequence never lower" $?
grep -q '^#EXT-X-ENDLIST' "$D/hls2/playlist.m3u8"
eq "no end tag while on air again" "$?" 1

# 8: ffmpeg's RTP capture ends while packets still come (its reader wakes on them), then the stop.
kill -INT "$FF"
# hang bound: ffmpeg ends at the next packet; 120 s holds on a machine ten times slower.
for _ in $(seq 1200); do kill -0 "$FF" 2>/dev/null || break; sleep 0.1; done
eq "stop" "$(body stop_broadcast '{}')" null
eq "RTP capture decodes (PT 14)" "$(probe codec_name,sample_rate,channels,bit_rate "$D/rtp.mp3")" "mp3,48000,2,128000"
eq "final playlist ends the list" "$(tail -1 "$D/hls/playlist.m3u8")" "#EXT-X-ENDLIST"
eq "the whole playlist decodes cleanly" "$(ffmpeg -nostdin -v error -i "$D/hls/playlist.m3u8" -f null - 2>&1)" ""
[[ ! -e $D/hls/playlist.m3u8.tmp ]]
check "no playlist.m3u8.tmp left" $?

# ---- 2: Shoutcast start failures, and the station's default password ----
configure "$(cfg \
    "$(out wrong shoutcast "{host:\"127.0.0.1\",port:$SP,password:\"not-the-pw\",stream_name:\"Studio\"}")" \
    "$(out blank shoutcast "{host:\"127.0.0.1\",port:$SP,password:\"$PW\",stream_name:\"  \"}")" \
    "$(out nopw shoutcast "{host:\"127.0.0.1\",port:$SP,stream_name:\"Studio\"}")")"
body start_broadcast '{}' >/dev/null
closed='Shoutcast server closed connection without response (check host and port)'
for id in wrong blank nopw; do wait_for state_is "$id" failed; done
eq "wrong password" "$(field wrong state)/$(field wrong retry_count)/$(field wrong last_error)" "failed/3/$closed"
eq "blank stream name" "$(field blank last_error)" "Shoutcast requires a non-empty Stream Name (icy-name header)"
eq "no password: the shipped default" "$(field nopw last_error)" "$closed"
body stop_broadcast '{}' >/dev/null
sqlite3 "$DB" "insert or replace into settings(key,value) values('shoutcast.default_password','$PW')"
configure "$(cfg "$(out nopw shoutcast "{host:\"127.0.0.1\",port:$SP,stream_name:\"Studio\"}")")"
body start_broadcast '{}' >/dev/null
wait_for state_is nopw on_air
check "the station's default password goes on air" $?
body stop_broadcast '{}' >/dev/null
eq "passwords never logged" "$(grep -c -e "$PW" -e mustsetp "$D/err")" 0

# Opus over RTP (payload type 111): ffmpeg through an SDP and GStreamer's depayloader each decode
# what they got, and a capture shows one Opus packet per payload, stamped by its duration.
peer_opus() {
    local R3 R4 R5 FFO GST CAP
    R3=$(even_udp_port)
    R4=$(even_udp_port)
    R5=$(even_udp_port)
    printf 'v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=rtp\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio %s RTP/AVP 111\r\na=rtpmap:111 opus/48000/2\r\n' "$R3" >"$D/opus.sdp"
    started ffmpeg -nostdin -v error -protocol_whitelist file,udp,rtp -i "$D/opus.sdp" -f wav -y "$D/ff_opus.wav" 2>"$D/ff_opus.err"
    FFO=$LAST
    local gst=()
    if command -v gst-launch-1.0 >/dev/null; then
        started gst-launch-1.0 -e udpsrc address=127.0.0.1 port="$R4" \
            caps="application/x-rtp,media=audio,clock-rate=48000,encoding-name=OPUS,payload=111" \
            ! rtpjitterbuffer ! rtpopusdepay ! opusdec ! audioconvert ! wavenc \
            ! filesink location="$D/gst_opus.wav" >"$D/gst_opus.out" 2>&1
        GST=$LAST
        gst=("$GST")
    fi
    started python3 "$here/../peers/rtp_capture.py" "$R5" "$D/rtp111.bin" >/dev/null
    CAP=$LAST
    for port in "$R3" "$R4" "$R5"; do
        [[ $port == "$R4" && ${#gst[@]} == 0 ]] && continue
        wait_for udp_taken "$port"
        check "RTP receiver on $port ready" $?
    done
    enc='{"encoder_type":"opus","bitrate_kbps":128,"quality":3,"bits_per_sample":16,"bit_depth":16}'
    configure "$(cfg "$(out o10 rtp "{rtp_port:$R3,rtp_payload_type:111}")" \
        "$(out o11 rtp "{rtp_port:$R4,rtp_payload_type:111}")" \
        "$(out o12 rtp "{rtp_port:$R5,rtp_payload_type:111}")")"
    body start_broadcast '{}' >/dev/null
    for id in o10 o11 o12; do wait_for state_is "$id" on_air; done
    sleep 6
    # The receivers end together while packets still come (ffmpeg's reader wakes on them).
    kill "$CAP"
    kill -INT "$FFO" "${gst[@]}"
    # hang bound: each ends at its next packet or at once; 120 s holds on a slow machine.
    for _ in $(seq 1200); do
        kill -0 "$FFO" "${gst[@]}" 2>/dev/null || break
        sleep 0.1
    done
    body stop_broadcast '{}' >/dev/null
    local opus_check figures audio
    opus_check=$(python3 "$here/../peers/rtp_check.py" opus "$D/rtp111.bin")
    eq "RTP datagrams (PT 111): Opus packets" "$(head -1 <<<"$opus_check")" ok
    figures=$(tail -1 <<<"$opus_check")
    audio=$(awk '{print $NF}' <<<"${figures% s}")
    near() { python3 -c 'import sys; a, b = map(float, sys.argv[1:]); sys.exit(abs(a - b) > 0.5)' "$1" "$2"; }
    local got
    got=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$D/ff_opus.wav")
    near "$got" "$audio"
    check "ffmpeg decodes ${got} s of the ${audio} s sent" $?
    eq "ffmpeg reports no error" "$(cat "$D/ff_opus.err")" ""
    if ((${#gst[@]})); then
        got=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$D/gst_opus.wav")
        near "$got" "$audio"
        check "GStreamer decodes ${got} s of the ${audio} s sent" $?
        eq "GStreamer reports no error or warning" "$(grep -ciE 'error|warn' "$D/gst_opus.out")" 0
    fi
}
peer_opus

stop_studio
[[ $failures == 0 ]] || {
    echo "$failures failed"
    tail -40 "$D/err"
    exit 1
}
echo "all passed"
