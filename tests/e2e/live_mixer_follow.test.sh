#!/usr/bin/env bash
# The page follows levers moved elsewhere. Run by CTest as `bash live_mixer_follow.test.sh BUILD_DIR`.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exec node "$here/live_mixer_follow.e2e.mjs" "$(cd "$1" && pwd)"
