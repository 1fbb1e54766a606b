"""Routes of an update server that signs its offers on the fly with the development key, so that
the download URLs may name this server's own port.

  PUT /signed-update/TOKEN/file        stores the installer TOKEN's offers carry (body, at most 16 MiB)
  PUT /signed-update/TOKEN/offer       the offer, key=value lines:
        products=game|system|both     which checks get an offer (default game)
        version=V                     offered version (default: the checked version + ".1")
        installtag=T                  (default empty)   autodownload=true|false (default false)
        tamper=1                      serve the installer with one byte changed after signing it
  GET /signed-update/TOKEN/PROD/VERSION/LANGUAGE/updates.xml
                                       the manifest; 404 for a check without an offer
  GET /signed-update/TOKEN/file/NAME   the installer (the generated 100000-byte body when none was put)
  POST /signed-update/sign             the signature of the body (tests sign the configuration they write)
"""
import threading

from dev_signing import escape, sign

MAX_FILE = 16 << 20

_lock = threading.Lock()
_files = {}
_offers = {}


def _file(token):
    with _lock:
        body = _files.get(token)
    return body if body is not None else bytes(i % 251 for i in range(100000))


def _offer(token):
    with _lock:
        return dict(_offers.get(token, {}))


def r_put(req, rest):
    token, _, what = rest.partition('/')
    body = req.read_body()
    if what == 'file' and len(body) <= MAX_FILE:
        with _lock:
            _files[token] = body
    elif what == 'offer':
        offer = {}
        for line in body.decode('utf-8', 'replace').splitlines():
            name, _, value = line.partition('=')
            if name.strip():
                offer[name.strip()] = value.strip()
        with _lock:
            _offers[token] = offer
    else:
        req.send_body(400, b'bad request', 'text/plain')
        return
    req.send_body(200, b'ok', 'text/plain')


def r_sign(req, rest):
    req.send_body(200, sign(req.read_body()).encode('ascii'), 'text/plain')


def r_get(req, rest):
    parts = rest.split('/')
    if len(parts) == 3 and parts[1] == 'file':
        body = _file(parts[0])
        if _offer(parts[0]).get('tamper') == '1':
            body = bytes([body[0] ^ 0xFF]) + body[1:]
        req.send_body(200, body)
        return
    if len(parts) != 5 or parts[4] != 'updates.xml':
        req.send_body(404, b'not found', 'text/plain')
        return
    token, product, version, language = parts[:4]
    offer = _offer(token)
    products = offer.get('products', 'game')
    system = product == 'SYSTEM'
    if products != 'both' and (products == 'system') != system:
        req.send_body(404, b'not found', 'text/plain')
        return
    body = _file(token)
    url = 'http://%s:%d/signed-update/%s/file/%s.exe' % (req.server.server_address[0],
                                                          req.server.server_address[1], token, product)
    manifest = ('<?xml version="1.0" encoding="UTF-8" ?>\n<UpdateManifest>\n'
                '\t<ProdName>%s</ProdName>\n\t<Version>%s</Version>\n\t<Language>%s</Language>\n'
                '\t<Platform name="Windows">\n'
                '\t\t<VersionInformation version="%s" installTag="%s" autodownload="%s">\n'
                '\t\t\t<Details>An update from the local server.</Details>\n'
                '\t\t\t<Source><URI>%s</URI><Hash>%s</Hash></Source>\n'
                '\t\t\t<File><Size>%d</Size><Hash>%s</Hash></File>\n'
                '\t\t</VersionInformation>\n\t</Platform>\n</UpdateManifest>\n') % (
        '!SYSTEM!' if system else escape(product), escape(version), escape(language),
        escape(offer.get('version', version + '.1')), escape(offer.get('installtag', '')),
        offer.get('autodownload', 'false'), escape(url), sign(url.encode('latin-1')), len(body), sign(body))
    req.send_body(200, manifest.encode('utf-8'), 'text/xml')


ROUTES = [
    ('POST', '/signed-update/sign', r_sign),
    ('PUT', '/signed-update/', r_put),
    ('GET', '/signed-update/', r_get),
]
