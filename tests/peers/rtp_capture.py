#!/usr/bin/env python3
"""Captures RTP datagrams on 127.0.0.1:PORT and prints one JSON line per datagram:
{"len":N,"b0":first byte,"pt":payload type,"seq":N,"ts":N,"ssrc":N,"after":hex of bytes 12..15}
and, given PAYLOADS, appends each datagram's bytes after the 12-byte header to that file.
Usage: rtp_capture.py PORT [PAYLOADS]"""
import json
import socket
import struct
import sys

sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
sock.bind(("127.0.0.1", int(sys.argv[1])))
payloads = open(sys.argv[2], "wb", buffering=0) if len(sys.argv) > 2 else None
while True:
    data = sock.recv(65536)
    if len(data) < 12:
        print(json.dumps({"len": len(data)}), flush=True)
        continue
    b0, b1, seq, ts, ssrc = struct.unpack("!BBHII", data[:12])
    if payloads:
        payloads.write(data[12:])
    print(json.dumps({"len": len(data), "b0": b0, "pt": b1 & 0x7F, "seq": seq, "ts": ts,
                      "ssrc": ssrc, "after": data[12:16].hex()}), flush=True)
