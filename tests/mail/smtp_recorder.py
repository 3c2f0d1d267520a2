"""A local SMTP server for the mail tests.

Listens on a free 127.0.0.1 port, prints the port on one line, and records
each accepted message as FOLDER/message-N.{from,rcpt,data}; the data file is
the message as received, dot-unstuffed. Recipients holding "refuse" are
refused with 550, senders holding "refuse" with 553.
"""
import asyncio
import os
import socket
import sys

from aiosmtpd.smtp import SMTP


class Recorder:
    def __init__(self, folder):
        self.folder = folder
        self.count = 0

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        if "refuse" in address:
            return "553 5.7.1 Sender refused"
        envelope.mail_from = address
        envelope.mail_options.extend(mail_options)
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if "refuse" in address:
            return "550 5.1.1 Recipient refused"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        base = os.path.join(self.folder, "message-%d" % self.count)
        self.count += 1
        with open(base + ".from", "w") as f:
            f.write(envelope.mail_from)
        with open(base + ".rcpt", "w") as f:
            f.write("".join(r + "\n" for r in envelope.rcpt_tos))
        # Written last and renamed into place: its presence means complete.
        with open(base + ".tmp", "wb") as f:
            f.write(envelope.original_content)
        os.rename(base + ".tmp", base + ".data")
        return "250 Message accepted"


async def main(folder):
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.bind(("127.0.0.1", 0))
    sock.listen(8)
    loop = asyncio.get_running_loop()
    handler = Recorder(folder)
    server = await loop.create_server(
        lambda: SMTP(handler, hostname="localhost", loop=loop), sock=sock)
    print(sock.getsockname()[1], flush=True)
    await server.serve_forever()


if __name__ == "__main__":
    asyncio.run(main(sys.argv[1]))
