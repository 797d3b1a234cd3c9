#!/usr/bin/env python3
"""Sends malformed requests to the running studio over raw sockets (standard library only):
each must get its status line and then the close, while a keep-alive client with the token
keeps getting its get_meter answers.

Usage: malformed_requests.py PORT TOKEN — prints one line per check; exit 0 when all passed.
"""
import http.client
import socket
import sys
import threading
import time

PORT, TOKEN = int(sys.argv[1]), sys.argv[2]
# hang bound: an answer comes in milliseconds and the close after it within the studio's 2 s
# linger; 60 s only stops a test that would otherwise wait forever.
HANG = 60.0
HOST = f"Host: 127.0.0.1:{PORT}\r\n"
AUTH = f"Authorization: Bearer {TOKEN}\r\n"
failures = 0


def check(cond, what):
    global failures
    print(("ok   " if cond else "FAIL ") + what, flush=True)
    if not cond:
        failures += 1


def ask(raw):
    """Sends raw (a list: its parts 0.2 s apart), then reads until the studio closes:
    (status line, closed)."""
    s = socket.create_connection(("127.0.0.1", PORT), timeout=HANG)
    got = b""
    try:
        for i, part in enumerate(raw if isinstance(raw, list) else [raw]):
            if i:
                time.sleep(0.2)
            s.sendall(part)
        while True:
            chunk = s.recv(65536)
            if not chunk:
                return got.split(b"\r\n", 1)[0].decode("latin-1"), True
            got += chunk
    except OSError as e:  # a reset, or no close within the hang bound
        return got.split(b"\r\n", 1)[0].decode("latin-1") or repr(e), False
    finally:
        s.close()


def post(path, fields, body=b""):
    return f"POST {path} HTTP/1.1\r\n{fields}\r\n".encode() + body


MANY = "".join("X-%d: v\r\n" % i for i in range(2000))
CASES = [
    ("a bad request line", b"GARBAGE\r\n\r\n", 400),
    ("a bad method", f"G(T / HTTP/1.1\r\n{HOST}\r\n".encode(), 400),
    ("HTTP/2.0", f"GET / HTTP/2.0\r\n{HOST}\r\n".encode(), 400),
    ("a 100 KB header", f"GET / HTTP/1.1\r\n{HOST}X-Big: {'a' * 100_000}\r\n\r\n".encode(), 431),
    ("2,000 headers",
     f"GET / HTTP/1.1\r\n{HOST}{MANY}\r\n".encode(), 431),
    ("a 100 KB URL", f"GET /{'a' * 100_000} HTTP/1.1\r\n{HOST}\r\n".encode(), 414),
    ("duplicate differing Content-Length",
     post("/ipc/get_meter", f"{HOST}{AUTH}Content-Length: 2\r\nContent-Length: 3\r\n", b"{}"), 400),
    ("a negative Content-Length",
     post("/ipc/get_meter", f"{HOST}{AUTH}Content-Length: -2\r\n", b"{}"), 400),
    ("a bad chunk size",
     post("/ipc/get_meter", f"{HOST}{AUTH}Transfer-Encoding: chunked\r\n", b"zz\r\n{}\r\n0\r\n\r\n"),
     400),
    ("a header without a colon", f"GET / HTTP/1.1\r\n{HOST}NoColonHere\r\n\r\n".encode(), 400),
    ("a NUL in a value", f"GET / HTTP/1.1\r\n{HOST}X-A: a\0b\r\n\r\n".encode(), 400),
    ("bare LF line ends", f"GET / HTTP/1.1\n{HOST[:-2]}\n\n".encode(), 400),
    # Sent apart, the parser takes the good lines first and then waits for a blank line.
    ("a bare LF after good lines, sent apart",
     [f"GET / HTTP/1.1\r\n{HOST}".encode(), b"\n"], 400),
    ("two Host headers",
     f"GET / HTTP/1.1\r\n{HOST}Host: 127.0.0.1:{PORT + 1}\r\n\r\n".encode(), 400),
    ("two Host headers with the token",
     post("/ipc/get_meter", f"{HOST}Host: evil.example\r\n{AUTH}Content-Length: 2\r\n", b"{}"), 400),
    ("Transfer-Encoding gzip",
     post("/ipc/get_meter", f"{HOST}{AUTH}Transfer-Encoding: gzip\r\n", b"{}"), 501),
    ("Transfer-Encoding gzip, chunked",
     post("/ipc/get_meter", f"{HOST}{AUTH}Transfer-Encoding: gzip, chunked\r\n",
          b"2\r\n{}\r\n0\r\n\r\n"), 501),
]

# The keep-alive client with the token asks for the meters all along, on one connection.
stop = threading.Event()
meter = {"answers": 0, "errors": []}


def meter_client():
    conn = http.client.HTTPConnection("127.0.0.1", PORT, timeout=HANG)
    while not stop.is_set():
        try:
            conn.request("POST", "/ipc/get_meter", body="{}", headers={
                "Authorization": "Bearer " + TOKEN, "Content-Type": "application/json"})
            r = conn.getresponse()
            r.read()
            if r.status == 200:
                meter["answers"] += 1
            else:
                meter["errors"].append(r.status)
        except (OSError, http.client.HTTPException) as e:
            meter["errors"].append(repr(e))
            return


client = threading.Thread(target=meter_client)
client.start()
for name, raw, want in CASES:
    before = meter["answers"]
    line, closed = ask(raw)
    check(line.startswith(f"HTTP/1.1 {want} "), f"{name}: {want} (got: {line!r})")
    check(closed, f"{name}: then the close")
stop.set()
client.join(HANG)
check(not meter["errors"] and meter["answers"] > 0,
      f"the keep-alive client was answered throughout ({meter['answers']} answers, "
      f"errors: {meter['errors'][:3]})")
sys.exit(1 if failures else 0)
