#!/usr/bin/env bash
# Malformed requests against the real program: each gets its status line and the close while a
# client with the token keeps being answered; the page's test-hook script is served only with
# --test-hooks. Usage: malformed_requests.test.sh BUILD_DIR
set -uo pipefail
build=${1:?build folder}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../support/program_env.sh"
python3() { "$py" "$@"; }
status() { curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$P$1"; }
# The test-hook script's name, from the page's main script that loads it.
hooks_file() {
    local main
    main=$(curl -s "http://127.0.0.1:$P/" | grep -o '/assets/index-[^"]*\.js' | head -1)
    curl -s "http://127.0.0.1:$P$main" | grep -o 'test-hooks-[A-Za-z0-9_-]*\.js' | head -1
}

P=$(free_port)
launch "$D/d" "$D/out" "$D/err"
hooks=$(hooks_file)
[[ -n $hooks ]]; check "the page names its test-hook script ($hooks)" $?
eq "without --test-hooks the test-hook script is not served" "$(status "/assets/$hooks")" 404
python3 "$here/malformed_requests.py" "$P" "$T"; check "malformed requests" $?
stop_studio
eq "clean exit" "$RC" 0

P=$(free_port)
launch "$D/d2" "$D/out2" "$D/err2" --test-hooks
eq "with --test-hooks it is" "$(status "/assets/$hooks")" 200
stop_studio

echo "$passes passed, $failures failed"
((failures == 0))
