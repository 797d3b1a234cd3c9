"""A loopback audio stream server for the network input tests.

  stream_server.py PORT MEDIA_DIR HEADER_LOG [TLS_PORT CERT KEY]

Serves MEDIA_DIR/<name> (60 s files) as live streams: a 2 s burst, then paced at real time,
without a length, closed at the end. Also:
  /stall.mp3     3 s of tone.mp3, then nothing more on the open connection
  /drop.mp3      8 s of tone.mp3, then the connection is closed
  /status/N      answers status N with no body
  /redirect/P    302 to the path P;  /redirect-ftp   302 to ftp://127.0.0.1/x
Each request's path and header lines go to HEADER_LOG. With TLS_PORT the same is served over
TLS with CERT and KEY on that port too.
"""
import http.server
import os
import ssl
import sys
import threading
import time

port, media, header_log = int(sys.argv[1]), sys.argv[2], sys.argv[3]
log_lock = threading.Lock()
TYPES = {".mp3": "audio/mpeg", ".ogg": "application/ogg", ".opus": "audio/ogg; codecs=opus"}
SECONDS = 60.0


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def send(self, data, ctype, burst=2.0, stop_after=None, hold=False):
        self.send_response(200)
        self.send_header("Content-Type", ctype)
        self.end_headers()
        rate = len(data) / SECONDS
        end = len(data) if stop_after is None else int(rate * stop_after)
        at = min(end, int(rate * burst))
        self.wfile.write(data[:at])
        self.wfile.flush()
        start = time.monotonic() - burst
        while at < end:
            time.sleep(0.05)
            due = min(end, int(rate * (time.monotonic() - start)))
            if due > at:
                self.wfile.write(data[at:due])
                self.wfile.flush()
                at = due
        while hold:
            time.sleep(1)

    def do_GET(self):
        with log_lock, open(header_log, "a") as f:
            f.write("GET %s\n" % self.path)
            for line in self.headers.as_string().splitlines():
                if line:
                    f.write("  %s\n" % line)
        path = self.path
        try:
            if path.startswith("/status/"):
                self.send_response_only(int(path[len("/status/"):]))
                self.end_headers()
            elif path == "/redirect-ftp":
                self.send_response(302)
                self.send_header("Location", "ftp://127.0.0.1/x")
                self.end_headers()
            elif path.startswith("/redirect/"):
                self.send_response(302)
                self.send_header("Location", path[len("/redirect"):])
                self.end_headers()
            elif path in ("/stall.mp3", "/drop.mp3"):
                data = open(os.path.join(media, "tone.mp3"), "rb").read()
                self.send(data, TYPES[".mp3"], burst=0.5,
                          stop_after=3.0 if path == "/stall.mp3" else 8.0,
                          hold=path == "/stall.mp3")
            else:
                name = os.path.basename(path.split("?")[0])
                full = os.path.join(media, name)
                if not name or not os.path.isfile(full):
                    self.send_response(404)
                    self.end_headers()
                    return
                data = open(full, "rb").read()
                self.send(data, TYPES.get(os.path.splitext(name)[1], "application/octet-stream"))
        except (BrokenPipeError, ConnectionResetError):
            pass


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


servers = [Server(("127.0.0.1", port), Handler)]
if len(sys.argv) > 6:
    tls = Server(("127.0.0.1", int(sys.argv[4])), Handler)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(sys.argv[5], sys.argv[6])
    tls.socket = ctx.wrap_socket(tls.socket, server_side=True)
    servers.append(tls)
for s in servers[1:]:
    threading.Thread(target=s.serve_forever, daemon=True).start()
servers[0].serve_forever()
