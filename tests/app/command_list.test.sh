#!/usr/bin/env bash
# The page's command list (ui/src/shell/commands.ts) names exactly the studio's command table.
# Usage: command_list.test.sh BUILD_DIR
set -uo pipefail
build=${1:?build folder}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
probe="$build/tests/tools/command_table_probe"
list="$here/../../ui/src/shell/commands.ts"

table=$("$probe" | cut -f1 | LC_ALL=C sort) || { echo "FAIL: $probe did not run"; exit 1; }
page=$(sed -n "/^export const COMMAND_NAMES = \[/,/^\] as const;/p" "$list" |
    sed -n "s/^ *'\([^']*\)',\$/\1/p" | LC_ALL=C sort)
[[ -n $table && -n $page ]] || { echo "FAIL: an empty list (table ${#table}, page ${#page} bytes)"; exit 1; }
if ! diff <(echo "$table") <(echo "$page") >/dev/null; then
    echo "FAIL: the page's list differs from the table (< table only, > page only):"
    diff <(echo "$table") <(echo "$page") | grep '^[<>]'
    exit 1
fi
dups=$(uniq -d <<<"$page")
[[ -z $dups ]] || { echo "FAIL: named twice in the page's list: $dups"; exit 1; }
echo "command list: $(wc -l <<<"$table") names agree"
