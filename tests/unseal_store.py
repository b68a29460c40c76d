"""Writes the payload of the store file argv[1] under the password argv[2] to
standard output, unsealed by Python's cryptography rather than by our code."""
import sys

from velmora_testing import unseal

with open(sys.argv[1], "rb") as f:
    sys.stdout.buffer.write(unseal(f.read(), sys.argv[2]))
