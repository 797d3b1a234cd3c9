#!/usr/bin/env bash
# The shared and studio controls on the gallery page, in Chromium against the real program.
# Run by CTest as `bash gallery.test.sh BUILD_DIR`.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exec node "$here/gallery.e2e.mjs" "$(cd "$1" && pwd)"
