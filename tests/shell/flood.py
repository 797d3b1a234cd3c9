#!/usr/bin/env python3
"""Floods the running studio from this machine and checks that it holds (standard library only).

Usage: flood.py PORT TOKEN PID — prints one line per check; exit 0 when every check passed.
"""
import os
import resource
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ws_client import Ws  # noqa: E402

PORT, TOKEN, PID = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
# hang bound: seconds after which an answer or a close counts as hung. Far above an answer on a
# busy machine (milliseconds quiet, even during the flood), and below the 10 s an idle connection
# without the token lives, which the give-way checks must tell apart from a slot given up.
HANG = 5.0
MIB = 1024 * 1024
failures = 0


def check(cond, what):
    global failures
    print(("ok   " if cond else "FAIL ") + what, flush=True)
    if not cond:
        failures += 1


def connect():
    s = socket.create_connection(("127.0.0.1", PORT), timeout=HANG)
    return s


def head(method, path, length=None, token=None, host=None, origin=None, extra=""):
    h = f"{method} {path} HTTP/1.1\r\nHost: {host or f'127.0.0.1:{PORT}'}\r\n"
    if token:
        h += f"Authorization: Bearer {token}\r\n"
    if origin:
        h += f"Origin: {origin}\r\n"
    if length is not None:
        h += f"Content-Type: application/json\r\nContent-Length: {length}\r\n"
    return (h + extra + "\r\n").encode()


def read_response(s, timeout=HANG):
    """(status, headers, body) of one answer, or None when none came in time."""
    s.settimeout(timeout)
    data = b""
    try:
        while b"\r\n\r\n" not in data:
            chunk = s.recv(65536)
            if not chunk:
                return None
            data += chunk
        top, rest = data.split(b"\r\n\r\n", 1)
        lines = top.decode().split("\r\n")
        headers = {k.lower(): v.strip() for k, v in (l.split(":", 1) for l in lines[1:])}
        n = int(headers.get("content-length", "0"))
        while len(rest) < n:
            chunk = s.recv(65536)
            if not chunk:
                return None
            rest += chunk
        return int(lines[0].split(" ")[1]), headers, rest[:n]
    except (socket.timeout, ConnectionError):
        return None


def closed_by_peer(s, timeout):
    """True when the studio ends the connection within `timeout` seconds."""
    s.settimeout(timeout)
    try:
        while True:
            if not s.recv(65536):
                return True
    except socket.timeout:
        return False
    except ConnectionError:
        return True


def still_open(s):
    s.setblocking(False)
    try:
        return s.recv(1, socket.MSG_PEEK) != b""
    except BlockingIOError:
        return True
    except ConnectionError:
        return False
    finally:
        s.setblocking(True)


def timed(fn):
    start = time.monotonic()
    ok = fn()
    return ok, time.monotonic() - start


def page_answers():
    with connect() as s:
        s.sendall(head("GET", "/"))
        r = read_response(s)
        return r is not None and r[0] == 200 and b"<html" in r[2].lower()


def meter(s):
    s.sendall(head("POST", "/ipc/get_meter", 2, TOKEN) + b"{}")
    r = read_response(s)
    return r is not None and r[0] == 200 and r[2].startswith(b'{"deck_a_l":')


def meter_answers():
    with connect() as s:
        return meter(s)


