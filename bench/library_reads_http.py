#!/usr/bin/env python3
"""Library reads and start-up, empty and at 100 000 tracks, in the same run as their references.

- Empty library: `get_library_stats`, `get_settings` and `get_library_genres` over one
  keep-alive connection, p50/p99 of each against `get_meter`'s in the same run. Target: p50
  <= 2 x get_meter.
- 100 000 tracks: `get_library_stats`, `search_library` (a word, a prefix, a miss),
  `get_library_genres` and `get_settings` over one keep-alive connection: p50/p95/p99 of each,
  against the same statements stepped in-process by zorvi_bench (BM_RawReads/N, the same rows
  and binds) plus the `get_meter` p50 of the same run. Target: p50 <= 1.5 x statement +
  get_meter.
- Start-up with that library and a 500-slot stored queue: from the program's start to the first
  answered `get_meter`, best of 5 (and the spread), next to `zorvi --version` (loading the
  program and its libraries only) in the same run. Target: <= 150 ms.

Usage: library_reads_http.py BUILD_DIR [ROUNDS]   (release build; starts its own studios)
"""
import http.client
import json
import os
import shutil
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time
import wave

from library_search_http import seed
from studio_bench import Studio, free_port

# Keep in step with kReads of bench/library_bench.cpp.
READS = [("stats", "get_library_stats", {}),
         ("word", "search_library", {"query": "love"}),
         ("prefix", "search_library", {"query": "lo*"}),
         ("miss", "search_library", {"query": "quartz"}),
         ("genres", "get_library_genres", {}),
         ("settings", "get_settings", {})]
# The cheap reads of an empty library, each against get_meter.
EMPTY_READS = [("stats", "get_library_stats"), ("settings", "get_settings"),
               ("genres", "get_library_genres")]
QUEUE_SLOTS = 500


def seed_queue(db_path, audio):
    c = sqlite3.connect(db_path)
    c.executemany("INSERT INTO broadcast_queue (slot_id, path, title, duration_secs, priority, "
                  "sort_order) VALUES (?, ?, ?, 1.0, 'normal', ?)",
                  [(f"slot-{i}", audio, f"queued {i}", i) for i in range(QUEUE_SLOTS)])
    c.commit()
    c.close()


def write_tone(path):
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(48000)
        w.writeframes(b"\0\0\0\0" * 4800)


def percentile(values, p):
    s = sorted(values)
    return s[min(len(s) - 1, int(round(p / 100 * (len(s) - 1))))]


def first_meter_ms(build, studio):
    """Starts the studio of BUILD_DIR on STUDIO's folders and port; answers the time to the first
    answered get_meter in ms, then stops it."""
    t0 = time.perf_counter_ns()
    proc = subprocess.Popen(
        [os.path.join(build, "zorvi"), "--headless", "--audio-host", "virtual",
         "--data-dir", studio.data, "--port", str(studio.port)],
        env=studio.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        token = proc.stdout.readline().decode().strip().split("#t=")[1]
        headers = dict(studio.host, Authorization=f"Bearer {token}",
                       **{"Content-Type": "application/json"})
        while True:
            conn = http.client.HTTPConnection("127.0.0.1", studio.port)
            try:
                conn.request("POST", "/ipc/get_meter", body="{}", headers=headers)
                resp = conn.getresponse()
                resp.read()
                if resp.status == 200:
                    return (time.perf_counter_ns() - t0) / 1e6
            except OSError:
                time.sleep(0.001)
            finally:
                conn.close()
    finally:
        proc.terminate()
        proc.wait(timeout=20)


def empty_library(build, rounds):
    """The cheap reads of a fresh studio against its get_meter."""
    root = tempfile.mkdtemp(prefix="zorvi-bench-reads-empty-")
    try:
        with Studio(build, root) as studio:
            for _ in range(50):  # warm-up: connection, statements
                for _, name in EMPTY_READS:
                    studio.timed(name)
                studio.timed("get_meter")
            meter = [s / 1000 for s in studio.samples("get_meter", rounds)]
            floor = statistics.median(meter)
            print(f"empty library: get_meter p50 {floor:.0f} p99 {percentile(meter, 99):.0f} us")
            worst = 0.0
            for label, name in EMPTY_READS:
                ours = [s / 1000 for s in studio.samples(name, rounds)]
                p50 = statistics.median(ours)
                worst = max(worst, p50 / floor)
                print(f"  {label:8} p50 {p50:6.0f} p99 {percentile(ours, 99):6.0f} us, "
                      f"{p50 / floor:.2f} x get_meter")
            print(f"  worst {worst:.2f} x get_meter (target <= 2)")
    finally:
        shutil.rmtree(root, ignore_errors=True)


def main():
    build = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 300
    empty_library(build, rounds)
    root = tempfile.mkdtemp(prefix="zorvi-bench-reads-")
    try:
        studio = Studio(build, root)  # creates both databases with their schemas
        studio.stop()
        zorvi_dir = os.path.join(studio.data, "zorvi")
        seed(os.path.join(zorvi_dir, "library.db"))
        audio = os.path.join(root, "tone.wav")
        write_tone(audio)
        seed_queue(os.path.join(zorvi_dir, "zorvi.db"), audio)

        starts, loads = [], []
        for _ in range(5):
            starts.append(first_meter_ms(build, studio))
            # The same program loaded and ended at once: the dynamic loader's share.
            t0 = time.perf_counter_ns()
            subprocess.run([os.path.join(build, "zorvi"), "--version"], capture_output=True,
                           check=True)
            loads.append((time.perf_counter_ns() - t0) / 1e6)
        print(f"start-up to first get_meter: best {min(starts):.0f} ms, spread "
              f"{min(starts):.0f}-{max(starts):.0f} ms (target <= 150); `zorvi --version` in the "
              f"same run: best {min(loads):.0f} ms")

        bench = subprocess.run(
            [os.path.join(build, "zorvi_bench"), "--benchmark_filter=BM_RawReads/",
             "--benchmark_format=json", "--benchmark_time_unit=us",
             "--benchmark_repetitions=5", "--benchmark_report_aggregates_only=true"],
            capture_output=True, text=True, check=True).stdout
        raw = [b["real_time"] for b in json.loads(bench)["benchmarks"]
               if b.get("aggregate_name") == "median"]

        studio = Studio(build, root)
        try:
            for _ in range(50):  # warm-up: connection, page cache, statements
                for _, name, args in READS:
                    studio.timed(name, args)
                studio.timed("get_meter")
            # The floor on its own: a get_meter right after a long search waits on a cold
            # core and would loosen the bound.
            meter = [s / 1000 for s in studio.samples("get_meter", rounds)]
            floor = statistics.median(meter)
            print(f"100 000 tracks: get_meter p50 {floor:.0f} p99 {percentile(meter, 99):.0f} us")
            worst = 0.0
            for n, (label, name, args) in enumerate(READS):
                ours = [studio.timed(name, args) / 1000 for _ in range(rounds)]
                p50 = statistics.median(ours)
                bound = 1.5 * raw[n] + floor
                worst = max(worst, p50 / bound)
                print(f"  {label:8} p50 {p50:7.0f} p95 {percentile(ours, 95):7.0f} "
                      f"p99 {percentile(ours, 99):7.0f} us; statement {raw[n]:.0f} us, "
                      f"ratio {p50 / bound:.2f}")
            print(f"worst ratio {worst:.2f} (target <= 1)")
        finally:
            studio.stop()
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
