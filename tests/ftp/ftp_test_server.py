"""A real FTP server for the tests: pyftpdlib on 127.0.0.1, anonymous and read-only over one folder.

Usage: ftp_test_server.py ROOT PORT_FILE
Binds a free port, writes it to PORT_FILE once the server listens, and serves until killed.
"""
import logging
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    root, port_file = sys.argv[1], sys.argv[2]
    logging.basicConfig(level=logging.WARNING)
    authorizer = DummyAuthorizer()
    authorizer.add_anonymous(root, perm="elr")
    handler = FTPHandler
    handler.authorizer = authorizer
    handler.banner = "Test FTP server ready."
    server = FTPServer(("127.0.0.1", 0), handler)
    port = server.socket.getsockname()[1]
    temporary = port_file + ".tmp"
    with open(temporary, "w") as f:
        f.write(str(port))
    os.rename(temporary, port_file)
    server.serve_forever(handle_exit=True)


if __name__ == "__main__":
    main()
