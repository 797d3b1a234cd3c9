#!/usr/bin/env bash
# The Live workspace against the real program on the virtual audio device.
# Run by CTest as `bash live.test.sh BUILD_DIR`.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exec node "$here/live.e2e.mjs" "$(cd "$1" && pwd)"
