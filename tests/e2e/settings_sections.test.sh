#!/usr/bin/env bash
# The Studio Settings sections against the real program in the browser.
# Run by CTest as `bash settings_sections.test.sh BUILD_DIR`.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exec node "$here/settings_sections.e2e.mjs" "$(cd "$1" && pwd)"
