"""Unseals store files with Python's cryptography rather than with our code,
for tests written in C++. One process serves a whole suite: it reads requests
from standard input, one per line, "<path>\t<password>", and answers each with
a line holding the payload's length (-1 when the password doesn't open the
store), then the payload's bytes."""
import sys

from velmora_testing import unseal

for request in sys.stdin.buffer:
    path, password = request.rstrip(b"\n").split(b"\t", 1)
    try:
        with open(path, "rb") as f:
            payload = unseal(f.read(), password.decode("utf-8"))
    except Exception:  # pylint: disable=broad-except
        sys.stdout.buffer.write(b"-1\n")
    else:
        sys.stdout.buffer.write(b"%d\n" % len(payload) + payload)
    sys.stdout.buffer.flush()
