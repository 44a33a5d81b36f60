#!/usr/bin/env python3
"""Local HTTP test server for the test suites (loopback only).

Serves files from --root (with Content-Length), plus:
  /live.mp3            endless MP3 live stream paced in real time from --live-source (looped)
                       query: kbps=128 (pace), burst=BYTES (sent at once first, like icecast),
                       icy=1 (ICY headers), offset=BYTES (start inside a frame),
                       close_after=BYTES, stall_after=BYTES (for good, or for stall_for=SECONDS,
                       then the same connection resumes at its pace, with no catch-up),
                       garbage_after=BYTES (then pseudo-random bytes instead of the MP3, paced
                       at garbage_kbps=K, by default the stream's own pace),
                       switch_after=BYTES&then=FILE (then FILE under ROOT, looped, at the same
                       pace: another codec on the same connection), type=CONTENT-TYPE,
                       answer_after=MS (the answer comes that late)
  /live.pls, /live.m3u playlists whose first entry is this server's /live.mp3
  /onair.pls, /onair.m3u
                       a playlist address whose server answers with the stream itself: the same
                       as /live.mp3 (its query included; type= for another Content-Type)
  /noise               the same pseudo-random bytes on every request (not audio), paced like
                       /live.mp3 after a 32 KB burst; query: type=CONTENT-TYPE (audio/mpeg),
                       bytes=N (a body of N bytes with its length; 0: endless)
  /_control?...        run-time fault switches, answered with the switches as JSON:
                       stall=1|0     live streams stop sending but keep the connection open
                       close=1|0     live streams close their connection at once
                       hold=1|0      new live-stream requests are accepted and never answered
                       answer_after=MS  new live-stream requests are answered that late
                       fail=PATH     requests for PATH get 404 (repeatable); reset=1 clears all
                       and the live HLS stream's switches (stream_routes)
The route modules add the network's lists and files (network_routes), streams as a station's
server sends them (stream_routes) and plain HTTP answers for the HTTP client (client_routes).
On start it prints "LISTENING <port>" on stdout.
"""
import argparse
import ipaddress
import json
import mimetypes
import os
import random
import socket
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlparse

import client_routes  # plain HTTP answers for the HTTP client's tests (see that module)
import network_routes  # the network's lists and files (see that module)
import replies  # how the routes answer: whole bodies, stalls, trickles (see that module)
import stream_routes  # streams as a station's server sends them (see that module)

TYPES = {
    ".mp3": "audio/mpeg", ".pls": "audio/x-scpls", ".m3u": "audio/x-mpegurl",
    ".m3u8": "application/vnd.apple.mpegurl", ".ts": "video/mp2t", ".aac": "audio/aac",
    ".ogg": "audio/ogg", ".opus": "audio/ogg", ".flac": "audio/flac", ".json": "application/json",
    ".zip": "application/zip", ".wav": "audio/wav",
}


class Switches:
    def __init__(self):
        self.lock = threading.Lock()
        self.reset()

    def reset(self):
        self.stall = False
        self.close = False
        self.hold = False
        self.answer_after_ms = 0
        self.fail = set()

    def as_dict(self):
        return {"stall": self.stall, "close": self.close, "hold": self.hold,
                "answer_after": self.answer_after_ms, "fail": sorted(self.fail)}


SWITCHES = Switches()


