"""The network's server for the player's list and download tests (imported by test_server.py).

Routes (every request to them is recorded):
  /RecuperaFiliais.aspx?porta=...      the lists, from ROOT/<name>.json (name without ".aspx"),
  /RecuperaContingencia.aspx?porta=... or from a text set at run time; 404 when neither exists;
  /RecuperaComerciais.aspx?cliente=... sent as "application/json; charset=utf-8"
  /musicas/..., /vinhetas/..., /comerciais/..., /horas/horas.zip
                                       files under ROOT (the path percent-decoded)
Control (not recorded):
  /_net/list?name=RecuperaContingencia&body=<percent-encoded text>   sets a list's reply
  /_net/fault?path=/musicas/A1_x.mp3&mode=404|500|redirect|stall|close|trickle|malformed|none
       path is matched against the decoded path; "stall" sends the headers and half the body,
       then nothing while the client stays; "close" sends half the body, then closes;
       "trickle" sends the headers, then one byte every 200 ms while the client stays;
       "malformed" answers a list with broken JSON
  /_net/requests                       the recorded requests as a JSON array of
                                       {"path", "decoded_path", "query", "headers": [[name, value], ...]}
  /_net/reset                          clears the record, the faults and the run-time lists
"""
import json
import os
import socket
import threading
import time
from urllib.parse import parse_qs, unquote

LIST_ROUTES = ("/RecuperaFiliais.aspx", "/RecuperaContingencia.aspx", "/RecuperaComerciais.aspx")
FILE_PREFIXES = ("/musicas/", "/vinhetas/", "/comerciais/")
FILE_PATHS = ("/horas/horas.zip",)


class _State:
    def __init__(self):
        self.lock = threading.Lock()
        self.reset()

    def reset(self):
        self.requests = []
        self.faults = {}
        self.lists = {}


STATE = _State()


def _send(handler, status, body, ctype="application/json", extra=()):
    handler.send_response(status)
    handler.send_header("Content-Type", ctype)
    handler.send_header("Content-Length", str(len(body)))
    for k, v in extra:
        handler.send_header(k, v)
    handler.end_headers()
    handler.wfile.write(body)


def _control(handler, path, query):
    q = parse_qs(query, keep_blank_values=True)
    with STATE.lock:
        if path == "/_net/reset":
            STATE.reset()
        elif path == "/_net/list":
            STATE.lists[q.get("name", [""])[-1]] = q.get("body", [""])[-1]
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
        else:
            return _send(handler, 404, b"{}")
    _send(handler, 200, json.dumps({"faults": STATE.faults}).encode())


def _partial(handler, data, ctype, stall):
    half = max(1, len(data) // 2)
    handler.send_response(200)
    handler.send_header("Content-Type", ctype)
    handler.send_header("Content-Length", str(len(data)))
    handler.end_headers()
    handler.wfile.write(data[:half])
    handler.wfile.flush()
    try:
        if stall:
            handler.connection.settimeout(0.1)
            deadline = time.monotonic() + 120
            while time.monotonic() < deadline:
                try:
                    if not handler.connection.recv(1024):
                        break   # the client went away
                except socket.timeout:
                    continue
        else:
            handler.connection.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass
    handler.close_connection = True


def _trickle(handler, data, ctype):
    handler.send_response(200)
    handler.send_header("Content-Type", ctype)
    handler.send_header("Content-Length", str(len(data)))
    handler.end_headers()
    try:
        for i in range(len(data)):
            handler.wfile.write(data[i:i + 1])
            handler.wfile.flush()
            time.sleep(0.2)
    except OSError:
        pass   # the client went away
    handler.close_connection = True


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
        runtime = STATE.lists.get(path[1:-len(".aspx")]) if is_list else None
    if fault in ("404", "500"):
        _send(handler, int(fault), b"error", "text/html")
        return True
    if fault == "redirect":
        _send(handler, 302, b"moved", "text/html", [("Location", "/elsewhere")])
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
        _trickle(handler, data, ctype)
        return True
    if fault in ("stall", "close"):
        _partial(handler, data, ctype, fault == "stall")
        return True
    _send(handler, 200, data, ctype)
    return True
