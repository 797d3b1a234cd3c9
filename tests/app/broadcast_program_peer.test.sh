#!/usr/bin/env bash
# Drives the real program against a real icecast2: profile set and read back, reader refusals,
# start refusals, start to a mount, an output added and removed on air, idle single-output
# start with its codec override. Usage: broadcast_program_peer.test.sh BUILD_DIR
set -uo pipefail
build=${1:?build folder}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../support/program_env.sh"
peer="$here/../support/icecast-peer.sh"
cleanup_more() { bash "$peer" stop "$D" >/dev/null 2>&1; }
# Mounts icecast serves, sorted, comma separated.
mounts() {
    curl -s --noproxy '*' "http://127.0.0.1:$IP/status-json.xsl" |
        jq -r '[.icestats.source | if . == null then [] elif type == "array" then . else [.] end | .[].listenurl | sub("^.*:[0-9]+"; "")] | sort | join(",")'
}
mount_is() { [[ $(mounts) == "$1" ]]; }
probe() { # probe MOUNT: codec,rate,channels,bit_rate of the first audio stream
    # hang bound: ffprobe reads a second of a live mount; 120 s only stops a stalled read.
    timeout 120 ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,sample_rate,channels,bit_rate \
        -of csv=p=0 "http://127.0.0.1:$IP$1" 2>/dev/null | head -1
}

IP=$(bash "$peer" start "$D") || { echo "FAIL icecast2 did not start"; exit 1; }
PW=$(sed -n 's/^SOURCE_PASSWORD=//p' "$D/icecast/peer.env")
P=$(free_port)
launch "$D/d" "$D/out" "$D/err"

# cfg ENCODER OUTPUT_A OUTPUT_B: a profile text with two icecast outputs.
out() { # out ID LABEL ENABLED MOUNT [EXTRA-JQ]
    jq -nc --arg id "$1" --arg lbl "$2" --argjson en "$3" --arg mount "$4" --argjson port "$IP" --arg pw "$PW" \
        '{id:$id,output_type:"icecast",label:$lbl,enabled:$en,host:"127.0.0.1",port:$port,mount:$mount,password:$pw}'"${5:-}"
}
enc='{"encoder_type":"mp3","bitrate_kbps":128,"quality":3,"bits_per_sample":16,"bit_depth":16}'
A=$(out a Main true /a.mp3)
B=$(out b Backup false /b.mp3 '+{codec:"mp3",codec_bitrate_kbps:192}')
CFG="{\"encoder\":$enc,\"outputs\":[$A,$B],\"webhook_url\":null}"
configure() { ipc configure_broadcast "{\"config\":$1}"; }

# Profile set and read back.
r=$(configure "$CFG")
eq "configure answers null" "$r" $'null\n200'
got=$(body get_broadcast_config '{}')
eq "read-back keeps every output key" "$(jq '.outputs[0]|keys_unsorted|length' <<<"$got")" 33
eq "read-back values" "$(jq -c '[.encoder.bitrate_kbps,.outputs[0].mount,.outputs[0].stream_name,.outputs[1].codec_bitrate_kbps,.webhook_url]' <<<"$got")" '[128,"/a.mp3",null,192,null]' 
eq "idle status" "$(body get_broadcast_status '{}' | jq -c '[.running,.encoder_type,.output_count,.enabled_output_count,[.outputs[]|.id+":"+.state]]')" \
    '[false,"mp3",2,0,["a:stopped","b:stopped"]]'
db="$D/d/zorvi/zorvi.db"
stored() { [[ $(sqlite3 "$db" "select value from settings where key='broadcast_config'" 2>/dev/null) == "$got" ]]; }
wait_for stored
check "profile stored under broadcast_config" $?

# Reader refusals leave the profile alone (the table's columns are split at "|").
prefix='invalid args `config` for command `configure_broadcast`: '
while IFS='|' read -r name edit want; do
    # "@x@" puts x in as written (jq would print 8000.0 as 8000).
    bad=$(jq -c --argjson full "$got" "$edit" <<<"$CFG" | sed 's/"@\([^"]*\)@"/\1/g')
    eq "reader: $name" "$(body configure_broadcast "{\"config\":$bad}")" "$(jq -nc --arg t "$prefix$want" '$t')"
