#!/usr/bin/env bash
# The page's audio-file rule (ui/src/frame/audioFiles.ts) takes exactly the extensions the
# studio's scan takes.
# Usage: audio_extensions.test.sh BUILD_DIR
set -uo pipefail
build=${1:?build folder}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
probe="$build/tests/tools/audio_extensions_probe"
list="$here/../../ui/src/frame/audioFiles.ts"

studio=$("$probe" | LC_ALL=C sort) || { echo "FAIL: $probe did not run"; exit 1; }
# The quoted names from the list's opening "[" to its closing "] as const;", on one line or many.
page=$(awk '/^export const AUDIO_FILE_EXTENSIONS = \[/ { on = 1 } on { print } on && /\] as const;/ { exit }' "$list" |
    sed 's/^[^[]*\[//' | grep -o "'[^']*'" | tr -d "'" | LC_ALL=C sort)
[[ -n $studio && -n $page ]] || { echo "FAIL: an empty list (studio ${#studio}, page ${#page} bytes)"; exit 1; }
if ! diff <(echo "$studio") <(echo "$page") >/dev/null; then
    echo "FAIL: the page's audio extensions differ from the studio's (< studio only, > page only):"
    diff <(echo "$studio") <(echo "$page") | grep '^[<>]'
    exit 1
fi
dups=$(uniq -d <<<"$page")
[[ -z $dups ]] || { echo "FAIL: named twice in the page's list: $dups"; exit 1; }
echo "audio extensions: $(wc -l <<<"$studio") agree"
