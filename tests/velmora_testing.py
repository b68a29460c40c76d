"""Helpers for tests that run the real velmora binary in a temporary folder.

Stores are made and read with Python's `cryptography` package, an
implementation independent of ours: PBKDF2-HMAC-SHA-256 (100000 iterations)
of the password and a 16-byte salt gives the Fernet key, and the file is the
salt followed by the Fernet token.
"""
import base64
import hashlib
import hmac
import os
import struct
import subprocess
import tempfile
import time
import unittest

from cryptography.fernet import Fernet
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC

BIN = os.environ.get("VELMORA_BIN", "velmora")
# The programs under test hear of this machine's clock only when a test gives
# them a clock of its own: the kernel's answer would change what they print.
os.environ.setdefault("VELMORA_CLOCK_STATUS", "synchronised")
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

    def run_velmora(self, *args, stdin: bytes = b"", env_extra=None, unset=(), timeout=60):
        return self.run_prefixed([], *args, stdin=stdin, env_extra=env_extra, unset=unset, timeout=timeout)

    def run_prefixed(self, prefix, *args, stdin: bytes = b"", env_extra=None, unset=(), timeout=60):
        """Runs the binary behind `prefix` (a command such as setpriv) in the test's folder,
        with `env_extra` added to the environment and the variables in `unset` removed."""
        env = dict(os.environ)
        env.pop("VELMORA_TRANSFER_PASSWORD", None)
        env.update(env_extra or {})
        for name in unset:
            env.pop(name, None)
        return subprocess.run([*prefix, BIN, *args], cwd=self.dir, input=stdin, capture_output=True,
                              timeout=timeout, env=env)

    def assertOutcome(self, result, status: int, line: str | None):
        """Exactly `line` (or nothing) on standard output, and the exit status."""
        expected = b"" if line is None else line.encode() + b"\n"
        self.assertEqual((result.returncode, result.stdout), (status, expected), result.stderr.decode())