def rss():
    with open(f"/proc/{PID}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    return 0


def io_thread_cpu():
    """CPU seconds used so far by the studio's I/O thread."""
    for tid in os.listdir(f"/proc/{PID}/task"):
        with open(f"/proc/{PID}/task/{tid}/comm") as f:
            if f.read().strip() != "zorvi-io":
                continue
        with open(f"/proc/{PID}/task/{tid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    return 0.0


def settle(seconds=0.3):
    time.sleep(seconds)


# --- Refused from the header, before the body is sent ----------------------------------------
# Each request declares a 50 MiB body and sends none of it: the answer must come anyway.
big = 50 * MIB
cases = [
    ("no token", head("POST", "/ipc/get_meter", big), 403),
    ("wrong token", head("POST", "/ipc/get_meter", big, "0" * 64), 403),
    ("foreign Host", head("POST", "/ipc/get_meter", big, TOKEN, host=f"evil.example:{PORT}"), 403),
    ("foreign Origin", head("POST", "/ipc/get_meter", big, TOKEN, origin="http://evil.example"), 403),
    ("page path without token", head("POST", "/", big), 413),
    ("over the authenticated limit", head("POST", "/ipc/get_meter", 65 * MIB, TOKEN), 413),
]
for name, request, want in cases:
    with connect() as s:
        s.sendall(request)
        r = read_response(s)
        check(r is not None and r[0] == want and r[2] == b"",
              f"{name}: {want} before the body (got {r and r[0]})")
        check(closed_by_peer(s, HANG), f"{name}: connection closed after the refusal")

with connect() as s:
    chunk = b"x" * 4096
    s.sendall(head("POST", "/", extra="Transfer-Encoding: chunked\r\n"))
    try:
        for _ in range(40):
            s.sendall(b"%x\r\n%s\r\n" % (len(chunk), chunk))
    except ConnectionError:
        pass
    r = read_response(s)
    check(r is not None and r[0] == 413, f"chunked body without token over 64 KiB: 413 (got {r and r[0]})")

with connect() as s:
    body = b'{"pad":"' + b"a" * MIB + b'"}'
    s.sendall(head("POST", "/ipc/get_meter", len(body), TOKEN) + body)
    r = read_response(s, timeout=120)  # hang bound: reading 1 MiB on a busy machine
    check(r is not None and r[0] == 200, f"1 MiB body with the token still read (got {r and r[0]})")

ws = Ws(PORT)
try:
    ws.send("[" + "0," * (40 * 1024) + "0]")
    op, code = ws.recv()
except (EOFError, ConnectionError):
    op, code = None, None
check(op == 8 and code == 1009, f"page socket: 80 KiB first message refused with 1009 (got {op} {code})")
ws.sock.close()
ws = Ws(PORT)
ws.auth(TOKEN)
ws.send('{"id":1,"cmd":"get_meter","args":{"pad":"' + "a" * (256 * 1024) + '"}}')
r = ws.recv_json()
check(r.get("id") == 1 and "ok" in r, f"page socket: 256 KiB message after the token read ({str(r)[:40]})")
ws.sock.close()
settle()

# --- At most 64 connections: the newest without the token gives way -------------------------
idle = [connect() for _ in range(64)]
settle()
extra = connect()
# hang bound: a promise: the 65th is refused at once, while an accepted idle connection would
# live 10 s; 6 s sits between with seconds to spare on either side.
refused = closed_by_peer(extra, 6.0)
check(refused, "65th connection without the token refused")
check(all(still_open(s) for s in idle), "the 64 before it keep their slots")
extra.close()

ok, took = timed(page_answers)
check(ok, f"page answers while full ({took * 1000:.0f} ms)")

tool = connect()
check(meter(tool), "authenticated call gets in while full")
check(closed_by_peer(idle[63], HANG), "newest connection without the token gave up its slot")
check(all(still_open(s) for s in idle[:63]), "older ones keep theirs")

page = Ws(PORT)
hello = page.auth(TOKEN)
check(hello.get("auth") == "ok", f"page socket gets in while full ({hello})")
check(closed_by_peer(idle[62], HANG), "the next newest gave up its slot for the page socket")

events = connect()
events.sendall(head("GET", "/ipc/events", token=TOKEN))
events.settimeout(HANG)
check(events.recv(4096).startswith(b"HTTP/1.1 200"), "event stream gets in while full")
check(closed_by_peer(idle[61], HANG), "the next newest gave up its slot for the event stream")

# --- Without the token, a connection lives 10 s ----------------------------------------------
born = time.monotonic()
# hang bound: their 10 s life; one never closed ends here
check(all(closed_by_peer(s, 60.0) for s in idle[:61]), "idle connections without the token closed")
print(f"     closed {time.monotonic() - born:.1f} s after the checks above", flush=True)
check(meter(tool), "authenticated connection still open and answering")
page.send('{"id":2,"cmd":"get_meter"}')
check(page.recv_json().get("id") == 2, "page socket still answering")
check(still_open(events), "event stream still open")
for s in idle + [tool, events, page.sock]:
    s.close()
settle()

# --- A flood: 500 idle connections and 50 MiB bodies without the token -----------------------
before = rss()
peak = [before]
stop = threading.Event()


def watch_rss():
    while not stop.is_set():
        peak[0] = max(peak[0], rss())
        time.sleep(0.02)


payload = memoryview(b"0" * big)


def post_big(path):
    for _ in range(4):
        try:
            with connect() as s:
                s.sendall(head("POST", path, big))
                s.sendall(payload)
                read_response(s)
        except (OSError, ConnectionError):
            pass


watcher = threading.Thread(target=watch_rss)
watcher.start()
crowd = [connect() for _ in range(500)]
posters = [threading.Thread(target=post_big, args=(p,)) for p in ["/ipc/get_meter", "/"] * 4]
for t in posters:
    t.start()
worst_page = worst_meter = 0.0
answered = True
for _ in range(10):
    ok, took = timed(page_answers)
    answered &= ok
    worst_page = max(worst_page, took)
    ok, took = timed(meter_answers)
    answered &= ok
    worst_meter = max(worst_meter, took)
for t in posters:
    t.join()
stop.set()
watcher.join()
check(answered, f"page and get_meter answer during the flood (slowest {worst_page * 1000:.0f} ms"
      f" and {worst_meter * 1000:.0f} ms)")
growth = (peak[0] - before) / MIB
check(growth < 64, f"memory grows by less than 64 MiB ({growth:.1f} MiB)")
for s in crowd:
    s.close()
settle()

# --- Out of descriptors: accepting backs off instead of spinning -----------------------------
soft, hard = resource.prlimit(PID, resource.RLIMIT_NOFILE)
in_use = len(os.listdir(f"/proc/{PID}/fd"))
resource.prlimit(PID, resource.RLIMIT_NOFILE, (in_use + 8, hard))
waiting = [connect() for _ in range(40)]
settle(0.5)
cpu0, t0 = io_thread_cpu(), time.monotonic()
time.sleep(1.5)
busy = (io_thread_cpu() - cpu0) / (time.monotonic() - t0)
check(busy < 0.5, f"I/O thread does not spin while out of descriptors ({busy * 100:.0f}% of a core)")
for s in waiting:
    s.close()
resource.prlimit(PID, resource.RLIMIT_NOFILE, (soft, hard))
answered = False
deadline = time.monotonic() + 60  # hang bound: the accept loop backs off only briefly
while not answered and time.monotonic() < deadline:
    try:
        answered = page_answers()
    except OSError:
        time.sleep(0.1)
check(answered, "page answers again once descriptors are free")

sys.exit(1 if failures else 0)
