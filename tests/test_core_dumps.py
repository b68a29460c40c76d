"""The real binary turns core dumps off before it asks for a password, so an
unlocked process never leaves its secrets in a core file."""
import os
import pty
import re
import resource
import select
import subprocess
import time

from velmora_testing import BIN, STORE, BinaryTest, seal

NOBODY = 65534


def core_limits(pid: int) -> tuple[str, str]:
    """The soft and hard "Max core file size" of a running process."""
    with open(f"/proc/{pid}/limits") as f:
        for line in f:
            if line.startswith("Max core file size"):
                _, soft, hard, _ = re.split(r"\s{2,}", line.strip())
                return soft, hard
    raise AssertionError(f"no core file size in /proc/{pid}/limits")


def command_name(pid: int) -> str:
    with open(f"/proc/{pid}/comm") as f:
        return f.read().strip()


def owner(pid: int) -> int:
    """The owner of a process's /proc files: root once the process is no longer dumpable."""
    return os.stat(f"/proc/{pid}/status").st_uid


class CoreDumps(BinaryTest):
    def test_core_file_size_is_zero_while_it_waits_for_the_password(self):
        # Programs start with core files allowed, as large as this user may allow them.
        root = os.geteuid() == 0
        allowed = resource.RLIM_INFINITY if root else resource.getrlimit(resource.RLIMIT_CORE)[1]
        if allowed == 0:
            self.skipTest("core files are off for this user already; the program's own limit can't be seen")
        shown = "unlimited" if allowed == resource.RLIM_INFINITY else str(allowed)
        # As root they run as nobody: root's own processes belong to root, dumpable or not.
        prefix, runs_as = [], os.getuid()
        if root:
            os.chown(self.dir, NOBODY, NOBODY)
            prefix, runs_as = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", "--"], NOBODY

        def start(*args, **kwargs):
            return subprocess.Popen(
                [*prefix, *args], cwd=self.dir, **kwargs,
                preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_CORE, (allowed, allowed)))

        # Another program started the same way keeps both: what is checked below can differ.
        control = start("sleep", "60")
        try:
            deadline = time.monotonic() + 30
            while command_name(control.pid) != "sleep":
                self.assertLess(time.monotonic(), deadline, "sleep never started")
                time.sleep(0.01)
            self.assertEqual((core_limits(control.pid), owner(control.pid)), ((shown, shown), runs_as))
        finally:
            control.kill()
            control.wait()

        # A store to open: without one, the program says so before it asks anything.
        self.write(STORE, seal(b"otpauth://totp/alice?secret=JBSWY3DPEHPK3PXP\n", "pw"))
        os.chmod(self.path(STORE), 0o644)
        # A terminal as standard input, so the prompt shows once the program waits for the password.
        master, slave = pty.openpty()
        process = start(BIN, "--list", stdin=slave, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        os.close(slave)
        err = b""
        try:
            deadline = time.monotonic() + 30
            while b"Password: " not in err:
                ready, _, _ = select.select([process.stderr], [], [], max(0.0, deadline - time.monotonic()))
                chunk = os.read(process.stderr.fileno(), 4096) if ready else b""
                self.assertTrue(chunk, f"no password prompt; standard error: {err!r}")
                err += chunk

            self.assertEqual(core_limits(process.pid), ("0", "0"))
            if os.environ.get("VELMORA_SANITIZED") != "1":
                # The sanitizer build stays dumpable: LeakSanitizer attaches to the process.
                self.assertEqual(owner(process.pid), 0, "the process is still dumpable")
        finally:
            os.close(master)  # standard input ends without a password
            out, rest = process.communicate(timeout=30)
        self.assertEqual((process.returncode, out), (3, b"ERROR: CHECK PASSWORD\n"), err + rest)