done <<'CASES'
port float|.outputs[0].port = "@8000.0@"|invalid type: floating point `8000.0`, expected u16
port too big|.outputs[0].port = 70000|invalid value: integer `70000`, expected u16
enabled null|.outputs[0].enabled = null|invalid type: null, expected a boolean
no label|del(.outputs[0].label)|missing field `label`
encoder without quality|del(.encoder.quality, .encoder.bit_depth)|missing field `quality`
empty array|[]|invalid length 0, expected struct BroadcastCfg with 3 elements
output of 15 elements|.outputs[0] = [$full.outputs[0][]][0:15]|invalid length 17, expected struct BroadcastOutputCfg with 33 elements
output of 16 elements|.outputs[0] = [$full.outputs[0][]][0:16]|invalid length 17, expected struct BroadcastOutputCfg with 33 elements
host before port|.outputs[0] += {host:5, port:"x"}|invalid type: integer `5`, expected a string
CASES
eq "profile unchanged after refusals" "$(body get_broadcast_config '{}')" "$got"

# Start refusals: each leaves the broadcast stopped.
while IFS='|' read -r name edit want; do
    configure "$(jq -c "$edit" <<<"$CFG")" >/dev/null
    eq "refused: $name" "$(ipc start_broadcast '{}' | tr '\n' ' ')" "$(jq -nc --arg t "$want" '$t') 400"
    eq "still stopped: $name" "$(body get_broadcast_status '{}' | jq .running)" false
done <<'CASES'
upper-case encoder|.encoder.encoder_type = "MP3"|unknown encoder type: MP3
aac|.encoder.encoder_type = "aac"|AAC encoding is unavailable due to licensing restrictions. Please use MP3 or Opus instead.
nothing enabled|.outputs = [.outputs[0] + {enabled:false}, .outputs[1] + {port:0, output_type:"nope"}]|No broadcast outputs are enabled. Please configure and enable at least one broadcast output in Broadcast Settings.
port zero|.outputs[0].port = 0|Invalid port 0 for output 'Main'
unknown kind|.outputs[0].output_type = "icecast2"|unknown output type: icecast2
CASES

# On air.
configure "$CFG" >/dev/null
eq "start answers null" "$(ipc start_broadcast '{}' | tr '\n' ' ')" "null 200"
a_on_air() { [[ $(body get_broadcast_status '{}' | jq -c '[.running,.enabled_output_count,[.outputs[]|.id+":"+.state]]') == '[true,1,["a:on_air","b:stopped"]]' ]]; }
wait_for a_on_air
check "a on air, b stopped" $?
wait_for mount_is /a.mp3
check "mount /a.mp3 served" $?
eq "a streams the profile's encoder" "$(probe /a.mp3)" "mp3,48000,2,128000"
eq "a is served as MP3" "$(curl -s --noproxy '*' "http://127.0.0.1:$IP/status-json.xsl" | jq -r '.icestats.source.server_type')" audio/mpeg
grep -q "\[broadcast\] Pipeline started — encoder=mp3, outputs=1" "$D/err"
check "start logged" $?
grep -q "\[power\]" "$D/err"
check "sleep guard attempted" $?
eq "second start refused" "$(ipc start_broadcast '{}' | tr '\n' ' ')" '"Broadcast already running" 400'

eq "add b on air" "$(body start_broadcast_output '{"outputId":"b"}')" null
wait_for mount_is /a.mp3,/b.mp3
check "both mounts served" $?
eq "b carries the running encoder" "$(probe /b.mp3)" "mp3,48000,2,128000"
grep -q "\[broadcast\] Dynamically started output 'Backup' (b) on running pipeline" "$D/err"
check "dynamic start logged" $?
eq "b again" "$(body start_broadcast_output '{"outputId":"b"}')" null
grep -q "\[broadcast\] Output 'b' is already running" "$D/err"
check "already running logged" $?
eq "unknown output" "$(body start_broadcast_output '{"outputId":"x"}')" '"Output '"'"'x'"'"' not found in broadcast configuration"'

