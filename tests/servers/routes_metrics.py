"""Routes for the client metrics posts.

  POST /metrics/accept/TOKEN     decodes the form body (clientEventData=Base64 of a zlib stream,
                                 '+' written "%2b"), keeps the event document, answers 200; a body
                                 that does not decode is kept as "!" + the reason and answered 400
  POST /metrics/refuse/TOKEN     counts the post, answers 500
  POST /metrics/hold/TOKEN       as accept, but answers only once /metrics/release/TOKEN was asked
                                 (at most 30 s)
  GET  /metrics/release/TOKEN    lets the held post of TOKEN answer
  GET  /metrics/received/TOKEN   the documents TOKEN's posts carried, one a line ("refused" for a
                                 refused post)
"""
import base64
import binascii
import threading
import zlib

_lock = threading.Lock()
_received = {}
_releases = {}


def _release_event(token):
    with _lock:
        return _releases.setdefault(token, threading.Event())


def _keep(token, line):
    with _lock:
        _received.setdefault(token, []).append(line)


def _decode(req):
    if (req.headers.get('Content-Type') or '') != 'application/x-www-form-urlencoded':
        return None, 'content type %r' % req.headers.get('Content-Type')
    body = req.read_body()
    prefix = b'clientEventData='
    if not body.startswith(prefix):
        return None, 'no clientEventData'
    data = body[len(prefix):]
    if b'+' in data:
        return None, 'unescaped +'
    try:
        packed = base64.b64decode(data.replace(b'%2b', b'+'), validate=True)
        return zlib.decompress(packed).decode('utf-8'), None
    except (binascii.Error, zlib.error, UnicodeDecodeError) as e:
        return None, str(e)


def _accept(req, token, document, error):
    if error:
        _keep(token, '!' + error)
        req.send_body(400, error.encode(), 'text/plain')
        return
    _keep(token, document)
    req.send_body(200, b'ok', 'text/plain')


def r_accept(req, rest):
    _accept(req, rest, *_decode(req))


def r_refuse(req, rest):
    req.read_body()
    _keep(rest, 'refused')
    req.send_body(500, b'refused', 'text/plain')


def r_hold(req, rest):
    decoded = _decode(req)
    _release_event(rest).wait(30)
    _accept(req, rest, *decoded)


def r_release(req, rest):
    _release_event(rest).set()
    req.send_body(200, b'released', 'text/plain')


def r_received(req, rest):
    with _lock:
        text = '\n'.join(_received.get(rest, []))
    req.send_body(200, text.encode('utf-8'), 'text/plain; charset=utf-8')


ROUTES = [
    ('POST', '/metrics/accept/', r_accept),
    ('POST', '/metrics/refuse/', r_refuse),
    ('POST', '/metrics/hold/', r_hold),
    ('GET', '/metrics/release/', r_release),
    ('GET', '/metrics/received/', r_received),
]
