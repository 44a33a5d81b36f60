"""Live streams as a station's server may send them (imported by test_server.py).

Routes:
  /stream.mp3?src=FILE&kbps=K&burst=BYTES&icy=MODE&answer_after=MS
        FILE (under ROOT) looped and paced at K kbit/s after a first burst of BYTES;
        MODE is the "icy-br" header sent: absent (default), correct (K), bps (K * 1000),
        garbage ("fast"), huge (2000000000), or any other text sent as it stands; the answer
        comes MS late
  /sized.mp3?src=FILE&kbps=K&mb=N&burst=BYTES&cut=BYTES
        the same, with a Content-Length of N MiB, ending after it (made on the fly); with cut,
        the connection closes after that many bytes, short of the length
  /silent
        accepts the request and never answers, until the client leaves
  /hlslive/live.m3u8, /hlslive/s<N>.ts
        a live HLS stream: segment N is ROOT/hlslive/seg<N mod count>.ts (the test makes them,
        with ROOT/hlslive/pool.m3u8 giving their durations), a window of 6 segments that moves
        on as each next segment's duration passes, from the first playlist request on. Switches (through
        /_control): hls_freeze=1 (the playlist stops moving; its segments are still served),
        hls_freeze=0 (it moves on again), hls_restart=1 (an encoder started again: the media
        sequence jumps 1000 on, new names, moving); the control's answer lists the segments
        asked for so far ("hls_served") and the window's first segment ("hls_first").
        What real servers and CDNs do, also through /_control:
          hls_hold=MS        the next segment request is answered MS late, once
          hls_latency=MS     every /hlslive request is answered MS late (0: no more)
          hls_reload_fail=C  the next playlist request answers with status C (503, 404), once
          hls_reset=1        the encoder starts over as it first began: the media sequence and
                             the segment names of its first window again, moving on from there
          hls_end=1          the encoder stops and closes its list: the window stops moving and
                             the playlist ends with #EXT-X-ENDLIST; hls_end=0: it starts again,
                             its sequence 1000 further on, new names, moving
          hls_ranges=1       the playlist lists its segments as byte ranges (#EXT-X-BYTERANGE)
                             of one growing file, /hlslive/all.ts, answered by Range; 0: files
  /hlslive/all.ts
        the segments from the first window's on, one after another, as one file that grows
        with the window; a Range request gets its bytes (206), and the segment it starts at
        counts as served
"""
import os
import re
import socket
import threading
import time

import replies

ICY = {"correct": lambda k: str(k), "bps": lambda k: str(k * 1000),
       "garbage": lambda k: "fast", "huge": lambda k: "2000000000"}


def _source(handler, q):
    root = os.path.realpath(handler.server.root)
    full = os.path.realpath(os.path.join(root, q.get("src", "live_source.mp3")))
    if not full.startswith(root + os.sep) or not os.path.isfile(full):
        return None
    with open(full, "rb") as f:
        return f.read()


def _paced(handler, data, kbps, burst, total):
    rate = kbps * 1000 / 8
    chunk = max(256, int(rate / 20))  # some 50 ms of audio per write, as a server sends frames
    sent, pos = 0, 0
    start = time.monotonic()
    try:
        while total is None or sent < total:
            due = start + max(0, sent + chunk - burst) / rate
            delay = due - time.monotonic()
            if delay > 0:
                time.sleep(min(delay, 0.05))
                continue
            n = chunk if total is None else min(chunk, total - sent)
            piece = data[pos:pos + n]
            if len(piece) < n:
                piece += data[:n - len(piece)]
            pos = (pos + n) % len(data)
            handler.wfile.write(piece)
            sent += n
    except OSError:
        pass


