"""Routes of a content server for the content library: it builds and signs its listing on the fly
with the development key, so that file addresses may name this server's own port.

  PUT /content/TOKEN/spec     JSON describing what TOKEN serves:
        {"contents": [{"id": 1, "contentID": "PROMO", "packages": [
            {"id": 11, "packageID": "PROMO2", "version": "1.10",
             "files": {"control.xml": "text", "images/a.txt": "text"}}]}],
         "database": {"version": "2", "packages": ["PROMO.PROMO2"]},   (optional)
         "tamper": ["PROMO2/images/a.txt"],   files served with one byte changed after digesting
         "cut": ["PROMO2/images/a.txt"],      the first response of the file stops halfway
         "endless": ["PROMO2/images/a.txt"],  the file's body never ends (listing: "content.xml")
         "raw": "<ContentListing>...</ContentListing>"}   signed and served as the listing instead
      Every file whose name ends in ".xml" gets its ".sig" beside it.
  GET  /content/TOKEN/PROD/content.xml?...   the signed listing (404 without a spec)
  GET  /content/TOKEN/file/PACKAGE/NAME      a package file; /content/TOKEN/db/NAME the database
  GET  /content/TOKEN/log                    the requests seen so far, one per line (path, then
                                             any Range header)
"""
import hashlib
import json
import threading
import time

from dev_signing import escape, sign

MAX_SPEC = 4 << 20
# An endless body still ends: after this many bytes or seconds.
ENDLESS_BYTES = 1 << 30
ENDLESS_SECONDS = 120

_lock = threading.Lock()
_specs = {}
_cut_done = set()
_log = {}


def _package_files(package):
    files = {}
    for name, text in package.get('files', {}).items():
        data = text.encode('utf-8')
        files[name] = data
        if name.endswith('.xml'):
            files[name + '.sig'] = (sign(data) + '\n').encode('ascii')
    return files


def _database_files(spec):
    db = spec.get('database')
    if not db:
        return {}
    by_content = {}
    for ref in db.get('packages', []):
        content, _, package = ref.partition('.')
        by_content.setdefault(content, []).append(package)
    xml = '<?xml version="1.0" encoding="UTF-8"?>\n<ContentDatabase version="%s">\n' % escape(db.get('version', '1'))
    for content, packages in by_content.items():
        xml += '\t<Content contentID="%s">\n' % escape(content)
        for package in packages:
            xml += '\t\t<Package packageID="%s"/>\n' % escape(package)
        xml += '\t</Content>\n'
    xml += '</ContentDatabase>\n'
    data = xml.encode('utf-8')
    return {'contentdb.xml': data, 'contentdb.xml.sig': (sign(data) + '\n').encode('ascii')}


def _spec(token):
    with _lock:
        return _specs.get(token)


def _record(token, line):
    with _lock:
        _log.setdefault(token, []).append(line)


def _file_line(base, name, data, url):
    return '<File name="%s" size="%d" sha256="%s" href="%s"/>' % (
        escape(name), len(data), hashlib.sha256(data).hexdigest().upper(), escape(url))


def _listing(req, token, spec):
    if 'raw' in spec:
        return spec['raw'].encode('utf-8')
    base = 'http://%s:%d/content/%s' % (req.server.server_address[0], req.server.server_address[1], token)
    out = ['<ContentListing>']
    db = _database_files(spec)
    if db:
        out.append('\t<Database version="%s">' % escape(spec['database'].get('version', '1')))
        for name, data in db.items():
            out.append('\t\t' + _file_line(base, name, data, '%s/db/%s' % (base, name)))
        out.append('\t</Database>')
    for content in spec.get('contents', []):
        out.append('\t<Content id="%d" contentID="%s">' % (content['id'], escape(content['contentID'])))
        for package in content.get('packages', []):
            out.append('\t\t<Package id="%d" packageID="%s" version="%s">' % (
                package['id'], escape(package['packageID']), escape(package['version'])))
            for name, data in _package_files(package).items():
                url = '%s/file/%s/%s' % (base, package['packageID'], name)
                out.append('\t\t\t' + _file_line(base, name, data, url))
            out.append('\t\t</Package>')
        out.append('\t</Content>')
    out.append('</ContentListing>\n')
    return '\n'.join(out).encode('utf-8')


