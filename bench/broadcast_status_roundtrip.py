#!/usr/bin/env python3
"""get_broadcast_status round trips with two outputs on air (the encoder thread takes the
pipeline slot for every block) against get_audio_performance_metrics on the same keep-alive
connection in the same run; prints both p50s and their ratio (goal: <= 1.5).

Usage: broadcast_status_roundtrip.py BUILD_DIR [COUNT]   (starts its own icecast2 and studio)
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

HERE = os.path.dirname(os.path.abspath(__file__))
PEER = os.path.join(HERE, "..", "tests", "support", "icecast-peer.sh")


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Studio:
    def __init__(self, conn, token):
        self.conn = conn
        self.headers = {"Authorization": f"Bearer {token}", "Content-Type": "application/json"}

    def call(self, cmd, args):
        self.conn.request("POST", f"/ipc/{cmd}", body=json.dumps(args), headers=self.headers)
        resp = self.conn.getresponse()
        body = resp.read()
        if resp.status != 200:
            raise SystemExit(f"{cmd} answered {resp.status}: {body[:200]!r}")
        return json.loads(body)

    def timed(self, cmd, count):
        samples = []
        for _ in range(count):
            start = time.perf_counter_ns()
            self.call(cmd, {})
            samples.append(time.perf_counter_ns() - start)
        return samples


def main():
    build = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 5000
    root = tempfile.mkdtemp(prefix="zorvi-bench-status-")
    env = dict(os.environ, ZORVI_LOG="warn", ZORVI_VIRTUAL_CAPTURE=os.path.join(root, "cap"))
    os.makedirs(env["ZORVI_VIRTUAL_CAPTURE"])
    for k, sub in (("HOME", "home"), ("XDG_DATA_HOME", "data"), ("XDG_CONFIG_HOME", "config"),
                   ("XDG_RUNTIME_DIR", "run")):
        env[k] = os.path.join(root, sub)
        os.makedirs(env[k], mode=0o700)
    ice_port = int(subprocess.check_output(["bash", PEER, "start", root], text=True).strip())
    with open(os.path.join(root, "icecast", "peer.env")) as f:
        peer = dict(line.strip().split("=", 1) for line in f if "=" in line)
    port = free_port()
    proc = subprocess.Popen([os.path.join(build, "zorvi"), "--headless", "--audio-host", "virtual",
                             "--data-dir", os.path.join(root, "d"), "--port", str(port)],
                            env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        proc.stdout.readline()
        with open(os.path.join(env["XDG_RUNTIME_DIR"], "zorvi", "studio.json")) as f:
            token = json.load(f)["token"]
        studio = Studio(http.client.HTTPConnection("127.0.0.1", port), token)

        def output(oid, mount):
            return {"id": oid, "output_type": "icecast", "label": oid, "enabled": True,
                    "host": "127.0.0.1", "port": ice_port, "mount": mount,
                    "password": peer["SOURCE_PASSWORD"]}

        cfg = {"encoder": {"encoder_type": "mp3", "bitrate_kbps": 128, "quality": 3,
                           "bits_per_sample": 16, "bit_depth": 16},
               "outputs": [output("a", "/a.mp3"), output("b", "/b.mp3")], "webhook_url": None}
        studio.call("configure_broadcast", {"config": cfg})
        studio.call("start_broadcast", {})
        for _ in range(100):
            status = studio.call("get_broadcast_status", {})
            if [o["state"] for o in status["outputs"]] == ["on_air", "on_air"]:
                break
            time.sleep(0.1)
        else:
            raise SystemExit(f"outputs never went on air: {status}")
        studio.timed("get_audio_performance_metrics", 200)  # warm-up
        status_samples, metrics_samples = [], []
        for _ in range(10):  # interleaved, so both see the same machine load
            status_samples += studio.timed("get_broadcast_status", count // 10)
            metrics_samples += studio.timed("get_audio_performance_metrics", count // 10)
        s50 = statistics.median(status_samples) / 1000.0
        m50 = statistics.median(metrics_samples) / 1000.0
        print(f"get_broadcast_status p50 {s50:.1f} us; get_audio_performance_metrics p50 "
              f"{m50:.1f} us; ratio {s50 / m50:.2f} (goal <= 1.5)")
        studio.call("stop_broadcast", {})
    finally:
        proc.send_signal(signal.SIGTERM)
        proc.wait(timeout=10)
        subprocess.run(["bash", PEER, "stop", root], check=False)
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