eq "stop b" "$(body stop_broadcast_output '{"outputId":"b"}')" null
wait_for mount_is /a.mp3
check "b gone, a stays" $?
eq "still running" "$(body get_broadcast_status '{}' | jq .running)" true
eq "stop a" "$(body stop_broadcast_output '{"outputId":"a"}')" null
eq "stopping the last output stops the broadcast" "$(body get_broadcast_status '{}' | jq .running)" false
grep -A1 "\[broadcast\] Pipeline stopped" "$D/err" | grep -q "All outputs stopped — stopped broadcast pipeline"
check "stop lines in order" $?
lines=$(wc -l <"$D/err")
eq "stop while idle" "$(body stop_broadcast '{}')" null
eq "stop while idle logs nothing" "$(wc -l <"$D/err")" "$lines"
wait_for mount_is ""
check "no mount left" $?

# Idle single-output start: b alone, with its own codec bit rate; the profile keeps b disabled.
eq "idle start of b" "$(body start_broadcast_output '{"outputId":"b"}')" null
wait_for mount_is /b.mp3
check "only /b.mp3 served" $?
eq "b at its override" "$(probe /b.mp3)" "mp3,48000,2,192000"
eq "profile keeps b disabled at 128" "$(body get_broadcast_config '{}' | jq -c '[.outputs[1].enabled,.encoder.bitrate_kbps]')" '[false,128]'
body stop_broadcast '{}' >/dev/null

# The first enabled encoded output lends its codec settings; empty ones change nothing.
while IFS='|' read -r name edit want; do
    configure "$(jq -c "$edit" <<<"$CFG")" >/dev/null
    body start_broadcast '{}' >/dev/null
    wait_for mount_is /a.mp3
    eq "override: $name" "$(probe /a.mp3)" "$want"
    eq "override leaves the profile: $name" "$(body get_broadcast_config '{}' | jq .encoder.bitrate_kbps)" 128
    body stop_broadcast '{}' >/dev/null
    wait_for mount_is ""