class Handler(BaseHTTPRequestHandler):
    server_version = "ZorvoTestServer/1.0"

    def log_message(self, fmt, *args):  # keep test output clean
        pass

    def do_GET(self):
        url = urlparse(self.path)
        q = {k: v[-1] for k, v in parse_qs(url.query).items()}
        if url.path == "/_control":
            return self.control(parse_qs(url.query))
        with SWITCHES.lock:
            failing = url.path in SWITCHES.fail
        if failing:
            return self.send_error(404)
        if network_routes.handle(self, url):
            return
        if client_routes.handle(self, url):
            return
        if stream_routes.handle(self, url, q):
            return
        if url.path in ("/live.mp3", "/onair.pls", "/onair.m3u"):
            return self.live(q)
        if url.path in ("/live.pls", "/live.m3u"):
            return self.playlist(url.path.endswith(".pls"))
        if url.path == "/noise":
            return self.noise(q)
        return self.file(url.path)

    def control(self, q):
        with SWITCHES.lock:
            if q.get("reset", ["0"])[-1] == "1":
                SWITCHES.reset()
            if "stall" in q:
                SWITCHES.stall = q["stall"][-1] == "1"
            if "close" in q:
                SWITCHES.close = q["close"][-1] == "1"
            if "hold" in q:
                SWITCHES.hold = q["hold"][-1] == "1"
            if "answer_after" in q:
                SWITCHES.answer_after_ms = int(q["answer_after"][-1])
            for p in q.get("fail", []):
                SWITCHES.fail.add(p)
            answer = SWITCHES.as_dict()
        answer.update(stream_routes.control(q, self))
        body = json.dumps(answer).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def playlist(self, pls):
        entry = "http://%s/live.mp3" % self.headers.get("Host", "%s:%d" % self.server.server_address[:2])
        if pls:
            body = "[playlist]\nNumberOfEntries=2\nFile1=%s\nTitle1=Live\nFile2=http://127.0.0.1:9/none.mp3\nVersion=2\n" % entry
        else:
            body = "#EXTM3U\n#EXTINF:-1,Live\n%s\nhttp://127.0.0.1:9/none.mp3\n" % entry
        data = body.encode()
        self.send_response(200)
        self.send_header("Content-Type", "audio/x-scpls" if pls else "audio/x-mpegurl")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def file(self, path):
        root = os.path.realpath(self.server.root)
        full = os.path.realpath(os.path.join(root, path.lstrip("/")))
        if not full.startswith(root + os.sep) or not os.path.isfile(full):
            return self.send_error(404)
        with open(full, "rb") as f:
            data = f.read()
        ext = os.path.splitext(full)[1].lower()
        self.send_response(200)
        self.send_header("Content-Type", TYPES.get(ext) or mimetypes.guess_type(full)[0] or "application/octet-stream")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def noise(self, q):
        size = int(q.get("bytes", "0"))
        rng = random.Random(20240601)
        block = bytes(rng.getrandbits(8) for _ in range(65536))
        self.send_response(200)
        self.send_header("Content-Type", q.get("type", "audio/mpeg"))
        if size:
            self.send_header("Content-Length", str(size))
        self.end_headers()
        try:
            if size:
                self.wfile.write((block * (size // len(block) + 1))[:size])
                return
            self.wfile.write(block[:32768])
            while True:  # 16 KB a second, until the client leaves
                time.sleep(0.25)
                self.wfile.write(block[:4096])
        except (BrokenPipeError, ConnectionResetError, OSError):
            return

    def live(self, q):
        src = self.server.live_source
        if not src or not os.path.isfile(src):
            return self.send_error(404)
        with open(src, "rb") as f:
            data = f.read()
        with SWITCHES.lock:
            hold, late_ms = SWITCHES.hold, SWITCHES.answer_after_ms
        if hold:
            return replies.silent(self)
        answer_after = max(late_ms, int(q.get("answer_after", "0"))) / 1000
        if answer_after > 0:
            time.sleep(answer_after)
        then = None
        if "then" in q:
            root = os.path.realpath(self.server.root)
            full = os.path.realpath(os.path.join(root, q["then"]))
            if not full.startswith(root + os.sep) or not os.path.isfile(full):
                return self.send_error(404)
            with open(full, "rb") as f:
                then = f.read()
        kbps = int(q.get("kbps", "128"))
        burst = int(q.get("burst", "0"))
        close_after = int(q.get("close_after", "0"))
        stall_after = int(q.get("stall_after", "0"))
        stall_for = float(q.get("stall_for", "0"))
        garbage_after = int(q.get("garbage_after", "0"))
        garbage_kbps = int(q.get("garbage_kbps", str(kbps)))
        switch_after = int(q.get("switch_after", "0"))
        noise = random.Random(7)
        pos = int(q.get("offset", "0")) % len(data)
        self.send_response(200)
        self.send_header("Content-Type", q.get("type", "audio/mpeg"))
        self.send_header("Cache-Control", "no-cache")
        if q.get("icy") == "1":
            self.send_header("icy-br", str(kbps))
            self.send_header("icy-name", "Zorvo test stream")
            self.send_header("icy-pub", "0")
        self.end_headers()
        rate = kbps * 1000 / 8
        chunk = 2048
        sent = 0
        # Pace: the bytes past `paced_from` are due at `rate` from `anchor` on (the burst is free).
        anchor, paced_from = time.monotonic(), burst
        stall_ends = None  # a timed stall under way: when it ends
        stalled_once = False
        garbage = switched = False
        try:
            while True:
                with SWITCHES.lock:
                    stall, close = SWITCHES.stall, SWITCHES.close
                now = time.monotonic()
                if close or (close_after and sent >= close_after):
                    self.connection.shutdown(socket.SHUT_RDWR)
                    return
                if stall_after and sent >= stall_after and not stalled_once:
                    if not stall_for:
                        stall = True
                    elif stall_ends is None:
                        stall_ends = now + stall_for
                        stall = True
                    elif now >= stall_ends:
                        stalled_once = True
                        anchor, paced_from = now - chunk / rate, sent  # the next piece goes at once
                    else:
                        stall = True
                if stall:
                    time.sleep(0.05)
                    anchor, paced_from = time.monotonic(), sent  # no catch-up after a stall
                    continue
                if garbage_after and sent >= garbage_after and not garbage:
                    garbage = True
                    rate = garbage_kbps * 1000 / 8
                    anchor, paced_from = now, sent
                if then is not None and switch_after and sent >= switch_after and not switched:
                    switched = True
                    data, pos = then, 0
                due = anchor + max(0, sent + chunk - paced_from) / rate
                delay = due - now
                if delay > 0:
                    time.sleep(min(delay, 0.05))
                    continue
                piece = data[pos:pos + chunk]
                if len(piece) < chunk:
                    piece += data[:chunk - len(piece)]
                if garbage:
                    piece = bytes(noise.getrandbits(8) for _ in range(chunk))
                pos = (pos + chunk) % len(data)
                self.wfile.write(piece)
                sent += len(piece)
        except (BrokenPipeError, ConnectionResetError, OSError):
            return


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--root", default=".")
    ap.add_argument("--live-source", default="", help="MP3 file looped by /live.mp3 (default ROOT/live_source.mp3)")
    a = ap.parse_args()
    if not ipaddress.ip_address(a.host).is_loopback:
        sys.exit("test server: loopback addresses only")
    ThreadingHTTPServer.daemon_threads = True
    ThreadingHTTPServer.allow_reuse_address = True
    httpd = ThreadingHTTPServer((a.host, a.port), Handler)
    httpd.root = a.root
    httpd.live_source = a.live_source or os.path.join(a.root, "live_source.mp3")
    print("LISTENING %d" % httpd.server_address[1], flush=True)
    try:
        httpd.serve_forever(poll_interval=0.1)
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
