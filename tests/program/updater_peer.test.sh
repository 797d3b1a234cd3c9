#!/usr/bin/env bash
# Signed updates from outside, against one HTTPS peer (tests/peers/https_server.py) with a CA,
# a 127.0.0.1 certificate and minisign keys made here. The studio runs from a copy in $D/bin;
# the "update" is a script that records its arguments and runs the real build. Refusals leave
# nothing staged and the program unchanged; a staged update is swapped in by restart_app, and
# one that does not check out at a plain start is discarded.
# Usage: updater_peer.test.sh BUILD_DIR
set -uo pipefail
build=${1:?build folder}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../support/program_env.sh"
export ZORVI_LOG=info

# --- keys, certificates, the package ------------------------------------------------------
mkdir -p "$D/pki" "$D/www" "$D/bin"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
    -subj "/CN=zorvi test CA" -keyout "$D/pki/ca.key" -out "$D/pki/ca.pem" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=127.0.0.1" \
    -keyout "$D/pki/leaf.key" -out "$D/pki/leaf.csr" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n' >"$D/pki/leaf.ext"
openssl x509 -req -in "$D/pki/leaf.csr" -CA "$D/pki/ca.pem" -CAkey "$D/pki/ca.key" \
    -CAcreateserial -days 2 -extfile "$D/pki/leaf.ext" -out "$D/pki/leaf.pem" 2>/dev/null
check "certificates made" $?
for k in a b; do minisign -G -W -p "$D/pki/$k.pub" -s "$D/pki/$k.key" >/dev/null; done
KEY=$(base64 -w0 "$D/pki/a.pub")
eq "key in the build's form" "${#KEY}" 152

cat >"$D/www/pkg" <<EOF
#!/bin/sh
printf '%s\n' "\$@" >"$D/args"
exec "$build/zorvi" "\$@"
EOF
SIZE=$(stat -c %s "$D/www/pkg")
sign() { # sign KEY FILE VERSION: the Base64 signature
    minisign -S -s "$D/pki/$1.key" -m "$D/www/$2" -x "$D/www/$2.sig" -t "zorvi-update $3 linux-x86_64" >/dev/null </dev/null
    base64 -w0 "$D/www/$2.sig"
}
SIG=$(sign a pkg 0.21.2)
cp "$D/www/pkg" "$D/www/flipped"
printf 'X' | dd of="$D/www/flipped" bs=1 seek=12 conv=notrunc 2>/dev/null
cp "$D/www/pkg" "$D/www/other-key" && SIG_B=$(sign b other-key 0.21.2)
cp "$D/www/pkg" "$D/www/old" && SIG_OLD=$(sign a old 0.21.0)

HP=$(free_port)
python3 "$here/../peers/https_server.py" "$HP" "$D/pki/leaf.pem" "$D/pki/leaf.key" "$D/www" "$D/peer.log" 2>"$D/peer.err" &
pids+=("$!")
disown "$!"
wait_for curl -sf --cacert "$D/pki/ca.pem" -o /dev/null "https://127.0.0.1:$HP/ready"
check "https peer up" $?
U=https://127.0.0.1:$HP

# manifest VERSION URL SIGNATURE [PLATFORM]
manifest() {
    jq -nc --arg v "$1" --arg u "$2" --arg s "$3" --arg p "${4:-linux-x86_64}" \
        '{version:$v,notes:"Notes",pub_date:"2025-01-01",platforms:{($p):{url:$u,signature:$s}}}' >"$D/www/latest.json"
}
cp "$build/zorvi" "$D/bin/zorvi"
bin=$D/bin/zorvi
up() { curl -sf -o /dev/null -H "Authorization: Bearer $T" -d '{}' "http://127.0.0.1:$P/ipc/get_settings"; }
start() { # start [ARGS...]
    P=$(free_port)
    launch "$D/d" "$D/out" "$D/err" "$@"
    wait_for up
    check "studio up $*" $?
}
config() { # config ENDPOINT [CA-FILE]
    local args
    args=$(jq -nc --arg e "$1" --arg k "$KEY" --arg c "${2-$D/pki/ca.pem}" '{endpoint:$e,publicKey:$k} + (if $c == "" then {} else {caFile:$c} end)')
    eq "updater_config" "$(body 'plugin:test%7Cupdater_config' "$args")" null
}
check_update() { body 'plugin:updater%7Ccheck' '{}'; }
install() { body 'plugin:updater%7Cdownload_and_install' '{}'; }
nothing_staged() { [[ -z $(ls -A "$D/d/zorvi/updates" 2>/dev/null) ]]; }
unchanged() { cmp -s "$D/bin/zorvi" "$build/zorvi"; }
# refused NAME VERSION URL SIGNATURE WANT: check finds the update, the install answers WANT and
# leaves nothing behind.
refused() {
    local name=$1 want=$5
    manifest "$2" "$3" "$4"
    eq "$name: check" "$(check_update | jq -r .version)" "$2"
    eq "$name" "$(install)" "\"$want\""
    nothing_staged
    check "$name: nothing staged" $?
    unchanged
    check "$name: program unchanged" $?
}

start --test-hooks
eq "not configured: check" "$(check_update)" '"Updates are not configured in this build"'
config "$U"
eq "install before any check" "$(install)" '"No update is pending; check for updates first"'

