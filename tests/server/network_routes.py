"""The network's server for the player's list and download tests (imported by test_server.py).

Routes (every request to them is recorded):
  /RecuperaFiliais.aspx?porta=...      the lists, from a text set at run time for that exact query,
  /RecuperaContingencia.aspx?porta=... or for the list as a whole, or from ROOT/<name>.json (name
  /RecuperaComerciais.aspx?cliente=... without ".aspx"); 404 when none exists; sent as
                                       "application/json; charset=utf-8"
  /musicas/..., /vinhetas/..., /comerciais/..., /horas/horas.zip
                                       files under ROOT (the path percent-decoded)
Control (not recorded):
  /_net/list?name=RecuperaContingencia&body=<percent-encoded text>   sets a list's reply
  /_net/list?name=...&query=<percent-encoded query>&body=...          the same for that query only
  /_net/hold?path=/RecuperaContingencia.aspx&on=1|0
       while on, each request for that list waits (up to 120 s) until it is released; one whose
       client goes away stops waiting
  /_net/release?path=...[&query=<percent-encoded query>]
       answers the waiting requests for that list (with that query only, when given)
  /_net/held                           the waiting requests as a JSON array of {"path", "query"}
  /_net/fault?path=/musicas/A1_x.mp3&mode=404|500|redirect|stall|close|trickle|malformed|huge|
       huge-nolength|none
       path is matched against the decoded path; "stall" sends the headers and half the body,
       then nothing while the client stays; "close" sends half the body, then closes;
       "trickle" sends the headers, then one byte every 200 ms while the client stays;
       "malformed" answers a list with broken JSON; "huge" sends 1 GiB of zeros for a file
       ("huge-nolength" without announcing its length)
  /_net/requests                       the recorded requests as a JSON array of
                                       {"path", "decoded_path", "query", "headers": [[name, value], ...]}
  /_net/reset                          clears the record, the faults, the run-time lists and the
                                       holds (waiting requests are answered)
"""
import json
import os
import socket
import threading
import time
from urllib.parse import parse_qs, unquote

import replies

LIST_ROUTES = ("/RecuperaFiliais.aspx", "/RecuperaContingencia.aspx", "/RecuperaComerciais.aspx")
FILE_PREFIXES = ("/musicas/", "/vinhetas/", "/comerciais/")
FILE_PATHS = ("/horas/horas.zip",)


class _State:
    def __init__(self):
        self.lock = threading.Lock()
        self.reset()

    def reset(self):
        for h in getattr(self, "held", []):
            h["event"].set()  # a reset lets every waiting request go
        self.requests = []
        self.faults = {}
        self.lists = {}     # name, or name + "?" + query -> reply text
        self.holds = set()  # list paths whose requests wait for a release
        self.held = []      # waiting requests: {"path", "query", "event"}


STATE = _State()


def _send(handler, status, body, ctype="application/json", extra=()):
    replies.send(handler, status, body, ctype, extra)


def _control(handler, path, query):
    q = parse_qs(query, keep_blank_values=True)
    with STATE.lock:
        if path == "/_net/reset":
            STATE.reset()
        elif path == "/_net/list":
            key = q.get("name", [""])[-1]
            if "query" in q:
                key += "?" + q["query"][-1]
            STATE.lists[key] = q.get("body", [""])[-1]
        elif path == "/_net/fault":
            mode = q.get("mode", ["none"])[-1]
            target = q.get("path", [""])[-1]
            if mode == "none":
                STATE.faults.pop(target, None)
            else:
                STATE.faults[target] = mode
        elif path == "/_net/requests":
            body = json.dumps(STATE.requests).encode()
            return _send(handler, 200, body)
        elif path == "/_net/hold":
            target = q.get("path", [""])[-1]
            if q.get("on", ["1"])[-1] == "1":
                STATE.holds.add(target)
            else:
                STATE.holds.discard(target)
        elif path == "/_net/release":
            target = q.get("path", [""])[-1]
            query = q.get("query", [None])[-1]
            for h in STATE.held:
                if h["path"] == target and (query is None or h["query"] == query):
                    h["event"].set()
        elif path == "/_net/held":
            body = json.dumps([{"path": h["path"], "query": h["query"]} for h in STATE.held]).encode()
            return _send(handler, 200, body)
        else:
            return _send(handler, 404, b"{}")
    _send(handler, 200, json.dumps({"faults": STATE.faults}).encode())


def _client_gone(handler):
    try:
        return handler.connection.recv(1, socket.MSG_PEEK | socket.MSG_DONTWAIT) == b""
    except BlockingIOError:
        return False
    except OSError:
        return True


def _wait_for_release(handler, path, query):
    """Holds a list request until the test releases it or its client goes away."""
    entry = {"path": path, "query": query, "event": threading.Event()}
    with STATE.lock:
        STATE.held.append(entry)
    deadline = time.monotonic() + 120
    try:
        while time.monotonic() < deadline and not entry["event"].wait(0.02):
            if _client_gone(handler):
                return False
        return True
    finally:
        with STATE.lock:
            if entry in STATE.held:
                STATE.held.remove(entry)


def handle(handler, url):
    """Answers the network server's routes; False for any other path."""
    path = url.path
    if path.startswith("/_net/"):
        _control(handler, path, url.query)
        return True
    decoded = unquote(path)
    is_list = path in LIST_ROUTES
    is_file = decoded.startswith(FILE_PREFIXES) or decoded in FILE_PATHS
    if not is_list and not is_file:
        return False
    with STATE.lock:
        STATE.requests.append({
            "path": path, "decoded_path": decoded, "query": url.query,
            "headers": [[k, v] for k, v in handler.headers.items()],
        })
        fault = STATE.faults.get(decoded) or STATE.faults.get(path)
        runtime = None
        if is_list:
            name = path[1:-len(".aspx")]
            runtime = STATE.lists.get(name + "?" + url.query, STATE.lists.get(name))
        hold = is_list and path in STATE.holds
    if hold and not _wait_for_release(handler, path, url.query):
        handler.close_connection = True
        return True
    if fault in ("404", "500"):
        _send(handler, int(fault), b"error", "text/html")
        return True
    if fault == "redirect":
        _send(handler, 302, b"moved", "text/html", [("Location", "/elsewhere")])
        return True
    if fault in ("huge", "huge-nolength") and is_file:
        replies.zeros(handler, 1 << 30, "application/zip", fault == "huge")
        return True
    root = os.path.realpath(handler.server.root)
    if is_list:
        if fault == "malformed":
            data = b'[{"PreIteCodigo": 1, "PreIteNome": '
        elif runtime is not None:
            data = runtime.encode("utf-8")
        else:
            name = os.path.join(root, path[1:-len(".aspx")] + ".json")
            if not os.path.isfile(name):
                _send(handler, 404, b"not found", "text/html")
                return True
            with open(name, "rb") as f:
                data = f.read()
        ctype = "application/json; charset=utf-8"
    else:
        full = os.path.realpath(os.path.join(root, decoded.lstrip("/")))
        if not full.startswith(root + os.sep) or not os.path.isfile(full):
            _send(handler, 404, b"not found", "text/html")
            return True
        with open(full, "rb") as f:
            data = f.read()
        ctype = "application/zip" if full.endswith(".zip") else "audio/mpeg"
    if fault == "trickle":
        replies.trickle(handler, data, ctype, 0.2)
        return True
    if fault in ("stall", "close"):
        replies.partial(handler, data, ctype, max(1, len(data) // 2), fault == "stall")
        return True
    _send(handler, 200, data, ctype)
    return True
