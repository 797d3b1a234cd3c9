# Answers questions about the virtual devices' capture files (32-bit float WAV, written period
# by period) for the shell tests, one process for a whole script: see capture.sh.
#
# One question a line on stdin, its fields separated by tabs; one answer a line on stdout.
# Positions are byte offsets into a capture, windows are seconds of its audio. A window is read
# once the device has written all of it, however late the machine lets the device wake: the
# audio is judged on the device's own time, never on the wall clock.
#
#   wait FILE PAST SECS                 "ok" once FILE holds SECS of audio past byte PAST
#   level FILE PAST FROM SECS           RMS dB of all channels over [FROM, FROM + SECS] past
#                                       PAST, or "silence"
#   onset FILE PAST FROM SECS           the same, FROM counted from the first sound past PAST
#   peak FILE PAST FROM SECS            dB RMS of the loudest 0.1 s in [FROM, FROM + SECS]
#   peaks FILE PAST SECS                peak dB of each channel over SECS past PAST ("-inf")
#   tail FILE SECS                      the same over the last SECS the device wrote
#   frames FILE PAST REF GAIN N ZEROS   "equal" when the first sound past PAST is the 16-bit
#                                       file REF x GAIN (as float) for N frames (REF repeated),
#                                       then ZEROS frames of silence ("equal, then sound")
#   restart FILE PAST REF GAIN UNTIL    where REF x GAIN starts past PAST and where it starts
#                                       again (a retrigger taking effect before byte UNTIL),
#                                       two byte offsets, or "none"
# Any question answers "short" when the device did not write the audio it needs in time.
import array
import math
import os
import struct
import sys
import time

# hang bound: a device writing a few seconds of audio on a slow, busy machine.
WAIT_SECS = 120


def header(path):
    with open(path, 'rb') as f:
        head = f.read(4096)
    channels = struct.unpack_from('<H', head, 22)[0]
    rate = struct.unpack_from('<I', head, 24)[0]
    return head.find(b'data') + 8, channels, rate


def aligned(path, past):
    at, ch, rate = header(path)
    frame = 4 * ch
    return at + max(0, past - at) // frame * frame, ch, rate


def wait_bytes(path, end):
    deadline = time.monotonic() + WAIT_SECS
    while True:
        try:
            if os.stat(path).st_size >= end:
                return True
        except FileNotFoundError:
            pass
        if time.monotonic() > deadline:
            return False
        time.sleep(0.02)