def handle(handler, url, q):
    """Answers this module's routes; False for any other path."""
    if url.path == "/silent":
        replies.silent(handler)
        return True
    if url.path.startswith("/hlslive/"):
        _hls(handler, url)
        return True
    if url.path not in ("/stream.mp3", "/sized.mp3"):
        return False
    data = _source(handler, q)
    if not data:
        handler.send_error(404)
        return True
    time.sleep(int(q.get("answer_after", "0")) / 1000)
    kbps = int(q.get("kbps", "128"))
    burst = int(q.get("burst", "0"))
    total = int(float(q.get("mb", "0")) * 1024 * 1024) if url.path == "/sized.mp3" else None
    handler.send_response(200)
    handler.send_header("Content-Type", "audio/mpeg")
    icy = q.get("icy", "absent")
    if icy != "absent":
        handler.send_header("icy-br", ICY[icy](kbps) if icy in ICY else icy)
    if total is not None:
        handler.send_header("Content-Length", str(total))
    handler.end_headers()
    cut = int(q.get("cut", "0"))
    _paced(handler, data, kbps, burst, min(total, cut) if total and cut else total)
    if cut:
        try:
            handler.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        handler.close_connection = True
    return True


class HlsLive:
    """The live HLS window; one per server. Segment N lasts pool[N % len(pool)] seconds, and the
    window's head moves on by one each time the next segment's duration has passed."""
    LIST_SIZE = 6
    FIRST = 100

    def __init__(self):
        self.lock = threading.Lock()
        self.reset()

    def reset(self):
        self.head = self.FIRST + self.LIST_SIZE - 1
        self.next_due = None  # when the segment after the head is complete; None: not started
        self.frozen = False
        self.ended = False
        self.ranges = False
        self.hold_ms = 0
        self.latency_ms = 0
        self.reload_fail = 0
        self.served = []

    def _head(self, pool):
        now = time.monotonic()
        if self.frozen:
            return self.head
        if self.next_due is None:
            self.next_due = now + pool[(self.head + 1) % len(pool)]
        while now >= self.next_due:
            self.head += 1
            self.next_due += pool[(self.head + 1) % len(pool)]
        return self.head

    def _restart_at(self, head, pool):
        self.frozen, self.head = False, head
        self.next_due = time.monotonic() + pool[(head + 1) % len(pool)]

    def control(self, q, pool):
        with self.lock:
            if q.get("reset", ["0"])[-1] == "1":
                self.reset()
            if not pool:
                return {}
            if "hls_freeze" in q:
                head = self._head(pool)
                if q["hls_freeze"][-1] == "1":
                    self.frozen = True
                else:
                    self._restart_at(head, pool)
            if q.get("hls_restart", ["0"])[-1] == "1":
                self._restart_at(self._head(pool) + 1000, pool)
            if q.get("hls_reset", ["0"])[-1] == "1":
                self._restart_at(self.FIRST + self.LIST_SIZE - 1, pool)
            if "hls_end" in q:
                head = self._head(pool)
                if q["hls_end"][-1] == "1":
                    self.frozen, self.ended = True, True
                else:
                    self.ended = False
                    self._restart_at(head + 1000, pool)
            if "hls_hold" in q:
                self.hold_ms = int(q["hls_hold"][-1])
            if "hls_latency" in q:
                self.latency_ms = int(q["hls_latency"][-1])
            if "hls_reload_fail" in q:
                self.reload_fail = int(q["hls_reload_fail"][-1])
            if "hls_ranges" in q:
                self.ranges = q["hls_ranges"][-1] == "1"
            return {"hls_served": list(self.served), "hls_first": self._head(pool) - self.LIST_SIZE + 1}


HLS = HlsLive()


def _hls_pool(handler):
    """The pool's segment durations, in the order of its files seg0.ts, seg1.ts, ..."""
    root = os.path.realpath(handler.server.root)
    try:
        with open(os.path.join(root, "hlslive", "pool.m3u8")) as f:
            return [float(d) for d in re.findall(r"#EXTINF:([0-9.]+)", f.read())]
    except OSError:
        return []


def control(q, handler):
    """The HLS switches of /_control; what it adds to the control's answer."""
    return HLS.control(q, _hls_pool(handler))


def _send(handler, data, ctype):
    handler.send_response(200)
    handler.send_header("Content-Type", ctype)
    handler.send_header("Content-Length", str(len(data)))
    handler.send_header("Cache-Control", "no-cache")
    handler.end_headers()
    try:
        handler.wfile.write(data)
    except OSError:
        pass


