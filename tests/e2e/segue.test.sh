#!/usr/bin/env bash
# The segue engine in Chromium against the real program. Run by CTest as `bash segue.test.sh BUILD_DIR`.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exec node "$here/segue.e2e.mjs" "$(cd "$1" && pwd)"
