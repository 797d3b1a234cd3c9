#!/usr/bin/env python3
"""A scripted Shoutcast v1 server for script tests. A source connection gets
"OK2\\r\\nicy-caps:11\\r\\n\\r\\n" after its password line; an admin request (a first line
starting with GET) gets no answer. Logs one JSON line per event to stdout:
  {"kind":"password","line":"..."}      the password line as received (with CR LF)
  {"kind":"headers","block":"..."}      the header block up to and including the blank line
  {"kind":"get","head":"..."}           an admin request head
  {"kind":"closed","body_bytes":N}      a source went away after N stream bytes
Usage: shoutcast_fake.py PORT"""
import json
import socket
import sys
import threading


def log(**event):
    print(json.dumps(event), flush=True)


def read_until(conn, buf, marker):
    while marker not in buf:
        chunk = conn.recv(4096)
        if not chunk:
            return None, buf
        buf += chunk
    end = buf.index(marker) + len(marker)
    return buf[:end], buf[end:]


def serve(conn):
    with conn:
        first, rest = read_until(conn, b"", b"\r\n")
        if first is None:
            return
        if first.startswith(b"GET "):
            head, _ = read_until(conn, first + rest, b"\r\n\r\n")
            log(kind="get", head=(head or first + rest).decode("latin-1"))
            return
        log(kind="password", line=first.decode("latin-1"))
        conn.sendall(b"OK2\r\nicy-caps:11\r\n\r\n")
        block, rest = read_until(conn, rest, b"\r\n\r\n")
        if block is None:
            return
        log(kind="headers", block=block.decode("latin-1"))
        total = len(rest)
        while True:
            chunk = conn.recv(65536)
            if not chunk:
                break
            total += len(chunk)
        log(kind="closed", body_bytes=total)


def main():
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", int(sys.argv[1])))
    server.listen(16)
    while True:
        conn, _ = server.accept()
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


main()
