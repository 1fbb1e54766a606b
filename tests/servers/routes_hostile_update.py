"""A malicious update server: each scenario is one way a server (or whoever answers in its place)
tries to make the launcher run, keep or fetch what it should not. The scenario is named by the
path; every loop is bounded in bytes and in time, so no scenario outlives a test.

  PUT /hostile/TOKEN/file              the installer TOKEN's offers carry (at most 16 MiB)
  GET /hostile/TOKEN/SCENARIO/PROD/VERSION/LANGUAGE/updates.xml
                                       the answer to a check (offers for game checks only)
  GET /hostile/TOKEN/SCENARIO/file/NAME
                                       the installer as the scenario serves it
  GET /hostile/TOKEN/SCENARIO/hop/K/NAME
                                       K more redirects, then the installer

Transfer-level routes (no token):
  /hostile/trickle/N/MS                Content-Length N, one byte every MS ms
  /hostile/silent/N/SECONDS            Content-Length N, headers, then silence (at most SECONDS)
  /hostile/redirect/K/PATH             K redirects (302, then 301, 303, 307, 308 in turn), then PATH
  /hostile/redirect-to/SCHEME          a redirect to SCHEME://127.0.0.1/x
  /hostile/redirect-code/CODE/PATH     one redirect with that status code to /PATH

A local attacker's link (Wine shows a host symbolic link as a reparse point and makes none itself):
  PUT /hostile/symlink                 body "TARGET\nLINK", host paths inside the Wine prefix
"""
import os
import threading
import time

import dev_signing
from dev_signing import escape as _escape, sign as _sign

_private_key = dev_signing._private_key  # the modulus makes the degenerate signatures

MAX_FILE = 16 << 20
MAX_SECONDS = 60          # no answer of this module lasts longer
ENDLESS_BYTES = 4 << 20   # an "endless" body ends here

_lock = threading.Lock()
_files = {}


def _file(token):
    with _lock:
        body = _files.get(token)
    return body if body is not None else bytes(i % 251 for i in range(100000))


def _base(req):
    return 'http://%s:%d' % req.server.server_address[:2]


# Scenario -> what the offer's fields become. Each value is a function of (url, body, n).
def _file_signature(scenario, url, body):
    n, _ = _private_key()
    good = _sign(body)
    return {
        'nofilehash': None,
        'emptysig': '',
        'wrongrole': _sign(url.encode('latin-1')),   # the URL's signature offered for the file
        'sig-0': '0',
        'sig-1': '1',
        'sig-n': '%X' % n,
        'sig-n-1': '%X' % (n - 1),
        'sig-s+n': '%X' % (int(good, 16) + n),      # equal to the signature modulo n
        'sig-long': good + '0' * 2000,
        'sig-lower': good.lower(),                   # a good signature in lower case: passes
        'sig-junk': good[:-1] + 'G',
    }.get(scenario, good)


def _offer_version(scenario, version):
    return {
        'rollback': '0.9',
        'replay': version,
        'hexversion': '0x10',
        'badversion': '1.1a',
    }.get(scenario, version + '.1')


def _manifest(req, token, scenario, product, version, language):
    body = _file(token)
    if scenario.startswith('redirect'):
        hops = {'redirect3': 3, 'redirect6': 6, 'redirectftp': 1}[scenario]
        url = '%s/hostile/%s/%s/hop/%d/%s.exe' % (_base(req), token, scenario, hops, product)
    else:
        url = '%s/hostile/%s/%s/file/%s.exe' % (_base(req), token, scenario, product)
    source_hash = _sign(url.encode('latin-1'))
    if scenario == 'stripped':
        source = '<URI>%s</URI>' % _escape(url)
    elif scenario == 'emptysig':
        source = '<URI>%s</URI><Hash></Hash>' % _escape(url)
    elif scenario == 'wrongrole':
        source = '<URI>%s</URI><Hash>%s</Hash>' % (_escape(url), _sign(body))
    else:
        source = '<URI>%s</URI><Hash>%s</Hash>' % (_escape(url), source_hash)
    file_hash = _file_signature(scenario, url, body)
    size = '' if scenario == 'nosize' else '<Size>%d</Size>' % (3000000000 if scenario == 'hugesize' else len(body))
    fields = size + ('' if file_hash is None else '<Hash>%s</Hash>' % file_hash)
    return ('<?xml version="1.0" encoding="UTF-8" ?>\n<UpdateManifest>\n'
            '\t<ProdName>%s</ProdName>\n\t<Version>%s</Version>\n\t<Language>%s</Language>\n'
            '\t<Platform name="Windows">\n'
            '\t\t<VersionInformation version="%s" installTag="">\n'
            '\t\t\t<Details>An offer from a hostile server.</Details>\n'
            '\t\t\t<Source>%s</Source>\n\t\t\t<File>%s</File>\n'
            '\t\t</VersionInformation>\n\t</Platform>\n</UpdateManifest>\n') % (
        _escape(product), _escape(version), _escape(language), _escape(_offer_version(scenario, version)),
        source, fields)


