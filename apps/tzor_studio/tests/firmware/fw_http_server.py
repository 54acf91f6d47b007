#!/usr/bin/env python3
"""Loopback test server for the firmware downloads: files from a folder plus a few faults.

Usage: fw_http_server.py DIR [CERT KEY]. Prints the port on its first line, then serves until
killed or for at most 120 s. Routes besides the files:
  /status/N        answers status N with the body "File not found"
  /hops/N          redirects to /hops/N-1; /hops/0 serves "end"
  /to/URL          redirects to URL (percent-encoded)
  /short           promises 1000 bytes and sends 10
  /big             sends 65 MiB
"""
import http.server, os, socket, ssl, sys, threading, urllib.parse

root = sys.argv[1]

class Handler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *a, **k):
        super().__init__(*a, directory=root, **k)

    def log_message(self, *a):
        pass

    def do_GET(self):
        p = self.path
        if p.startswith('/status/'):
            self.send_response(int(p.split('/')[2]), 'File not found')
            self.send_header('Content-Length', '14')
            self.end_headers()
            self.wfile.write(b'File not found')
        elif p.startswith('/hops/'):
            n = int(p.split('/')[2])
            if n == 0:
                self.send_response(200)
                self.send_header('Content-Length', '3')
                self.end_headers()
                self.wfile.write(b'end')
            else:
                self.send_response(302)
                self.send_header('Location', '/hops/%d' % (n - 1))
                self.send_header('Content-Length', '0')
                self.end_headers()
        elif p.startswith('/to/'):
            self.send_response(302)
            self.send_header('Location', urllib.parse.unquote(p[4:]))
            self.send_header('Content-Length', '0')
            self.end_headers()
        elif p == '/short':
            self.send_response(200)
            self.send_header('Content-Length', '1000')
            self.end_headers()
            self.wfile.write(b'0123456789')
            self.wfile.flush()
            self.close_connection = True
        elif p == '/big':
            size = 65 * 1024 * 1024
            self.send_response(200)
            self.send_header('Content-Length', str(size))
            self.end_headers()
            chunk = b'x' * (1 << 20)
            try:
                for _ in range(65):
                    self.wfile.write(chunk)
            except OSError:
                pass
        else:
            super().do_GET()

# Port digits must not contain 401, 403 or 404: the hint tables search the URL too.
while True:
    srv = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
    port = srv.server_address[1]
    if not any(s in str(port) for s in ('401', '403', '404')):
        break
    srv.server_close()
if len(sys.argv) > 3:
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(sys.argv[2], sys.argv[3])
    srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
print(port, flush=True)
threading.Timer(120, lambda: os._exit(0)).start()
srv.serve_forever()
