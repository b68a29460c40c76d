"""Passwords as the real binary reads them: one length limit on every path
(typed, piped, given as arguments), and a terminal left as it was found when a
signal stops or ends the program at the prompt."""
import fcntl
import os
import pty
import select
import signal
import subprocess
import tempfile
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


class PipedLines(BinaryTest):
    """Password lines from a pipe or a file, as scripts give them."""

    def test_a_line_ends_at_cr_lf_as_well_as_at_lf(self):
        self.write("a.txt", ENTRY)
        cases = [
            ("--add making a store", ["--add=a.txt"], b"first\r\n", None, "first"),
            ("--change-password", ["--change-password"], b"old\r\nnew\r\n", "old", "new"),
            ("a carriage return at the end of the input", ["--change-password"], b"old\nnew\r", "old", "new"),
            ("--import", ["--import"], b"imported\r\n", None, "imported"),
        ]
        for name, args, stdin, before, after in cases:
            with self.subTest(name):
                if os.path.exists(self.path(STORE)):
                    os.remove(self.path(STORE))
                if before is not None:
                    self.write(STORE, seal(ENTRY, before))
                self.write("codes.txt", ENTRY)
                result = self.run_velmora(*args, stdin=stdin)
                self.assertEqual(result.returncode, 0, result.stderr.decode())
                self.assertIn(b"JBSWY3DPEHPK3PXP", unseal(self.read(STORE), after))
        listed = self.run_velmora("--list", stdin=b"imported\r\n")
        self.assertEqual(listed.returncode, 0, listed.stderr.decode())

    def test_a_new_password_with_a_control_character_is_refused_on_every_path(self):
        old = seal(ENTRY, "old")
        for bad in (b"a\tb", b"a\x1b[2Jb", b"a\x7f", "a\u0085b".encode(), b"a\rb"):
            cases = [
                ("arguments", [b"old", bad], b"", 2, b"ERROR: FAILED\n", old),
                ("--change-password", [b"--change-password"], b"old\n" + bad + b"\n", 2, b"ERROR: FAILED\n", old),
                ("--add making a store", [b"--add=a.txt"], bad + b"\n", 1, b"", None),
                ("--import", [b"--import"], bad + b"\n", 1, b"", None),
                ("--export-aegis", [b"--export-aegis=out.json"], b"old\n" + bad + b"\n", 1, b"", old),
            ]
            for name, args, stdin, status, out, store in cases:
                with self.subTest(name, password=bad):
                    for leftover in (STORE, "out.json"):
                        if os.path.exists(self.path(leftover)):
                            os.remove(self.path(leftover))
                    if store is not None:
                        self.write(STORE, store)
                    self.write("a.txt", ENTRY)
                    self.write("codes.txt", ENTRY)
                    result = self.run_velmora(*args, stdin=stdin)
                    self.assertEqual((result.returncode, result.stdout), (status, out), result.stderr.decode())
                    self.assertIn(b"control character", result.stderr)
                    self.assertEqual(sorted(os.listdir(self.dir)),
                                     sorted(["a.txt", "codes.txt"] + ([STORE] if store else [])))
                    if store is not None:
                        self.assertEqual(self.read(STORE), store)

    def test_a_current_password_over_the_limit_is_said_once(self):
        self.write(STORE, seal(ENTRY, "old"))
        result = self.run_velmora("--change-password", stdin=b"x" * (LIMIT + 1) + b"\nnew\n")
        self.assertEqual((result.returncode, result.stdout), (64, b""))
        self.assertEqual(result.stderr.decode().splitlines(),
                         [f"velmora: a password is limited to {LIMIT} bytes; the one given is longer; "
                          "nothing was changed"])


def with_terminal(master_name):
    """For subprocess's preexec_fn: after setsid, `master_name`'s pseudo-terminal
    becomes the controlling terminal, which /dev/tty then opens."""
    def make_controlling():
        fd = os.open(master_name, os.O_RDWR)
        fcntl.ioctl(fd, termios.TIOCSCTTY, 0)
        os.close(fd)
    return make_controlling


class AccountsOnStandardInput(BinaryTest):
    """`velmora --add=-` with the accounts piped in, as `head -3 list.txt | velmora --add=-`."""
    LIST = (b"otpauth://totp/A:one?secret=JBSWY3DPEHPK3PXP\n"
            b"otpauth://totp/B:two?secret=GEZDGNBVGY3DQOJQ\n"
            b"otpauth://totp/C:three?secret=MFRGGZDFMZTWQ2LK\n")

    def run_with_terminal(self, dialogue, timeout=60):
        """Runs --add=- with LIST on standard input and a pseudo-terminal as the
        controlling terminal; answers each prompt of `dialogue` there."""
        master, slave = pty.openpty()
        accounts = tempfile.TemporaryFile()
        accounts.write(self.LIST)
        accounts.seek(0)
        process = subprocess.Popen([BIN, "--add=-"], cwd=self.dir, stdin=accounts, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, start_new_session=True,
                                   preexec_fn=with_terminal(os.ttyname(slave)))
        accounts.close()
        # The slave stays open here too: until the program opens /dev/tty, a read
        # of the master with no slave open would fail.
        shown = b""
        try:
            deadline = time.monotonic() + timeout
            for prompt, answer in dialogue:
                while prompt not in shown:
                    ready, _, _ = select.select([master], [], [], max(0.0, deadline - time.monotonic()))
                    if not ready:
                        raise AssertionError(f"no prompt {prompt!r} on the terminal; so far {shown!r}")
                    shown += os.read(master, 4096)
                shown = shown.replace(prompt, b"", 1)
                os.write(master, answer + b"\n")
            out, err = process.communicate(timeout=timeout)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
            os.close(master)
            os.close(slave)
        return process.returncode, out, err

    def test_a_new_store_asks_its_password_twice_on_the_terminal(self):
        status, out, err = self.run_with_terminal([(b"New store password: ", b"first"),
                                                   (b"Repeat new store password: ", b"first")])
        self.assertEqual((status, out), (0, b"Added 3 accounts; 0 were already in the store.\n"), err)
        self.assertEqual(unseal(self.read(STORE), "first").count(b"\n"), 3)

    def test_an_existing_store_asks_once(self):
        self.write(STORE, seal(b"", "pw"))
        status, out, err = self.run_with_terminal([(b"Password: ", b"pw")])
        self.assertEqual((status, out), (0, b"Added 3 accounts; 0 were already in the store.\n"), err)

    def test_without_a_terminal_an_account_is_never_taken_as_the_password(self):
        for store in (None, seal(b"", "pw")):
            with self.subTest(store=store is not None):
                if store is not None:
                    self.write(STORE, store)
                result = subprocess.run([BIN, "--add=-"], cwd=self.dir, input=self.LIST, capture_output=True,
                                        start_new_session=True, timeout=60)
                self.assertEqual((result.returncode, result.stdout), (1, b""), result.stderr.decode())
                self.assertIn(b"is an account", result.stderr)
                self.assertNotIn(b"JBSWY3DPEHPK3PXP", result.stderr)
                self.assertEqual(os.listdir(self.dir), [STORE] if store else [])
                if store is not None:
                    self.assertEqual(self.read(STORE), store)
        # The password on the first line still works.
        result = subprocess.run([BIN, "--add=-"], cwd=self.dir, input=b"pw\n" + self.LIST, capture_output=True,
                                start_new_session=True, timeout=60)
        self.assertEqual(result.stdout, b"Added 3 accounts; 0 were already in the store.\n", result.stderr)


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
        self.write(STORE, seal(ENTRY, "pw"))  # with no store there would be no prompt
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
