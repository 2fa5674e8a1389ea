"""An FTP server for the tests: Debian's pyftpdlib on 127.0.0.1 serving
<dir> read-only to anonymous users (active mode only; passive is refused).
With "slow", data goes out at 32 KiB a second, so a test can stop a
download on the way.

Usage: /usr/bin/python3 ftp_server.py <dir> [slow]
Prints "PORT <n>" once it listens; ends when its standard input closes.
"""
import logging
import os
import sys
import threading

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer


class ActiveOnly(FTPHandler):
    def ftp_PASV(self, line):
        self.respond("502 Passive mode is off here.")

    def ftp_EPSV(self, line):
        self.respond("502 Passive mode is off here.")


def main():
    logging.basicConfig(level=logging.ERROR)
    folder = sys.argv[1]
    slow = len(sys.argv) > 2 and sys.argv[2] == "slow"
    authorizer = DummyAuthorizer()
    authorizer.add_anonymous(folder, perm="elr")
    handler = ActiveOnly
    handler.authorizer = authorizer
    if slow:
        dtp = ThrottledDTPHandler
        dtp.write_limit = 32 * 1024
        handler.dtp_handler = dtp
    server = FTPServer(("127.0.0.1", 0), handler)
    print(f"PORT {server.socket.getsockname()[1]}", flush=True)

    def watch():
        sys.stdin.read()
        os._exit(0)

    threading.Thread(target=watch, daemon=True).start()
    server.serve_forever(timeout=0.2, blocking=True, handle_exit=False)


if __name__ == "__main__":
    main()
