"""Helpers for tests that run the real velmora binary in a temporary folder.

Stores are made and read with Python's `cryptography` package, an
implementation independent of ours: PBKDF2-HMAC-SHA-256 (100000 iterations)
of the password and a 16-byte salt gives the Fernet key, and the file is the
salt followed by the Fernet token.
"""
import base64
import os
import subprocess
import tempfile
import unittest

from cryptography.fernet import Fernet
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC

BIN = os.environ.get("VELMORA_BIN", "velmora")
STORE = "codes.txt.encrypted"
PLAIN = "codes.txt"


def fernet_for(password: str, salt: bytes) -> Fernet:
    kdf = PBKDF2HMAC(algorithm=hashes.SHA256(), length=32, salt=salt, iterations=100000)
    return Fernet(base64.urlsafe_b64encode(kdf.derive(password.encode("utf-8"))))


def seal(payload: bytes, password: str, when: int | None = None) -> bytes:
    salt = os.urandom(16)
    f = fernet_for(password, salt)
    token = f.encrypt(payload) if when is None else f.encrypt_at_time(payload, when)
    return salt + token


def unseal(file_bytes: bytes, password: str) -> bytes:
    """The payload, or raises if the password doesn't open the store."""
    return fernet_for(password, file_bytes[:16]).decrypt(file_bytes[16:])


class BinaryTest(unittest.TestCase):
    """Each test runs in a fresh, empty working folder."""

    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="velmora-test-")
        self.dir = self._tmp.name

    def tearDown(self):
        self._tmp.cleanup()

    def path(self, name: str) -> str:
        return os.path.join(self.dir, name)

    def write(self, name: str, data: bytes):
        with open(self.path(name), "wb") as f:
            f.write(data)

    def read(self, name: str) -> bytes:
        with open(self.path(name), "rb") as f:
            return f.read()

    def run_velmora(self, *args, stdin: bytes = b"", env_extra=None, timeout=60):
        return self.run_prefixed([], *args, stdin=stdin, env_extra=env_extra, timeout=timeout)

    def run_prefixed(self, prefix, *args, stdin: bytes = b"", env_extra=None, timeout=60):
        """Runs the binary behind `prefix` (a command such as setpriv) in the test's folder."""
        env = dict(os.environ)
        env.pop("VELMORA_TRANSFER_PASSWORD", None)
        env.update(env_extra or {})
        return subprocess.run([*prefix, BIN, *args], cwd=self.dir, input=stdin, capture_output=True,
                              timeout=timeout, env=env)

    def assertOutcome(self, result, status: int, line: str | None):
        """Exactly `line` (or nothing) on standard output, and the exit status."""
        expected = b"" if line is None else line.encode() + b"\n"
        self.assertEqual((result.returncode, result.stdout), (status, expected), result.stderr.decode())