# --- checks ---------------------------------------------------------------------------------
manifest 0.21.2 "$U/pkg" "$SIG"
eq "newer release" "$(check_update)" '{"available":true,"version":"0.21.2","currentVersion":"0.21.1","date":"2025-01-01","body":"Notes"}'
for v in 0.21.1 0.21.0 0.21.1-rc.1; do
    manifest "$v" "$U/pkg" "$SIG"
    eq "release $v is not newer" "$(check_update)" null
done
eq "a null check drops the pending update" "$(install)" '"No update is pending; check for updates first"'
manifest 0.21.2 "$U/pkg" "$SIG" darwin-aarch64
eq "no linux package" "$(check_update)" null
echo '{"version":"0.21.2",' >"$D/www/latest.json"
[[ $(check_update) == '"Update manifest is invalid: '* ]]
check "unreadable manifest" $?
config "$U/missing"
eq "manifest not found" "$(check_update)" '"Update check failed: HTTP 404"'
: >"$D/peer.log"
config "http://127.0.0.1:$HP"
eq "http endpoint" "$(check_update)" '"Update check refused: the update address must use https"'
eq "http endpoint: no request" "$(grep -c . "$D/peer.log")" 0
config "$U" ""
eq "system store only" "$(check_update)" '"Update check failed: SSL peer certificate or SSH remote key was not OK"'
config "$U"

# --- refusals ---------------------------------------------------------------------------------
refused "one byte flipped" 0.21.2 "$U/flipped" "$SIG" "Update refused: the signature does not verify"
refused "another key" 0.21.2 "$U/other-key" "$SIG_B" "Update refused: the package was signed with another key"
refused "signed for an older version" 0.21.2 "$U/old" "$SIG_OLD" "Update refused: the signature is for version 0.21.0, not 0.21.2"
refused "malformed signature" 0.21.2 "$U/pkg" "bm90IGEgc2lnbmF0dXJl" "Update refused: the signature is malformed"
refused "too large" 0.21.2 "$U/huge" "$SIG" "Update refused: the package is larger than 256 MiB"
refused "package missing" 0.21.2 "$U/nope" "$SIG" "Update download failed: HTTP 404"
: >"$D/peer.log"
refused "http package" 0.21.2 "http://127.0.0.1:$HP/never" "$SIG" "Update refused: the package address must use https"
eq "http package: never requested" "$(grep -c never "$D/peer.log")" 0
manifest 0.21.2 "$U/redirect/http/pkg" "$SIG"
check_update >/dev/null
[[ $(install) == '"Update download failed: '* ]] && nothing_staged && unchanged
check "redirect to http refused" $?
# Root may write anywhere: the folder check only means something for another user.
if ((EUID != 0)); then
    chmod 555 "$D/bin"
    refused "program folder read-only" 0.21.2 "$U/pkg" "$SIG" "Update cannot be installed: $D/bin is not writable"
    chmod 755 "$D/bin"
fi

# --- staged, then discarded at a plain start without the key ----------------------------------
stage() {
    manifest 0.21.2 "$U/pkg" "$SIG"
    eq "stage: check" "$(check_update | jq -r .version)" 0.21.2
    watch_events
    eq "download_and_install" "$(install)" null
    wait_for grep -q Finished "$D/ev"
    kill "$EVPID" 2>/dev/null
}
stage
eq "progress: started with the length" "$(events updater:progress | head -1)" "{\"event\":\"Started\",\"data\":{\"contentLength\":$SIZE}}"
eq "progress: chunks add up" "$(events updater:progress | jq -s '[.[] | select(.event == "Progress") | .data.chunkLength] | add')" "$SIZE"
eq "progress: finished last" "$(events updater:progress | tail -1)" '{"event":"Finished","data":null}'
eq "staged package mode" "$(stat -c %a "$D/d/zorvi/updates/zorvi-0.21.2")" 755
eq "updates folder mode" "$(stat -c %a "$D/d/zorvi/updates")" 700
cmp -s "$D/d/zorvi/updates/zorvi-0.21.2" "$D/www/pkg"
check "staged package is the download" $?
unchanged
check "staging leaves the program alone" $?
stop_studio
start --test-hooks
grep -qF "[updater] staged update discarded: Updates are not configured in this build" "$D/err"
check "plain start without the key discards it" $?
nothing_staged
check "discarded files removed" $?
unchanged
check "discarded update not installed" $?

# --- staged, then swapped in by restart_app -------------------------------------------------
config "$U"
stage
args_before=$(tr '\0' '\n' <"/proc/$PID/cmdline" | tail -n +2)
# hang bound: the restart drops the connection at once; 120 s only stops a request left open.
answer=$(curl -s --max-time 120 -w '\n%{http_code}' -H "Authorization: Bearer $T" -d '{}' "http://127.0.0.1:$P/ipc/restart_app")
eq "restart: no answer" "$(tail -n 1 <<<"$answer")" 000
wait_for test -s "$D/args"
wait_for up
check "restarted studio answers with the old token" $?
cmp -s "$D/bin/zorvi" "$D/www/pkg"
check "program replaced by the update" $?
eq "update ran with the original arguments" "$(cat "$D/args")" "$args_before"
kill -0 "$PID" 2>/dev/null
check "same process" $?
nothing_staged
check "nothing left staged" $?
stop_studio

# --- a build without test hooks ---------------------------------------------------------------
bin=$build/zorvi
start
eq "updater_config not allowed" "$(body 'plugin:test%7Cupdater_config' '{}')" '"Plugin command plugin:test|updater_config is not allowed"'
eq "no test hooks: not configured" "$(check_update)" '"Updates are not configured in this build"'
stop_studio

echo "$passes passed, $failures failed"
[[ $failures == 0 ]]
