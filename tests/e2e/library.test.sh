#!/usr/bin/env bash
# The Content Library workspace in Chromium against the real program. Run by CTest as `bash library.test.sh BUILD_DIR`.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exec node "$here/library.e2e.mjs" "$(cd "$1" && pwd)"
