#!/usr/bin/env python3
"""Tiny HTTP server for the network tests. Binds 127.0.0.1 on a free port and prints the port
on its first output line. Routes:

  /echo...           200, text/plain: the raw request path, then each request header "Name: value"
  /status/N          reply with status N and a short body
  /redirect          302 to /echo
  /bytes/N           N bytes ('a'..'z' repeating) with Content-Length
  /nolength/N        N bytes, no Content-Length (the connection closes at the end)
  /slow/N            N bytes with Content-Length in 1 KB pieces, 20 ms apart
  /stall             headers with Content-Length 1000, 10 bytes, then silence until the client goes
  /silent            reads the request and never answers
  /trickle           headers with Content-Length 100000, then one byte every 50 ms
  /cut               headers with Content-Length 1000, 100 bytes, then the connection closes
  /charset/latin1    "café" in ISO-8859-1, declared
  /charset/utf8      "café" in UTF-8, declared
  /charset/none      "café" in UTF-8, no charset declared
  /charset/bogus     "café" in UTF-8 declared as an unknown charset
  /charset/bom       "[]" after a UTF-8 byte-order mark, no charset declared
  /cookie/set        sets cookie k=v;  /cookie/get  echoes the Cookie header
The server exits when its standard input closes.
"""
import socketserver
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, HTTPServer


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_body(self, status, body, ctype="text/plain", extra=()):
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        for k, v in extra:
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(body)

    def pattern(self, n):
        return bytes(ord("a") + i % 26 for i in range(n))

    def hold(self):
        # Stay silent until the client closes its side (or the server goes away).
        self.connection.settimeout(None)
        try:
            while self.connection.recv(1024):
                pass
        except OSError:
            pass
        self.close_connection = True

    def do_GET(self):
        p = self.path
        if p.startswith("/echo"):
            lines = [p] + ["%s: %s" % (k, v) for k, v in self.headers.items()]
            self.send_body(200, ("\n".join(lines) + "\n").encode("utf-8"))
        elif p.startswith("/status/"):
            code = int(p.split("/")[2])
            self.send_body(code, b"status body")
        elif p == "/redirect":
            self.send_body(302, b"moved", extra=[("Location", "/echo")])
        elif p.startswith("/bytes/"):
            self.send_body(200, self.pattern(int(p.split("/")[2])), "application/octet-stream")
        elif p.startswith("/nolength/"):
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(self.pattern(int(p.split("/")[2])))
            self.close_connection = True
        elif p.startswith("/slow/"):
            n = int(p.split("/")[2])
            body = self.pattern(n)
            self.send_response(200)
            self.send_header("Content-Length", str(n))
            self.end_headers()
            try:
                for i in range(0, n, 1024):
                    self.wfile.write(body[i:i + 1024])
                    self.wfile.flush()
                    time.sleep(0.02)
            except OSError:
                self.close_connection = True
        elif p == "/stall":
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b"x" * 10)
            self.wfile.flush()
            self.hold()
        elif p == "/trickle":
            self.send_response(200)
            self.send_header("Content-Length", "100000")
            self.end_headers()
            try:
                for _ in range(100000):
                    self.wfile.write(b"t")
                    self.wfile.flush()
                    time.sleep(0.05)
            except OSError:
                self.close_connection = True
        elif p == "/silent":
            self.hold()
        elif p == "/cut":
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b"x" * 100)
            self.wfile.flush()
            self.close_connection = True
        elif p.startswith("/charset/"):
            kind = p.split("/")[2]
            text = "café"
            if kind == "latin1":
                self.send_body(200, text.encode("latin-1"), "text/plain; charset=ISO-8859-1")
            elif kind == "utf8":
                self.send_body(200, text.encode("utf-8"), 'application/json; charset="utf-8"')
            elif kind == "bom":
                self.send_body(200, b"\xef\xbb\xbf[]", "application/json")
            elif kind == "bogus":
                self.send_body(200, text.encode("utf-8"), "text/plain; charset=x-no-such-set")
            else:
                self.send_body(200, text.encode("utf-8"), "text/plain")
        elif p == "/cookie/set":
            self.send_body(200, b"set", extra=[("Set-Cookie", "k=v; Path=/")])
        elif p == "/cookie/get":
            self.send_body(200, (self.headers.get("Cookie") or "").encode("utf-8"))
        else:
            self.send_body(404, b"not found")


class Server(socketserver.ThreadingMixIn, HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    server = Server(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdin.read()   # the test closes our input (or dies) when done
    server.shutdown()


if __name__ == "__main__":
    main()
