#!/usr/bin/env python3
"""Runs the tests' helper programs on the Linux side for test programs under Wine.

A Windows test program cannot start the Python hub servers and openssl of the
build machine itself; it asks this launcher over loopback TCP instead (Wine
shares the machine's network). scripts/windows/test starts it for the suite and
names its port in KOV_TEST_LINUX_SIDE.

One connection runs one tool. The client sends one line, fields separated by
tabs:  run <TAB> TOOL <TAB> ARG ...  where TOOL is one of TOOLS or PROGRAMS
below (nothing else can be run). Arguments that are Windows paths (C:\\..., Z:/...) become the
same files' Unix paths, through the drive links of the Wine prefix. The
launcher answers with "out <TAB> LINE" for each line the tool writes to its
standard output and "exit <TAB> CODE <TAB> LAST STDERR LINE" when it ends, then
closes. When the client shuts down its sending side (or goes away), the tool's
standard input is closed; a tool still running 5 seconds later is killed.

usage: launcher.py --port-file FILE [--wine-prefix DIR] [--lifetime SECONDS]
"""

import argparse
import os
import re
import socket
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.dirname(HERE)
TOOLS = {
    "models-hub": os.path.join(TESTS, "models", "hub_server.py"),
    "ui-hub": os.path.join(TESTS, "ui", "models_hub_support.py"),
}
# Programs of the build machine run as they are: poppler-utils, the second PDF
# reader of the searchable-PDF tests.
PROGRAMS = {"pdftotext", "pdfinfo", "pdfimages"}
WINDOWS_PATH = re.compile(r"^([A-Za-z]):[\\/]")


def unix_path(arg, prefix):
    m = WINDOWS_PATH.match(arg)
    if not m:
        return arg
    drive = os.path.join(prefix, "dosdevices", m.group(1).lower() + ":")
    rest = [p for p in re.split(r"[\\/]", arg[3:]) if p]
    return os.path.realpath(os.path.join(drive, *rest))


def send(conn, lock, text):
    with lock:
        try:
            conn.sendall(text.encode("utf-8"))
        except OSError:
            pass


def serve_one(conn, prefix):
    lock = threading.Lock()
    with conn:
        data = b""
        while b"\n" not in data:
            chunk = conn.recv(65536)
            if not chunk:
                return
            data += chunk
        line, rest = data.split(b"\n", 1)
        fields = line.decode("utf-8").split("\t")
        if len(fields) < 2 or fields[0] != "run" or (fields[1] not in TOOLS and fields[1] not in PROGRAMS):
            send(conn, lock, "exit\t127\tunknown request\n")
            return
        args = [unix_path(a, prefix) for a in fields[2:]]
        try:
            command = [fields[1]] if fields[1] in PROGRAMS else [sys.executable, TOOLS[fields[1]]]
            child = subprocess.Popen([*command, *args], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        except OSError as e:
            send(conn, lock, "exit\t127\t%s\n" % e)
            return
        errors = []

        def pump_out():
            for raw in child.stdout:
                send(conn, lock, "out\t%s\n" % raw.decode("utf-8", "replace").rstrip("\r\n"))

        def pump_err():
            for raw in child.stderr:
                errors.append(raw.decode("utf-8", "replace").strip())

        def watch_client():
            # Anything after the request line is ignored; the end of the
            # client's stream closes the tool's input.
            try:
                while conn.recv(65536):
                    pass
            except OSError:
                pass
            try:
                child.stdin.close()
            except OSError:
                pass
            deadline = time.monotonic() + 5
            while child.poll() is None and time.monotonic() < deadline:
                time.sleep(0.05)
            if child.poll() is None:
                child.kill()

        threads = [threading.Thread(target=f, daemon=True) for f in (pump_out, pump_err)]
        for t in threads:
            t.start()
        threading.Thread(target=watch_client, daemon=True).start()
        code = child.wait()
        for t in threads:
            t.join(5)
        last = [e for e in errors if e][-1:] or [""]
        send(conn, lock, "exit\t%d\t%s\n" % (code, last[0].replace("\t", " ")))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--wine-prefix", default=os.environ.get("WINEPREFIX", os.path.expanduser("~/.wine")))
    parser.add_argument("--lifetime", type=float, default=4 * 3600)
    args = parser.parse_args()
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(listener.getsockname()[1]))
    os.replace(tmp, args.port_file)
    deadline = time.monotonic() + args.lifetime
    listener.settimeout(1.0)
    while time.monotonic() < deadline:
        try:
            conn, _ = listener.accept()
        except socket.timeout:
            continue
        conn.settimeout(None)
        threading.Thread(target=serve_one, args=(conn, args.wine_prefix), daemon=True).start()


if __name__ == "__main__":
    main()
