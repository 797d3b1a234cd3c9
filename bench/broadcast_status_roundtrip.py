#!/usr/bin/env python3
"""get_broadcast_status round trips with two outputs on air (the encoder thread takes the
pipeline slot for every block) against get_audio_performance_metrics on the same keep-alive
connection in the same run; prints both p50s and their ratio (goal: <= 1.5).

Usage: broadcast_status_roundtrip.py BUILD_DIR [COUNT]   (starts its own icecast2 and studio)
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from studio_bench import Studio

HERE = os.path.dirname(os.path.abspath(__file__))
PEER = os.path.join(HERE, "..", "tests", "support", "icecast-peer.sh")


def main():
    build = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 5000
    root = tempfile.mkdtemp(prefix="zorvi-bench-status-")
    capture = os.path.join(root, "cap")
    os.makedirs(capture)
    ice_port = int(subprocess.check_output(["bash", PEER, "start", root], text=True).strip())
    with open(os.path.join(root, "icecast", "peer.env")) as f:
        peer = dict(line.strip().split("=", 1) for line in f if "=" in line)
    studio = None
    try:
        studio = Studio(build, root, log="warn", extra_env={"ZORVI_VIRTUAL_CAPTURE": capture})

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
        studio.samples("get_audio_performance_metrics", 200)  # warm-up
        status_samples, metrics_samples = [], []
        for _ in range(10):  # interleaved, so both see the same machine load
            status_samples += studio.samples("get_broadcast_status", count // 10)
            metrics_samples += studio.samples("get_audio_performance_metrics", count // 10)
        s50 = statistics.median(status_samples) / 1000.0
        m50 = statistics.median(metrics_samples) / 1000.0
        print(f"get_broadcast_status p50 {s50:.1f} us; get_audio_performance_metrics p50 "
              f"{m50:.1f} us; ratio {s50 / m50:.2f} (goal <= 1.5)")
        studio.call("stop_broadcast", {})
    finally:
        if studio:
            studio.stop()
        subprocess.run(["bash", PEER, "stop", root], check=False)
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
