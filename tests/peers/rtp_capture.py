#!/usr/bin/env python3
"""Captures RTP datagrams on 127.0.0.1:PORT and prints one JSON line per datagram:
{"len":N,"b0":first byte,"m":marker bit,"pt":payload type,"seq":N,"ts":N,"ssrc":N,
"after":hex of bytes 12..15} and, given DATAGRAMS, appends each whole datagram to that file
behind its length (4 bytes, big-endian).
Usage: rtp_capture.py PORT [DATAGRAMS]"""
import json
import socket
import struct
import sys

sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
sock.bind(("127.0.0.1", int(sys.argv[1])))
datagrams = open(sys.argv[2], "wb", buffering=0) if len(sys.argv) > 2 else None
while True:
    data = sock.recv(65536)
    if datagrams:
        datagrams.write(struct.pack("!I", len(data)) + data)
    if len(data) < 12:
        print(json.dumps({"len": len(data)}), flush=True)
        continue
    b0, b1, seq, ts, ssrc = struct.unpack("!BBHII", data[:12])
    print(json.dumps({"len": len(data), "b0": b0, "m": b1 >> 7, "pt": b1 & 0x7F, "seq": seq,
                      "ts": ts, "ssrc": ssrc, "after": data[12:16].hex()}), flush=True)
