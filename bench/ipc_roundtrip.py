#!/usr/bin/env python3
"""Keep-alive round trips against a running studio: POST /ipc/get_audio_performance_metrics
against GET / of the page on the same server in the same run; prints both p50s and their ratio.

Usage: ipc_roundtrip.py BUILD_DIR [COUNT]   (starts its own studio on a free port)
"""
import http.client
import json
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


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
    env = dict(os.environ)
    for k, sub in (("HOME", "home"), ("XDG_DATA_HOME", "data"), ("XDG_CONFIG_HOME", "config"),
                   ("XDG_RUNTIME_DIR", "run")):
        env[k] = os.path.join(root, sub)
        os.makedirs(env[k], mode=0o700)
    port = free_port()
    proc = subprocess.Popen([os.path.join(build, "zorvi"), "--headless", "--audio-host", "virtual",
                             "--data-dir", os.path.join(root, "d"), "--port", str(port)],
                            env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        proc.stdout.readline()
        with open(os.path.join(env["XDG_RUNTIME_DIR"], "zorvi", "studio.json")) as f:
            token = json.load(f)["token"]
        conn = http.client.HTTPConnection("127.0.0.1", port)
        host = {"Host": f"127.0.0.1:{port}"}
        ipc_headers = dict(host, Authorization=f"Bearer {token}",
                           **{"Content-Type": "application/json"})
        timed(conn, "GET", "/", None, host, 200)  # warm-up
        page = timed(conn, "GET", "/", None, host, count)
        ipc = timed(conn, "POST", "/ipc/get_audio_performance_metrics", "{}", ipc_headers, count)
        print(f"GET / p50 {page:.1f} us; POST /ipc/get_audio_performance_metrics p50 {ipc:.1f} us;"
              f" ratio {ipc / page:.2f}")
    finally:
        proc.send_signal(signal.SIGTERM)
        proc.wait(timeout=10)
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