def _send_endless(req, chunk):
    """A body without a length that never ends (within this module's bounds)."""
    req.send_response(200)
    req.send_header('Content-Type', 'text/xml')
    req.send_header('Connection', 'close')
    req.end_headers()
    req.close_connection = True
    sent, start = 0, time.time()
    while sent < ENDLESS_BYTES and time.time() - start < MAX_SECONDS:
        req.wfile.write(chunk)
        sent += len(chunk)


def r_check(req, token, scenario, product, version, language):
    if product == 'SYSTEM':
        req.send_body(404, b'not found', 'text/plain')
        return
    if scenario == 'portal':
        req.send_body(200, b'<html><head><title>Sign in</title></head><body>Welcome to the hotel network'
                           b'</body></html>', 'text/html')
    elif scenario == 'silentcheck':
        r_silent(req, '5000/30')
    elif scenario == 'tricklecheck':
        r_trickle(req, '100000/100')
    elif scenario == 'empty':
        req.send_body(200, b'', 'text/xml')
    elif scenario == 'endless':
        head = ('<?xml version="1.0" ?><UpdateManifest><ProdName>%s</ProdName><Details>' % _escape(product))
        _send_endless(req, (head + 'x' * (65536 - len(head))).encode('ascii'))
    elif scenario == 'deepxml':
        req.send_body(200, ('<UpdateManifest>' + '<a>' * 200000 + '</a>' * 200000 + '</UpdateManifest>').encode(),
                      'text/xml')
    elif scenario == 'entities':
        text = _manifest(req, token, 'ok', product, version, language).replace(
            'An offer from a hostile server.', '&#0;&#xFFFFFFFF;&unknown;' + '&amp;' * 100000)
        req.send_body(200, text.encode('utf-8'), 'text/xml')
    elif scenario == 'unclosed':
        text = _manifest(req, token, 'ok', product, version, language)
        req.send_body(200, text[:text.index('</Platform>')].encode('utf-8'), 'text/xml')
    else:
        req.send_body(200, _manifest(req, token, scenario, product, version, language).encode('utf-8'), 'text/xml')