def _endless(req):
    req.send_response(200)
    req.send_header('Content-Type', 'application/octet-stream')
    req.send_header('Connection', 'close')
    req.end_headers()
    req.close_connection = True
    chunk = b'x' * 65536
    sent = 0
    deadline = time.time() + ENDLESS_SECONDS
    while sent < ENDLESS_BYTES and time.time() < deadline:
        req.wfile.write(chunk)
        sent += len(chunk)


def _serve_file(req, token, spec, key, data):
    if key in spec.get('endless', []):
        _endless(req)
        return
    if key in spec.get('tamper', []):
        data = bytes([data[0] ^ 0xFF]) + data[1:]
    start = req.range_start()
    if start > len(data):
        req.send_body(416, b'', 'text/plain')
        return
    cut = False
    if key in spec.get('cut', []):
        with _lock:
            cut = (token, key) not in _cut_done
            _cut_done.add((token, key))
    body = data[start:]
    req.send_response(206 if start else 200)
    req.send_header('Content-Type', 'application/octet-stream')
    req.send_header('Content-Length', str(len(body)))
    if start:
        req.send_header('Content-Range', 'bytes %d-%d/%d' % (start, len(data) - 1, len(data)))
    req.end_headers()
    if cut:
        req.wfile.write(body[:len(body) // 2])
        req.cut_connection()
        return
    req.wfile.write(body)


def r_put(req, rest):
    token, _, what = rest.partition('/')
    body = req.read_body()
    if what != 'spec' or len(body) > MAX_SPEC:
        req.send_body(400, b'bad request', 'text/plain')
        return
    try:
        spec = json.loads(body.decode('utf-8'))
    except ValueError:
        req.send_body(400, b'bad json', 'text/plain')
        return
    with _lock:
        _specs[token] = spec
        _log[token] = []
        for item in [k for k in _cut_done if k[0] == token]:
            _cut_done.discard(item)
    req.send_body(200, b'ok', 'text/plain')


def r_get(req, rest):
    parts = rest.split('/')
    token = parts[0]
    if parts[1:] == ['log']:
        with _lock:
            lines = list(_log.get(token, []))
        req.send_body(200, ''.join(line + '\n' for line in lines).encode('utf-8'), 'text/plain')
        return
    spec = _spec(token)
    if spec is None:
        req.send_body(404, b'not found', 'text/plain')
        return
    _record(token, req.path + (' ' + req.headers['Range'] if req.headers.get('Range') else ''))
    if len(parts) == 3 and parts[2] == 'content.xml':
        if 'content.xml' in spec.get('endless', []):
            _endless(req)
            return
        xml = _listing(req, token, spec)
        req.send_body(200, (sign(xml) + '\n').encode('ascii') + xml, 'text/xml')
        return
    if len(parts) == 3 and parts[1] == 'db':
        data = _database_files(spec).get(parts[2])
        if data is not None:
            _serve_file(req, token, spec, 'db/' + parts[2], data)
            return
    if len(parts) >= 4 and parts[1] == 'file':
        name = '/'.join(parts[3:])
        for content in spec.get('contents', []):
            for package in content.get('packages', []):
                if package['packageID'] == parts[2]:
                    data = _package_files(package).get(name)
                    if data is not None:
                        _serve_file(req, token, spec, parts[2] + '/' + name, data)
                        return
    req.send_body(404, b'not found', 'text/plain')


ROUTES = [
    ('PUT', '/content/', r_put),
    ('GET', '/content/', r_get),
]
