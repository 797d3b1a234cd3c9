#!/usr/bin/env bash
# The page in Chromium against the real program. Run by CTest as `bash page.test.sh BUILD_DIR`.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exec node "$here/page.e2e.mjs" "$(cd "$1" && pwd)"