class XvfbTest(BinaryTest):
    """Runs the real window on a private Xvfb display, typed at with xdotool."""

    SCREEN = "1400x1000x24"  # the display's width, height and depth

    @classmethod
    def setUpClass(cls):
        read_end, write_end = os.pipe()
        cls.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", cls.SCREEN, "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as f:
            cls.display = ":" + f.readline().strip()

    @classmethod
    def tearDownClass(cls):
        cls.xvfb.terminate()
        cls.xvfb.wait(timeout=10)

    def setUp(self):
        super().setUp()
        # The desktop face runs once per user and finds the running one on the
        # session bus or in the runtime folder: each test has a runtime folder of
        # its own and no bus unless it brings one, so no window of another test
        # (or the user's own Velmora) answers in its place.
        # Beside the working folder, whose files some tests count.
        runtime = tempfile.TemporaryDirectory(prefix="velmora-runtime-")  # made 0700
        self.addCleanup(runtime.cleanup)
        self.runtime = runtime.name

    def x_env(self):
        env = dict(os.environ, DISPLAY=self.display, XDG_RUNTIME_DIR=self.runtime)
        for name in ("QT_QPA_PLATFORM", "VELMORA_TRANSFER_PASSWORD", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"):
            env.pop(name, None)
        return env

    def xdotool(self, *args, timeout=20):
        return subprocess.run(["xdotool", *args], env=self.x_env(), capture_output=True, text=True,
                              timeout=timeout)

    def start(self, *args, env_extra=None, program=BIN, cwd=None):
        env = self.x_env()
        env.update(env_extra or {})
        process = subprocess.Popen([program, *args], cwd=cwd or self.dir, env=env, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        self.addCleanup(self.end_if_running, process)  # a test that failed midway leaves nothing running
        return process

    @staticmethod
    def end_if_running(process):
        if process.poll() is None:
            process.kill()
            process.communicate()

    def wait_window(self, name: str, timeout=20) -> str:
        """The id of the first window whose name is exactly `name`, once it is mapped."""
        result = self.xdotool("search", "--sync", "--onlyvisible", "--name", f"^{name}$", timeout=timeout)
        self.assertEqual(result.returncode, 0, f"no window named {name}")
        return result.stdout.split()[0]

    def type_password(self, password: str):
        dialog = self.wait_window("PASSWORD")
        # Without a window manager nothing hands the new dialog the focus.
        self.xdotool("windowfocus", "--sync", dialog)
        if password:
            self.xdotool("type", "--delay", "15", password)
        self.xdotool("key", "Return")

    def close_window(self, window_id: str, timeout=20):
        """Asks the window to close, as a window manager's close button does, and
        asks again every half second until it is gone: on a busy machine, or right
        after ImageMagick's import, this bare display can drop a request."""
        from Xlib import X, display, error, protocol
        d = display.Display(self.display)
        try:
            window = d.create_resource_object("window", int(window_id))

            def gone() -> bool:
                try:
                    return window.get_attributes().map_state == X.IsUnmapped
                except error.XError:  # destroyed
                    return True

            message = protocol.event.ClientMessage(
                window=window, client_type=d.intern_atom("WM_PROTOCOLS"),
                data=(32, [d.intern_atom("WM_DELETE_WINDOW"), X.CurrentTime, 0, 0, 0]))
            deadline = time.monotonic() + timeout
            while not gone():
                self.assertLess(time.monotonic(), deadline, f"window {window_id} still open after {timeout} s")
                window.send_event(message, onerror=lambda *_: None)  # it may go meanwhile
                d.flush()
                asked = time.monotonic()
                while time.monotonic() < asked + 0.5 and not gone():
                    time.sleep(0.05)
        finally:
            d.close()

    def close_and_finish(self, process, window_id: str):
        """Closes the window and waits for the program to end."""
        self.close_window(window_id)
        return self.finish(process)

    def screenshot(self, name: str) -> str:
        folder = os.environ.get("VELMORA_SCREENSHOT_DIR", self.dir)
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, name)
        subprocess.run(["import", "-window", "root", path], env=self.x_env(), check=True, timeout=30)
        return path

    def finish(self, process, timeout=20):
        """Waits for the program to end; returns (status, stdout, stderr)."""
        try:
            out, err = process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            out, err = process.communicate()
            self.fail("velmora did not end")
        return process.returncode, out, err


def run_on_terminal(test: BinaryTest, args, dialogue, timeout=30):
    """Runs velmora with a pseudo-terminal as standard input. `dialogue` is a list
    of (prompt, answer): each answer is typed once its prompt has appeared on
    standard error. Returns (status, stdout, stderr)."""
    import pty
    import select
    import time
    master, slave = pty.openpty()
    process = subprocess.Popen([BIN, *args], cwd=test.dir, stdin=slave, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
    os.close(slave)
    err = b""
    deadline = time.monotonic() + timeout
    try:
        for prompt, answer in dialogue:
            while prompt.encode() not in err:
                ready, _, _ = select.select([process.stderr], [], [], max(0.0, deadline - time.monotonic()))
                if not ready:
                    raise AssertionError(f"no prompt {prompt!r}; stderr so far: {err!r}")
                chunk = os.read(process.stderr.fileno(), 4096)
                if not chunk:
                    raise AssertionError(f"ended before prompt {prompt!r}; stderr: {err!r}")
                err += chunk
            err = err.replace(prompt.encode(), b"", 1)
            os.write(master, answer.encode() + b"\n")
        out, rest = process.communicate(timeout=max(1.0, deadline - time.monotonic()))
    finally:
        if process.poll() is None:
            process.kill()
        os.close(master)
    return process.returncode, out, err + rest


def totp(base32_secret: str, unix_time: int) -> str:
    """RFC 6238 with SHA-1, six digits and 30 seconds, worked out here with hmac."""
    key = base64.b32decode(base32_secret + "=" * (-len(base32_secret) % 8))
    mac = hmac.new(key, struct.pack(">Q", unix_time // 30), hashlib.sha1).digest()
    offset = mac[-1] & 0x0F
    return "%06d" % ((struct.unpack(">I", mac[offset:offset + 4])[0] & 0x7FFFFFFF) % 10 ** 6)
