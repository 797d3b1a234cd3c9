#!/usr/bin/env python3
"""Library scan against reference tools on the same folder in the same run.

- First scan and rescan: time from `scan_folder` to "library-scan-complete"; files/s. Best of
  --runs fresh studios, with the spread.
- Reference build (--reference OLD_BUILD_DIR): the first scan of another build on the same
  files, alternating with this one's runs. Targets: >= 4x faster on 8 cores, >= 1.5x on 2
  (run the whole benchmark under `taskset -c 0,1`).
- Checks, failing the run: the progress events of every first scan come in order, `scanned`
  1..N once each with `total` N, then the closing event and "library-scan-complete"; the rows
  equal those of a scan by a studio pinned to one core (sqlite3, all columns but added_at and
  the peaks, which the backfill fills in at its own pace).
- Reference A: per file `ffprobe -show_format -show_streams` + `ffmpeg -t 90 -i F -f null -`
  (what a scan must learn: streams, tags, 90 s of decoded audio), one file at a time and as
  many at once as the scan has cores, less the pair's start (on a 50 ms file) per file.
  Target: first scan <= 0.7x the one-at-a-time loop.
- Reference B: a plain tag-library loop (tests/tools/taglib_loop), one loop and one per core
  over a share of the files. Target: rescan <= 0.5x the one loop; the first scan / loop
  figure is reported.
- Responsiveness: p99 of looped `get_library_stats` while the first scan runs, against the idle
  p99 before it. Target <= 3x. `get_meter` (no library) is looped alongside as a control: it
  shows how much of the rise is the machine rather than the library lock.
--scan-only leaves out references A and B and the responsiveness loop.

Usage: library_scan_vs_tools.py BUILD_DIR [FILES] [--reference OLD_BUILD_DIR] [--runs K]
       [--scan-only]   (default 1000 files of 30 s in five formats; release builds)
"""
import argparse
import concurrent.futures
import json
import os
import shutil
import subprocess
import tempfile
import threading
import time

import studio_bench

FORMATS = [("mp3", ["-c:a", "libmp3lame", "-b:a", "192k"]), ("flac", []),
           ("ogg", ["-c:a", "libvorbis"]), ("m4a", ["-c:a", "aac"]), ("wav", [])]
ROW_COLUMNS = ("id, path, title, artist, album, genres_json, year, duration_secs, sample_rate, "
               "channels, bpm, musical_key, loudness_lufs")


def make_file(folder, i):
    ext, codec = FORMATS[i % len(FORMATS)]
    path = os.path.join(folder, f"track-{i:04d}.{ext}")
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                    f"sine=frequency={200 + i % 800}:duration=30", "-ac", "2", *codec,
                    "-metadata", f"title=Track {i}", "-metadata", f"artist=Artist {i % 40}",
                    "-metadata", "genre=Rock", "-metadata", "date=2001", path], check=True)
    return path


def percentile(samples, p):
    s = sorted(samples)
    return s[min(len(s) - 1, int(len(s) * p))]


class Studio(studio_bench.Studio):
    """The shared studio, recording the scan events in the order they arrive."""

    def __init__(self, build, root, cores=None):
        # The studio inherits this process's cores at its start.
        mine = os.sched_getaffinity(0)
        if cores:
            os.sched_setaffinity(0, cores)
        try:
            super().__init__(build, root)
        finally:
            os.sched_setaffinity(0, mine)
        self.events = []
        self.completions = 0
        self.cond = threading.Condition()
        threading.Thread(target=self._events, daemon=True).start()
        time.sleep(0.3)

    def _events(self):
        conn = self.connection()
        conn.request("GET", "/ipc/events", headers=self.headers)
        resp = conn.getresponse()
        name = None
        while True:
            line = resp.fp.readline()
            if not line:
                return
            if line.startswith(b"event: "):
                name = line[7:].strip().decode()
            elif line.startswith(b"data: ") and name and name.startswith("library-scan-"):
                with self.cond:
                    self.events.append((name, line[6:].strip().decode()))
                    if name == "library-scan-complete":
                        self.completions += 1
                    self.cond.notify_all()

    def timed_scan(self, folder, during=None):
        conn = self.connection()
        with self.cond:
            want = self.completions + 1
            self.events = []
        start = time.perf_counter()
        self.timed("scan_folder", {"folderPath": folder}, conn)
        samples, control = [], []
        if during:
            stats = self.connection()
            while True:
                with self.cond:
                    if self.completions >= want:
                        break
                samples.append(self.timed("get_library_stats", conn=stats))
                control.append(self.timed("get_meter", conn=stats))
        with self.cond:
            self.cond.wait_for(lambda: self.completions >= want, timeout=3600)
            took = time.perf_counter() - start
            events = list(self.events)
        return took, samples, control, events

    def rows(self):
        db = os.path.join(self.data, "zorvi", "library.db")
        return subprocess.run(["sqlite3", "-json", db,
                               f"SELECT {ROW_COLUMNS} FROM tracks ORDER BY id"],
                              capture_output=True, text=True, check=True).stdout


