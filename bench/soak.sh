#!/usr/bin/env bash
# The soak run (not part of CI): bench/soak.sh BUILD [MINUTES], MINUTES 10 unless given.
# Use a release build; prints figures, not pass/fail.
set -euo pipefail
build=${1:?usage: bench/soak.sh BUILD [MINUTES]}
exec python3 "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/soak.py" "$build" "${2:-10}"
