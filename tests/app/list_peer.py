#!/usr/bin/python3
"""A web server that misbehaves on cue, for what a real one won't do: 127.0.0.1 only.

usage: list_peer.py MODE PORT RECORD
  empty   read the request, close without a byte
  garbage read the request, send bytes that are no HTTP answer and hold no "|", close
  endless read the request, send a header and then bars and names for ever
  silent  read the request, never answer (until killed)
The request received is written to RECORD.
"""
import socket
import sys
import time

mode, port, record = sys.argv[1], int(sys.argv[2]), sys.argv[3]
listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", port))
listener.listen(4)
while True:
    connection, _ = listener.accept()
    request = b""
    while b"\r\n\r\n" not in request:
        chunk = connection.recv(4096)
        if not chunk:
            break
        request += chunk
    with open(record, "wb") as out:
        out.write(request)
    try:
        if mode == "empty":
            pass
        elif mode == "garbage":
            noise = bytes((i * 7919 + 13) % 251 for i in range(64 * 1024))
            connection.sendall(noise.replace(b"|", b"#"))
        elif mode == "endless":
            connection.sendall(b"HTTP/1.0 200 OK\r\n\r\n")
            block = b"|Launcher.exe|0123456789ABCDEF0123456789ABCDEF" * 1000
            while True:
                connection.sendall(block)
        elif mode == "silent":
            while True:
                time.sleep(60)
    except OSError:
        pass
    connection.close()