def event_faults(events, files):
    """What is wrong with the events of one first scan of FILES, as texts."""
    n = len(files)
    progress = [json.loads(p) for name, p in events if name == "library-scan-progress"]
    faults = []
    if [name for name, _ in events][-1:] != ["library-scan-complete"]:
        faults.append("the scan did not end with library-scan-complete")
    if len(progress) != n + 1:
        faults.append(f"{len(progress)} progress events for {n} files")
    if [p.get("scanned") for p in progress[:-1]] != list(range(1, n + 1)):
        faults.append("scanned is not 1..N in order")
    if any(p.get("total") != n for p in progress):
        faults.append(f"a total other than {n}")
    if sorted(p.get("currentFile") for p in progress[:-1]) != sorted(files):
        faults.append("the files reported are not the files listed")
    if progress and progress[-1] != {"currentFile": "", "scanned": n, "total": n}:
        faults.append(f"closing event {progress[-1]}")
    if progress and list(progress[0]) != ["currentFile", "scanned", "total"]:
        faults.append(f"keys {list(progress[0])}")
    return faults


def first_scan(build, root, music, files, cores=None):
    """A fresh studio's first scan: (seconds, rows, faults)."""
    os.makedirs(root)
    with Studio(build, root, cores) as studio:
        took, _, _, events = studio.timed_scan(music)
        return took, studio.rows(), event_faults(events, files)


