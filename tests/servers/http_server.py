#!/usr/bin/env python3
"""Local HTTP server for the tests: 127.0.0.1 only, an ephemeral port, and a lifetime cap so it
always stops by itself. Routes live in route modules beside this file (routes_*.py); each
exposes ROUTES, a list of (method, path prefix, handler(request, rest_of_path))."""
import argparse
import glob
import importlib.util
import os
import signal
import socket
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HERE = os.path.dirname(os.path.abspath(__file__))


def load_routes():
    routes = []
    for path in sorted(glob.glob(os.path.join(HERE, 'routes_*.py'))):
        spec = importlib.util.spec_from_file_location(os.path.basename(path)[:-3], path)
        mod = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(mod)
        routes.extend(getattr(mod, 'ROUTES', []))
    # Longest prefix first so specific routes win.
    routes.sort(key=lambda r: -len(r[1]))
    return routes


class Handler(BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    routes = []

    def log_message(self, fmt, *args):
        pass

    def send_body(self, code, body, content_type='application/octet-stream', headers=None, length=True):
        self.send_response(code)
        self.send_header('Content-Type', content_type)
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        if length:
            self.send_header('Content-Length', str(len(body)))
        else:
            self.send_header('Connection', 'close')
            self.close_connection = True
        self.end_headers()
        if self.command != 'HEAD':
            self.wfile.write(body)

    def range_start(self):
        """Start offset of an open-ended "bytes=N-" Range header, else 0."""
        value = self.headers.get('Range') or ''
        if value.startswith('bytes=') and value.endswith('-'):
            try:
                return int(value[6:-1])
            except ValueError:
                pass
        return 0

    def cut_connection(self):
        """Ends the response early with a clean close, as a dropped download would."""
        self.wfile.flush()
        self.close_connection = True
        try:
            self.connection.shutdown(socket.SHUT_WR)
        except OSError:
            pass

    def read_body(self):
        n = int(self.headers.get('Content-Length') or 0)
        return self.rfile.read(n) if n > 0 else b''

    def dispatch(self):
        path = self.path.split('?', 1)[0]
        for method, prefix, handler in self.routes:
            if method in (self.command, '*') and path.startswith(prefix):
                try:
                    handler(self, path[len(prefix):])
                except (BrokenPipeError, ConnectionResetError):
                    pass
                return
        self.send_body(404, b'not found', 'text/plain')

    do_GET = do_POST = do_HEAD = do_PUT = dispatch


def serve(port_file, lifetime):
    Handler.routes = load_routes()
    server = ThreadingHTTPServer(('127.0.0.1', 0), Handler)
    server.daemon_threads = True
    tmp = port_file + '.tmp'
    with open(tmp, 'w') as f:
        f.write('%d\n' % server.server_address[1])
    os.replace(tmp, port_file)
    threading.Timer(lifetime, lambda: os._exit(0)).start()
    try:
        server.serve_forever()
    finally:
        try:
            os.remove(port_file)
        except OSError:
            pass


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--port-file', required=True)
    ap.add_argument('--pid-file')
    ap.add_argument('--lifetime', type=float, default=3600)
    ap.add_argument('--daemon', action='store_true', help='detach and return once the port is known')
    ap.add_argument('--stop', action='store_true', help='stop the server named by --pid-file')
    a = ap.parse_args()
    os.makedirs(os.path.dirname(os.path.abspath(a.port_file)), exist_ok=True)
    if a.stop:
        try:
            pid = int(open(a.pid_file).read())
            os.kill(pid, signal.SIGTERM)
        except (OSError, ValueError):
            pass
        for p in (a.pid_file, a.port_file):
            try:
                os.remove(p)
            except OSError:
                pass
        return 0
    if a.daemon:
        try:
            os.remove(a.port_file)
        except OSError:
            pass
        if os.fork() == 0:
            os.setsid()
            if os.fork() == 0:
                devnull = os.open(os.devnull, os.O_RDWR)
                for fd in (0, 1, 2):
                    os.dup2(devnull, fd)
                if a.pid_file:
                    with open(a.pid_file, 'w') as f:
                        f.write(str(os.getpid()))
                serve(a.port_file, a.lifetime)
                os._exit(0)
            os._exit(0)
        deadline = time.time() + 10
        while time.time() < deadline:
            if os.path.exists(a.port_file):
                return 0
            time.sleep(0.05)
        print('server did not start', file=sys.stderr)
        return 1
    serve(a.port_file, a.lifetime)
    return 0


if __name__ == '__main__':
    sys.exit(main())
