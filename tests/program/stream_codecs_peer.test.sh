#!/usr/bin/env bash
# Which encoder a live output may carry, from outside against a real icecast2: a live output on
# an encoder that writes one file at stop (FLAC, WAV) is failed with a text naming the encoder and
# never shows a mount, while a `file` output beside it writes a valid file; an output added on air
# answers the same text. A `content_type` that names another codec than the running encoder is
# failed naming both; one that agrees goes on air, and every listed mount is labelled as the bytes
# its listener gets.
# Usage: stream_codecs_peer.test.sh BUILD_DIR
set -uo pipefail
build=${1:?build folder}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../support/program_env.sh"
peer="$here/../support/icecast-peer.sh"
cleanup_more() { bash "$peer" stop "$D" >/dev/null 2>&1; }

IP=$(bash "$peer" start "$D") || { echo "FAIL icecast2 did not start"; exit 1; }
SP=$(sed -n 's/^SHOUTCAST_PORT=//p' "$D/icecast/peer.env")
PW=$(sed -n 's/^SOURCE_PASSWORD=//p' "$D/icecast/peer.env")

# hang bound: icecast2's status page answers at once; 60 s only stops a stuck read.
icestats() { curl -s --noproxy '*' --max-time 60 "http://127.0.0.1:$IP/status-json.xsl"; }
mounts() { icestats | jq -c '[.icestats.source // empty] | flatten | map(.listenurl | sub(".*/"; "")) | sort'; }
server_type() {
    icestats | jq -r --arg m "$1" '[.icestats.source // empty] | flatten | map(select(.listenurl | endswith($m))) | .[0].server_type // empty'
}
mount_listed() { [[ -n $(server_type "$1") ]]; }
no_mounts() { [[ $(mounts) == "[]" ]]; }
status_of() { body get_broadcast_status '{}'; }
field_of() { status_of | jq -c --arg id "$1" ".outputs[] | select(.id == \$id) | $2"; }
state_is() { [[ $(field_of "$1" .state) == "\"$2\"" ]]; }
icecast() { # icecast ID MOUNT [EXTRA-JQ]
    jq -nc --arg id "$1" --arg mount "$2" --argjson port "$IP" --arg pw "$PW" \
        '{id:$id,output_type:"icecast",label:("Ice " + $id),enabled:true,host:"127.0.0.1",port:$port,mount:$mount,password:$pw}'"${3:-}"
}
out() { # out ID TYPE JQ-FIELDS
    jq -nc --arg id "$1" --arg t "$2" "{id:\$id,output_type:\$t,label:(\"Out \" + \$id),enabled:true} + ($3)"
}
file_out() { out "$1" file "{output_dir:\"$D/rec\",file_path:\"$2\"}"; }
encoder() { jq -nc --arg t "$1" '{encoder_type:$t,bitrate_kbps:128,quality:3,bits_per_sample:16,bit_depth:16}'; }
configure() { # configure ENCODER-TYPE OUTPUT...
    local enc
    enc=$(encoder "$1")
    shift
    body configure_broadcast "$(jq -nc --argjson e "$enc" '{config:{encoder:$e,outputs:$ARGS.positional|map(fromjson),webhook_url:null}}' --args "$@")"
}
one_file() { echo "Output $1 cannot stream the $2 encoder: it writes one file at stop"; }

mkdir -p "$D/rec" "$D/hls"
P=$(free_port)
launch "$D/d" "$D/out" "$D/err"
wait_for curl -sf -o /dev/null -H "Authorization: Bearer $T" -d '{}' "http://127.0.0.1:$P/ipc/get_broadcast_status"
check "studio up" $?
sox -n -r 48000 -c 2 "$D/t.wav" synth 120 sine 1000 gain -6
eq "a deck plays a tone" "$(body load_track "{\"deck\":\"A\",\"path\":\"$D/t.wav\",\"autoPlay\":true}")" null

