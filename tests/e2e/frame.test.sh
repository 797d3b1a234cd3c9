#!/usr/bin/env bash
# The page frame (theme, settings save, top bar) in Chromium against the real program.
# Run by CTest as `bash frame.test.sh BUILD_DIR`.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exec node "$here/frame.e2e.mjs" "$(cd "$1" && pwd)"
