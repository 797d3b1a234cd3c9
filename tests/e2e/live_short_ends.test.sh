#!/usr/bin/env bash
# Short tracks hand over at their ends without a gap. Run by CTest as `bash live_short_ends.test.sh BUILD_DIR`.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exec node "$here/live_short_ends.e2e.mjs" "$(cd "$1" && pwd)"