def spread(times):
    return f"best {min(times):.2f} s, worst {max(times):.2f} s over {len(times)}"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("files", nargs="?", type=int, default=1000)
    ap.add_argument("--reference", help="another build whose first scan is timed alongside")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--scan-only", action="store_true")
    args = ap.parse_args()
    count = args.files
    root = tempfile.mkdtemp(prefix="zorvi-bench-scan-")
    faults = []
    try:
        music = os.path.join(root, "music")
        os.makedirs(music)
        with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
            files = list(pool.map(lambda i: make_file(music, i), range(count)))
        cores = sorted(os.sched_getaffinity(0))
        print(f"{count} files; {len(cores)} cores")

        ours, theirs, rows = [], [], []
        for run in range(args.runs):
            took, got, bad = first_scan(args.build, os.path.join(root, f"ours-{run}"), music,
                                         files)
            ours.append(took)
            rows.append(got)
            faults += [f"first scan {run + 1}: {f}" for f in bad]
            if args.reference:
                took, _, bad = first_scan(args.reference, os.path.join(root, f"ref-{run}"),
                                          music, files)
                theirs.append(took)
                faults += [f"reference scan {run + 1}: {f}" for f in bad]
        one_core, one_rows, bad = first_scan(args.build, os.path.join(root, "one-core"), music,
                                             files, {cores[0]})
        faults += [f"one-core scan: {f}" for f in bad]
        faults += [f"first scan {run + 1}: the rows differ from the one-core scan's"
                   for run, got in enumerate(rows) if got != one_rows]
        print(f"first scan {spread(ours)} ({count / min(ours):.0f} files/s); "
              f"pinned to one core {one_core:.2f} s")
        if theirs:
            print(f"reference build first scan {spread(theirs)} "
                  f"({count / min(theirs):.0f} files/s); "
                  f"speed-up {min(theirs) / min(ours):.2f}x best to best "
                  f"(target >= 4 on 8 cores, >= 1.5 on 2)")

        if not args.scan_only:
            studio = Studio(args.build, os.path.join(root, "loops"))
            try:
                conn = studio.connection()
                idle, idle_control = [], []
                for _ in range(2000):
                    idle.append(studio.timed("get_library_stats", conn=conn))
                    idle_control.append(studio.timed("get_meter", conn=conn))
                first, busy, busy_control, _ = studio.timed_scan(music, during=True)
                rescan, _, _, _ = studio.timed_scan(music)
            finally:
                studio.stop()

            def probe_and_decode(f):
                subprocess.run(["ffprobe", "-v", "error", "-show_format", "-show_streams", f],
                               stdout=subprocess.DEVNULL, check=True)
                subprocess.run(["ffmpeg", "-v", "error", "-t", "90", "-i", f, "-f", "null",
                                "-"], check=True)

            # The scan runs inside the studio: the two tools' starts (the pair on a 50 ms file,
            # best of 5) are taken off, once per file, spread over the cores when wide.
            short = os.path.join(root, "start.flac")
            subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                            "sine=f=440:r=44100:d=0.05", "-ac", "2", short], check=True)
            pair_start = float("inf")
            for _ in range(5):
                start = time.perf_counter()
                probe_and_decode(short)
                pair_start = min(pair_start, time.perf_counter() - start)

            # The scan reads on every core it may use, so the tools also run that wide.
            width = len(os.sched_getaffinity(0))
            start = time.perf_counter()
            for f in files:
                probe_and_decode(f)
            tools = time.perf_counter() - start - len(files) * pair_start
            start = time.perf_counter()
            with concurrent.futures.ThreadPoolExecutor(width) as pool:
                list(pool.map(probe_and_decode, files))
            tools_wide = time.perf_counter() - start - len(files) * pair_start / width

            # The tool's own figure: process start-up is not part of the loop. Wide: one loop
            # per core over its share of the files, timed from outside, start-up included.
            tag_loop = os.path.join(args.build, "tests", "tools", "taglib_loop")
            out = subprocess.run([tag_loop, *files], capture_output=True, text=True,
                                 check=True).stdout
            loop = float(out.split(" in ")[1].split()[0]) / 1000
            start = time.perf_counter()
            loops = [subprocess.Popen([tag_loop, *files[k::width]], stdout=subprocess.DEVNULL)
                     for k in range(width)]
            for p in loops:
                p.wait()
            loop_wide = time.perf_counter() - start

            print(f"first scan with the stats loop {first:.2f} s; ffprobe+ffmpeg loop "
                  f"{tools:.2f} s on one core, ratio {first / tools:.2f} (target <= 0.7); "
                  f"{width} wide {tools_wide:.2f} s, ratio {first / tools_wide:.2f}; both "
                  f"less {len(files)} starts of the pair ({pair_start * 1000:.0f} ms each)")
            print(f"rescan {rescan:.3f} s ({count / rescan:.0f} files/s); tag loop {loop:.3f} s "
                  f"on one core, ratio {rescan / loop:.2f} (target <= 0.5); {width} wide "
                  f"{loop_wide:.3f} s, ratio {rescan / loop_wide:.2f}; first scan / tag loop "
                  f"{first / loop:.1f}")
            p_idle, p_busy = percentile(idle, 0.99) / 1000, percentile(busy, 0.99) / 1000
            print(f"get_library_stats p99 idle {p_idle:.0f} us, during the scan {p_busy:.0f} us "
                  f"({len(busy)} calls); ratio {p_busy / p_idle:.2f} (target <= 3)")
            c_idle = percentile(idle_control, 0.99) / 1000
            c_busy = percentile(busy_control, 0.99) / 1000
            print(f"control, get_meter (no library) p99 idle {c_idle:.0f} us, during the scan "
                  f"{c_busy:.0f} us; ratio {c_busy / c_idle:.2f}")
    finally:
        shutil.rmtree(root, ignore_errors=True)
    for f in faults:
        print(f"FAULT: {f}")
    print("events and rows: " + ("FAIL" if faults else "ok"))
    raise SystemExit(1 if faults else 0)


if __name__ == "__main__":
    main()
