"""--import and --export of the real binary, as a new user would use them."""
import os
import stat
import subprocess
import unittest

from velmora_testing import BIN, BinaryTest, run_on_terminal, seal, unseal, STORE, PLAIN

URIS = (b"otpauth://totp/GitHub:alice?secret=JBSWY3DPEHPK3PXP&issuer=GitHub\r\n"
        b"\n"
        b"otpauth://totp/Mail:alice%40example.com?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ\n")


class Import(BinaryTest):
    def test_new_user_from_a_plain_list_to_codes(self):
        self.write(PLAIN, URIS)
        result = self.run_velmora("--import", stdin=b"first password\n")
        self.assertOutcome(result, 0, "File encrypted successfully with password.")
        self.assertEqual(unseal(self.read(STORE), "first password"), URIS)
        self.assertEqual(stat.S_IMODE(os.stat(self.path(STORE)).st_mode), 0o600)
        listed = self.run_velmora("--list", stdin=b"first password\n")
        self.assertEqual(listed.returncode, 0)
        self.assertEqual([row.split("\t")[1] for row in listed.stdout.decode().splitlines()],
                         ["alice", "alice@example.com"])

    def test_refuses_bad_files_and_writes_nothing(self):
        cases = {
            "no plain file": (None, "codes.txt"),
            "not UTF-8": (URIS + b"\xff\n", "line 4: not UTF-8"),
            "whitespace-only line": (URIS + b"  \n", "line 4: entry is empty"),
            "bad secret": (b"otpauth://totp/a?secret=NOT1BASE32\n", "line 1: secret is not valid Base32"),
        }
        for name, (content, message) in cases.items():
            with self.subTest(name):
                if content is not None:
                    self.write(PLAIN, content)
                result = self.run_velmora("--import", stdin=b"pw\n")
                self.assertEqual((result.returncode, result.stdout), (1, b""))
                self.assertIn(message.encode(), result.stderr)
                self.assertNotIn(b"NOT1BASE32", result.stderr)
                self.assertFalse(os.path.exists(self.path(STORE)))

    def test_keeps_an_existing_store_unless_the_user_agrees_on_a_terminal(self):
        self.write(PLAIN, URIS)
        old = seal(b"otpauth://totp/old?secret=JBSWY3DPEHPK3PXP\n", "old")
        self.write(STORE, old)
        result = self.run_velmora("--import", stdin=b"pw\n")  # no terminal, nobody to ask
        self.assertEqual((result.returncode, result.stdout), (1, b""))
        self.assertEqual(self.read(STORE), old)

        status, out, err = run_on_terminal(self, ["--import"], [("Replace it? [y/N] ", "n")])
        self.assertEqual((status, out), (1, b""), err)
        self.assertEqual(self.read(STORE), old)

        status, out, err = run_on_terminal(self, ["--import"], [
            ("Replace it? [y/N] ", "y"),
            ("New password: ", "brand new"), ("Repeat new password: ", "typo"),
            ("New password: ", "brand new"), ("Repeat new password: ", "brand new")])
        self.assertEqual((status, out), (0, b"File encrypted successfully with password.\n"), err)
        self.assertEqual(unseal(self.read(STORE), "brand new"), URIS)


class Export(BinaryTest):
    def test_writes_the_payload_owner_only_and_round_trips(self):
        self.write(STORE, seal(URIS, "pw"))
        result = self.run_velmora("--export", stdin=b"pw\n")
        self.assertOutcome(result, 0, "File decrypted successfully with password.")
        self.assertEqual(self.read(PLAIN), URIS)
        self.assertEqual(stat.S_IMODE(os.stat(self.path(PLAIN)).st_mode), 0o600)
        # Export, then Import under the same password: the same payload, a new salt.
        before = self.read(STORE)
        os.remove(self.path(STORE))
        self.assertEqual(self.run_velmora("--import", stdin=b"pw\n").returncode, 0)
        after = self.read(STORE)
        self.assertEqual(unseal(after, "pw"), URIS)
        self.assertNotEqual(after[:16], before[:16])

    def test_wrong_password_or_no_store_changes_nothing(self):
        self.write(PLAIN, b"kept\n")
        result = self.run_velmora("--export", stdin=b"pw\n")
        self.assertEqual((result.returncode, result.stdout), (1, b""))
        self.write(STORE, seal(URIS, "store pw"))
        result = self.run_velmora("--export", stdin=b"other\n")
        self.assertEqual((result.returncode, result.stdout), (1, b""))
        self.assertEqual(self.read(PLAIN), b"kept\n")


class ExportNeverThroughALink(BinaryTest):
    """Root exports in a shared sticky folder where another user planted codes.txt."""
    OTHER = 4242

    @unittest.skipUnless(os.geteuid() == 0, "needs root to play two users")
    def test_a_planted_link_is_refused_and_its_target_untouched(self):
        shared = self.path("shared")
        theirs = self.path("theirs")
        os.mkdir(shared)
        os.chmod(shared, 0o1777)
        os.mkdir(theirs)
        os.chown(theirs, self.OTHER, self.OTHER)
        target = os.path.join(theirs, "catch")
        with open(target, "wb") as f:
            f.write(b"theirs\n")
        os.chown(target, self.OTHER, self.OTHER)
        with open(os.path.join(shared, STORE), "wb") as f:
            f.write(seal(URIS, "pw"))
        os.symlink(target, os.path.join(shared, PLAIN))
        os.lchown(os.path.join(shared, PLAIN), self.OTHER, self.OTHER)

        result = subprocess.run([BIN, "--export"], cwd=shared, input=b"pw\n", capture_output=True, timeout=60)
        self.assertEqual((result.returncode, result.stdout), (1, b""), result.stderr.decode())
        self.assertIn(b"symbolic link", result.stderr)
        self.assertEqual(open(target, "rb").read(), b"theirs\n")
        self.assertEqual(sorted(os.listdir(theirs)), ["catch"])
        self.assertEqual(sorted(os.listdir(shared)), [PLAIN, STORE])
        self.assertTrue(os.path.islink(os.path.join(shared, PLAIN)))

        # A regular file of theirs is replaced by one of ours: it never becomes theirs again.
        os.remove(os.path.join(shared, PLAIN))
        with open(os.path.join(shared, PLAIN), "wb") as f:
            f.write(b"old\n")
        os.chown(os.path.join(shared, PLAIN), self.OTHER, self.OTHER)
        result = subprocess.run([BIN, "--export"], cwd=shared, input=b"pw\n", capture_output=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        info = os.lstat(os.path.join(shared, PLAIN))
        self.assertEqual((info.st_uid, stat.S_IMODE(info.st_mode)), (0, 0o600))
        self.assertEqual(open(os.path.join(shared, PLAIN), "rb").read(), URIS)