done <<'CASES'
codec mp3 at 192|.outputs[0] += {codec:"mp3",codec_bitrate_kbps:192}|mp3,48000,2,192000
empty codec and 0|.outputs[0] += {codec:"",codec_bitrate_kbps:0}|mp3,48000,2,128000
CASES
# Now playing: stream title, webhook address precedence, schemes, credentials in log lines.
WP=$(free_port)
python3 "$here/../peers/webhook_receiver.py" "$WP" >>"$D/hooks" 2>/dev/null &
pids+=("$!")
disown "$!"
wait_for curl -sf -o /dev/null -d '' "http://127.0.0.1:$WP/ready"
: >"$D/hooks"
with_hook() { jq -c --argjson u "$1" '.webhook_url = $u' <<<"$CFG"; }
hooks() { wc -l <"$D/hooks"; }
posted_after() { tail -n +$(($1 + 1)) "$D/hooks" | grep -q "^POST $2 "; }
configure "$(with_hook "\"http://127.0.0.1:$WP/p\"")" >/dev/null
body start_broadcast '{}' >/dev/null
wait_for mount_is /a.mp3
eq "manual now playing" "$(body broadcast_update_now_playing '{"title":"C&D","artist":"A B"}')" null
title_is() { [[ $(curl -s --noproxy '*' "http://127.0.0.1:$IP/status-json.xsl" | jq -r '.icestats.source.title') == "$1" ]]; }
wait_for title_is "A B - C&D"
check "stream title" $?
wait_for test -s "$D/hooks"
hook=$(head -1 "$D/hooks")
[[ $hook =~ ^POST\ /p\ application/json\ \{\"title\":\"C\&D\",\"artist\":\"A\ B\",\"album\":null,\"durationSecs\":0\.0,\"trackPath\":null,\"coverArt\":null,\"deck\":\"MANUAL\",\"timestampMs\":[0-9]{13}\}$ ]]
check "webhook body (got: $hook)" $?
sqlite3 "$db" "insert or replace into settings(key,value) values('app_settings','{\"nowPlayingWebhookUrl\":\"http://127.0.0.1:$WP/s\"}')"
while IFS='|' read -r name url want; do
    before=$(hooks)
    configure "$(with_hook "$url")" >/dev/null
    body broadcast_update_now_playing '{"title":"T","artist":"R"}' >/dev/null
    if [[ -n $want ]]; then
        wait_for posted_after "$before" "$want"
        check "webhook: $name" $?
    else
        sleep 1
        eq "webhook: $name" "$(hooks)" "$before"
    fi
done <<CASES
blank profile address wins over the settings|"   "|
absent profile address uses the settings|null|/s
other schemes are not fetched|"file:///etc/passwd"|
credentials are posted as stored|"http://u:pw@127.0.0.1:$WP/p"|/p
CASES
grep -q "now-playing webhook error for file:///etc/passwd" "$D/err"
check "refused scheme logged" $?
eq "credentials never logged" "$(grep -c 'u:pw@' "$D/err")" 0
body stop_broadcast '{}' >/dev/null

eq "password never logged" "$(grep -c "$PW" "$D/err")" 0

# Stored profiles.
configure "$CFG" >/dev/null
uuid='^"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"$'
id1=$(body save_broadcast_profile '{"name":"A"}')
id2=$(body save_broadcast_profile '{"name":"A"}')
[[ $id1 =~ $uuid && $id2 =~ $uuid && $id1 != "$id2" ]]
check "two saves, two ids ($id1 $id2)" $?
eq "rows inactive" "$(sqlite3 "$db" "select name,is_active from broadcast_configs" | tr '\n' ' ')" "A|0 A|0 "
list=$(body list_broadcast_profiles '{}')
eq "list keys" "$(jq -c '.[0]|keys_unsorted' <<<"$list")" '["id","name","configJson","isActive"]'
eq "stored text is the profile" "$(jq -r '.[0].configJson' <<<"$list")" "$(body get_broadcast_config '{}')"
configure "$(jq -c '.encoder.bitrate_kbps = 64' <<<"$CFG")" >/dev/null
eq "load" "$(body load_broadcast_profile "{\"id\":$id1}")" true
eq "loaded profile is live" "$(body get_broadcast_config '{}' | jq .encoder.bitrate_kbps)" 128
eq "only the loaded row active" "$(sqlite3 "$db" "select id from broadcast_configs where is_active=1")" "$(jq -r . <<<"$id1")"
sqlite3 "$db" "insert into broadcast_configs values('bad','B','{\"encoder\":',0)"
eq "damaged row" "$(body load_broadcast_profile '{"id":"bad"}')" false
grep -q "\[engine\] load_broadcast_profile: failed to parse config JSON" "$D/err"
check "damaged row warned" $?
eq "active row unchanged" "$(sqlite3 "$db" "select id from broadcast_configs where is_active=1")" "$(jq -r . <<<"$id1")"
eq "unknown id" "$(body load_broadcast_profile '{"id":"nope"}')" false
eq "delete" "$(body delete_broadcast_profile "{\"id\":$id2}")" true
eq "delete again" "$(body delete_broadcast_profile "{\"id\":$id2}")" false

# Close while on air: the broadcast is stopped and the process ends cleanly.
body start_broadcast '{}' >/dev/null
wait_for mount_is /a.mp3
stop_timed "$D/err"
eq "exit status after a close on air" "$RC" 0
# hang bound: promise that the close waits at most 3 s in all for the broadcast; 3 s more for
# the rest of it (state flushed, databases checkpointed, about 0.3 s when quiet) holds on a
# machine ten times slower. Timed from the studio's own "close requested" line.
((${CLOSE_MS:-999999} < 6000))
check "the close on air ended within 6 s (took ${CLOSE_MS:-no log line} ms)" $?
wait_for mount_is ""
check "mount gone after close" $?
[[ $failures == 0 ]] || { echo "$failures failed"; tail -30 "$D/err"; exit 1; }
echo "all passed"
