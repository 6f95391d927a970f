#!/usr/bin/env python3
"""A small HTTP server for the updater's tests, on 127.0.0.1 only.

    http_server.py ROOT RULES LOG

Serves the files under ROOT. RULES is a JSON file, read again for every request, mapping a request path
to how it is answered instead of (or on top of) the file:
    {"status": 404}                  the status, with the file (or an empty body)
    {"redirect": "URL", "status": 302}  a redirect to URL
    {"body": "text"}                 this body instead of the file
    {"announce": N}                  a Content-Length header of N whatever is sent
    {"unannounced": true}            no Content-Length; the end of the body is the end of the connection
    {"extra": N}                     N bytes of "x" after the body
    {"hang": true}                   the headers, then nothing, until the client gives up
    {"chunk": N, "pause": S}         the body in pieces of N bytes with S seconds between them
Every request is appended to LOG as "GET <path>". The port is printed on the first line of standard output.
"""
import json
import os
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ROOT, RULES, LOG = sys.argv[1], sys.argv[2], sys.argv[3]
log_lock = threading.Lock()


def rules():
    try:
        with open(RULES, encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, format, *args):
        pass

    def do_GET(self):
        path = self.path.split("?", 1)[0]
        with log_lock, open(LOG, "a", encoding="utf-8") as log:
            log.write(f"GET {self.path} {self.headers.get('User-Agent', '')}\n")
        rule = rules().get(path, {})
        body = b""
        status = 200
        local = os.path.normpath(os.path.join(ROOT, path.lstrip("/")))
        if "body" in rule:
            body = rule["body"].encode("utf-8")
        elif local.startswith(os.path.normpath(ROOT)) and os.path.isfile(local):
            with open(local, "rb") as f:
                body = f.read()
        elif "redirect" not in rule:
            status = 404
        status = rule.get("status", 302 if "redirect" in rule else status)
        body += b"x" * rule.get("extra", 0)

        self.send_response(status)
        if "redirect" in rule:
            self.send_header("Location", rule["redirect"])
        if not rule.get("unannounced"):
            self.send_header("Content-Length", str(rule.get("announce", len(body))))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.flush()
        if rule.get("hang"):
            time.sleep(120)
            return
        chunk = rule.get("chunk", 0)
        try:
            if chunk:
                for start in range(0, len(body), chunk):
                    self.wfile.write(body[start:start + chunk])
                    self.wfile.flush()
                    time.sleep(rule.get("pause", 0))
            else:
                self.wfile.write(body)
        except (BrokenPipeError, ConnectionResetError):
            pass


class Server(ThreadingHTTPServer):
    daemon_threads = True


server = Server(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
