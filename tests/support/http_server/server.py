#!/usr/bin/env python3
"""Loopback HTTP(S) server for the voice-library tests.

Serves the files of ROOT at their relative paths and misbehaves on request,
chosen per request by query parameters:

  status=N         answer status N with an empty body
  redirect=URL     answer 302 with Location URL
  extra=N          append N junk bytes to the body (Content-Length counts them)
  short=N          leave the last N bytes out (Content-Length matches)
  corrupt=1        flip the bits of the first byte
  lie=N            announce N bytes more than are sent, then close
  nolength=1       send no Content-Length: the body ends when the connection closes
  slow=MS          send the body in pieces of `chunk` bytes (default 4096),
                   sleeping MS milliseconds before each
  hold=NAME        send the head, then the body only once the file ROOT/NAME
                   exists (a gate the test opens; at most two minutes)
  stall=head       read the request and never answer
  stall=body       send the head, then nothing

Every request is appended to ROOT/requests.jsonl as one JSON object with
"path" (with query), "ua" and "auth" (the Authorization header or null).

Prints "PORT <n>" on its standard output once it listens on 127.0.0.1, and
ends when its standard input reaches end of file (the test is over, or the
test process died), so it never outlives the test.

--https DIR makes a self-signed certificate for 127.0.0.1 and localhost in DIR
(cert.pem, key.pem) with `openssl req` and serves TLS.
"""

import argparse
import http.server
import json
import os
import socketserver
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    root = "."
    log_lock = threading.Lock()

    def log_message(self, format, *args):  # keep the test output clean
        pass

    def record(self):
        entry = {
            "path": self.path,
            "ua": self.headers.get("User-Agent"),
            "auth": self.headers.get("Authorization"),
        }
        with Handler.log_lock:
            with open(os.path.join(self.root, "requests.jsonl"), "a") as log:
                log.write(json.dumps(entry) + "\n")

    def send_empty(self, status, extra_headers=()):
        self.send_response(status)
        for name, value in extra_headers:
            self.send_header(name, value)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_GET(self):
        self.record()
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query))

        if query.get("stall") == "head":
            while True:
                time.sleep(60)
        if "status" in query:
            self.send_empty(int(query["status"]))
            return
        if "redirect" in query:
            self.send_empty(302, [("Location", query["redirect"])])
            return

        relative = urllib.parse.unquote(url.path).lstrip("/")
        full = os.path.realpath(os.path.join(self.root, relative))
        if not full.startswith(os.path.realpath(self.root) + os.sep) or not os.path.isfile(full):
            self.send_empty(404)
            return
        with open(full, "rb") as f:
            body = f.read()

        if "short" in query:
            body = body[: max(0, len(body) - int(query["short"]))]
        if query.get("corrupt") == "1" and body:
            body = bytes([body[0] ^ 0xFF]) + body[1:]
        if "extra" in query:
            body = body + b"\xAB" * int(query["extra"])
        announced = len(body) + int(query.get("lie", "0"))

        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if query.get("nolength") != "1":
            self.send_header("Content-Length", str(announced))
        if "lie" in query or query.get("nolength") == "1":
            self.send_header("Connection", "close")
        self.end_headers()

        if "hold" in query:
            self.wfile.flush()
            gate = os.path.join(self.root, os.path.basename(query["hold"]))
            deadline = time.monotonic() + 120
            while not os.path.exists(gate) and time.monotonic() < deadline:
                time.sleep(0.02)

        if query.get("stall") == "body":
            self.wfile.flush()
            while True:
                time.sleep(60)

        try:
            if "slow" in query:
                delay = int(query["slow"]) / 1000.0
                piece = int(query.get("chunk", "4096"))
                for start in range(0, len(body), piece):
                    time.sleep(delay)
                    self.wfile.write(body[start:start + piece])
                    self.wfile.flush()
            else:
                self.wfile.write(body)
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            self.close_connection = True
            return
        if "lie" in query or query.get("nolength") == "1":
            self.close_connection = True


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def make_certificate(folder):
    cert = os.path.join(folder, "cert.pem")
    key = os.path.join(folder, "key.pem")
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
         "-keyout", key, "-out", cert, "-subj", "/CN=localhost",
         "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"],
        check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


def wait_for_stdin_eof():
    try:
        while sys.stdin.buffer.read(4096):
            pass
    finally:
        os._exit(0)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("root")
    parser.add_argument("--https", metavar="DIR")
    args = parser.parse_args()

    Handler.root = os.path.abspath(args.root)
    server = Server(("127.0.0.1", 0), Handler)
    if args.https:
        cert, key = make_certificate(args.https)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        server.socket = context.wrap_socket(server.socket, server_side=True)

    threading.Thread(target=wait_for_stdin_eof, daemon=True).start()
    sys.stdout.write("PORT %d\n" % server.server_address[1])
    sys.stdout.flush()
    server.serve_forever()


if __name__ == "__main__":
    main()
