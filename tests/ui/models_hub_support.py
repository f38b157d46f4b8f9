#!/usr/bin/env python3
"""Loopback HTTPS model hub for the model panel tests.

Serves the files under --root over TLS on 127.0.0.1 (the request path is the
file's path below the root), optionally slowed down per 64 KiB chunk, logs
every requested path to --log and stops by itself after --lifetime seconds so
a crashed test never leaves it running, or when its standard input reaches
its end. Prints the port it listens on.
"""
import argparse
import http.server
import os
import ssl
import sys
import threading
import time

CHUNK = 65536


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--delay-ms", type=int, default=0)
    parser.add_argument("--lifetime", type=float, default=120.0)
    args = parser.parse_args()
    root = os.path.realpath(args.root)
    log_lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_GET(self):
            with log_lock, open(args.log, "a", encoding="utf-8") as log:
                log.write(self.path + "\n")
            target = os.path.realpath(os.path.join(root, self.path.lstrip("/")))
            if not target.startswith(root + os.sep) or not os.path.isfile(target):
                self.send_error(404, "Not Found")
                return
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(os.path.getsize(target)))
            self.end_headers()
            try:
                with open(target, "rb") as body:
                    while True:
                        chunk = body.read(CHUNK)
                        if not chunk:
                            break
                        self.wfile.write(chunk)
                        self.wfile.flush()
                        if args.delay_ms:
                            time.sleep(args.delay_ms / 1000.0)
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                pass  # the client went away (a cancelled download)

        def log_message(self, *unused):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    threading.Timer(args.lifetime, server.shutdown).start()

    def stop_on_eof():
        try:
            sys.stdin.buffer.read()
        except Exception:
            pass
        server.shutdown()

    threading.Thread(target=stop_on_eof, daemon=True).start()
    server.serve_forever()
    return 0


if __name__ == "__main__":
    sys.exit(main())
