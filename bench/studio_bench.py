"""Shared start-up and round-trip timing for the benchmarks that drive a real studio over its
command channel: a headless studio on a virtual audio host with private HOME and XDG folders
under a scratch root, its token, and timed keep-alive calls."""
import http.client
import json
import os
import signal
import socket
import subprocess
import time


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Studio:
    """The studio of BUILD_DIR on data folder ROOT/d and a free port; `extra_env` adds to its
    environment. Stops at `stop()` or at the end of a `with` block."""

    def __init__(self, build, root, log="error", extra_env=None):
        self.env = dict(os.environ, ZORVI_LOG=log, **(extra_env or {}))
        for k, sub in (("HOME", "home"), ("XDG_DATA_HOME", "data"),
                       ("XDG_CONFIG_HOME", "config"), ("XDG_RUNTIME_DIR", "run")):
            self.env[k] = os.path.join(root, sub)
            os.makedirs(self.env[k], mode=0o700, exist_ok=True)
        self.data = os.path.join(root, "d")
        self.port = free_port()
        self.proc = subprocess.Popen(
            [os.path.join(build, "zorvi"), "--headless", "--audio-host", "virtual",
             "--data-dir", self.data, "--port", str(self.port)],
            env=self.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        try:
            self.proc.stdout.readline()  # the address line
            with open(os.path.join(self.env["XDG_RUNTIME_DIR"], "zorvi", "studio.json")) as f:
                self.token = json.load(f)["token"]
        except BaseException:
            self.stop()
            raise
        self.host = {"Host": f"127.0.0.1:{self.port}"}
        self.headers = dict(self.host, Authorization=f"Bearer {self.token}",
                            **{"Content-Type": "application/json"})
        self.conn = self.connection()

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.stop()

    def connection(self):
        return http.client.HTTPConnection("127.0.0.1", self.port)

    def request(self, name, body, conn=None):
        """POSTs the text BODY to /ipc/NAME; answers the raw answer and the round trip in ns."""
        conn = conn or self.conn
        t0 = time.perf_counter_ns()
        conn.request("POST", f"/ipc/{name}", body=body, headers=self.headers)
        resp = conn.getresponse()
        out = resp.read()
        took = time.perf_counter_ns() - t0
        if resp.status != 200:
            raise SystemExit(f"{name} answered {resp.status}: {out[:200]!r}")
        return out, took

    def call(self, name, args, conn=None):
        """The decoded answer of one command."""
        return json.loads(self.request(name, json.dumps(args), conn)[0])

    def timed(self, name, args=None, conn=None):
        """The round trip of one command in ns."""
        return self.request(name, json.dumps(args or {}), conn)[1]

    def samples(self, name, count, args=None, conn=None):
        body = json.dumps(args or {})
        return [self.request(name, body, conn)[1] for _ in range(count)]

    def stop(self, timeout=20):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(timeout=timeout)
