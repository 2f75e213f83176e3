#!/usr/bin/python3
"""A real FTP server for the tests: pyftpdlib on 127.0.0.1, anonymous and read-only over one folder.

Usage: ftp_test_server.py ROOT PORT_FILE [--rate BYTES_PER_SECOND] [--vanish-after-transfer]
                          [--refuse-rest-at-end]
Binds a free port, writes it to PORT_FILE once the server listens, and serves until killed.
  --rate                   downloads are sent no faster than that, so a test can act while one runs
  --vanish-after-transfer  the process ends the moment a download's last byte has gone out, before
                           its closing "226" reply: a server killed right after the last byte
  --refuse-rest-at-end     a download restarted at (or past) the end of its file is refused with 554,
                           as some servers do
"""
import argparse
import logging
import os

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("root")
    parser.add_argument("port_file")
    parser.add_argument("--rate", type=int, default=0)
    parser.add_argument("--vanish-after-transfer", action="store_true")
    parser.add_argument("--refuse-rest-at-end", action="store_true")
    options = parser.parse_args()

    logging.basicConfig(level=logging.WARNING)
    authorizer = DummyAuthorizer()
    authorizer.add_anonymous(options.root, perm="elr")

    class Handler(FTPHandler):
        def respond(self, resp, logfun=logging.debug):
            # The data connection is already closed when the transfer's 226 is due.
            if options.vanish_after_transfer and resp.startswith("226 Transfer complete"):
                os._exit(0)
            super().respond(resp, logfun)

        def ftp_RETR(self, file):
            if options.refuse_rest_at_end and self._restart_position:
                try:
                    at_end = self._restart_position >= self.fs.getsize(file)
                except OSError:
                    at_end = False
                if at_end:
                    self._restart_position = 0
                    self.respond("554 Nothing left to send from that position.")
                    return None
            return super().ftp_RETR(file)

    Handler.authorizer = authorizer
    Handler.banner = "Test FTP server ready."
    if options.rate > 0:
        dtp = ThrottledDTPHandler
        dtp.write_limit = options.rate
        Handler.dtp_handler = dtp
    server = FTPServer(("127.0.0.1", 0), Handler)
    port = server.socket.getsockname()[1]
    temporary = options.port_file + ".tmp"
    with open(temporary, "w") as f:
        f.write(str(port))
    os.rename(temporary, options.port_file)
    server.serve_forever(handle_exit=True)


if __name__ == "__main__":
    main()
