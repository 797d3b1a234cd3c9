#!/usr/bin/env bash
# axe-core on every workspace in both themes, pad names and the output form's error marks, in
# Chromium against the real program. Run by CTest as `bash accessibility.test.sh BUILD_DIR`.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exec node "$here/accessibility.e2e.mjs" "$(cd "$1" && pwd)"
