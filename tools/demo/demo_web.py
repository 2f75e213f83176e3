#!/usr/bin/python3
"""The demo world's web server, on 127.0.0.1 only: the news board page the launcher shows, and the files of a
folder (the launcher-file list) for every other path.

Usage: demo_web.py PORT [FOLDER]
"""
import functools
import http.server
import os
import sys

BOARD = """<!doctype html>
<html><head><meta charset="utf-8"><title>Ardenhold news</title>
<style>
 body { margin:0; background:#15110c; color:#eadbc0; font:14px/1.45 sans-serif; }
 header { background:linear-gradient(#4a3218,#241708); padding:10px 14px; border-bottom:1px solid #8a6a34; }
 h1 { margin:0; font-size:18px; color:#f3d58a; letter-spacing:1px; }
 article { padding:8px 14px; border-bottom:1px solid #3a2c18; }
 h2 { margin:0 0 4px; font-size:14px; color:#f0c674; }
 time { color:#9b8a6a; font-size:12px; }
</style></head><body>
<header><h1>Ardenhold &mdash; News</h1></header>
<article><h2>Patch 1536: the Frost Vale opens</h2><time>15 Dec 2026</time>
<p>New quests in the northern valley, rebalanced archers and a smoother launcher.</p></article>
<article><h2>Server maintenance</h2><time>12 Dec 2026</time>
<p>Thursday 06:00&ndash;08:00 UTC. The launcher will tell you when the servers are back.</p></article>
<article><h2>Winter festival</h2><time>10 Dec 2026</time>
<p>Snowball fights in every capital until the new year.</p></article>
</body></html>
"""


class Handler(http.server.SimpleHTTPRequestHandler):
    def do_GET(self):
        path = "/" + self.path.split("?", 1)[0].lstrip("/")
        if path.rstrip("/") == "/board":
            body = BOARD.encode("utf-8")
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        else:
            super().do_GET()

    def log_message(self, fmt, *args):
        sys.stderr.write("web: " + (fmt % args) + "\n")


if __name__ == "__main__":
    port = int(sys.argv[1])
    folder = sys.argv[2] if len(sys.argv) > 2 else os.devnull
    handler = functools.partial(Handler, directory=folder)
    http.server.ThreadingHTTPServer(("127.0.0.1", port), handler).serve_forever()
