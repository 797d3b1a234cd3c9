#!/usr/bin/env python3
"""Checks json_probe's reader and writer against Python's json module (and jq when present).

Usage: check_documents.py PROBE [--seed S] [--count N] [--mutations M]

Generated documents (all controls, non-ASCII, depth up to 127, extreme numbers) must parse in
Python to exactly the probe's values, be written back byte for byte, and be accepted by jq.
Mutated texts that the probe accepts must be accepted by Python too.
"""
import argparse
import json
import shutil
import struct
import subprocess
import sys

sys.setrecursionlimit(10000)


def typed(v):
    if v is None or isinstance(v, bool):
        return v
    if isinstance(v, int):
        return {"u": str(v)} if v >= 0 else {"i": str(v)}
    if isinstance(v, float):
        return {"f": "%016x" % struct.unpack("<Q", struct.pack("<d", v))[0]}
    if isinstance(v, str):
        return {"s": v.encode("utf-8").hex()}
    if isinstance(v, list):
        return [typed(e) for e in v]
    keys = sorted(v, key=lambda k: k.encode("utf-8"))
    return {"o": [[k.encode("utf-8").hex(), typed(v[k])] for k in keys]}


def run(probe, args, stdin=b""):
    return subprocess.run([probe] + args, input=stdin, capture_output=True, check=True).stdout


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("probe")
    ap.add_argument("--seed", type=int, default=7)
    ap.add_argument("--count", type=int, default=5000)
    ap.add_argument("--mutations", type=int, default=0)
    a = ap.parse_args()
    problems = []

    docs = run(a.probe, ["random", "--seed", str(a.seed), "--count", str(a.count)])
    lines = docs.split(b"\n")[:-1]
    rewritten = run(a.probe, ["lines"], docs).split(b"\n")[:-1]
    dumped = run(a.probe, ["dump"], docs).split(b"\n")[:-1]
    for i, line in enumerate(lines):
        if len(problems) > 10:
            break
        try:
            mine = json.loads(dumped[i])
            theirs = typed(json.loads(line))
        except Exception as e:  # noqa: BLE001 - any refusal is a finding
            problems.append(f"document {i}: {e}")
            continue
        if mine != theirs:
            problems.append(f"document {i}: values differ: {line[:200]!r}")
        if rewritten[i] != line:
            problems.append(f"document {i}: not written back the same: {line[:200]!r}")
    if shutil.which("jq"):
        jq = subprocess.run(["jq", "-c", "."], input=docs, capture_output=True)
        if jq.returncode != 0:
            problems.append("jq refused: " + jq.stderr.decode()[:300])
    print(f"documents: {len(lines)}, problems so far {len(problems)}")

    if a.mutations:
        report = run(a.probe, ["mutate", "--seed", str(a.seed), "--count", str(a.mutations)])
        accepted = refused = 0
        for row in report.split(b"\n")[:-1]:
            verdict, _, text = row.partition(b" ")
            raw = bytes.fromhex(text.decode())
            if verdict == b"R":
                refused += 1
                continue
            accepted += 1
            try:
                json.loads(raw)
            except Exception as e:  # noqa: BLE001
                problems.append(f"accepted what Python refuses: {raw[:200]!r} ({e})")
                if len(problems) > 10:
                    break
        print(f"mutations: {accepted} accepted, {refused} refused")

    for p in problems:
        print("  " + p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
