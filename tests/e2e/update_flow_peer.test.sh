#!/usr/bin/env bash
# The update flow in Chromium against the real program and one HTTPS peer on loopback.
# Run by CTest as `bash update_flow_peer.test.sh BUILD_DIR`.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exec node "$here/update_flow_peer.e2e.mjs" "$(cd "$1" && pwd)"
