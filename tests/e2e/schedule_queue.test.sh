#!/usr/bin/env bash
# Scheduled slots and the page's Live queue in Chromium against the real program. Run by CTest as
# `bash schedule_queue.test.sh BUILD_DIR`.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exec node "$here/schedule_queue.e2e.mjs" "$(cd "$1" && pwd)"
