"""Routes for the update checks and installer downloads.

  /update/PATH                     the manifest file tests/fixtures/update/server/PATH, else 404
  /update-files/TOKEN/CUTS/N       an N-byte installer (byte i is i % 251); the first CUTS requests
                                   of TOKEN end early; Range "bytes=S-" answers 206 from S
  /update-ranges/TOKEN             the Range headers TOKEN's requests sent, one a line ("-": none)
"""
import os
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER_FILES = os.path.join(os.path.dirname(HERE), 'fixtures', 'update', 'server')

_lock = threading.Lock()
_requests = {}


def _body(start, end):
    return bytes(i % 251 for i in range(start, end))


def r_manifest(req, rest):
    path = os.path.normpath(os.path.join(SERVER_FILES, rest))
    if not path.startswith(SERVER_FILES + os.sep) or not os.path.isfile(path):
        req.send_body(404, b'not found', 'text/plain')
        return
    with open(path, 'rb') as f:
        req.send_body(200, f.read(), 'text/xml')


def r_installer(req, rest):
    token, cuts, n = rest.split('/')
    cuts, n = int(cuts), int(n)
    with _lock:
        ranges = _requests.setdefault(token, [])
        index = len(ranges)
        ranges.append(req.headers.get('Range') or '-')
    start = req.range_start()
    req.send_response(206 if start else 200)
    req.send_header('Content-Type', 'application/octet-stream')
    req.send_header('Accept-Ranges', 'bytes')
    if start:
        req.send_header('Content-Range', 'bytes %d-%d/%d' % (start, n - 1, n))
    req.send_header('Content-Length', str(n - start))
    req.end_headers()
    if index < cuts:
        req.wfile.write(_body(start, start + max(1, (n - start) // 3)))
        req.cut_connection()
        return
    req.wfile.write(_body(start, n))


def r_ranges(req, rest):
    with _lock:
        text = '\n'.join(_requests.get(rest, []))
    req.send_body(200, text.encode(), 'text/plain')


ROUTES = [
    ('GET', '/update-ranges/', r_ranges),
    ('GET', '/update/', r_manifest),
    ('GET', '/update-files/', r_installer),
]
