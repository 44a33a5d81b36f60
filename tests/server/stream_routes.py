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
"""
import os
import socket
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
