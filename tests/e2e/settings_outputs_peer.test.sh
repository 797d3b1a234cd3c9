#!/usr/bin/env bash
# The broadcast outputs editor against the real program and a real icecast2 on loopback.
# Run by CTest as `bash settings_outputs_peer.test.sh BUILD_DIR`.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exec node "$here/settings_outputs_peer.e2e.mjs" "$(cd "$1" && pwd)"
