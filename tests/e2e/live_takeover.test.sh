#!/usr/bin/env bash
# A page another tab took over stays quiet. Run by CTest as `bash live_takeover.test.sh BUILD_DIR`.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exec node "$here/live_takeover.e2e.mjs" "$(cd "$1" && pwd)"
