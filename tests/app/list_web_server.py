#!/usr/bin/python3
"""The web server of the workflow tests and the demo: serves a folder (the launcher-file list, the news board)
on 127.0.0.1.

Usage: list_web_server.py ROOT PORT_FILE [PORT] [--close-at-once]
Binds PORT (a free one when absent or 0), writes the port to PORT_FILE once it listens, and serves until
killed. With --close-at-once it answers nothing: every connection is closed as soon as it is accepted.
"""
import functools
import http.server
import os
import socketserver
import sys


class CloseAtOnce(socketserver.BaseRequestHandler):
    def handle(self):
        pass


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, fmt, *args):
        sys.stderr.write("web: " + (fmt % args) + "\n")


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    root, port_file = args[0], args[1]
    port = int(args[2]) if len(args) > 2 else 0
    if "--close-at-once" in sys.argv:
        handler = CloseAtOnce
    else:
        handler = functools.partial(Quiet, directory=root)
    http.server.ThreadingHTTPServer.allow_reuse_address = True
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
    temporary = port_file + ".tmp"
    with open(temporary, "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(temporary, port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
