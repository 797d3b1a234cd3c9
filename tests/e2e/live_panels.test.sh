#!/usr/bin/env bash
# The Live workspace's script panel, segment timer and programme session against the real program.
# Run by CTest as `bash live_panels.test.sh BUILD_DIR`.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exec node "$here/live_panels.e2e.mjs" "$(cd "$1" && pwd)"
