#!/usr/bin/env bash
# The script playlist editor in Chromium against the real program. Run by CTest as
# `bash script_playlist.test.sh BUILD_DIR`.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exec node "$here/script_playlist.e2e.mjs" "$(cd "$1" && pwd)"
