"""Loopback servers that misbehave the way a stuck streaming server does.

  stall_server.py mute PORT     accepts and never reads nor answers (a small receive buffer)
  stall_server.py source PORT   answers every request head with 200 and reads whatever follows
"""
import socket
import sys
import threading

mode, port = sys.argv[1], int(sys.argv[2])
srv = socket.socket()
srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
srv.bind(("127.0.0.1", port))
srv.listen(64)
held = []


def source(conn):
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = conn.recv(4096)
        if not chunk:
            return
        head += chunk
    conn.sendall(b"HTTP/1.0 200 OK\r\n\r\n")
    while conn.recv(65536):
        pass


while True:
    conn, _ = srv.accept()
    if mode == "mute":
        held.append(conn)
    else:
        threading.Thread(target=source, args=(conn,), daemon=True).start()