# ---- Whole-file encoders: every live kind refused, the file output records ----
# Each row: encoder, the file output's name, the checker that must accept the file.
while IFS='|' read -r enc file checker; do
    configure "$enc" \
        "$(icecast a /a)" \
        "$(icecast b /b "+{codec:\"$enc\"}")" \
        "$(icecast c /c '+{codec:"mp3"}')" \
        "$(out s shoutcast "{host:\"127.0.0.1\",port:$SP,password:\"$PW\",stream_name:\"Studio\"}")" \
        "$(out r rtp "{rtp_host:\"127.0.0.1\",rtp_port:$(free_port)}")" \
        "$(out h hls "{output_dir:\"$D/hls\",segment_secs:2,max_segments:3}")" \
        "$(out t srt "{srt_mode:\"listener\",srt_host:\"127.0.0.1\",srt_port:$(free_port)}")" \
        "$(file_out f "$file")" \
        "$(icecast late /late '+{enabled:false}')" >/dev/null
    eq "$enc: start" "$(body start_broadcast '{}')" null
    wait_for state_is f on_air
    check "$enc: the file output on air" $?
    for row in "a|Ice a" "b|Ice b" "s|Out s" "r|Out r" "h|Out h" "t|Out t"; do
        eq "$enc: ${row%%|*} failed naming the encoder" "$(field_of "${row%%|*}" '[.state,.last_error]')" \
            "$(jq -nc --arg e "$(one_file "${row#*|}" "$enc")" '["failed",$e]')"
    done
    eq "$enc: a differing codec keeps its own text" "$(field_of c '[.state,.last_error]')" \
        "[\"failed\",\"Output codec mp3 differs from the running encoder $enc\"]"
    eq "$enc: an output added on air answers the same text" "$(body start_broadcast_output '{"outputId":"late"}')" \
        "\"$(one_file "Ice late" "$enc")\""
    eq "$enc: and is listed failed with it" "$(field_of late '[.state,.last_error]')" \
        "$(jq -nc --arg e "$(one_file "Ice late" "$enc")" '["failed",$e]')"
    # Let a while of audio pass: a refused output must not show up late either.
    sleep 2
    eq "$enc: no mount on icecast2" "$(mounts)" "[]"
    eq "$enc: nothing in the HLS folder" "$(ls "$D/hls")" ""
    eq "$enc: stop" "$(body stop_broadcast '{}')" null
    eq "$enc: still no mount after the stop" "$(mounts)" "[]"
    case $checker in
    flac) flac -s -t "$D/rec/$file" 2>"$D/check.err" ;;
    sox) sox --i "$D/rec/$file" >/dev/null 2>"$D/check.err" ;;
    esac
    ok=$?
    check "$enc: $checker accepts $file ($(head -c 200 "$D/check.err"))" $ok
    sox --i "$D/rec/$file" >/dev/null 2>&1
    check "$enc: sox --i accepts $file" $?
    secs=$(soxi -D "$D/rec/$file" 2>/dev/null)
    python3 -c 'import sys; sys.exit(not float(sys.argv[1]) >= 1.5)' "${secs:-0}"
    check "$enc: $file holds the time on air ($secs s)" $?
done <<'CASES'
flac|show.flac|flac
wav|show.wav|sox
CASES

# ---- Content types against the running encoder ----
# labels_match: each listed mount's content type against ffprobe of 3 s of the bytes it serves.
labels_match() {
    local m type got bad=""
    for m in $(icestats | jq -r '[.icestats.source // empty] | flatten | .[].listenurl | sub(".*/"; "")'); do
        type=$(server_type "/$m")
        # hang bound: not a bound, the 3 s of the stream a listener takes in
        curl -s --noproxy '*' --max-time 3 -o "$D/listen.bin" "http://127.0.0.1:$IP/$m"
        got=$(ffprobe -v error -select_streams a:0 -show_entries stream=codec_name -of csv=p=0 "$D/listen.bin" 2>/dev/null | head -1)
        case $got in
        mp3) [[ $type == audio/mpeg ]] ;;
        opus) [[ $type == audio/ogg ]] ;;
        *) false ;;
        esac || bad+="$m:$type:$got "
    done
    echo "${bad:-ok}"
}
# Each row: encoder, a content type naming another codec, one that agrees, the mount it goes on.
while IFS='|' read -r enc wrong right mount; do
    configure "$enc" \
        "$(icecast x /x "+{content_type:\"$wrong\"}")" \
        "$(icecast y "/$mount" "+{content_type:\"$right\"}")" \
        "$(icecast z /z "+{enabled:false,content_type:\"$wrong\"}")" >/dev/null
    eq "$enc: start" "$(body start_broadcast '{}')" null
    wait_for mount_listed "/$mount"
    check "$enc: the agreeing content type $right goes on air" $?
    want="Output content type $wrong differs from the running encoder $enc"
    eq "$enc: $wrong failed naming both" "$(field_of x '[.state,.last_error]')" "[\"failed\",\"$want\"]"
    eq "$enc: added on air, $wrong answers the same" "$(body start_broadcast_output '{"outputId":"z"}')" "\"$want\""
    eq "$enc: the agreeing type is used as given" "$(server_type "/$mount")" "$right"
    # A listener that joins as the mount appears, or on a busy machine, may get too little to
    # probe: read again (a wrong label never reads ok, so the retries are only a hang guard).
    # hang bound: ten reads of a few seconds each, then the check reports what it read.
    for _ in $(seq 10); do
        labels=$(labels_match)
        [[ $labels == ok ]] && break
    done
    eq "$enc: every listed mount labelled as its bytes" "$labels" ok
    eq "$enc: only the agreeing mount listed" "$(mounts)" "[\"$mount\"]"
    eq "$enc: stop" "$(body stop_broadcast '{}')" null
    wait_for no_mounts
done <<'CASES'
opus|audio/mpeg|audio/ogg|y.ogg
mp3|audio/ogg|audio/mpeg|y.mp3
CASES

eq "source passwords never logged" "$(grep -c -e "$PW" "$D/err")" 0
stop_studio
[[ $failures == 0 ]] || {
    echo "$failures failed"
    tail -40 "$D/err"
    tail -20 "$D/icecast/log/error.log"
    exit 1
}
echo "all passed ($passes checks)"
