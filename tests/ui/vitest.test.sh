#!/usr/bin/env bash
# The page's unit tests (Vitest, node environment). Run by CTest as `bash vitest.test.sh BUILD_DIR`.
set -euo pipefail
ui="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../ui" && pwd)"
cd "$ui"
if [[ ! -d node_modules ]] || [[ ! -x node_modules/.bin/vitest ]]; then
  echo "vitest.test.sh: $ui/node_modules is missing; run scripts/install-deps (it runs npm ci in ui/)" >&2
  exit 1
fi
exec npx --no-install vitest run
