#!/usr/bin/env python3
"""Script pushes against command pushes, in the same run.

`preview_automation_script` of `queue.push(library.all())` over 200 library tracks against 200
`queue_push` calls of the same entries on one keep-alive connection (the queue cleared before
each round). Target: median ratio <= 0.5.

Usage: script_push_vs_commands.py BUILD_DIR [ROUNDS]   (release build; starts its own studio)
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


def main():
    build = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    root = tempfile.mkdtemp(prefix="zorvi-bench-script-")
    studio = Studio(build, root)
    try:
        lib = os.path.join(studio.data, "zorvi", "library.db")
        for _ in range(100):
            if os.path.exists(lib):
                break
            time.sleep(0.05)
        subprocess.run(["sqlite3", lib,
                        "with recursive n(i) as (select 0 union all select i + 1 from n "
                        "where i < 199) insert into tracks (path, title, artist, album, "
                        "duration_secs) select printf('/music/t%03d.flac', i), "
                        "printf('Track %03d', i), 'A', 'B', 200.5 from n"], check=True)
        entries = studio.call("preview_automation_script", {"source": "library.all()"})
        entries = entries["previewTracks"]
        assert len(entries) == 200, len(entries)
        bodies = [json.dumps({"entry": e}) for e in entries]
        script = json.dumps({"source": "queue.push(library.all())"})
        ours, theirs = [], []
        for _ in range(rounds):
            studio.call("queue_clear", {})
            ours.append(studio.request("preview_automation_script", script)[1])
            studio.call("queue_clear", {})
            t0 = time.perf_counter_ns()
            for b in bodies:
                studio.request("queue_push", b)
            theirs.append(time.perf_counter_ns() - t0)
        a, b = statistics.median(ours) / 1e6, statistics.median(theirs) / 1e6
        print(f"queue.push of 200 tracks by preview: median {a:.1f} ms; 200 queue_push calls "
              f"{b:.1f} ms; ratio {a / b:.2f} (target <= 0.5)")
    finally:
        studio.stop()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
