#!/usr/bin/python3
"""The patch FTP server of the workflow tests: pyftpdlib on 127.0.0.1, anonymous and read-only over one folder.

Usage: patch_ftp_server.py ROOT PORT_FILE [BYTES_PER_SECOND]
Binds a free port, writes it to PORT_FILE once the server listens, and serves until killed. With
BYTES_PER_SECOND, downloads are sent no faster than that, so a test can act while one runs.
"""
import logging
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer


def main():
    root, port_file = sys.argv[1], sys.argv[2]
    logging.basicConfig(level=logging.WARNING)
    authorizer = DummyAuthorizer()
    authorizer.add_anonymous(root, perm="elr")
    handler = FTPHandler
    handler.authorizer = authorizer
    handler.banner = "Patch server ready."
    if len(sys.argv) > 3:
        dtp = ThrottledDTPHandler
        dtp.write_limit = int(sys.argv[3])
        handler.dtp_handler = dtp
    server = FTPServer(("127.0.0.1", 0), handler)
    port = server.socket.getsockname()[1]
    temporary = port_file + ".tmp"
    with open(temporary, "w") as f:
        f.write(str(port))
    os.rename(temporary, port_file)
    server.serve_forever(handle_exit=True)


if __name__ == "__main__":
    main()
