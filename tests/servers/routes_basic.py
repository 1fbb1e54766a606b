"""Routes every test program can rely on."""


def health(req, rest):
    req.send_body(200, b'ok', 'text/plain')


def echo(req, rest):
    body = req.read_body() if req.command == 'POST' else req.path.encode()
    req.send_body(200, body, req.headers.get('Content-Type') or 'application/octet-stream')


ROUTES = [
    ('GET', '/health', health),
    ('*', '/echo', echo),
]
