#!/usr/bin/env bash
# The Live queue in Chromium against the real program. Run by CTest as `bash queue.test.sh BUILD_DIR`.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exec node "$here/queue.e2e.mjs" "$(cd "$1" && pwd)"
