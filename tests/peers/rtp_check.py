#!/usr/bin/env python3
"""Checks the framing of an RTP capture written by rtp_capture.py (DATAGRAMS) and prints "ok"
or what is wrong, then one line of figures.
  mpa:  payload type 14 as RFC 2250 frames it: MBZ 0, whole MPEG audio frames (or fragments of
        one frame with their offsets), the timestamp advancing by each frame's duration on the
        90 kHz clock; the figures are the timestamp span and the audio's duration, in seconds.
  opus: payload type 111 as RFC 7587 frames it: one Opus packet per payload (never "OggS"), the
        timestamp advancing by each packet's duration at 48 kHz, the marker bit on the first
        datagram only; the figures as for mpa.
Usage: rtp_check.py mpa|opus DATAGRAMS [LIMIT]"""
import struct
import sys
from fractions import Fraction

kind, path = sys.argv[1], sys.argv[2]
limit = int(sys.argv[3]) if len(sys.argv) > 3 else None
data, grams, at = open(path, "rb").read(), [], 0
while at + 4 <= len(data):
    (n,) = struct.unpack("!I", data[at:at + 4])
    if at + 4 + n > len(data):
        break
    grams.append(data[at + 4:at + 4 + n])
    at += 4 + n
grams = grams[:limit] if limit else grams

MPEG1_KBPS = [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0]
MPEG2_KBPS = [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0]


def mp3_frame(b):
    """(length, samples, rate) of the Layer III frame starting b, or None."""
    if len(b) < 4 or b[0] != 0xFF or b[1] & 0xE0 != 0xE0:
        return None
    version, layer, ri, bi = (b[1] >> 3) & 3, (b[1] >> 1) & 3, (b[2] >> 2) & 3, b[2] >> 4
    if version == 1 or layer != 1 or ri == 3:
        return None
    mpeg1 = version == 3
    kbps = (MPEG1_KBPS if mpeg1 else MPEG2_KBPS)[bi]
    if not kbps:
        return None
    rate = [44100, 48000, 32000][ri] >> (0 if mpeg1 else 1 if version == 2 else 2)
    length = (144 if mpeg1 else 72) * kbps * 1000 // rate + ((b[2] >> 1) & 1)
    return length, 1152 if mpeg1 else 576, rate


def opus_samples(p):
    if not p:
        return 0
    config, code = p[0] >> 3, p[0] & 3
    if config < 12:
        frame = [480, 960, 1920, 2880][config & 3]
    elif config < 16:
        frame = 960 if config & 1 else 480
    else:
        frame = 120 << (config & 3)
    frames = 1 if code == 0 else 2 if code < 3 else (p[1] & 0x3F if len(p) > 1 else 0)
    return frame * frames


bad, seconds, rate_of_clock = [], Fraction(0), 90000 if kind == "mpa" else 48000
before_last = Fraction(0)  # the audio in every datagram but the last
expect_ts, ssrcs, first_ts, last_ts = None, set(), None, None
wrap = 0
for i, g in enumerate(grams):
    if len(g) < 12 or g[0] != 0x80:
        bad.append(f"datagram {i}: header {g[:2].hex()}")
        continue
    b1, seq, ts, ssrc = struct.unpack("!BHII", g[1:12])
    before_last = seconds
    ssrcs.add(ssrc)
    pt, marker = b1 & 0x7F, b1 >> 7
    if i and seq != (prev_seq + 1) % 65536:
        bad.append(f"sequence at {i}: {prev_seq} then {seq}")
    prev_seq = seq
    if first_ts is None:
        first_ts = ts
    elif ts < last_ts and last_ts - ts > 1 << 31:
        wrap += 1 << 32
    last_ts = ts
    if kind == "mpa":
        mbz, offset = struct.unpack("!HH", g[12:16])
        payload = g[16:]
        if pt != 14 or marker or mbz:
            bad.append(f"datagram {i}: pt {pt} marker {marker} mbz {mbz}")
        if offset:  # a fragment: the timestamp of its frame
            if ts != prev_frame_ts:
                bad.append(f"fragment {i}: timestamp {ts}, frame at {prev_frame_ts}")
            continue
        if expect_ts is not None and ts != expect_ts % (1 << 32):
            bad.append(f"timestamp at {i}: {ts}, frames say {expect_ts % (1 << 32)}")
        pos, frames = 0, 0
        while pos < len(payload):
            f = mp3_frame(payload[pos:])
            if not f:
                bad.append(f"datagram {i}: no frame at byte {pos}")
                break
            length, samples, rate = f
            if pos + length > len(payload) and pos > 0:
                bad.append(f"datagram {i}: a frame cut after others")
            pos += length
            frames += 1
            seconds += Fraction(samples, rate)
        prev_frame_ts = ts
        # The exact clock: the audio so far on 90 kHz, rounded down.
        expect_ts = first_ts + int(seconds * 90000)
    else:
        payload = g[12:]
        if pt != 111 or marker != (1 if i == 0 else 0):
            bad.append(f"datagram {i}: pt {pt} marker {marker}")
        if payload.startswith(b"OggS"):
            bad.append(f"datagram {i}: an Ogg page")
        n = opus_samples(payload)
        if not n:
            bad.append(f"datagram {i}: not an Opus packet")
        if expect_ts is not None and ts != expect_ts % (1 << 32):
            bad.append(f"timestamp at {i}: {ts}, expected {expect_ts % (1 << 32)}")
        expect_ts = (ts if expect_ts is None else expect_ts) + n
        seconds += Fraction(n, 48000)
if len(grams) < 20:
    bad.append(f"only {len(grams)} datagrams")
if len(ssrcs) > 1:
    bad.append("more than one SSRC")
print("; ".join(bad[:3]) or "ok")
span = (last_ts + wrap - first_ts) / rate_of_clock if grams else 0
# The span ends where the last datagram starts: it equals the audio of all the others.
print(f"datagrams {len(grams)} span {span:.4f} s audio before the last {float(before_last):.4f} s"
      f" in all {float(seconds):.4f} s")
