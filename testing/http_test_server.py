#!/usr/bin/python3
"""A scriptable HTTP/1.1 server on loopback for the network tests.

    http_test_server.py [--certs DIR]

Listens on free loopback ports: one plain HTTP port and, with --certs (the folder made by
make_test_certs.sh), one HTTPS port per server certificate. Prints one JSON line naming its ports,
{"http": 40001, "https": 40002, "https-expired": 40003, ...}, then serves until killed.

Behaviours are routes: ROUTES maps the first path segment to a handler, so fakes of other services
can add their own (register(name, handler)). Handlers get the request handler and the parsed
query (a dict of lists).
"""

import argparse
import hashlib
import json
import os
import socket
import ssl
import struct
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ROUTES = {}


def register(name):
    def wrap(handler):
        ROUTES[name] = handler
        return handler
    return wrap


def param(query, name, default=None, kind=str):
    values = query.get(name)
    return kind(values[0]) if values else default


def pattern_bytes(offset, length):
    """The generated body: byte i is i % 251, so any range can be made and checked alone."""
    start = offset % 251
    cycle = bytes(range(251))
    block = (cycle[start:] + cycle * (length // 251 + 2))[:length]
    return block


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "VemoTestServer/1"

    def log_message(self, format, *args):  # quiet unless asked
        if os.environ.get("VEMO_TEST_SERVER_LOG"):
            sys.stderr.write("%s %s\n" % (self.address_string(), format % args))

    # Every method goes through the routing table.
    def do_GET(self):
        self.route()

    do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = do_OPTIONS = do_GET

    def route(self):
        url = urllib.parse.urlsplit(self.path)
        self.url = url
        self.query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
        segments = url.path.strip("/").split("/")
        handler = ROUTES.get(segments[0])
        if handler is None:
            self.read_body()
            self.respond(404, b"no such behaviour\n", [("Content-Type", "text/plain")])
            return
        handler(self, self.query)

    def read_body(self, sink=None):
        """Reads the request body (Content-Length or chunked) in pieces; returns (length, sha256)."""
        digest = hashlib.sha256()
        total = 0

        def take(remaining):
            nonlocal total
            while remaining:
                data = self.rfile.read(min(remaining, 1 << 16))
                if not data:
                    raise ConnectionError("body cut short")
                digest.update(data)
                total += len(data)
                if sink:
                    sink(data)
                remaining -= len(data)

        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip(), 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    break
                take(size)
                self.rfile.readline()
        else:
            take(int(self.headers.get("Content-Length", "0") or 0))
        return total, digest.hexdigest()

    def respond(self, status, body=b"", headers=(), reason=None):
        self.send_response(status, reason)
        names = {name.lower() for name, _ in headers}
        for name, value in headers:
            self.send_header(name, value)
        if "content-length" not in names and "transfer-encoding" not in names:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD" and body:
            self.wfile.write(body)
        self.wfile.flush()

    def reset_connection(self):
        """Closes the connection with a TCP reset instead of an orderly shutdown."""
        self.wfile.flush()
        sock = self.connection
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.close_connection = True
        try:
            sock.close()
        except OSError:
            pass
        raise ConnectionAbortedError("reset on purpose")


def begin_body(h, length):
    """Reads the request, then answers 200 with the Content-Length and no body yet."""
    h.read_body()
    h.send_response(200)
    h.send_header("Content-Length", str(length))
    h.send_header("Content-Type", "application/octet-stream")
    h.end_headers()
    h.wfile.flush()


@register("status")
def fixed_reply(h, q):
    """/status/CODE?header=Name:value...&body=TEXT: that status, those headers and that body."""
    h.read_body()
    segments = h.url.path.strip("/").split("/")
    code = int(segments[1]) if len(segments) > 1 else 200
    headers = [tuple(part.strip() for part in field.split(":", 1)) for field in q.get("header", [])]
    h.respond(code, param(q, "body", "").encode(), headers)


@register("unauthorized")
def unauthorized(h, q):
    """A 401 whose body explains, as OAuth services answer."""
    h.read_body()
    h.respond(401, b'{"error": "Unauthorized"}', [("Content-Type", "application/json"),
                                                  ("WWW-Authenticate", 'OAuth realm="test"')])


@register("echo")
def echo(h, q):
    """The request as JSON: method, path, query, headers (in order), body length and SHA-256, and
    the client's port, which tells whether a connection was reused."""
    length, sha256 = h.read_body()
    reply = {
        "method": h.command,
        "path": h.url.path,
        "query": h.url.query,
        "headers": [[name, value] for name, value in h.headers.items()],
        "bodyLength": length,
        "bodySHA256": sha256,
        "clientPort": h.client_address[1],
    }
    body = json.dumps(reply).encode()
    h.respond(200, body, [("Content-Type", "application/json; charset=utf-8")])


@register("drop-reused")
def drop_reused(h, q):
    """Echoes on a new connection; on a connection that already served a request, reads the
    request and closes without an answer, as a server that timed out a kept-alive connection does.
    Clients retry such a request on a fresh connection, sending its body again."""
    if getattr(h, "served", False):
        h.read_body()
        h.close_connection = True
        return
    h.served = True
    echo(h, q)


@register("echo-body")
def echo_body(h, q):
    """The request body itself, as the response body."""
    chunks = []
    h.read_body(chunks.append)
    h.respond(200, b"".join(chunks), [("Content-Type", "application/octet-stream")])


@register("chunked")
def chunked(h, q):
    """?chunks=N&size=M&header=Name:value...: a chunked body of N chunks of M generated bytes
    each (no Content-Length), with those extra header fields."""
    h.read_body()
    count, size = param(q, "chunks", 4, int), param(q, "size", 1000, int)
    h.send_response(200)
    for field in q.get("header", []):
        name, value = field.split(":", 1)
        h.send_header(name.strip(), value.strip())
    h.send_header("Transfer-Encoding", "chunked")
    h.send_header("Content-Type", "application/octet-stream")
    h.end_headers()
    for i in range(count):
        data = pattern_bytes(i * size, size)
        h.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
        h.wfile.flush()
    h.wfile.write(b"0\r\n\r\n")
    h.wfile.flush()


@register("large")
def large(h, q):
    """?bytes=N: N generated bytes with their Content-Length, made on the fly (no file)."""
    total = param(q, "bytes", 1 << 20, int)
    begin_body(h, total)
    if h.command == "HEAD":
        return
    block = 1 << 16
    cycle = pattern_bytes(0, 251 * 512)  # 251 * 512 bytes: a whole number of cycles
    sent = 0
    while sent < total:
        n = min(block, total - sent)
        start = sent % 251
        h.wfile.write(cycle[start:start + n] if start + n <= len(cycle) else pattern_bytes(sent, n))
        sent += n
    h.wfile.flush()


@register("trickle")
def trickle(h, q):
    """?bytes=N&interval_ms=M: N bytes, one every M milliseconds."""
    total, interval = param(q, "bytes", 10, int), param(q, "interval_ms", 100, int)
    begin_body(h, total)
    for i in range(total):
        time.sleep(interval / 1000)
        h.wfile.write(pattern_bytes(i, 1))
        h.wfile.flush()


@register("stall")
def stall(h, q):
    """Headers announcing a body, then silence (?seconds=S, 60 by default) and a close."""
    begin_body(h, 100)
    time.sleep(param(q, "seconds", 60, float))
    h.close_connection = True


@register("reset")
def reset(h, q):
    """?after=N: announces twice N bytes, sends N, then resets the connection."""
    after = param(q, "after", 1000, int)
    begin_body(h, 2 * after)
    h.wfile.write(pattern_bytes(0, after))
    h.wfile.flush()
    time.sleep(0.05)
    h.reset_connection()


@register("short")
def short(h, q):
    """?length=L&send=S: announces L bytes, sends S < L, then closes the connection in order."""
    length, sent = param(q, "length", 1000, int), param(q, "send", 10, int)
    begin_body(h, length)
    h.wfile.write(pattern_bytes(0, sent))
    h.wfile.flush()
    h.close_connection = True


@register("redirect")
def redirect(h, q):
    """/redirect/N?code=C&to=PATH: a chain of N redirects with status C (302), ending at PATH
    (/echo). Each hop keeps the query."""
    h.read_body()
    segments = h.url.path.strip("/").split("/")
    hops = int(segments[1]) if len(segments) > 1 else 1
    code = param(q, "code", 302, int)
    target = param(q, "to", "/echo")
    location = "/redirect/%d" % (hops - 1) if hops > 1 else target
    if h.url.query:
        location += "?" + h.url.query
    h.respond(code, b"redirecting\n", [("Location", location), ("Content-Type", "text/plain")])


def serve(server):
    server.serve_forever(poll_interval=0.5)


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    tls = False  # whether requests arrive over TLS, for handlers that rebuild the request's URL

    def handle_error(self, request, client_address):
        if os.environ.get("VEMO_TEST_SERVER_LOG"):
            super().handle_error(request, client_address)


class TLSServer(Server):
    tls = True

    def __init__(self, address, handler, context):
        super().__init__(address, handler)
        self.context = context

    def get_request(self):
        sock, address = super().get_request()
        # The handshake happens in the handler's thread, so a client that stalls it blocks no one.
        return self.context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), address

    def finish_request(self, request, client_address):
        try:
            request.do_handshake()
        except (ssl.SSLError, OSError):
            return  # the client refused our certificate: expected in the trust tests
        super().finish_request(request, client_address)


CERTIFICATES = {
    "https": ("leaf.pem", "leaf.key"),
    "https-intermediate": ("intermediate-leaf-chain.pem", "intermediate-leaf.key"),
    "https-other": ("other-leaf.pem", "other-leaf.key"),
    "https-expired": ("expired-leaf.pem", "expired-leaf.key"),
    "https-wrong-host": ("wrong-host-leaf.pem", "wrong-host-leaf.key"),
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--certs")
    args = parser.parse_args()

    servers = {"http": Server(("127.0.0.1", 0), Handler)}
    if args.certs:
        for name, (cert, key) in CERTIFICATES.items():
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(os.path.join(args.certs, cert), os.path.join(args.certs, key))
            context.set_alpn_protocols(["http/1.1"])
            servers[name] = TLSServer(("127.0.0.1", 0), Handler, context)
    for server in servers.values():
        threading.Thread(target=serve, args=(server,), daemon=True).start()
    print(json.dumps({name: server.server_address[1] for name, server in servers.items()}), flush=True)
    threading.Event().wait()


if __name__ == "__main__":
    main()
