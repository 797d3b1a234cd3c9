#!/usr/bin/env bash
# The playout and automation log views of Studio Settings in Chromium against the real program. Run by CTest as `bash log_views.test.sh BUILD_DIR`.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exec node "$here/log_views.e2e.mjs" "$(cd "$1" && pwd)"