def _segment(handler, pool, n):
    root = os.path.realpath(handler.server.root)
    with open(os.path.join(root, "hlslive", "seg%d.ts" % (n % len(pool))), "rb") as f:
        return f.read()


def _offset(handler, pool, n):
    """Where segment n starts in /hlslive/all.ts."""
    root = os.path.realpath(handler.server.root)
    sizes = [os.path.getsize(os.path.join(root, "hlslive", "seg%d.ts" % i)) for i in range(len(pool))]
    return sum(sizes[k % len(pool)] for k in range(HlsLive.FIRST, n))


def _playlist(handler, pool):
    with HLS.lock:
        head = HLS._head(pool)
        ended, ranges = HLS.ended, HLS.ranges
        fail, HLS.reload_fail = HLS.reload_fail, 0
    if fail:
        return handler.send_error(fail)
    first = head - HLS.LIST_SIZE + 1
    lines = ["#EXTM3U", "#EXT-X-VERSION:4" if ranges else "#EXT-X-VERSION:3",
             "#EXT-X-TARGETDURATION:%d" % int(max(pool) + 0.5), "#EXT-X-MEDIA-SEQUENCE:%d" % first]
    for n in range(first, head + 1):
        lines.append("#EXTINF:%.3f," % pool[n % len(pool)])
        if ranges:
            start = _offset(handler, pool, n)
            lines += ["#EXT-X-BYTERANGE:%d@%d" % (len(_segment(handler, pool, n)), start), "all.ts"]
        else:
            lines.append("s%d.ts" % n)
    if ended:
        lines.append("#EXT-X-ENDLIST")
    return _send(handler, ("\n".join(lines) + "\n").encode(), "application/vnd.apple.mpegurl")


def _growing_file(handler, pool, wait_ms):
    """A Range request of /hlslive/all.ts: the bytes of the segments it covers."""
    m = re.fullmatch(r"bytes=(\d+)-(\d*)", handler.headers.get("Range", "bytes=0-"))
    if not m:
        return handler.send_error(416)
    start = int(m.group(1))
    with HLS.lock:
        head = HLS._head(pool)
    n, at = HlsLive.FIRST, 0
    while n <= head:
        size = len(_segment(handler, pool, n))
        if at + size > start:
            break
        at, n = at + size, n + 1
    if n > head:
        return handler.send_error(416)
    with HLS.lock:
        HLS.served.append(n)
    time.sleep(wait_ms / 1000)
    data = b""
    while n <= head:
        data += _segment(handler, pool, n)
        n += 1
    total = at + len(data)
    end = min(int(m.group(2)) if m.group(2) else total - 1, total - 1)
    body = data[start - at:end - at + 1]
    handler.send_response(206)
    handler.send_header("Content-Type", "video/mp2t")
    handler.send_header("Content-Length", str(len(body)))
    handler.send_header("Content-Range", "bytes %d-%d/*" % (start, end))
    handler.end_headers()
    try:
        handler.wfile.write(body)
    except OSError:
        pass


def _hls(handler, url):
    pool = _hls_pool(handler)
    if not pool:
        handler.send_error(404)
        return
    name = url.path[len("/hlslive/"):]
    m = re.fullmatch(r"s(\d+)\.ts", name)
    with HLS.lock:
        wait_ms = HLS.latency_ms
        if m or name == "all.ts":
            wait_ms, HLS.hold_ms = wait_ms + HLS.hold_ms, 0
    if name == "all.ts":
        return _growing_file(handler, pool, wait_ms)
    if m:
        # Counted as it is asked for: a client that gives a late one up has still fetched it.
        with HLS.lock:
            HLS.served.append(int(m.group(1)))
    time.sleep(wait_ms / 1000)
    if name == "live.m3u8":
        return _playlist(handler, pool)
    if not m:
        handler.send_error(404)
        return
    _send(handler, _segment(handler, pool, int(m.group(1))), "video/mp2t")
