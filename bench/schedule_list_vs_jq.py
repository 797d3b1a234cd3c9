#!/usr/bin/env python3
"""The schedule over the command channel, against references in the same run.

1. Unbounded `list_schedule_blocks` of 20 daily series and 200 one-offs (about 73,200 blocks
   with their occurrences) against `jq -c . body.json` re-writing the same body, less jq's
   start (the median of `jq -c .` on `{}`). Target: median <= 0.5x.
2. `ScheduleStore::due_blocks` over 10,000 stored blocks, none due (zorvi_bench,
   BM_ScheduleDueBlocks), against a bare loop comparing each block's date text and window
   (BM_ScheduleDueBareLoop). Target: <= 2.0x.

Usage: schedule_list_vs_jq.py BUILD_DIR [ROUNDS]   (release build; starts its own studio)
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from studio_bench import Studio


def block(i, date, recurring=None):
    b = {"id": f"blk-{i}", "date": date, "label": f"Block {i}", "blockType": "file",
         "startMinute": (i * 7) % 1440, "durationMinutes": 30, "locked": False,
         "path": f"/music/block{i}.flac", "playMode": "next"}
    if recurring:
        b["recurring"] = recurring
        # Never due while this runs: far from now in the day.
        b["startMinute"] = (time.localtime().tm_hour * 60 + 720) % 1440
    return b


def bench_csv(build, pattern):
    out = subprocess.run([os.path.join(build, "zorvi_bench"), f"--benchmark_filter={pattern}",
                          "--benchmark_repetitions=3", "--benchmark_format=csv"],
                         check=True, capture_output=True, text=True).stdout
    best = {}
    lines = [l for l in out.splitlines() if l.startswith('"BM_') or l.startswith("name,")]
    head = lines[0].split(",")
    col = head.index("real_time")
    for line in lines[1:]:
        cells = line.split(",")
        name = cells[0].strip('"')
        if "_mean" in name or "_median" in name or "_stddev" in name or "_cv" in name:
            continue
        best[name] = min(best.get(name, float("inf")), float(cells[col]))
    return best


def main():
    build = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    root = tempfile.mkdtemp(prefix="zorvi-bench-schedule-")
    studio = Studio(build, root)
    try:
        for i in range(20):
            studio.call("add_schedule_block", {"block": block(i, "2024-01-01", {"frequency": "daily"})})
        for i in range(20, 220):
            studio.call("add_schedule_block",
                        {"block": block(i, f"2024-{1 + (i // 28) % 12:02d}-{1 + i % 28:02d}")})
        body, _ = studio.request("list_schedule_blocks", "{}")
        count = len(json.loads(body))
        path = os.path.join(root, "body.json")
        with open(path, "wb") as f:
            f.write(body)
        empty = os.path.join(root, "empty.json")
        with open(empty, "w") as f:
            f.write("{}")

        def jq_ns(file):
            t0 = time.perf_counter_ns()
            subprocess.run(["jq", "-c", ".", file], check=True, stdout=subprocess.DEVNULL)
            return time.perf_counter_ns() - t0

        ours = studio.samples("list_schedule_blocks", rounds)
        jq = [jq_ns(path) for _ in range(rounds)]
        start = statistics.median(jq_ns(empty) for _ in range(rounds))
        a, b = statistics.median(ours) / 1e6, (statistics.median(jq) - start) / 1e6
        print(f"{'case':44} {'ours':>10} {'reference':>10} {'ratio':>7}")
        print(f"{f'list_schedule_blocks, {count} blocks':44} {a:8.1f}ms {b:8.1f}ms {a / b:7.3f}"
              f"  (target <= 0.5; jq less its start {start / 1e6:.1f} ms)")
    finally:
        studio.stop()
        shutil.rmtree(root, ignore_errors=True)
    best = bench_csv(build, "BM_ScheduleDue")
    due, bare = best["BM_ScheduleDueBlocks"], best["BM_ScheduleDueBareLoop"]
    print(f"{'due_blocks, 10,000 blocks, none due':44} {due:8.1f}us {bare:8.1f}us {due / bare:7.3f}"
          "  (target <= 2.0)")


if __name__ == "__main__":
    main()
