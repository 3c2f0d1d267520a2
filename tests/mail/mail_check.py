"""Reads one received message the way a mail reader does.

Usage: mail_check.py MESSAGE OUT_FOLDER. Parses MESSAGE (the bytes as the
server stored them) with Python's email parser, writes the decoded subject
and body as UTF-8 to OUT_FOLDER/subject and OUT_FOLDER/body (the body's line
ends made LF), and prints the length in bytes of the longest line of the
message as it travelled, CR LF not counted. Exits 1 when the parser reports
a defect in the message.
"""
import email
import email.policy
import os
import sys


def main(message_path, folder):
    with open(message_path, "rb") as f:
        raw = f.read()
    message = email.message_from_bytes(raw, policy=email.policy.default)
    defects = list(message.defects)
    if defects:
        print("defects:", defects, file=sys.stderr)
        return 1
    body = message.get_content()
    with open(os.path.join(folder, "subject"), "wb") as f:
        f.write(str(message["Subject"]).encode("utf-8"))
    with open(os.path.join(folder, "body"), "wb") as f:
        f.write(body.replace("\r\n", "\n").encode("utf-8"))
    print(max(len(line) for line in raw.split(b"\r\n")))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
