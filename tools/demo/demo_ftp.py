#!/usr/bin/python3
"""The demo world's FTP server: pyftpdlib on 127.0.0.1, anonymous and read-only over one folder.

Usage: demo_ftp.py PORT FOLDER [BYTES_PER_SECOND]
With BYTES_PER_SECOND, downloads are sent no faster than that, so that the player can watch the bar.
"""
import logging
import socket
import sys
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer


class SmoothDTPHandler(ThrottledDTPHandler):
    """Throttled downloads in steps of a tenth of a second: pyftpdlib's own throttle lets a whole second's
    share (and more, into the system's send buffer) go at once and then pauses, so the launcher would see
    its data in bursts a second or more apart."""

    ac_out_buffer_size = 16384

    def __init__(self, sock, cmd_channel):
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 32768)
        super().__init__(sock, cmd_channel)

    def _throttle_bandwidth(self, len_chunk, max_speed):
        self._datacount += len_chunk
        if self._datacount < max_speed / 10:
            return
        self._datacount = 0
        now = time.monotonic()
        if self._timenext > now:
            def unsleep():
                self.add_channel(events=self.ioloop.READ if self.receive else self.ioloop.WRITE)

            self.del_channel()
            self._cancel_throttler()
            self._throttler = self.ioloop.call_later(self._timenext - now, unsleep, _errback=self.handle_error)
        self._timenext = max(now, self._timenext) + 0.1


def main():
    port, folder = int(sys.argv[1]), sys.argv[2]
    logging.basicConfig(level=logging.INFO, format="ftp: %(message)s")
    authorizer = DummyAuthorizer()
    authorizer.add_anonymous(folder, perm="elr")
    handler = FTPHandler
    handler.authorizer = authorizer
    handler.banner = "Ardenhold patch server (demo) ready."
    if len(sys.argv) > 3:
        SmoothDTPHandler.write_limit = int(sys.argv[3])
        handler.dtp_handler = SmoothDTPHandler
    FTPServer(("127.0.0.1", port), handler).serve_forever(handle_exit=True)


if __name__ == "__main__":
    main()
