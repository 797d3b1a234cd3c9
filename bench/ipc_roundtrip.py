#!/usr/bin/env python3
"""Keep-alive round trips against a running studio: POST /ipc/get_audio_performance_metrics
against GET / of the page on the same server in the same run; prints both p50s and their ratio.

Usage: ipc_roundtrip.py BUILD_DIR [COUNT]   (starts its own studio on a free port)
"""
import shutil
import statistics
import sys
import tempfile
import time

from studio_bench import Studio


def timed(conn, method, path, body, headers, count):
    samples = []
    for _ in range(count):
        start = time.perf_counter_ns()
        conn.request(method, path, body=body, headers=headers)
        resp = conn.getresponse()
        resp.read()
        samples.append(time.perf_counter_ns() - start)
        if resp.status != 200:
            raise SystemExit(f"{method} {path} answered {resp.status}")
    return statistics.median(samples) / 1000.0


def main():
    build = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 10000
    root = tempfile.mkdtemp(prefix="zorvi-bench-ipc-")
    try:
        with Studio(build, root) as studio:
            conn, host = studio.conn, studio.host
            timed(conn, "GET", "/", None, host, 200)  # warm-up
            page = timed(conn, "GET", "/", None, host, count)
            ipc = timed(conn, "POST", "/ipc/get_audio_performance_metrics", "{}",
                        studio.headers, count)
        print(f"GET / p50 {page:.1f} us; POST /ipc/get_audio_performance_metrics p50 {ipc:.1f} us;"
              f" ratio {ipc / page:.2f}")
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
