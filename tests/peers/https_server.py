#!/usr/bin/env python3
"""Static files over HTTPS on loopback for the updater tests.

    https_server.py PORT CERT KEY ROOT LOG

Serves the files of ROOT (GET only, with their Content-Length), writes one "GET /path" line
per request to LOG, and answers GET /ready with 200 once listening. A path
"/redirect/<scheme>/<rest>" answers 302 to <scheme>://127.0.0.1:PORT/<rest>; "/huge" announces
a body of 257 MiB and sends none of it; "/held/<name>" sends the first half of the file <name>,
then the rest once a file "<name>.release" appears in ROOT (after 30 s without it, nothing more),
so a test can look at a download that is under way.
"""
import http.server
import os
import ssl
import sys
import time

port, cert, key, root, log = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body=b"", headers=()):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        with open(log, "a") as f:
            f.write(f"GET {self.path}\n")
        if self.path == "/ready":
            return self.reply(200, b"ready")
        if self.path.startswith("/redirect/"):
            scheme, _, rest = self.path[len("/redirect/"):].partition("/")
            return self.reply(302, headers=[("Location", f"{scheme}://127.0.0.1:{port}/{rest}")])
        if self.path == "/huge":
            self.send_response(200)
            self.send_header("Content-Length", str(257 * 1024 * 1024))
            self.end_headers()
            self.close_connection = True
            return
        held = self.path.startswith("/held/")
        name = os.path.normpath(self.path[len("/held") if held else 0:].lstrip("/"))
        full = os.path.join(root, name)
        if name.startswith("..") or not os.path.isfile(full):
            return self.reply(404, b"not found")
        with open(full, "rb") as f:
            data = f.read()
        if not held:
            return self.reply(200, data, [("Content-Type", "application/octet-stream")])
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        half = len(data) // 2
        self.wfile.write(data[:half])
        self.wfile.flush()
        release = full + ".release"
        for _ in range(600):
            if os.path.exists(release):
                self.wfile.write(data[half:])
                return
            time.sleep(0.05)
        self.close_connection = True


server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
server.serve_forever()
