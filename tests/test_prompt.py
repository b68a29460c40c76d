"""Passwords as the real binary reads them: one length limit on every path
(typed, piped, given as arguments), and a terminal left as it was found when a
signal stops or ends the program at the prompt."""
import os
import pty
import select
import signal
import subprocess
import termios
import time

from velmora_testing import BIN, BinaryTest, seal, unseal, STORE

LIMIT = 1024
ENTRY = b"otpauth://totp/Example:alice?secret=JBSWY3DPEHPK3PXP\n"


class PasswordLength(BinaryTest):
    def test_list_takes_a_password_up_to_the_limit_and_refuses_a_longer_line(self):
        cases = [
            ("at the limit", "a" * LIMIT, 0),
            ("one byte over", "b" * (LIMIT + 1), 3),
            ("far over", "c" * 5000, 3),
        ]
        for name, password, status in cases:
            with self.subTest(name):
                self.write(STORE, seal(ENTRY, password))
                result = self.run_velmora("--list", stdin=password.encode() + b"\n")
                self.assertEqual(result.returncode, status, result.stderr.decode())
                if status == 0:
                    self.assertTrue(result.stdout.endswith(b"\talice\n"))
                else:
                    self.assertEqual(result.stdout, b"ERROR: CHECK PASSWORD\n")
                    self.assertIn(f"limited to {LIMIT} bytes".encode(), result.stderr)

    def test_endless_input_without_a_line_feed_fails_at_once(self):
        self.write(STORE, seal(ENTRY, "pw"))
        with open("/dev/zero", "rb") as zero:
            result = subprocess.run([BIN, "--list"], cwd=self.dir, stdin=zero, capture_output=True,
                                    timeout=30)
        self.assertEqual((result.returncode, result.stdout), (3, b"ERROR: CHECK PASSWORD\n"))
        self.assertIn(f"limited to {LIMIT} bytes".encode(), result.stderr)

    def test_no_path_sets_a_password_longer_than_the_limit(self):
        long_password = "d" * (LIMIT + 1)
        sealed = seal(ENTRY, "old")
        cases = [
            ("new password as an argument", ["old", long_password], b"", 2, b"ERROR: FAILED\n"),
            ("current password as an argument", [long_password, "new"], b"", 2, b"ERROR: FAILED\n"),
            ("new password on standard input", ["--change-password"],
             b"old\n" + long_password.encode() + b"\n", 64, b""),
        ]
        for name, args, stdin, status, out in cases:
            with self.subTest(name):
                self.write(STORE, sealed)
                result = self.run_velmora(*args, stdin=stdin)
                self.assertEqual((result.returncode, result.stdout), (status, out), result.stderr.decode())
                self.assertIn(f"limited to {LIMIT} bytes".encode(), result.stderr)
                self.assertEqual(self.read(STORE), sealed)

        with self.subTest("import"):
            os.remove(self.path(STORE))
            self.write("codes.txt", ENTRY)
            result = self.run_velmora("--import", stdin=long_password.encode() + b"\n")
            self.assertEqual(result.returncode, 1, result.stderr.decode())
            self.assertIn(f"limited to {LIMIT} bytes".encode(), result.stderr)
            self.assertFalse(os.path.exists(self.path(STORE)))

    def test_a_password_of_the_limit_set_as_an_argument_opens_when_piped(self):
        password = "e" * LIMIT
        self.write(STORE, seal(ENTRY, "old"))
        changed = self.run_velmora("old", password)
        self.assertEqual((changed.returncode, changed.stdout), (0, b"Successfully changed password\n"),
                         changed.stderr.decode())
        self.assertEqual(unseal(self.read(STORE), password), ENTRY)
        listed = self.run_velmora("--list", stdin=password.encode() + b"\n")
        self.assertEqual(listed.returncode, 0, listed.stderr.decode())


