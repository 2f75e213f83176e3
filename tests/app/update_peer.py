#!/usr/bin/python3
"""An update server that misbehaves on cue, for what the real one won't do: 127.0.0.1 only.

usage: update_peer.py MODE PORT_FILE
  mid-frame    read the request, send the start of a frame (header and a few body bytes), close
  garbage      read the request, send bytes that are no frame, keep the connection open
  bad-body     read the request, send a well-framed body not scrambled with any key, keep it open
  silent       read the request, never answer, keep the connection open
  half-frame   read the request, send the start of a frame, then nothing more, keep it open
Binds a free port, writes it to PORT_FILE once it listens, and serves every connection so until killed.
"""
import os
import random
import socket
import sys
import threading
import time


def answer(mode, connection):
    try:
        connection.recv(4096)
        if mode in ("mid-frame", "half-frame"):
            # A frame announcing 40 body bytes, of which 5 come.
            connection.sendall(bytes([0xAA, 0x55, 40, 0, 0x01, 0x10, 0x20, 0x30, 0x40]))
        elif mode == "garbage":
            noise = random.Random(11)
            connection.sendall(bytes(noise.randrange(256) for _ in range(4096)))
        elif mode == "bad-body":
            body = bytes([0x01, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11])
            connection.sendall(bytes([0xAA, 0x55, len(body), 0]) + body + bytes([0x55, 0xAA]))
        if mode == "mid-frame":
            connection.close()
            return
        while True:
            time.sleep(60)
    except OSError:
        pass


def main():
    mode, port_file = sys.argv[1], sys.argv[2]
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    temporary = port_file + ".tmp"
    with open(temporary, "w") as f:
        f.write(str(listener.getsockname()[1]))
    os.rename(temporary, port_file)
    while True:
        connection, _ = listener.accept()
        threading.Thread(target=answer, args=(mode, connection), daemon=True).start()


if __name__ == "__main__":
    main()
