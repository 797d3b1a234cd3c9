#!/usr/bin/env bash
# Every bound a test states on time is either a hang guard or a promise of the studio's with its
# margin, and says which with a "hang bound:" comment on its line or in the three lines above.
# A test that fails only because the machine is busy asserts speed, not behaviour; this keeps
# each such number deliberate. Lists every unmarked bound and fails when there is one.
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."

# file:pattern pairs; a line of a matching file that matches the pattern states a bound.
rules=(
  # waits of the browser tests: a Playwright timeout, or a harness wait given its own length
  '*.mjs|timeout: *[0-9]'
  '*.mjs|(until|playoutRows)\(.*, *[0-9][0-9_]*\) *[;,)]* *$'
  # waits of the shell tests: the shared helpers given a length, timeout(1), curl's own limit,
  # and polling loops counted in tries
  '*.sh|(^|[^a-z_])(wait_for|wait_test|stop_studio|await_exit|timeout) +[0-9]'
  '*.sh|wait_secs=[0-9]|--max-time +[0-9]'
  '*.sh|for _ in \$\(seq [0-9]'
  # the peers' own socket limits
  '*.py|timeout=[0-9]'
)
# C++: a duration literal on a line that waits or compares times.
cpp_duration='(seconds|milliseconds)\([0-9]+\)|[^a-zA-Z_0-9.][0-9]+(ms|s)([^a-zA-Z_0-9]|$)'
cpp_wait='wait|until|deadline|timeout|within|_L[TE]\(|_G[TE]\(|eventually|poll'

files() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -- "tests/$1"
  else
    find tests -name "$1" -type f
  fi
}

# Prints "file:line: text" for each line matching $2 (and $3, when given) in the files $1 that
# has no marker on it or in the three lines before it. One awk reads every file.
unmarked() {
  local glob=$1
  files "$glob" | grep -vx 'tests/tools/hang_bounds.test.sh' | tr '\n' '\0' |
    PAT=$2 EXTRA=${3:-} xargs -0 -r awk '
      BEGIN { pat = ENVIRON["PAT"]; extra = ENVIRON["EXTRA"] }
      FNR == 1 { delete prev }
      { prev[FNR % 4] = $0 }
      $0 ~ pat && (extra == "" || $0 ~ extra) {
        marked = 0
        for (i = 0; i < 4; i++) if ((FNR - i) >= 1 && prev[(FNR - i) % 4] ~ /hang bound:/) marked = 1
        if (!marked) printf "%s:%d: %s\n", FILENAME, FNR, $0
      }'
}

found=$(
  for rule in "${rules[@]}"; do
    unmarked "${rule%%|*}" "${rule#*|}"
  done
  unmarked '*.cpp' "$cpp_duration" "$cpp_wait"
  unmarked '*.hpp' "$cpp_duration" "$cpp_wait"
)
if [[ -n $found ]]; then
  echo "bounds on time without a \"hang bound:\" comment (a hang guard, or a promise and its margin):"
  echo "$found"
  echo "FAIL $(wc -l <<<"$found") unmarked bound(s)"
  exit 1
fi
echo "ok   every bound on time in the tests is marked"
