#!/usr/bin/env bash
# The Live workspace's input slots panel and voice chains against the real program. Run by CTest
# as `bash live_inputs.test.sh BUILD_DIR`.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exec node "$here/live_inputs.e2e.mjs" "$(cd "$1" && pwd)"
