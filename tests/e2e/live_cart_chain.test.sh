#!/usr/bin/env bash
# The Live workspace's cart wall and master processing panel against the real program.
# Run by CTest as `bash live_cart_chain.test.sh BUILD_DIR`.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exec node "$here/live_cart_chain.e2e.mjs" "$(cd "$1" && pwd)"
