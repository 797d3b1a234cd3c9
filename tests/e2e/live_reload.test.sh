#!/usr/bin/env bash
# A page that comes to a running studio carries on. Run by CTest as `bash live_reload.test.sh BUILD_DIR`.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exec node "$here/live_reload.e2e.mjs" "$(cd "$1" && pwd)"
