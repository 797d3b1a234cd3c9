#!/usr/bin/env bash
# The shell's test hooks and the in-page file chooser, in Chromium against the real program.
# Run by CTest as `bash hooks.test.sh BUILD_DIR`.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exec node "$here/hooks.e2e.mjs" "$(cd "$1" && pwd)"
