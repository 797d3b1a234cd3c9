#!/usr/bin/env bash
# The Programming workspace in Chromium against the real program. Run by CTest as `bash programming.test.sh BUILD_DIR`.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exec node "$here/programming.e2e.mjs" "$(cd "$1" && pwd)"
