"""Plain HTTP answers for the HTTP client's own tests (imported by test_server.py).

Routes:
  /echo...           200, text/plain: the raw request path, then each request header "Name: value"
  /status/N          reply with status N and a short body
  /redirect          302 to /echo
  /bytes/N           N bytes ('a'..'z' repeating) with Content-Length
  /nolength/N        N bytes, no Content-Length (the connection closes at the end)
  /slow/N            N bytes with Content-Length in 1 KB pieces, 20 ms apart
  /huge/N            N MiB of zeros with Content-Length, as fast as the client takes them;
                     with ?nolength no Content-Length (the connection closes at the end)
  /stall             headers with Content-Length 1000, 10 bytes, then silence until the client goes
  /trickle           headers with Content-Length 100000, then one byte every 50 ms
  /cut               headers with Content-Length 1000, 100 bytes, then the connection closes
  /charset/latin1    "café" in ISO-8859-1, declared
  /charset/utf8      "café" in UTF-8, declared
  /charset/none      "café" in UTF-8, no charset declared
  /charset/bogus     "café" in UTF-8 declared as an unknown charset
  /charset/bom       "[]" after a UTF-8 byte-order mark, no charset declared
  /cookie/set        sets cookie k=v;  /cookie/get  echoes the Cookie header
(/silent, a request never answered, is the stream routes' own.)
"""
import time

import replies

OCTETS = "application/octet-stream"


def _send(handler, status, body, ctype="text/plain", extra=()):
    replies.send(handler, status, body, ctype, extra)


def _pattern(n):
    return bytes(ord("a") + i % 26 for i in range(n))


def _size(path):
    return int(path.split("/")[2])


def _charset(handler, kind):
    text = "café"
    if kind == "latin1":
        _send(handler, 200, text.encode("latin-1"), "text/plain; charset=ISO-8859-1")
    elif kind == "utf8":
        _send(handler, 200, text.encode("utf-8"), 'application/json; charset="utf-8"')
    elif kind == "bom":
        _send(handler, 200, b"\xef\xbb\xbf[]", "application/json")
    elif kind == "bogus":
        _send(handler, 200, text.encode("utf-8"), "text/plain; charset=x-no-such-set")
    else:
        _send(handler, 200, text.encode("utf-8"), "text/plain")


def _slow(handler, n):
    body = _pattern(n)
    handler.send_response(200)
    handler.send_header("Content-Length", str(n))
    handler.end_headers()
    try:
        for i in range(0, n, 1024):
            handler.wfile.write(body[i:i + 1024])
            handler.wfile.flush()
            time.sleep(0.02)
    except OSError:
        handler.close_connection = True


def _no_length(handler, n):
    handler.send_response(200)
    handler.send_header("Content-Type", OCTETS)
    handler.send_header("Connection", "close")
    handler.end_headers()
    handler.wfile.write(_pattern(n))
    handler.close_connection = True


def handle(handler, url):
    """Answers this module's routes; False for any other path."""
    p = url.path
    if p.startswith("/echo"):
        lines = [handler.path] + ["%s: %s" % (k, v) for k, v in handler.headers.items()]
        _send(handler, 200, ("\n".join(lines) + "\n").encode("utf-8"))
    elif p.startswith("/status/"):
        _send(handler, _size(p), b"status body")
    elif p == "/redirect":
        _send(handler, 302, b"moved", extra=[("Location", "/echo")])
    elif p.startswith("/bytes/"):
        _send(handler, 200, _pattern(_size(p)), OCTETS)
    elif p.startswith("/nolength/"):
        _no_length(handler, _size(p))
    elif p.startswith("/huge/"):
        replies.zeros(handler, _size(p) << 20, OCTETS, "nolength" not in url.query)
    elif p.startswith("/slow/"):
        _slow(handler, _size(p))
    elif p == "/stall":
        replies.partial(handler, b"x" * 1000, OCTETS, 10, stall=True)
    elif p == "/trickle":
        replies.trickle(handler, b"t" * 100000, OCTETS, 0.05)
    elif p == "/cut":
        replies.partial(handler, b"x" * 1000, OCTETS, 100, stall=False)
    elif p.startswith("/charset/"):
        _charset(handler, p.split("/")[2])
    elif p == "/cookie/set":
        _send(handler, 200, b"set", extra=[("Set-Cookie", "k=v; Path=/")])
    elif p == "/cookie/get":
        _send(handler, 200, (handler.headers.get("Cookie") or "").encode("utf-8"))
    else:
        return False
    return True
