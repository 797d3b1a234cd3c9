#!/usr/bin/env bash
# Long files against the decode budget of the real program: three hours of silence as FLAC (about
# 2 MB), once with its length declared and once without, next to an ordinary short track. With
# ZORVI_MAX_DECODE_MB set low, scanning the folder and loading the long files on a deck answer
# errors and leave the studio running; the short track still loads.
# Usage: long_files.test.sh BUILD_DIR
set -uo pipefail
build=${1:?build folder}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../support/program_env.sh"
wait_secs=120 # hang bound: scans, decodes and plays of short fixtures on a busy machine
q() { sqlite3 "$L" "$1"; }
jstr() { jq -Rn --arg s "$1" '$s'; }

M="$D/m"
mkdir -p "$M"
ffmpeg -nostdin -v error -f lavfi -i anullsrc=r=48000:cl=stereo:nb_samples=32768 -t 10800 \
    -c:a flac "$M/long.flac"
# The same stream with the total sample count of its header zeroed, as a FLAC written to a pipe.
python3 - "$M/long.flac" "$M/nolength.flac" <<'PY'
import sys
b = bytearray(open(sys.argv[1], 'rb').read())
assert b[:4] == b'fLaC' and b[4] & 0x7f == 0
b[21] &= 0xF0
b[22:26] = bytes(4)
open(sys.argv[2], 'wb').write(b)
PY
ffmpeg -nostdin -v error -f lavfi -i sine=frequency=440:duration=5 -ar 48000 -ac 2 \
    -metadata title=Short "$M/short.flac"
eq "the long file is small" "$(($(stat -c %s "$M/long.flac") < 4000000))" 1

# 64 MiB hold about 2.9 minutes of 48 kHz stereo floats.
export ZORVI_MAX_DECODE_MB=64
P=$(free_port)
start_watched "$D/d"
L="$D/d/zorvi/library.db"

# The scan: every row is inserted; the long files get no peaks, during the scan or the backfill.
eq "scan answers at once" "$(body scan_folder "{\"folderPath\":$(jstr "$M")}")" null
wait_for grep -q '"folder":"batch"' "$D/ev"
eq "rows" "$(q 'SELECT count(*) FROM tracks')" 3
eq "declared length" "$(q "SELECT duration_secs FROM tracks WHERE path='$M/long.flac'")" 10800.0
short_peaks() { [[ $(q "SELECT json_array_length(waveform_peaks_json) FROM tracks WHERE path='$M/short.flac'") == 200 ]]; }
wait_for short_peaks
check "the short track gets its peaks" $?
sleep 1 # the backfill tries the two long files, 50 ms apart
eq "no peaks for the long files" \
    "$(q "SELECT group_concat(waveform_peaks_json) FROM tracks WHERE path IN ('$M/long.flac', '$M/nolength.flac')")" '[],[]'
wave() { inv generate_waveform "{\"filePath\":$(jstr "$M/$1"),\"numBuckets\":200}" | tr '\n' ' '; }
eq "waveform of the long file" "$(wave long.flac)" '"Track too long to load: 180 min" 400'
w=$(wave nolength.flac)
[[ $w =~ ^\"Track\ too\ long\ to\ load:\ [0-9]+\ min\"\ 400$ ]]
check "waveform without a declared length (got: $w)" $?

# The decks: a load error, logged with the text; the deck and the studio go on.
deck_states() { events deck-state-changed | jq -r "select(.deck == \"$1\") | .state" | tr '\n' ' '; }
eq "load long" "$(body load_track "{\"deck\":\"A\",\"path\":$(jstr "$M/long.flac")}")" null
wait_for grep -q 'Load failed (Deck A)' "$D/err"
eq "load error logged" "$(grep -o 'Load failed (Deck A): .*' "$D/err")" \
    'Load failed (Deck A): Track too long to load: 180 min'
eq "load nolength" "$(body load_track "{\"deck\":\"B\",\"path\":$(jstr "$M/nolength.flac")}")" null
wait_for grep -q 'Load failed (Deck B)' "$D/err"
grep -Eq 'Load failed \(Deck B\): Track too long to load: [0-9]+ min$' "$D/err"
ok=$?
check "load error without a declared length (got: $(grep -o 'Load failed (Deck B): .*' "$D/err"))" $ok
a_error() { [[ $(deck_states A) == *"loading error "* ]]; }
wait_for a_error
ok=$?
check "deck A reports the error (got: $(deck_states A))" $ok
b_error() { [[ $(deck_states B) == *"loading error "* ]]; }
wait_for b_error
ok=$?
check "deck B reports the error (got: $(deck_states B))" $ok

eq "then a short track" "$(body load_track "{\"deck\":\"A\",\"path\":$(jstr "$M/short.flac"),\"autoPlay\":true}")" null
a_playing() { [[ $(deck_states A) == *"loading playing"* ]]; }
wait_for a_playing
ok=$?
check "deck A plays the short track (got: $(deck_states A))" $ok
eq "the studio answers" "$(code get_audio_performance_metrics '{}')" 200
# A decode that grew unbounded would have held gigabytes (4.1 GB of floats per copy).
hwm_kb=$(awk '/^VmHWM:/ {print $2}' "/proc/$PID/status")
((hwm_kb < 1500000))
check "peak memory stays bounded (VmHWM ${hwm_kb} kB)" $?

stop_watched
eq "clean exit" "$RC" 0
echo "$passes passed, $failures failed"
((failures == 0))
