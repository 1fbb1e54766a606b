"""Scripted routes for the HTTP transfer and the web downloader.

Bodies are generated: byte i of a body is i % 251, so a client can check any range it receives.
Routes that keep state between requests take a token in the path, so parallel tests never share it.

  /http/len/N                  200, Content-Length N
  /http/nolen/N                200 without Content-Length (the connection closes at the end)
  /http/cut/TOKEN/CUTS/N       N bytes; the first CUTS requests end early (clean close); Range is
                               honoured (206, right Content-Range); every Range header is recorded
  /http/badrange/TOKEN/N       first request ends early, later ones answer 206 from the wrong start
  /http/noranges/TOKEN/N       "Accept-Ranges: none"; every request ends early
  /http/ranges/TOKEN           the recorded Range headers of TOKEN, one a line ("-" for none)
  /http/status/CODE            that status with a short body
  /http/stall/N/SECONDS        Content-Length N, half the body, silence for SECONDS, the rest;
                               a resumed request (Range) gets the rest at once
  /http/stream/N               N bytes as fast as possible (benchmarks)
  POST /http/post              echoes: method, Content-Type, User-Agent, then the body
  /http/tls/port               port of a TLS twin of this server whose certificate is self-signed
                               (made on first use, never trusted by the client); 404 without openssl
"""
import os
import shutil
import ssl
import subprocess
import tempfile
import threading
import time
from http.server import ThreadingHTTPServer

_lock = threading.Lock()
_state = {}  # token -> {'requests': int, 'ranges': [str]}
_PERIOD = 251
_BLOCK = bytes(i % _PERIOD for i in range(_PERIOD)) * ((1 << 20) // _PERIOD + 2)


def body_bytes(start, end):
    """Bytes [start, end) of a generated body."""
    out = []
    pos = start
    step = len(_BLOCK) - _PERIOD
    while pos < end:
        n = min(end - pos, step)
        off = pos % _PERIOD
        out.append(_BLOCK[off:off + n])
        pos += n
    return b''.join(out)


def _record(token, range_header):
    with _lock:
        st = _state.setdefault(token, {'requests': 0, 'ranges': []})
        st['ranges'].append(range_header or '-')
        st['requests'] += 1
        return st['requests'] - 1


def _head(req, code, length, headers=None):
    req.send_response(code)
    req.send_header('Content-Type', 'application/octet-stream')
    for k, v in (headers or {}).items():
        req.send_header(k, v)
    if length is not None:
        req.send_header('Content-Length', str(length))
    req.end_headers()


def _partial_answer(req, n, start, content_range_start, send, extra=None):
    """Answers from `start` (206 when resuming), sending `send` bytes of the rest."""
    headers = dict(extra or {})
    if start > 0:
        headers['Content-Range'] = 'bytes %d-%d/%d' % (content_range_start, n - 1, n)
        _head(req, 206, n - start, headers)
    else:
        _head(req, 200, n, headers)
    req.wfile.write(body_bytes(start, start + send))


def r_len(req, rest):
    n = int(rest)
    req.send_body(200, body_bytes(0, n))


def r_nolen(req, rest):
    n = int(rest)
    req.send_body(200, body_bytes(0, n), length=False)


def r_cut(req, rest):
    token, cuts, n = rest.split('/')
    cuts, n = int(cuts), int(n)
    index = _record(token, req.headers.get('Range'))
    start = req.range_start()
    if index < cuts:
        _partial_answer(req, n, start, start, max(1, (n - start) // 3), {'Accept-Ranges': 'bytes'})
        req.cut_connection()
    else:
        _partial_answer(req, n, start, start, n - start, {'Accept-Ranges': 'bytes'})


def r_badrange(req, rest):
    token, n = rest.split('/')
    n = int(n)
    index = _record(token, req.headers.get('Range'))
    start = req.range_start()
    if index == 0:
        _partial_answer(req, n, 0, 0, n // 2, {'Accept-Ranges': 'bytes'})
        req.cut_connection()
    else:
        _partial_answer(req, n, start, start + 1, n - start, {'Accept-Ranges': 'bytes'})


def r_noranges(req, rest):
    token, n = rest.split('/')
    n = int(n)
    _record(token, req.headers.get('Range'))
    start = req.range_start()
    _partial_answer(req, n, start, start, (n - start) // 2, {'Accept-Ranges': 'none'})
    req.cut_connection()


def r_ranges(req, rest):
    with _lock:
        st = _state.get(rest, {'ranges': []})
        text = '\n'.join(st['ranges'])
    req.send_body(200, text.encode(), 'text/plain')


def r_status(req, rest):
    code = int(rest)
    req.send_body(code, ('status %d' % code).encode(), 'text/plain')


def r_stall(req, rest):
    n, seconds = rest.split('/')
    n, seconds = int(n), float(seconds)
    start = req.range_start()
    if start > 0:  # a resumed request gets the rest at once
        _partial_answer(req, n, start, start, n - start, {'Accept-Ranges': 'bytes'})
        return
    _head(req, 200, n)
    req.wfile.write(body_bytes(0, n // 2))
    req.wfile.flush()
    deadline = time.time() + seconds
    while time.time() < deadline:
        time.sleep(0.05)
    req.wfile.write(body_bytes(n // 2, n))


def r_stream(req, rest):
    n = int(rest)
    _head(req, 200, n)
    step = len(_BLOCK) - _PERIOD
    pos = 0
    view = memoryview(_BLOCK)
    while pos < n:
        k = min(step, n - pos)
        off = pos % _PERIOD
        req.wfile.write(view[off:off + k])
        pos += k


def r_post(req, rest):
    body = req.read_body()
    text = b'%s\n%s\n%s\n' % (req.command.encode(), (req.headers.get('Content-Type') or '').encode(),
                              (req.headers.get('User-Agent') or '').encode())
    req.send_body(200, text + body, 'text/plain')


_tls = {'port': None}


def _start_tls(handler_class):
    openssl = shutil.which('openssl')
    if not openssl:
        return None
    folder = tempfile.mkdtemp(prefix='tls-route-')
    cert, key = os.path.join(folder, 'cert.pem'), os.path.join(folder, 'key.pem')
    subprocess.run([openssl, 'req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', key, '-out', cert,
                    '-days', '1', '-subj', '/CN=127.0.0.1'], check=True, capture_output=True)
    server = ThreadingHTTPServer(('127.0.0.1', 0), handler_class)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    shutil.rmtree(folder, ignore_errors=True)
    return server.server_address[1]


def r_tls_port(req, rest):
    with _lock:
        if _tls['port'] is None:
            try:
                _tls['port'] = _start_tls(type(req)) or 0
            except (OSError, subprocess.CalledProcessError):
                _tls['port'] = 0
        port = _tls['port']
    if not port:
        req.send_body(404, b'no tls', 'text/plain')
    else:
        req.send_body(200, str(port).encode(), 'text/plain')


ROUTES = [
    ('GET', '/http/tls/port', r_tls_port),
    ('GET', '/http/len/', r_len),
    ('GET', '/http/nolen/', r_nolen),
    ('*', '/http/cut/', r_cut),
    ('GET', '/http/badrange/', r_badrange),
    ('GET', '/http/noranges/', r_noranges),
    ('GET', '/http/ranges/', r_ranges),
    ('*', '/http/status/', r_status),
    ('GET', '/http/stall/', r_stall),
    ('GET', '/http/stream/', r_stream),
    ('*', '/http/post', r_post),
]
