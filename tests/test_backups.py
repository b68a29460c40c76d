"""--backups, --restore and --prune-backups, and the backups the writes keep, run with the real binary."""
import os
import pty
import subprocess
import unittest

from velmora_testing import BIN, STORE, BinaryTest, seal, unseal

A = b"otpauth://totp/Example:alice?secret=JBSWY3DPEHPK3PXP&issuer=Example"
B = b"otpauth://totp/bob?secret=GEZDGNBVGY3DQOJQ"
C = b"otpauth://hotp/Site:carol?secret=MFRGGZDFMZTWQ2LK&counter=7"
FOLDER = ".velmora-backups"


class Backups(BinaryTest):
    def backups(self):
        folder = self.path(FOLDER)
        return sorted(os.listdir(folder)) if os.path.isdir(folder) else []

    def add(self, account: bytes, password: str = "pw"):
        self.write("new.txt", account + b"\n")
        result = self.run_velmora("--add=new.txt", stdin=password.encode() + b"\n")
        self.assertEqual(result.returncode, 0, result.stderr.decode())

    def listed(self, password: str):
        result = self.run_velmora("--backups", stdin=password.encode() + b"\n")
        rows = [line.split("\t") for line in result.stdout.decode().splitlines()]
        return result, rows

    def restore_on_terminal(self, backup: str, password: str, answer: bytes):
        """--restore=backup with the password on standard input and `answer` typed on a terminal of its own."""
        master, slave = pty.openpty()
        slave_name = os.ttyname(slave)
        os.close(slave)

        def take_terminal():
            os.setsid()
            os.close(os.open(slave_name, os.O_RDWR))  # the session's first terminal becomes its own

        try:
            os.write(master, answer)
            result = subprocess.run([BIN, "--restore=" + backup], cwd=self.dir, input=password.encode() + b"\n",
                                    capture_output=True, timeout=60, preexec_fn=take_terminal)
            asked = b""
            while True:
                try:
                    chunk = os.read(master, 4096)
                except OSError:
                    break
                if not chunk:
                    break
                asked += chunk
        finally:
            os.close(master)
        return result, asked

    def test_each_write_keeps_the_store_it_replaces_and_each_backup_opens(self):
        self.write(STORE, seal(A + b"\n", "pw"))
        first = self.read(STORE)
        self.add(B)
        self.add(C)
        result, rows = self.listed("pw")
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        self.assertEqual(len(rows), 2)
        # Newest first: the store before C held two accounts, the one before B one.
        self.assertEqual([(r[1], r[2]) for r in rows], [("2 accounts", "opens"), ("1 account", "opens")])
        self.assertEqual(self.read(rows[1][3]), first)
        self.assertEqual(os.stat(self.path(FOLDER)).st_mode & 0o777, 0o700)
        for name in self.backups():
            self.assertEqual(os.stat(self.path(FOLDER + "/" + name)).st_mode & 0o777, 0o600)
            self.assertRegex(name, r"^codes\.txt\.encrypted\.\d{8}T\d{6}Z(\.\d+)?$")

    def test_a_wrong_password_lists_nothing(self):
        self.write(STORE, seal(A + b"\n", "pw"))
        self.add(B)
        result, rows = self.listed("nope")
        self.assertOutcome(result, 3, "ERROR: CHECK PASSWORD")

    def test_after_a_password_change_no_backup_opens_with_the_old_one(self):
        self.write(STORE, seal(A + b"\n", "old"))
        self.add(B, "old")
        result = self.run_velmora("old", "new")
        self.assertOutcome(result, 0, "Successfully changed password")
        names = self.backups()
        self.assertEqual(len(names), 2)
        for name in names:
            data = self.read(FOLDER + "/" + name)
            unseal(data, "new")
            with self.assertRaises(Exception):
                unseal(data, "old")
        result, rows = self.listed("new")
        self.assertEqual([r[2] for r in rows], ["opens", "opens"])

    def test_a_damaged_store_still_lists_its_backups(self):
        self.write(STORE, seal(A + b"\n", "pw"))
        self.add(B)
        self.write(STORE, b"not a store")
        result, rows = self.listed("pw")
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        self.assertIn(b"damaged", result.stderr)
        self.assertEqual([(r[1], r[2]) for r in rows], [("1 account", "opens")])

    def test_a_restore_without_a_terminal_restores_nothing(self):
        self.write(STORE, seal(A + b"\n", "pw"))
        self.add(B)
        before = self.read(STORE)
        backup = FOLDER + "/" + self.backups()[0]
        result = self.run_prefixed(["setsid", "--wait"], "--restore=" + backup, stdin=b"pw\n")
        self.assertEqual(result.returncode, 1, result.stderr.decode())
        self.assertIn(b"nothing was restored", result.stderr)
        self.assertEqual(self.read(STORE), before)
        self.assertEqual(len(self.backups()), 1)

    def test_a_restore_brings_back_a_state_and_keeps_the_store_it_replaces(self):
        self.write(STORE, seal(A + b"\n", "pw"))
        self.add(B)
        self.add(C)
        before = self.read(STORE)
        oldest = FOLDER + "/" + self.backups()[0]
        result, asked = self.restore_on_terminal(oldest, "pw", b"y\n")
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        self.assertIn(b"(1 account) the store?", asked)
        self.assertEqual(self.read(STORE), self.read(oldest))
        self.assertEqual(unseal(self.read(STORE), "pw"), A + b"\n")
        kept = [self.read(FOLDER + "/" + name) for name in self.backups()]
        self.assertIn(before, kept)
        listed = self.run_velmora("--list", stdin=b"pw\n")
        self.assertEqual(listed.stdout.count(b"\n"), 1)

    def test_a_restore_answered_no_or_with_a_wrong_password_changes_nothing(self):
        self.write(STORE, seal(A + b"\n", "pw"))
        self.add(B)
        before = self.read(STORE)
        backup = FOLDER + "/" + self.backups()[0]
        for password, answer, status in (("pw", b"n\n", 1), ("pw", b"\n", 1), ("wrong", b"y\n", 3)):
            with self.subTest(password=password, answer=answer):
                result, _ = self.restore_on_terminal(backup, password, answer)
                self.assertEqual(result.returncode, status, result.stderr.decode())
                self.assertEqual(self.read(STORE), before)
                self.assertEqual(len(self.backups()), 1)
        missing = self.run_velmora("--restore=" + FOLDER + "/nothing-here", stdin=b"pw\n")
        self.assertEqual(missing.returncode, 1)

    def test_prune_backups_lets_the_last_copy_of_a_removed_account_go(self):
        # Twelve backups, the oldest of them the only one to hold B.
        self.write(STORE, seal(A + b"\n" + B + b"\n", "pw"))
        self.add(C)
        self.write(STORE, seal(A + b"\n" + C + b"\n", "pw"))
        for i in range(11):
            self.add(b"otpauth://totp/n%d?secret=MFRGGZDFMZTWQ2L%c" % (i, ord("A") + i))
        names = self.backups()
        self.assertEqual(len(names), 11)  # ten, and the only copy of B
        self.assertIn(B, unseal(self.read(FOLDER + "/" + names[0]), "pw"))
        result = self.run_velmora("--prune-backups", stdin=b"pw\n")
        self.assertOutcome(result, 0, "Removed 1 backup; kept 10.")
        self.assertNotIn(names[0], self.backups())


if __name__ == "__main__":
    unittest.main()
