#!/usr/bin/env bash
# Keys on a focused control never also run a shortcut. Run by CTest as `bash live_keys.test.sh BUILD_DIR`.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exec node "$here/live_keys.e2e.mjs" "$(cd "$1" && pwd)"
