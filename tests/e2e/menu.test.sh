#!/usr/bin/env bash
# The application menu inside the page, the about and legal dialogs and the shortcuts in
# Chromium against the real program. Run by CTest as `bash menu.test.sh BUILD_DIR`.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exec node "$here/menu.e2e.mjs" "$(cd "$1" && pwd)"
