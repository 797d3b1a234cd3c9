#!/usr/bin/env python3
"""Library scan against reference tools on the same folder in the same run.

- First scan and rescan: time from `scan_folder` to "library-scan-complete"; files/s.
- Reference A: per file `ffprobe -show_format -show_streams` + `ffmpeg -t 90 -i F -f null -`
  (what a scan must learn: streams, tags, 90 s of decoded audio). Target: first scan <= 0.7x.
- Reference B: a plain tag-library loop (tests/tools/taglib_loop). Target: rescan <= 0.5x;
  the first scan / loop figure is reported.
- Responsiveness: p99 of looped `get_library_stats` while the first scan runs, against the idle
  p99 before it. Target <= 3x. `get_meter` (no library) is looped alongside as a control: it
  shows how much of the rise is the machine rather than the library lock.

Usage: library_scan_vs_tools.py BUILD_DIR [FILES]   (default 500 files of 30 s; release build)
"""
import concurrent.futures
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

import studio_bench

FORMATS = [("mp3", ["-c:a", "libmp3lame", "-b:a", "192k"]), ("flac", []),
           ("ogg", ["-c:a", "libvorbis"]), ("m4a", ["-c:a", "aac"]), ("wav", [])]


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
    """The shared studio, counting "library-scan-complete" events."""

    def __init__(self, build, root):
        super().__init__(build, root)
        self.completions = 0
        self.cond = threading.Condition()
        threading.Thread(target=self._events, daemon=True).start()
        time.sleep(0.3)

    def _events(self):
        conn = self.connection()
        conn.request("GET", "/ipc/events", headers=self.headers)
        resp = conn.getresponse()
        while True:
            line = resp.fp.readline()
            if not line:
                return
            if line.startswith(b"event: library-scan-complete"):
                with self.cond:
                    self.completions += 1
                    self.cond.notify_all()

    def timed_scan(self, folder, during=None):
        conn = self.connection()
        with self.cond:
            want = self.completions + 1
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
        return time.perf_counter() - start, samples, control


def main():
    build = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 500
    root = tempfile.mkdtemp(prefix="zorvi-bench-scan-")
    try:
        music = os.path.join(root, "music")
        os.makedirs(music)
        with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
            files = list(pool.map(lambda i: make_file(music, i), range(count)))

        studio = Studio(build, root)
        try:
            conn = studio.connection()
            idle, idle_control = [], []
            for _ in range(2000):
                idle.append(studio.timed("get_library_stats", conn=conn))
                idle_control.append(studio.timed("get_meter", conn=conn))
            first, busy, busy_control = studio.timed_scan(music, during=True)
            rescan, _, _ = studio.timed_scan(music)
        finally:
            studio.stop()

        start = time.perf_counter()
        for f in files:
            subprocess.run(["ffprobe", "-v", "error", "-show_format", "-show_streams", f],
                           stdout=subprocess.DEVNULL, check=True)
            subprocess.run(["ffmpeg", "-v", "error", "-t", "90", "-i", f, "-f", "null", "-"],
                           check=True)
        tools = time.perf_counter() - start
        # The tool's own figure: process start-up is not part of the loop.
        out = subprocess.run([os.path.join(build, "tests", "tools", "taglib_loop"), *files],
                             capture_output=True, text=True, check=True).stdout
        loop = float(out.split(" in ")[1].split()[0]) / 1000

        print(f"{count} files")
        print(f"first scan {first:.2f} s ({count / first:.0f} files/s); "
              f"ffprobe+ffmpeg loop {tools:.2f} s; ratio {first / tools:.2f} (target <= 0.7)")
        print(f"rescan {rescan:.3f} s ({count / rescan:.0f} files/s); tag loop {loop:.3f} s; "
              f"ratio {rescan / loop:.2f} (target <= 0.5); first scan / tag loop {first / loop:.1f}")
        p_idle, p_busy = percentile(idle, 0.99) / 1000, percentile(busy, 0.99) / 1000
        print(f"get_library_stats p99 idle {p_idle:.0f} us, during the scan {p_busy:.0f} us "
              f"({len(busy)} calls); ratio {p_busy / p_idle:.2f} (target <= 3)")
        c_idle = percentile(idle_control, 0.99) / 1000
        c_busy = percentile(busy_control, 0.99) / 1000
        print(f"control, get_meter (no library) p99 idle {c_idle:.0f} us, during the scan "
              f"{c_busy:.0f} us; ratio {c_busy / c_idle:.2f}")
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