def r_installer(req, token, scenario):
    body = _file(token)
    start = req.range_start()
    if scenario == 'tampered':
        body = bytes([body[0] ^ 0xFF]) + body[1:]
    if scenario == 'badresume':
        if start == 0:
            # Half the body, then the connection drops.
            req.send_response(200)
            req.send_header('Content-Length', str(len(body)))
            req.send_header('Accept-Ranges', 'bytes')
            req.end_headers()
            req.wfile.write(body[:len(body) // 2])
            req.cut_connection()
        else:
            # The resumed answer starts somewhere else than asked.
            req.send_response(206)
            req.send_header('Content-Length', str(len(body)))
            req.send_header('Content-Range', 'bytes 0-%d/%d' % (len(body) - 1, len(body)))
            req.end_headers()
            req.wfile.write(body)
        return
    if scenario == 'hugelength':
        req.send_response(200)
        req.send_header('Content-Length', '3000000000')
        req.end_headers()
        req.wfile.write(body)
        req.cut_connection()
        return
    if scenario == 'oversize':
        req.send_body(200, body + b'\0' * 100000)
        return
    if scenario == 'trickle':
        r_trickle(req, '%d/%d' % (len(body), 300))
        return
    if scenario == 'silent':
        r_silent(req, '%d/%d' % (len(body), 30))
        return
    req.send_body(200, body)


def r_trickle(req, rest):
    n, ms = (int(x) for x in rest.split('/')[:2])
    req.send_response(200)
    req.send_header('Content-Length', str(n))
    req.end_headers()
    start = time.time()
    for i in range(n):
        if time.time() - start > MAX_SECONDS:
            break
        req.wfile.write(bytes([i % 251]))
        req.wfile.flush()
        time.sleep(ms / 1000.0)
    req.cut_connection()


def r_silent(req, rest):
    n, seconds = (int(x) for x in rest.split('/')[:2])
    req.send_response(200)
    req.send_header('Content-Length', str(n))
    req.end_headers()
    req.wfile.flush()
    time.sleep(min(seconds, MAX_SECONDS))
    req.cut_connection()


_CODES = (302, 301, 303, 307, 308)


def r_redirect(req, rest):
    count, _, target = rest.partition('/')
    k = int(count)
    location = '/hostile/redirect/%d/%s' % (k - 1, target) if k > 0 else '/' + target
    req.send_body(_CODES[k % len(_CODES)], b'moved', 'text/plain', {'Location': location})


def r_redirect_to(req, rest):
    req.send_body(302, b'moved', 'text/plain', {'Location': '%s://127.0.0.1/x' % rest})


def r_put(req, rest):
    token, _, what = rest.partition('/')
    body = req.read_body()
    if what != 'file' or len(body) > MAX_FILE:
        req.send_body(400, b'bad request', 'text/plain')
        return
    with _lock:
        _files[token] = body
    req.send_body(200, b'ok', 'text/plain')


def r_get(req, rest):
    parts = rest.split('/')
    if parts[0] == 'trickle':
        return r_trickle(req, '/'.join(parts[1:]))
    if parts[0] == 'silent':
        return r_silent(req, '/'.join(parts[1:]))
    if parts[0] == 'redirect':
        return r_redirect(req, '/'.join(parts[1:]))
    if parts[0] == 'redirect-code':
        if req.command == 'POST':
            req.read_body()  # the connection may carry the next request
        req.send_body(int(parts[1]), b'moved', 'text/plain', {'Location': '/' + '/'.join(parts[2:])})
        return
    if parts[0] == 'redirect-to':
        return r_redirect_to(req, parts[1])
    if len(parts) == 6 and parts[5] == 'updates.xml':
        return r_check(req, *parts[:5])
    if len(parts) == 4 and parts[2] == 'file':
        return r_installer(req, parts[0], parts[1])
    if len(parts) == 5 and parts[2] == 'hop':
        token, scenario, _, count, name = parts
        k = int(count)
        if scenario == 'redirectftp':
            location = 'ftp://127.0.0.1/%s' % name
        elif k > 1:
            location = '%s/hostile/%s/%s/hop/%d/%s' % (_base(req), token, scenario, k - 1, name)
        else:
            location = '/hostile/%s/%s/file/%s' % (token, scenario, name)
        req.send_body(_CODES[k % len(_CODES)], b'moved', 'text/plain', {'Location': location})
        return
    req.send_body(404, b'not found', 'text/plain')


def r_symlink(req, rest):
    target, _, link = req.read_body().decode('utf-8').partition('\n')
    prefix = os.environ.get('WINEPREFIX')
    inside = prefix and all(os.path.realpath(os.path.dirname(p)).startswith(os.path.realpath(prefix) + os.sep)
                            for p in (target, link))
    if not inside or os.path.lexists(link):
        req.send_body(403, b'refused', 'text/plain')
        return
    os.symlink(target, link)
    req.send_body(200, b'ok', 'text/plain')


ROUTES = [
    ('PUT', '/hostile/symlink', r_symlink),
    ('PUT', '/hostile/', r_put),
    ('GET', '/hostile/', r_get),
    ('POST', '/hostile/', r_get),
]