class Terminal:
    """The binary with a pseudo-terminal as standard input, in a process group
    of its own as a shell's job is, so a stop signal really stops it."""

    def __init__(self, test: BinaryTest, *args):
        self.master, self.slave = pty.openpty()
        self.process = subprocess.Popen([BIN, *args], cwd=test.dir, stdin=self.slave, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, process_group=0)
        self.err = b""

    def wait_for(self, text: bytes, timeout=30):
        """Waits until `text` shows on standard error, and consumes it."""
        deadline = time.monotonic() + timeout
        while text not in self.err:
            ready, _, _ = select.select([self.process.stderr], [], [], max(0.0, deadline - time.monotonic()))
            chunk = os.read(self.process.stderr.fileno(), 4096) if ready else b""
            if not chunk:
                raise AssertionError(f"no {text!r} on standard error; so far: {self.err!r}")
            self.err += chunk
        self.err = self.err.replace(text, b"", 1)

    def echo_is_on(self) -> bool:
        return bool(termios.tcgetattr(self.master)[3] & termios.ECHO)

    def state(self) -> str:
        """The process's state letter: T when stopped."""
        with open(f"/proc/{self.process.pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0]

    def wait_state(self, stopped: bool, timeout=30):
        deadline = time.monotonic() + timeout
        while (self.state() == "T") != stopped:
            if time.monotonic() > deadline:
                raise AssertionError(f"still {'running' if stopped else 'stopped'}")
            time.sleep(0.01)

    def type(self, text: bytes):
        while text:
            text = text[os.write(self.master, text):]

    def leftover_input(self) -> bytes:
        """What the terminal still holds for the next program to read, once this one
        has ended: read as a shell's line editor does, byte by byte, not line by line."""
        attributes = termios.tcgetattr(self.slave)
        attributes[3] &= ~termios.ICANON
        attributes[6][termios.VMIN] = 0
        attributes[6][termios.VTIME] = 0
        termios.tcsetattr(self.slave, termios.TCSANOW, attributes)
        return os.read(self.slave, 8192)

    def finish(self, timeout=30):
        out, rest = self.process.communicate(timeout=timeout)
        return self.process.returncode, out, self.err + rest

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        os.close(self.master)
        os.close(self.slave)


class TerminalPrompt(BinaryTest):
    def terminal(self, *args) -> Terminal:
        terminal = Terminal(self, *args)
        self.addCleanup(terminal.close)
        return terminal

    def test_a_stop_at_the_prompt_turns_echo_back_on_and_a_continue_off_again(self):
        self.write(STORE, seal(ENTRY, "pw"))
        for stop in (signal.SIGTSTP, signal.SIGTTIN, signal.SIGTTOU):
            with self.subTest(stop.name):
                terminal = self.terminal("--list")
                terminal.wait_for(b"Password: ")
                self.assertFalse(terminal.echo_is_on())
                os.kill(terminal.process.pid, stop)
                terminal.wait_state(stopped=True)
                self.assertTrue(terminal.echo_is_on(), "stopped with echo off")
                os.kill(terminal.process.pid, signal.SIGCONT)
                terminal.wait_for(b"Password: ")  # shown again once echo is off
                terminal.wait_state(stopped=False)
                self.assertFalse(terminal.echo_is_on(), "continued with echo on")
                terminal.type(b"pw\n")
                status, out, err = terminal.finish()
                self.assertEqual(status, 0, err.decode())
                self.assertTrue(out.endswith(b"\talice\n"))
                self.assertTrue(terminal.echo_is_on())

    def test_a_signal_that_ends_the_program_at_the_prompt_puts_echo_back(self):
        for end in (signal.SIGQUIT, signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(end.name):
                terminal = self.terminal("--list")
                terminal.wait_for(b"Password: ")
                os.kill(terminal.process.pid, end)
                status, _, _ = terminal.finish()
                self.assertEqual(status, -end)
                self.assertTrue(terminal.echo_is_on(), "ended with echo off")

    def test_a_typed_line_over_the_limit_is_refused_and_discarded(self):
        cases = [
            # The terminal cuts a line at 4095 bytes; what is left must not open a store either.
            ("cut by the terminal", b"f" * 5000, "f" * 4095),
            ("one byte over", b"g" * (LIMIT + 1), "g" * (LIMIT + 1)),
        ]
        for name, typed, sealed_with in cases:
            with self.subTest(name):
                self.write(STORE, seal(ENTRY, sealed_with))
                terminal = self.terminal("--list")
                terminal.wait_for(b"Password: ")
                terminal.type(typed + b"\n")
                status, out, err = terminal.finish()
                self.assertEqual((status, out), (3, b"ERROR: CHECK PASSWORD\n"), err.decode())
                self.assertIn(f"limited to {LIMIT} bytes".encode(), err)
                self.assertTrue(terminal.echo_is_on())
                self.assertEqual(terminal.leftover_input(), b"")
