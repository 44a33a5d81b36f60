"""How the server's routes answer (imported by the route modules).

  send(handler, status, body, ctype, extra)
                                     a whole body with its length and any extra headers
  silent(handler)                    accepts the request and never answers, until the client leaves
  partial(handler, data, ctype, n, stall)
                                     headers with the whole length, the first n bytes, then either
                                     nothing while the client stays (stall) or a closed connection
  trickle(handler, data, ctype, interval)
                                     headers with the whole length, then one byte every interval
                                     seconds while the client stays
  zeros(handler, n, ctype, announce) n zero bytes as fast as the client takes them, with their
                                     length or (announce false) closing the connection at the end
A client that stays is waited for at most 120 s.
"""
import socket
import time

_LONGEST_WAIT = 120


def _wait_for_client_to_leave(handler):
    handler.connection.settimeout(0.1)
    deadline = time.monotonic() + _LONGEST_WAIT
    try:
        while time.monotonic() < deadline:
            try:
                if not handler.connection.recv(1024):
                    break   # the client went away
            except socket.timeout:
                continue
    except OSError:
        pass
    handler.close_connection = True


def _headers(handler, ctype, length):
    handler.send_response(200)
    handler.send_header("Content-Type", ctype)
    handler.send_header("Content-Length", str(length))
    handler.end_headers()


def send(handler, status, body, ctype, extra=()):
    """A whole body with its length; extra holds more (name, value) headers."""
    handler.send_response(status)
    handler.send_header("Content-Type", ctype)
    handler.send_header("Content-Length", str(len(body)))
    for k, v in extra:
        handler.send_header(k, v)
    handler.end_headers()
    handler.wfile.write(body)


def silent(handler):
    """Accepts the request and never answers, until the client leaves."""
    _wait_for_client_to_leave(handler)


def partial(handler, data, ctype, sent, stall):
    """The whole length announced, `sent` bytes given, then a stall or a closed connection."""
    _headers(handler, ctype, len(data))
    try:
        handler.wfile.write(data[:sent])
        handler.wfile.flush()
        if not stall:
            handler.connection.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass
    if stall:
        _wait_for_client_to_leave(handler)
    handler.close_connection = True


def trickle(handler, data, ctype, interval):
    """The whole length announced, then one byte every `interval` seconds."""
    _headers(handler, ctype, len(data))
    try:
        for i in range(len(data)):
            handler.wfile.write(data[i:i + 1])
            handler.wfile.flush()
            time.sleep(interval)
    except OSError:
        pass   # the client went away
    handler.close_connection = True


def zeros(handler, n, ctype, announce):
    """n zero bytes, sent in 64 KiB blocks until done or the client goes."""
    handler.send_response(200)
    handler.send_header("Content-Type", ctype)
    if announce:
        handler.send_header("Content-Length", str(n))
    else:
        handler.send_header("Connection", "close")
    handler.end_headers()
    block = bytes(1 << 16)
    try:
        for _ in range(0, n, len(block)):
            handler.wfile.write(block)
    except OSError:
        pass
    handler.close_connection = True
