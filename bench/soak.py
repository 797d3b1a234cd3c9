#!/usr/bin/env python3
"""A station day in minutes: the release studio on the virtual host with both decks playing
a rotation through the queue, a broadcast to icecast2 on three mounts while icecast2 is killed
and restarted every 60 s, one mount whose admin endpoint never answers, 100 mixed commands a
second over HTTP beside a page WebSocket, a library rescan every 2 minutes and one corrupt file
in the rotation. Prints figures, not a verdict.

Usage: soak.py BUILD_DIR [MINUTES]   (bench/soak.sh wraps it)

This script plays the page's part: with its WebSocket connected the studio leaves the queue to
the page, so on each end of track it takes the queue head onto that deck and logs the play.
"""
import base64
import http.client
import json
import os
import random
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from studio_bench import Studio  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
PEER = os.path.join(HERE, "..", "tests", "support", "icecast-peer.sh")
RESTART_EVERY = 60
RESCAN_EVERY = 120
BYTES_PER_SEC = 128000 // 8


def now():
    return time.monotonic()


class Icecast:
    """icecast2 from the test peer's configuration, restartable on the same port."""

    def __init__(self, root):
        self.root = root
        self.port = int(subprocess.check_output(["bash", PEER, "start", root], text=True))
        env = dict(line.split("=", 1) for line in
                   open(os.path.join(root, "icecast", "peer.env")).read().split())
        self.password = env["SOURCE_PASSWORD"]
        self.pid = int(env["PID"])

    def kill(self):
        try:
            os.kill(self.pid, 9)
            os.waitpid(self.pid, 0)
        except (ProcessLookupError, ChildProcessError):
            pass

    def start(self):
        conf = os.path.join(self.root, "icecast", "icecast.xml")
        proc = subprocess.Popen(["icecast2", "-c", conf], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        self.pid = proc.pid
        self._proc = proc
        for _ in range(300):
            try:
                c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=1)
                c.request("GET", "/status-json.xsl")
                if c.getresponse().status == 200:
                    return
            except OSError:
                pass
            time.sleep(0.1)
        raise SystemExit("icecast2 did not come back")

    def stop(self):
        self.kill()


class StalledAdminProxy(threading.Thread):
    """Forwards a source connection to icecast2; a request for /admin/ is held unanswered."""

    def __init__(self, upstream):
        super().__init__(daemon=True)
        self.upstream = upstream
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(64)
        self.port = self.sock.getsockname()[1]
        self.held = []

    def run(self):
        while True:
            client, _ = self.sock.accept()
            threading.Thread(target=self.serve, args=(client,), daemon=True).start()

    def serve(self, client):
        head = b""
        while b"\r\n" not in head:
            chunk = client.recv(4096)
            if not chunk:
                client.close()
                return
            head += chunk
        if head.split(b" ", 2)[1].startswith(b"/admin/"):
            self.held.append(client)  # never answered, never closed by us
            return
        try:
            up = socket.create_connection(("127.0.0.1", self.upstream), timeout=3)
        except OSError:
            client.close()
            return
        up.settimeout(None)
        up.sendall(head)

        def pipe(a, b):
            try:
                while True:
                    data = a.recv(65536)
                    if not data:
                        break
                    b.sendall(data)
            except OSError:
                pass
            for s in (a, b):
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

        threading.Thread(target=pipe, args=(up, client), daemon=True).start()
        pipe(client, up)


class Listener(threading.Thread):
    """A listener on one mount that reconnects; bytes received per whole second."""

    def __init__(self, port, mount, start):
        super().__init__(daemon=True)
        self.port, self.mount, self.t0 = port, mount, start
        self.per_second = {}
        self.total = 0
        self.stop_flag = False

    def run(self):
        while not self.stop_flag:
            try:
                s = socket.create_connection(("127.0.0.1", self.port), timeout=2)
                s.sendall(f"GET {self.mount} HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n".encode())
                s.settimeout(2)
                head = b""
                while b"\r\n\r\n" not in head:
                    chunk = s.recv(4096)
                    if not chunk:
                        raise OSError("closed")
                    head += chunk
                if b" 200 " not in head.split(b"\r\n", 1)[0]:
                    raise OSError("no stream yet")
                body = head.split(b"\r\n\r\n", 1)[1]
                self.count(len(body))
                while not self.stop_flag:
                    chunk = s.recv(65536)
                    if not chunk:
                        break
                    self.count(len(chunk))
                s.close()
            except OSError:
                time.sleep(0.2)

    def count(self, n):
        sec = int(now() - self.t0)
        self.per_second[sec] = self.per_second.get(sec, 0) + n
        self.total += n


