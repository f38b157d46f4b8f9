#!/usr/bin/env python3
"""A small HTTPS model hub for the download tests, bound to 127.0.0.1.

  hub_server.py certs DIR
      Makes a throwaway CA (ca.pem), a server certificate for 127.0.0.1 and localhost signed
      by it (server.pem, server.key) and a second, unrelated CA (other_ca.pem)
      with the openssl command.

  hub_server.py serve --root DIR --cert PEM --key KEY --port-file F --log F
                      [--lifetime SECONDS]
      Serves the files under DIR. Paths with these prefixes behave specially:
        redirect/REST  302 to /REST
        stall/REST     headers and the first 1000 bytes of REST, then silence
        hang/REST      the request is read and never answered
      Every request line is appended to the log with its User-Agent. The port
      goes to the port file once the server listens. The server stops by
      itself after the lifetime, or when its standard input is closed.
"""

import argparse
import http.server
import os
import socketserver
import ssl
import subprocess
import sys
import threading
import time

STALL_SECONDS = 20


def make_certs(folder):
    os.makedirs(folder, exist_ok=True)

    def run(*args):
        subprocess.run(["openssl", *args], cwd=folder, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)

    # RSA: Wine's certificate chain check fails some ECDSA signatures now and then.
    ec = ["-newkey", "rsa:2048", "-nodes"]
    for name in ("ca", "other_ca"):
        run("req", "-x509", *ec, "-keyout", name + ".key", "-out", name + ".pem", "-days", "2",
            "-subj", "/CN=KOV test " + name,
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("req", *ec, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1")
    with open(os.path.join(folder, "server.ext"), "w") as f:
        # 127.0.0.1 also as a DNS name: Schannel (Windows' TLS, through curl)
        # matches the address it connects to against DNS names only.
        f.write("subjectAltName=IP:127.0.0.1,DNS:127.0.0.1,DNS:localhost\n"
                "basicConstraints=CA:FALSE\n"
                "keyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=serverAuth\n")
    run("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
        "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "server.ext")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    root = "."
    log_path = None
    log_lock = threading.Lock()
    stopping = threading.Event()

    def log_message(self, *args):
        pass

    def _log(self):
        with self.log_lock, open(self.log_path, "a", encoding="utf-8") as f:
            f.write("%s %s %s\n" % (self.command, self.path, self.headers.get("User-Agent", "")))

    def _file(self, rel):
        path = os.path.realpath(os.path.join(self.root, rel))
        root = os.path.realpath(self.root)
        if not path.startswith(root + os.sep) or not os.path.isfile(path):
            return None
        with open(path, "rb") as f:
            return f.read()

    def do_GET(self):
        self._log()
        rel = self.path.lstrip("/")
        if rel.startswith("redirect/"):
            self.send_response(302)
            self.send_header("Location", "/" + rel[len("redirect/"):])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if rel.startswith("hang/"):
            self.stopping.wait(STALL_SECONDS)
            self.close_connection = True
            return
        stall = rel.startswith("stall/")
        if stall:
            rel = rel[len("stall/"):]
        body = self._file(rel)
        if body is None:
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if stall:
            self.wfile.write(body[:1000])
            self.wfile.flush()
            self.stopping.wait(STALL_SECONDS)
            self.close_connection = True
            return
        self.wfile.write(body)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        # Clients that refuse the certificate or hang up are part of the tests.
        pass


def serve(args):
    Handler.root = args.root
    Handler.log_path = args.log
    open(args.log, "a").close()
    server = Server(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    # The handshake runs in the request's own thread, so one client that
    # never completes it cannot hold up the others.
    server.socket = context.wrap_socket(server.socket, server_side=True,
                                        do_handshake_on_connect=False)
    port = server.server_address[1]
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(port))
    os.replace(tmp, args.port_file)

    def stop_later():
        deadline = time.monotonic() + args.lifetime
        while time.monotonic() < deadline:
            time.sleep(0.2)
        Handler.stopping.set()
        server.shutdown()

    def stop_on_eof():
        try:
            sys.stdin.buffer.read()
        except Exception:
            pass
        Handler.stopping.set()
        server.shutdown()

    threading.Thread(target=stop_later, daemon=True).start()
    threading.Thread(target=stop_on_eof, daemon=True).start()
    server.serve_forever(poll_interval=0.1)
    server.server_close()


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="command", required=True)
    certs = sub.add_parser("certs")
    certs.add_argument("folder")
    srv = sub.add_parser("serve")
    srv.add_argument("--root", required=True)
    srv.add_argument("--cert", required=True)
    srv.add_argument("--key", required=True)
    srv.add_argument("--port-file", required=True)
    srv.add_argument("--log", required=True)
    srv.add_argument("--lifetime", type=float, default=120.0)
    args = parser.parse_args()
    if args.command == "certs":
        make_certs(args.folder)
    else:
        serve(args)


if __name__ == "__main__":
    main()
