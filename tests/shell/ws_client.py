#!/usr/bin/env python3
"""A minimal WebSocket client (standard library only) for driving the studio's page channel.

Usage: ws_client.py PORT SCENARIO TOKEN — prints one line per observation; exit 0 on success.
"""
import base64
import json
import os
import socket
import struct
import sys
import time


class Ws:
    # hang bound: every answer and close of the studio comes at once or after its 2 s auth wait
    def __init__(self, port, origin=None, timeout=60.0):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        key = base64.b64encode(os.urandom(16)).decode()
        origin = origin or f"http://127.0.0.1:{port}"
        req = (
            f"GET /ipc/ws HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\n"
            f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n"
            f"Origin: {origin}\r\n\r\n"
        )
        self.sock.sendall(req.encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(1)
            if not chunk:
                raise RuntimeError("closed during handshake")
            head += chunk
        self.status = int(head.split(b" ")[1])
        self.buf = b""

    def send(self, payload, opcode=1):
        if isinstance(payload, str):
            payload = payload.encode()
        mask = os.urandom(4)
        n = len(payload)
        if n < 126:
            header = struct.pack("!BB", 0x80 | opcode, 0x80 | n)
        elif n < 65536:
            header = struct.pack("!BBH", 0x80 | opcode, 0x80 | 126, n)
        else:
            header = struct.pack("!BBQ", 0x80 | opcode, 0x80 | 127, n)
        keystream = (mask * (n // 4 + 1))[:n]
        masked = (int.from_bytes(payload, "big") ^ int.from_bytes(keystream, "big")).to_bytes(n, "big") if n else b""
        self.sock.sendall(header + mask + masked)

    def _read(self, n):
        while len(self.buf) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError()
            self.buf += chunk
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def recv(self):
        """(opcode, payload); close frames give (8, code)."""
        b0, b1 = self._read(2)
        n = b1 & 0x7F
        if n == 126:
            n = struct.unpack("!H", self._read(2))[0]
        elif n == 127:
            n = struct.unpack("!Q", self._read(8))[0]
        data = self._read(n)
        op = b0 & 0x0F
        if op == 8:
            return 8, struct.unpack("!H", data[:2])[0] if len(data) >= 2 else None
        return op, data.decode()

    def recv_json(self, skip_deck_states=True):
        while True:
            op, data = self.recv()
            if op == 8:
                raise RuntimeError(f"closed with {data}")
            if op != 1:
                continue
            msg = json.loads(data)
            # The deck-state replay after authentication is checked where it matters.
            if skip_deck_states and msg.get("event") == "deck-state-changed":
                continue
            return msg

    def auth(self, token):
        self.send(json.dumps({"auth": token}))
        return self.recv_json()


def expect(cond, what):
    print(("ok   " if cond else "FAIL ") + what)
    if not cond:
        sys.exit(1)


def main():
    port, scenario, token = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    if scenario == "no-auth":
        ws = Ws(port)
        start = time.monotonic()
        op, code = ws.recv()
        expect(op == 8 and code == 1008, f"unauthenticated page closed with 1008 (got {op} {code})")
        # hang bound: the close follows the 2 s auth wait; one that never came ends here
        expect(time.monotonic() - start < 60.0, "closed after the auth wait, not hung")
    elif scenario == "wrong-token":
        ws = Ws(port)
        ws.send(json.dumps({"auth": "0" * 64}))
        op, code = ws.recv()
        expect(op == 8 and code == 1008, f"wrong token closed with 1008 (got {op} {code})")
    elif scenario == "no-origin":
        try:
            ws = Ws(port, origin="http://evil.example")
            expect(ws.status == 403, f"foreign origin upgrade refused (got {ws.status})")
        except (EOFError, RuntimeError, ConnectionError):
            expect(True, "foreign origin upgrade refused")
    elif scenario == "window-guess":
        # A page that guesses at the window's key is a browser page.
        ws = Ws(port)
        ws.send(json.dumps({"auth": token, "window": "0" * 64}))
        hello = ws.recv_json()
        expect(hello.get("auth") == "ok" and hello.get("mode") == "browser",
               f"guessed window key answered {hello}")
    elif scenario == "calls":
        ws = Ws(port)
        hello = ws.auth(token)
        expect(hello == {"auth": "ok", "mode": "browser", "testHooks": False}, f"auth answer {hello}")
        replay = [ws.recv_json(skip_deck_states=False) for _ in range(2)]
        expect([(m.get("event"), m["payload"]["deck"]) for m in replay]
               == [("deck-state-changed", "A"), ("deck-state-changed", "B")],
               f"newest deck states right after authentication: {replay}")
        ws.send(json.dumps({"id": 7, "cmd": "get_meter"}))
        r = ws.recv_json()
        expect(r.get("id") == 7 and isinstance(r.get("ok"), dict) and len(r["ok"]) == 66
               and r["ok"]["deck_a_l"] == 0.0, f"get_meter answer {str(r)[:80]}")
        ws.send(json.dumps({"id": 8, "cmd": "select_output_device", "raw": True}))
        ws.send(b"\x01\x02\x03", opcode=2)
        r = ws.recv_json()
        want = ("invalid args `deviceId` for command `select_output_device`: command "
                "select_output_device expected a value for key deviceId but the IPC call used a "
                "bytes payload")
        expect(r == {"id": 8, "err": want}, f"raw payload answer {r}")
        ws.send("{nope")
        r = ws.recv_json()
        expect(r.get("id") is None and r.get("err", "").startswith("invalid JSON arguments: "),
               f"malformed frame answer {r}")
        ws.send(json.dumps({"id": 9, "cmd": "play_Deck", "args": {}}))
        r = ws.recv_json()
        expect(r == {"id": 9, "err": "Command play_Deck not found"}, f"unknown name {r}")
        # Events reach the page only for names it listens to.
        ws.send(json.dumps({"id": 10, "cmd": "plugin:event|listen", "args": {"event": "ping-me"}}))
        r = ws.recv_json()
        expect(r.get("id") == 10 and isinstance(r.get("ok"), int), f"listen answer {r}")
        ws.send(json.dumps({"id": 11, "cmd": "plugin:event|emit",
                            "args": {"event": "other", "payload": 1}}))
        ws.send(json.dumps({"id": 12, "cmd": "plugin:event|emit",
                            "args": {"event": "ping-me", "payload": {"b": 1, "a": [2]}}}))
        seen = [ws.recv_json() for _ in range(3)]
        events = [m for m in seen if "event" in m]
        expect(events == [{"event": "ping-me", "payload": {"a": [2], "b": 1}}],
               f"listened event only, keys ascending: {seen}")
        # A second page supersedes the first.
        second = Ws(port)
        expect(second.auth(token)["auth"] == "ok", "second page authenticated")
        first = ws.recv_json()
        expect(first == {"control": "superseded"}, f"first page told {first}")
        op, code = ws.recv()
        expect(op == 8 and code == 4001, f"first page closed with 4001 (got {op} {code})")
    elif scenario == "too-big":
        ws = Ws(port)
        ws.auth(token)
        try:
            ws.send(b"\0" * (64 * 1024 * 1024 + 1), opcode=2)
        except (BrokenPipeError, ConnectionResetError):
            pass
        ws.sock.settimeout(60)  # hang bound: the close follows the refused frame
        code = None
        try:
            while True:
                op, data = ws.recv()
                if op == 8:
                    code = data
                    break
        except (EOFError, ConnectionResetError):
            pass
        expect(code == 1009, f"oversized frame closed with 1009 (got {code})")
    elif scenario == "flush":
        # Stays connected, answers the close-time flush request and reports it.
        ws = Ws(port)
        ws.auth(token)
        print("ready", flush=True)
        ws.sock.settimeout(120)  # hang bound: the test stops the studio once this says ready
        m = ws.recv_json()
        expect(m == {"control": "flush"}, f"flush asked {m}")
        ws.send(json.dumps({"control": "flushed"}))
    else:
        print("unknown scenario", scenario)
        sys.exit(2)


if __name__ == "__main__":
    main()