class Page:
    """The page's WebSocket: authenticated, so the studio hands the queue to it."""

    def __init__(self, port, token):
        self.sock = socket.create_connection(("127.0.0.1", port))
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f"GET /ipc/ws HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
                           f"Origin: http://127.0.0.1:{port}\r\nUpgrade: websocket\r\n"
                           f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
                           "Sec-WebSocket-Version: 13\r\n\r\n").encode())
        head = b""
        while b"\r\n\r\n" not in head:
            head += self.sock.recv(4096)
        if b" 101 " not in head.split(b"\r\n", 1)[0]:
            raise SystemExit(f"WebSocket refused: {head[:80]!r}")
        self.buf = head.split(b"\r\n\r\n", 1)[1]
        self.lock = threading.Lock()
        self.send({"auth": token})
        self.next_id = 1

    def send(self, obj):
        data = json.dumps(obj).encode()
        mask = os.urandom(4)
        n = len(data)
        hdr = bytes([0x81]) + (bytes([0x80 | n]) if n < 126 else
                               bytes([0x80 | 126]) + n.to_bytes(2, "big"))
        with self.lock:
            self.sock.sendall(hdr + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

    def read_frame(self):
        def need(k):
            while len(self.buf) < k:
                chunk = self.sock.recv(65536)
                if not chunk:
                    raise OSError("page socket closed")
                self.buf += chunk
        need(2)
        n = self.buf[1] & 0x7F
        at = 2
        if n == 126:
            need(4)
            n, at = int.from_bytes(self.buf[2:4], "big"), 4
        elif n == 127:
            need(10)
            n, at = int.from_bytes(self.buf[2:10], "big"), 10
        need(at + n)
        opcode, data = self.buf[0] & 0x0F, self.buf[at:at + n]
        self.buf = self.buf[at + n:]
        return opcode, data

    def call(self, cmd, args=None):
        """One command over the socket; answers its round trip in ns (events are skipped)."""
        self.next_id += 1
        mine = self.next_id
        t0 = time.perf_counter_ns()
        self.send({"id": mine, "cmd": cmd, "args": args or {}})
        while True:
            opcode, data = self.read_frame()
            if opcode != 1:
                continue
            msg = json.loads(data)
            if msg.get("id") == mine:
                return time.perf_counter_ns() - t0


def tone(path, secs, freq):
    subprocess.run(["sox", "-n", "-r", "48000", "-c", "2", path, "synth", str(secs), "sine",
                    str(freq)], check=True)


def pct(samples, q):
    if not samples:
        return float("nan")
    s = sorted(samples)
    return s[min(len(s) - 1, int(q * len(s)))]


def main():
    build = sys.argv[1]
    minutes = float(sys.argv[2]) if len(sys.argv) > 2 else 10.0
    root = tempfile.mkdtemp(prefix="zorvi-soak-")
    music = os.path.join(root, "music")
    os.makedirs(music)
    rotation = []
    for i in range(8):
        path = os.path.join(music, f"track{i}.wav")
        tone(path, 20 + 2 * i, 220 + 55 * i)
        rotation.append({"path": path, "title": f"Track {i}", "durationSecs": 20 + 2 * i,
                         "softScore": 0})
    broken = os.path.join(music, "broken.mp3")
    with open(broken, "wb") as f:
        f.write(os.urandom(200000))
    rotation.insert(4, {"path": broken, "title": "Broken", "durationSecs": 30, "softScore": 0})

    ice = Icecast(root)
    proxy = StalledAdminProxy(ice.port)
    proxy.start()
    studio = Studio(build, root)
    stop = threading.Event()
    lock = threading.Lock()
    figures = {"aired": 0, "load_errors": 0}
    latencies, ws_latencies = [], []
    outages = []  # (killed, back up) monotonic times
    states = {}  # output id -> [(time, state)]
    drops = []  # (time, droppedBroadcastFrames, underrunCount)
    t0 = now()

    def rss():
        with open(f"/proc/{studio.proc.pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024.0
        return float("nan")

    try:
        rss_start = rss()
        call = studio.call
        call("scan_folder", {"folderPath": music})

        def out(oid, mount, port):
            return {"id": oid, "output_type": "icecast", "label": oid, "enabled": True,
                    "host": "127.0.0.1", "port": port, "mount": mount, "password": ice.password}
        cfg = {"encoder": {"encoder_type": "mp3", "bitrate_kbps": 128, "quality": 3,
                           "bits_per_sample": 16, "bit_depth": 16},
               "outputs": [out("m1", "/m1.mp3", ice.port), out("m2", "/m2.mp3", ice.port),
                           out("m3", "/m3.mp3", proxy.port)]}
        call("configure_broadcast", {"config": cfg})
        call("start_broadcast", {})

        page = Page(studio.port, studio.token)
        page.call("get_meter")
        turn = [0]

        def next_entry():
            e = rotation[turn[0] % len(rotation)]
            turn[0] += 1
            return e

        for _ in range(4):
            call("queue_push", {"entry": next_entry()})
        call("set_crossfader", {"position": 0.5, "curve": 1})

        # The page's part: take the queue head onto a deck whose track ended or failed.
        conn = studio.connection()
        playing = {"A": None, "B": None}

        def take_head(deck):
            slots = studio.call("queue_snapshot", {}, conn)
            if slots:
                studio.call("queue_remove", {"index": 0}, conn)
                path = slots[0]["entry"]["path"]
            else:
                path = next_entry()["path"]
            studio.call("queue_push", {"entry": next_entry()}, conn)
            studio.call("load_track", {"deck": deck, "path": path, "autoPlay": True}, conn)

        for deck in ("A", "B"):
            take_head(deck)

        def events():
            c = studio.connection()
            c.request("GET", "/ipc/events", headers=studio.headers)
            resp = c.getresponse()
            name = None
            while not stop.is_set():
                line = resp.fp.readline().decode("utf-8", "replace").rstrip("\n")
                if line.startswith("event: "):
                    name = line[7:]
                elif line.startswith("data: ") and name == "deck-state-changed":
                    p = json.loads(line[6:])
                    deck, state, path = p["deck"], p["state"], p["track_path"]
                    if state == "playing" and path and playing[deck] != path:
                        playing[deck] = path
                        with lock:
                            figures["aired"] += 1
                        at = time.time()
                        studio.call("append_playout_log", {
                            "id": str(uuid.uuid4()),
                            "timestampUtc": time.strftime("%Y-%m-%dT%H:%M:%S.000Z",
                                                          time.gmtime(at)),
                            "title": p.get("title", ""), "artist": "", "album": "",
                            "durationSecs": p.get("duration", 0), "deck": "loop", "path": path,
                            "playedAtUnixSecs": int(at)}, conn)
                    elif state in ("ended", "error"):
                        if state == "error":
                            figures["load_errors"] += 1
                        playing[deck] = None
                        take_head(deck)

        threading.Thread(target=events, daemon=True).start()

        def load():
            c = studio.connection()
            mix = [("get_meter", {}), ("get_broadcast_status", {}),
                   ("get_audio_performance_metrics", {}), ("queue_snapshot", {}),
                   ("set_crossfader", {"position": 0.5, "curve": 1})]
            due = now()
            while not stop.is_set():
                name, args = random.choice(mix)
                took = studio.timed(name, args, c)
                with lock:
                    latencies.append(took)
                due += 0.01
                time.sleep(max(0.0, due - now()))

        def page_load():
            while not stop.is_set():
                ws_latencies.append(page.call("get_meter"))
                time.sleep(0.1)

        def watch():
            c = studio.connection()
            while not stop.is_set():
                t = now()
                status = studio.call("get_broadcast_status", {}, c)
                for o in status.get("outputs", []):
                    states.setdefault(o["id"], []).append((t, o["state"]))
                m = studio.call("get_audio_performance_metrics", {}, c)
                drops.append((t, m.get("droppedBroadcastFrames", 0), m.get("underrunCount", 0)))
                time.sleep(0.2)

        listeners = [Listener(ice.port, f"/m{i}.mp3", t0) for i in (1, 2, 3)]
        for th in [threading.Thread(target=f, daemon=True) for f in (load, page_load, watch)]:
            th.start()
        for li in listeners:
            li.start()

        end = t0 + minutes * 60
        next_restart, next_scan = t0 + RESTART_EVERY, t0 + RESCAN_EVERY
        # Once both decks and a pre-decode hold their tracks: growth is measured from here.
        rss_warm = None
        while now() < end:
            if rss_warm is None and now() >= t0 + 45:
                rss_warm = rss()
            if now() >= next_restart:
                killed = now()
                ice.kill()
                time.sleep(2)
                ice.start()
                outages.append((killed, now()))
                next_restart += RESTART_EVERY
            if now() >= next_scan:
                call("scan_folder", {"folderPath": music})
                next_scan += RESCAN_EVERY
            time.sleep(0.2)
        stop.set()
        for li in listeners:
            li.stop_flag = True
        time.sleep(0.5)
        rss_end = rss()
        elapsed = now() - t0

        # Each output's time off air per restart: from the kill to its first "on_air" after.
        off, back = [], []
        for oid, seen in states.items():
            for killed, up in outages:
                on = next((t for t, s in seen if t > up and s == "on_air"), None)
                if on is not None:
                    off.append(on - killed)
                    back.append(on - up)
        # Outside the outages (kill to every output back on air, +2 s for the listener).
        windows = []
        for (killed, up), i in zip(outages, range(len(outages))):
            ons = [next((t for t, s in seen if t > up and s == "on_air"), up + 10)
                   for seen in states.values()]
            windows.append((killed, max(ons) + 2))

        def outside(t):
            return all(not (a <= t <= b) for a, b in windows)
        dropped_outside = 0
        for (ta, da, _), (tb, db, _) in zip(drops, drops[1:]):
            if outside(ta) and outside(tb):
                dropped_outside += db - da
        audio = []
        for li in listeners:
            secs = [s for s in range(5, int(elapsed) - 1) if outside(t0 + s) and outside(t0 + s + 1)]
            flowing = sum(1 for s in secs if li.per_second.get(s, 0) > 0)
            audio.append((li.mount, li.total / BYTES_PER_SEC, flowing, len(secs)))
        db = os.path.join(studio.data, "zorvi", "zorvi.db")
        rows = int(subprocess.check_output(["sqlite3", db, "select count(*) from playout_log"],
                                           text=True).strip() or 0)
        last = drops[-1] if drops else (0, 0, 0)

        print(f"soak: {elapsed / 60:.1f} min, {len(outages)} icecast2 restarts, "
              f"{figures['aired']} tracks aired, {figures['load_errors']} failed loads")
        print(f"tap blocks dropped: {last[1]} in all, {dropped_outside} outside the restarts; "
              f"underruns {last[2]}")
        if off:
            print(f"time off air per restart: median {statistics.median(off):.1f} s, "
                  f"max {max(off):.1f} s; back on air after icecast2 returned: "
                  f"median {statistics.median(back):.1f} s, max {max(back):.1f} s")
        for mount, secs, flowing, total in audio:
            share = 100.0 * flowing / total if total else float("nan")
            print(f"listener {mount}: {secs:.0f} s of audio received in {elapsed:.0f} s; "
                  f"audio flowing {share:.1f}% of the seconds outside the outages")
        print(f"playout-log rows {rows} for {figures['aired']} tracks aired")
        warm = rss_warm if rss_warm is not None else rss_start
        print(f"RSS {rss_start:.0f} MB at start, {warm:.0f} MB after 45 s with the decks loaded, "
              f"{rss_end:.0f} MB at the end (+{rss_end - warm:.0f} MB since 45 s)")
        print(f"HTTP command latency p50 {pct(latencies, 0.5) / 1e6:.2f} ms, "
              f"p99 {pct(latencies, 0.99) / 1e6:.2f} ms over {len(latencies)} commands; "
              f"page socket p50 {pct(ws_latencies, 0.5) / 1e6:.2f} ms, "
              f"p99 {pct(ws_latencies, 0.99) / 1e6:.2f} ms")
    finally:
        stop.set()
        studio.stop()
        ice.stop()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