def floats(path, start, count):
    with open(path, 'rb') as f:
        f.seek(start)
        b = f.read(4 * count if count is not None else -1)
    a = array.array('f')
    a.frombytes(b[:len(b) // 4 * 4])
    return a


def db(rms):
    return 'silence' if rms < 1e-6 else '%.2f' % (20 * math.log10(rms))


def rms(w):
    return math.sqrt(sum(v * v for v in w) / len(w)) if len(w) else 0.0


class Short(Exception):
    pass


def samples_past(path, past, secs):
    """The capture's samples from PAST on, once SECS of audio are there."""
    start, ch, rate = aligned(path, past)
    if not wait_bytes(path, start + int(secs * rate) * 4 * ch):
        raise Short()
    return floats(path, start, None), ch, rate


def first_sound(path, past, need_secs):
    """The first sound past PAST (a frame index from PAST) once NEED_SECS follow it."""
    start, ch, rate = aligned(path, past)
    deadline = time.monotonic() + WAIT_SECS
    while True:
        s = floats(path, start, None)
        first = next((i for i, v in enumerate(s) if v != 0.0), None)
        if first is not None:
            first -= first % ch
            if len(s) >= first + int(need_secs * rate) * ch:
                return s, first, ch, rate
        if time.monotonic() > deadline:
            raise Short()
        time.sleep(0.05)


def pcm16(path):
    b = open(path, 'rb').read()
    at = b.find(b'data') + 8
    n = struct.unpack('<I', b[at - 4:at])[0] // 2
    a = array.array('h')
    a.frombytes(b[at:at + 2 * n])
    return array.array('f', [v / 32768.0 for v in a])


def f32(x):
    return struct.unpack('f', struct.pack('f', x))[0]


def window(s, ch, rate, begin, frm, secs):
    a = begin + int(frm * rate) * ch
    return s[a:a + int(secs * rate) * ch]


def answer(q):
    op, path = q[0], q[1]
    if op == 'wait':
        start, ch, rate = aligned(path, int(q[2]))
        return 'ok' if wait_bytes(path, start + int(float(q[3]) * rate) * 4 * ch) else 'short'
    if op in ('level', 'onset', 'peak'):
        frm, secs = float(q[3]), float(q[4])
        if op == 'onset':
            s, begin, ch, rate = first_sound(path, int(q[2]), frm + secs)
        else:
            s, ch, rate = samples_past(path, int(q[2]), frm + secs)
            begin = 0
        w = window(s, ch, rate, begin, frm, secs)
        if op != 'peak':
            return db(rms(w))
        size = rate // 10 * ch
        best = max((rms(w[k:k + size]) for k in range(0, len(w) - size + 1, size // 2)),
                   default=0.0)
        return db(best)
    if op in ('peaks', 'tail'):
        if op == 'tail':
            at, ch, rate = header(path)
            secs = float(q[2])
            past = max(at, os.stat(path).st_size - int(secs * rate) * 4 * ch)
        else:
            past, secs = int(q[2]), float(q[3])
        s, ch, rate = samples_past(path, past, secs)
        w = s[:int(secs * rate) * ch]
        out = []
        for c in range(ch):
            peak = max((abs(v) for v in w[c::ch]), default=0.0)
            out.append('-inf' if peak == 0 else '%.2f' % (20 * math.log10(peak)))
        return ' '.join(out)
    if op == 'frames':
        ref, g = pcm16(q[3]), f32(float(q[4]))
        want, zeros = int(q[5]), int(q[6])
        s, first, ch, rate = first_sound(path, int(q[2]), (want + zeros + 1) / 48000)
        want, zeros = want * ch, zeros * ch
        # The file may begin with a zero frame, so the sound may start one frame in.
        for begin in (first - ch, first):
            if begin < 0:
                continue
            w = s[begin:begin + want]
            if len(w) == want and all(w[i] == f32(ref[i % len(ref)] * g) for i in range(want)):
                tail = s[begin + want:begin + want + zeros]
                return 'equal' if len(tail) == zeros and not any(tail) else 'equal, then sound'
        return 'differ'
    if op == 'restart':
        ref, g = pcm16(q[3]), f32(float(q[4]))
        expect = [f32(v * g) for v in ref]
        start, ch, rate = aligned(path, int(q[2]))
        # The retrigger took effect before byte UNTIL (read after its command answered).
        until, _, _ = aligned(path, int(q[5]))
        if not wait_bytes(path, until + int(0.2 * rate) * 4 * ch):
            raise Short()
        s, first, ch, rate = first_sound(path, int(q[2]), 0.2)
        need = int(0.1 * rate) * ch

        def starts_at(r):
            return r >= 0 and r + need <= len(s) and list(s[r:r + need]) == expect[:need]

        # The file may begin with a zero frame, so the first play may start one frame early.
        off = next((r for r in (first - ch, first) if starts_at(r)), None)
        if off is None:
            return 'none'
        k = off
        while k < len(s) and k - off < len(expect) and s[k] == expect[k - off]:
            k += 1
        # The retrigger is where the first play stops matching (a sample may match by chance),
        # or the next sound after it when the first play had ended.
        nxt = next((i for i in range(k, len(s)) if s[i] != 0.0), None)
        candidates = list(range(k - k % ch, max(off + ch, k - 48 * ch) - 1, -ch))
        if nxt is not None:
            candidates += [nxt - nxt % ch - ch, nxt - nxt % ch]
        r = next((r for r in candidates if r > off and starts_at(r)), None)
        return 'none' if r is None else '%d %d' % (start + 4 * off, start + 4 * r)
    return 'unknown question ' + op


def main():
    for line in sys.stdin:
        q = line.rstrip('\n').split('\t')
        try:
            a = answer(q)
        except Short:
            a = 'short'
        except Exception as e:  # a broken question is answered, not fatal
            a = 'error: %s' % e
        sys.stdout.write(a + '\n')
        sys.stdout.flush()


main()
