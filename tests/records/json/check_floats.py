#!/usr/bin/env python3
"""Checks the JSON float texts of json_probe against exact arithmetic.

Usage: check_floats.py PROBE [--count N] [--seed S]

For N seeded values per width, plus subnormals, extremes and the values around both layout
boundaries: 64-bit digits and exponent equal Python's repr, 32-bit digits are the shortest that
read back and the nearest of that length, the layout rules hold, and the text reads back to the
same bits.
"""
import argparse
import math
import random
import re
import struct
import subprocess
import sys
from fractions import Fraction

LAYOUT = {"f64": (-5, 15), "f32": (-6, 12)}


def f32_from_bits(b):
    return struct.unpack("<f", struct.pack("<I", b))[0]


def f32_bits(x):
    return struct.unpack("<I", struct.pack("<f", x))[0]


def f64_bits(x):
    return struct.unpack("<Q", struct.pack("<d", x))[0]


def f64_from_bits(b):
    return struct.unpack("<d", struct.pack("<Q", b))[0]


def next_f32(b, up):
    return b + 1 if up else b - 1


def values(width, count, seed):
    rng = random.Random(f"{width}-{seed}")
    out = []
    if width == "f64":
        finite = lambda b: (b >> 52) & 0x7FF != 0x7FF
        for _ in range(count):
            b = rng.getrandbits(64)
            if finite(b):
                out.append(b)
        for _ in range(count // 20):
            out.append(rng.getrandbits(52) | (rng.getrandbits(1) << 63))  # subnormals
        specials = [0.0, -0.0, 5e-324, -5e-324, 2.2250738585072014e-308, 1.7976931348623157e308,
                    -1.7976931348623157e308, 1.0, 0.1, 0.5]
        bounds = [1e15, 1e16, 1e-5, 1e-6, 9.999999999999999e15, 1e-5 * 0.9999999, 123456789012345.6]
        bits = [f64_bits(x) for x in specials]
        for x in bounds + [10.0 ** e for e in range(-320, 309)]:
            b = f64_bits(x)
            bits += [b - 1, b, b + 1]
        for _ in range(count // 20):
            bits.append(f64_bits(float(rng.randrange(1, 1 << 53))))  # whole numbers
        out += bits
    else:
        finite = lambda b: (b >> 23) & 0xFF != 0xFF
        for _ in range(count):
            b = rng.getrandbits(32)
            if finite(b):
                out.append(b)
        for _ in range(count // 20):
            out.append(rng.getrandbits(23) | (rng.getrandbits(1) << 31))
        specials = [0, 0x80000000, 1, 0x80000001, 0x00800000, 0x7F7FFFFF, 0xFF7FFFFF]
        bits = list(specials)
        for x in [1e12, 1e13, 1e-6, 1e-7, 0.8, 0.1] + [10.0 ** e for e in range(-45, 39)]:
            try:
                b = f32_bits(x)
            except OverflowError:
                continue
            bits += [b - 1, b, b + 1]
        for _ in range(count // 20):
            bits.append(f32_bits(float(rng.randrange(1, 1 << 24))))
        out += [b & 0xFFFFFFFF for b in bits if finite(b & 0xFFFFFFFF)]
    return out


TEXT = re.compile(r"^(-?)(\d+)(?:\.(\d+))?(?:e([+-])(\d+))?$")


def parse_text(t):
    """(sign, significant digits, E of the first digit, is_scientific) or None."""
    m = TEXT.match(t)
    if not m:
        return None
    sign, ip, fp, es, ed = m.groups()
    fp = fp or ""
    if ed is not None:
        if len(ip) != 1 or ed.startswith("0") and ed != "0" or (fp and fp.endswith("0")):
            return None
        e = int(ed) * (-1 if es == "-" else 1)
        digits = (ip + fp).rstrip("0") or "0"
        return sign, digits, e, True
    all_digits = ip + fp
    stripped = all_digits.lstrip("0")
    if not stripped:
        return sign, "0", 0, False
    e = len(ip) - 1 - (len(all_digits) - len(stripped))
    return sign, stripped.rstrip("0"), e, False


def exact(digits, e):
    """The value of d.ddd x 10^e as a Fraction."""
    return Fraction(int(digits)) * Fraction(10) ** (e - len(digits) + 1)


def f32_interval(bits):
    """Exact open/closed interval of reals that round to this f32 (magnitude)."""
    mag = bits & 0x7FFFFFFF
    v = Fraction(f32_from_bits(mag))
    lo = Fraction(f32_from_bits(mag - 1)) if mag > 0 else -v
    hi = Fraction(f32_from_bits(mag + 1)) if mag < 0x7F7FFFFF else v + (v - lo)
    closed = mag % 2 == 0
    return (v + lo) / 2, (v + hi) / 2, closed, v


def in_interval(x, iv):
    lo, hi, closed, _ = iv
    return lo <= x <= hi if closed else lo < x < hi


def check_layout(text, parsed, width, problems):
    sign, digits, e, sci = parsed
    lo, hi = LAYOUT[width]
    if digits == "0":
        if text not in ("0.0", "-0.0"):
            problems.append(f"{text}: zero must be 0.0")
        return
    if lo <= e <= hi:
        if sci:
            problems.append(f"{text}: E={e} must be plain")
        elif "." not in text:
            problems.append(f"{text}: plain text without a point")
        elif e >= 0 and len(digits) <= e + 1 and not text.endswith(".0"):
            problems.append(f"{text}: whole value must end in .0")
        elif text.lstrip("-").startswith("0") and e >= 0:
            problems.append(f"{text}: leading zero")
    elif not sci:
        problems.append(f"{text}: E={e} must be scientific")


def check(width, bits_list, texts):
    problems = []
    for bits, text in zip(bits_list, texts):
        if len(problems) > 20:
            break
        parsed = parse_text(text)
        if parsed is None:
            problems.append(f"{bits:x}: malformed {text!r}")
            continue
        sign, digits, e, _ = parsed
        check_layout(text, parsed, width, problems)
        negative = bits >> (63 if width == "f64" else 31)
        if (sign == "-") != bool(negative):
            problems.append(f"{bits:x}: sign of {text}")
        if width == "f64":
            x = f64_from_bits(bits)
            if f64_bits(float(text)) != bits:
                problems.append(f"{bits:x}: {text} reads back as {float(text)!r}")
            r = repr(x)
            rp = parse_text(r.replace("e-0", "e-").replace("e+0", "e+") if "e" in r else r)
            if rp is None or (rp[1], rp[2]) != (digits, e):
                problems.append(f"{bits:x}: {text} differs from repr {r}")
        else:
            iv = f32_interval(bits)
            value = iv[3]
            d = exact(digits, e)
            if digits != "0" and not in_interval(d, iv):
                problems.append(f"{bits:x}: {text} does not read back")
                continue
            if digits == "0":
                continue
            n = len(digits)
            # Shorter: the two (n-1)-digit neighbours of the value must both fall outside.
            if n > 1:
                scale = Fraction(10) ** (e - n + 2)
                k = math.floor(value / scale)
                for cand in (k, k + 1):
                    if cand > 0 and in_interval(cand * scale, iv):
                        problems.append(f"{bits:x}: {text} is not shortest ({cand}e{e - n + 2})")
            # Nearest of its length: a neighbour one unit away that also reads back is no nearer.
            unit = Fraction(10) ** (e - n + 1)
            for other in (d - unit, d + unit):
                if in_interval(other, iv) and abs(other - value) < abs(d - value):
                    problems.append(f"{bits:x}: {text} is not the nearest")
    return problems


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("probe")
    ap.add_argument("--count", type=int, default=200000)
    ap.add_argument("--seed", type=int, default=1)
    args = ap.parse_args()
    failed = False
    for width in ("f64", "f32"):
        bits_list = values(width, args.count, args.seed)
        stdin = "".join(f"{width} {b:x}\n" for b in bits_list)
        res = subprocess.run([args.probe, "floats"], input=stdin.encode(), capture_output=True,
                             check=True)
        texts = res.stdout.decode().split("\n")[: len(bits_list)]
        problems = check(width, bits_list, texts)
        print(f"{width}: {len(bits_list)} values, {len(problems)} problems")
        for p in problems[:20]:
            print("  " + p)
        failed |= bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
