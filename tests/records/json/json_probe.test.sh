#!/usr/bin/env bash
# The JSON core from outside: fixed answers of json_probe, float texts against exact arithmetic,
# generated and mutated documents against Python's parser and jq.
set -euo pipefail
build=$1
probe=$build/tests/tools/json_probe
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
failures=0

expect() {  # expect NAME STDIN EXPECTED ARGS...
    local name=$1 input=$2 want=$3
    shift 3
    local got
    got=$(printf '%s' "$input" | "$probe" "$@"; printf x) || true
    got=${got%x}
    if [[ "$got" != "$want" ]]; then
        printf 'FAIL %s\n  want: %q\n  got:  %q\n' "$name" "$want" "$got"
        failures=$((failures + 1))
    fi
}

expect "keys in byte order" '{"total":2,"currentFile":"a","B":0}' \
    '{"B":0,"currentFile":"a","total":2}' value
expect "f64 layout" '[1e15,1e16,0.00001,0.000001,1.5e-7,-0,0,18446744073709551616]' \
    '[1000000000000000.0,1e+16,0.00001,1e-6,1.5e-7,-0.0,0,1.8446744073709552e+19]' value
expect "f32 layout" '' '1.0 0.8 1000000000000.0 1e+13 0.000001 1e-7 null' \
    f32 1 0.8 1e12 1e13 0.000001 1e-7 1e39
expect "escapes" '"\t\u001b/\u00e9\u007f"' $'"\\t\\u001b/\xc3\xa9\x7f"' value
expect "pretty" '{"y":[],"chain":[{"type":"limiter","ceiling":-1}],"x":{}}' \
    $'{\n  "chain": [\n    {\n      "ceiling": -1,\n      "type": "limiter"\n    }\n  ],\n  "x": {},\n  "y": []\n}' pretty

expect "empty" '' 'error: EOF while parsing a value at line 1 column 0' value
expect "trailing" '{"a":1}x' 'error: trailing characters at line 1 column 8' value
expect "trailing comma" '[1,2,]' 'error: trailing comma at line 1 column 6' value
expect "byte-order mark" $'\xef\xbb\xbf{}' 'error: expected value at line 1 column 1' value
expect "leading zero" '[01]' 'error: invalid number at line 1 column 3' value
expect "line count" $'{\n"a":\n  tru }' 'error: expected ident at line 3 column 6' value
nest() { python3 -c "import sys; n=int(sys.argv[1]); print('['*n + ']'*n, end='')" "$1"; }
expect "127 nested" "$(nest 127)" "$(nest 127)" value
expect "128 nested" "$(nest 128)" 'error: recursion limit exceeded at line 1 column 128' value
deep=$(python3 -c "print('['*1000000, end='')")
expect "a million [" "$deep" 'error: recursion limit exceeded at line 1 column 128' value

pre='error: invalid args'
expect "missing key" '{}' "$pre \`deck\` for command \`load_track\`: command load_track missing required key deck" \
    arg load_track deck string
expect "null string" '{"deck":null}' "$pre \`deck\` for command \`load_track\`: invalid type: null, expected a string" \
    arg load_track deck string
expect "float index" '{"index":1.0}' "$pre \`index\` for command \`queue_remove\`: invalid type: floating point \`1.0\`, expected usize" \
    arg queue_remove index usize
expect "u8 range" '{"curve":256}' "$pre \`curve\` for command \`set_crossfader\`: invalid value: integer \`256\`, expected u8" \
    arg set_crossfader curve u8
mode="$pre \`mode\` for command \`set_playlist_mode\`:"
expect "variant case" '{"mode":"Shuffle"}' "$mode unknown variant \`Shuffle\`, expected \`ordered\` or \`shuffle\`" \
    arg set_playlist_mode mode playback-mode
expect "variant object" '{"mode":{"shuffle":null}}' 'shuffle' arg set_playlist_mode mode playback-mode
expect "variant not unit" '{"mode":{"shuffle":1}}' "$mode invalid type: integer \`1\`, expected unit" \
    arg set_playlist_mode mode playback-mode
expect "variant empty map" '{"mode":{}}' "$mode invalid value: map, expected map with a single key" \
    arg set_playlist_mode mode playback-mode
expect "variant number" '{"mode":1}' "$mode invalid type: integer \`1\`, expected string or map" \
    arg set_playlist_mode mode playback-mode
expect "bytes body" '{"deck":"A"}' "$pre \`deck\` for command \`load_track\`: command load_track expected a value for key deck but the IPC call used a bytes payload" \
    arg load_track deck string --bytes
expect "list element" '{"paths":["/a",null]}' "$pre \`paths\` for command \`scan_paths\`: invalid type: null, expected a string" \
    arg scan_paths paths string-list
expect "optional u32" '{"numBuckets":-1}' "$pre \`numBuckets\` for command \`generate_waveform\`: invalid value: integer \`-1\`, expected u32" \
    arg generate_waveform numBuckets opt-u32

expect "percent" '' 'Rock%20%26%20Roll' percent 'Rock & Roll'
expect "percent utf-8" '' '%C3%A9' percent 'é'
expect "fragment" '' 'Morning_Show__Live_' fragment 'Morning Show: Live!'
expect "fragment accents" '' 'Café_24_7' fragment 'Café 24/7'
expect "fragment numbers" '' 'Ⅻ½٣-中' fragment 'Ⅻ½٣-中'
expect "fragment mark" '' 'e_' fragment $'e\xcc\x81'
expect "fragment emoji" '' '_' fragment '🎵'

python3 "$here/check_floats.py" "$probe" --count 20000 --seed 3 || failures=$((failures + 1))
python3 "$here/check_documents.py" "$probe" --seed 7 --count 2000 --mutations 30000 ||
    failures=$((failures + 1))

if ((failures)); then
    echo "$failures check(s) failed"
    exit 1
fi
echo "json_probe: all checks passed"
