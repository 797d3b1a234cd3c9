#!/usr/bin/env python3
"""A webhook peer for script tests: logs one line per request to stdout as
METHOD PATH CONTENT-TYPE BODY and answers 200, or 500 for paths starting with /fail.
Usage: webhook_receiver.py PORT"""
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class Handler(BaseHTTPRequestHandler):
    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode("utf-8", "replace")
        print(self.command, self.path, self.headers.get("Content-Type"), body, flush=True)
        status = 500 if self.path.startswith("/fail") else 200
        self.send_response(status)
        self.send_header("Content-Length", "0")
        self.end_headers()

    do_GET = do_POST

    def log_message(self, *args):
        pass


ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Handler).serve_forever()
