#!/usr/bin/env bash
# Whole-process comparison on the same file in the same run: the studio's check, download,
# signature check and staging of a 64 MiB package over loopback HTTPS, against curl --cacert
# fetching it and minisign -Vm checking it. The CA, certificate and keys are made here.
# Usage: bench/updater_vs_tools.sh [BUILD_DIR]   (default build-release)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build-release}
[ -x "$build/zorvi" ] || { echo "no $build/zorvi: build the release preset first" >&2; exit 1; }
work=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT
source "$here/studio_env.sh"
bench_env "$work"
mkdir -p "$work/www" "$work/bin" "$work/pki"

pki=$work/pki
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "/CN=bench CA" \
    -keyout "$pki/ca.key" -out "$pki/ca.pem" -addext "basicConstraints=critical,CA:TRUE" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=127.0.0.1" \
    -keyout "$pki/leaf.key" -out "$pki/leaf.csr" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\n' >"$pki/leaf.ext"
openssl x509 -req -in "$pki/leaf.csr" -CA "$pki/ca.pem" -CAkey "$pki/ca.key" -CAcreateserial \
    -days 2 -extfile "$pki/leaf.ext" -out "$pki/leaf.pem" 2>/dev/null
minisign -G -W -p "$pki/k.pub" -s "$pki/k.key" >/dev/null
head -c $((64 * 1024 * 1024)) /dev/urandom >"$work/www/pkg"
minisign -S -s "$pki/k.key" -m "$work/www/pkg" -x "$work/www/pkg.sig" -t "zorvi-update 99.0.0 linux-x86_64" >/dev/null </dev/null

HP=$(free_port)
python3 "$here/../tests/peers/https_server.py" "$HP" "$pki/leaf.pem" "$pki/leaf.key" "$work/www" /dev/null &
pids+=("$!")
disown "$!"
for _ in $(seq 100); do curl -sf --cacert "$pki/ca.pem" -o /dev/null "https://127.0.0.1:$HP/ready" && break; sleep 0.1; done
jq -nc --arg u "https://127.0.0.1:$HP/pkg" --arg s "$(base64 -w0 "$work/www/pkg.sig")" \
    '{version:"99.0.0",notes:"",pub_date:"",platforms:{"linux-x86_64":{url:$u,signature:$s}}}' >"$work/www/latest.json"

cp "$build/zorvi" "$work/bin/zorvi"
P=$(free_port)
"$work/bin/zorvi" --headless --audio-host virtual --data-dir "$work/d" --port "$P" --test-hooks >"$work/out" 2>"$work/err" &
pids+=("$!")
disown "$!"
for _ in $(seq 100); do [ -s "$XDG_RUNTIME_DIR/zorvi/studio.json" ] && break; sleep 0.1; done
T=$(jq -r .token "$XDG_RUNTIME_DIR/zorvi/studio.json")
call() { curl -sf -H "Authorization: Bearer $T" -d "$2" "http://127.0.0.1:$P/ipc/$1"; }
for _ in $(seq 100); do call get_settings '{}' >/dev/null && break; sleep 0.1; done
call 'plugin:test%7Cupdater_config' "$(jq -nc --arg e "https://127.0.0.1:$HP" --arg k "$(base64 -w0 "$pki/k.pub")" --arg c "$pki/ca.pem" '{endpoint:$e,publicKey:$k,caFile:$c}')" >/dev/null

# One check makes the release pending; each install downloads, checks and stages it again.
call 'plugin:updater%7Ccheck' '{}' >/dev/null
ours_once() {
    [ "$(call 'plugin:updater%7Cdownload_and_install' '{}')" = null ] || { echo "the studio refused the package" >&2; exit 1; }
}
theirs_once() {
    curl -sf --cacert "$pki/ca.pem" -o "$work/theirs" "https://127.0.0.1:$HP/pkg"
    minisign -Vm "$work/theirs" -x "$work/www/pkg.sig" -p "$pki/k.pub" -q
}
ms_of() {
    local t0 t1
    t0=$(date +%s%N)
    "$@" >/dev/null
    t1=$(date +%s%N)
    echo $(((t1 - t0) / 1000000))
}
# Alternating runs, best of each: a busy machine slows both alike.
ours=; theirs=
for _ in $(seq 7); do
    a=$(ms_of ours_once)
    b=$(ms_of theirs_once)
    if [ -z "$ours" ] || [ "$a" -lt "$ours" ]; then ours=$a; fi
    if [ -z "$theirs" ] || [ "$b" -lt "$theirs" ]; then theirs=$b; fi
done
cmp -s "$work/d/zorvi/updates/zorvi-99.0.0" "$work/www/pkg" || { echo "staged package differs" >&2; exit 1; }
awk -v a="$ours" -v b="$theirs" 'BEGIN { r = (b > 0) ? a / b : 0; printf "update 64 MiB over HTTPS: ours %d ms (download, verify, stage), curl + minisign %d ms, ratio %.2f (target <= 1.1)\n", a, b, r }'
