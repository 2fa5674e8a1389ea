"""A mail server for the tests: aiosmtpd on 127.0.0.1 that stores each
message it accepts as <dir>/mail<N>.eml with its envelope in mail<N>.env
(first line the sender, then one recipient a line).

Usage: /usr/bin/python3 smtp_sink.py <dir> [reject-rcpt]
Prints "PORT <n>" once it listens; ends when its standard input closes.
"""
import socket
import sys
import time

from aiosmtpd.controller import Controller


class Store:
    def __init__(self, folder, reject):
        self.folder = folder
        self.reject = reject
        self.count = 0

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if self.reject:
            return "550 5.1.1 no such user here"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        base = f"{self.folder}/mail{self.count}"
        with open(base + ".eml.part", "wb") as f:
            f.write(envelope.original_content)
        with open(base + ".env", "w") as f:
            f.write(envelope.mail_from + "\n" + "\n".join(envelope.rcpt_tos) + "\n")
        # The message appears whole or not at all.
        import os
        os.rename(base + ".eml.part", base + ".eml")
        return "250 Message accepted for delivery"


def main():
    folder = sys.argv[1]
    reject = len(sys.argv) > 2 and sys.argv[2] == "reject-rcpt"
    # A free port, tried again when another process took it meanwhile.
    for attempt in range(20):
        probe = socket.socket()
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
        probe.close()
        controller = Controller(Store(folder, reject), hostname="127.0.0.1", port=port)
        try:
            controller.start()
            break
        except Exception:
            time.sleep(0.1)
    else:
        sys.exit("no port")
    print(f"PORT {port}", flush=True)
    sys.stdin.read()
    controller.stop()


if __name__ == "__main__":
    main()
