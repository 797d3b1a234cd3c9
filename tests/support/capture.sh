# Listening to the virtual devices' captures (ZORVI_VIRTUAL_CAPTURE) on the devices' own time.
# A busy machine wakes a device late, so a wall-clock sleep may hold less audio than it says:
# a test waits for the audio a device wrote, and measures from positions in it. Source after
# program_env.sh (it needs D and pids), then call cap_start once. It gives:
#   cap QUESTION FIELDS...   one answer of the reader (capture.py lists the questions)
#   cap_size FILE            the capture's size in bytes now (0 before it exists)
#   cap_wait FILE PAST SECS  waits until FILE holds SECS of audio past byte PAST
#   cap_sounding FILE        the last 20 ms the device wrote hold sound on every channel
#   late_wakes LOG [DEVICES [MIN_MS]]
#                            how many wakes of the devices (an extended regex of names) late by
#                            MIN_MS or more the studio logged so far; it logs each late by a
#                            quarter period or more with
#                            app_lib::platform::audio_host::virtual_clock=debug in ZORVI_LOG
#   on_time NAME TRIES COUNTER CMD...
#                            runs CMD (one window and its measure) until a run in which the
#                            late wakes that spoil it, as COUNTER prints their number (e.g. a
#                            function calling late_wakes), stayed the same; 1 and a printed
#                            reason when every run had one
cap_support=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# One reader for the whole script: a python start costs more than most answers.
cap_start() {
    mkfifo "$D/cap.req" "$D/cap.ans"
    python3 "$cap_support/capture.py" <"$D/cap.req" >"$D/cap.ans" &
    pids+=("$!")
    disown "$!" # killed at exit without a word
    exec 7>"$D/cap.req" 8<"$D/cap.ans"
}
cap() {
    local IFS=$'\t' answer
    printf '%s\n' "$*" >&7
    read -r answer <&8 || answer="the capture reader ended"
    printf '%s\n' "$answer"
}
cap_size() { stat -c %s "$1" 2>/dev/null || echo 0; }
cap_wait() { [[ $(cap wait "$@") == ok ]]; }
cap_sounding() { [[ $(cap tail "$1" 0.02) =~ ^-?[0-9.]+( -?[0-9.]+)*$ ]]; }

late_wakes() {
    local any="[^']*"
    grep -E "Virtual device '(${2:-$any})' woke" "$1" |
        awk -v min="${3:-0}" '{ for (i = 1; i < NF; i++) if ($(i + 1) == "ms" && $i + 0 >= min) n++ } END { print n + 0 }'
}
on_time() {
    local name=$1 tries=$2 counter=$3 try before
    shift 3
    for ((try = 1; try <= tries; try++)); do
        before=$("$counter")
        "$@"
        [[ $("$counter") == "$before" ]] && return 0
    done
    echo "skip $name: a device woke late or dropped time in each of $tries windows (the machine is overloaded)"
    return 1
}
