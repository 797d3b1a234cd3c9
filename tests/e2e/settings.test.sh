#!/usr/bin/env bash
# The settings record through the real program and page, across a restart.
# Run by CTest as `bash settings.test.sh BUILD_DIR`.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exec node "$here/settings.e2e.mjs" "$(cd "$1" && pwd)"
