"""The password-change mode of the real binary: statuses, lines and the store."""
import os
import stat

from velmora_testing import BinaryTest, seal, unseal, STORE

ENTRIES = (b"otpauth://totp/Example:alice?secret=JBSWY3DPEHPK3PXP&issuer=Example\r\n"
           b"\n"
           b"otpauth://totp/bob?secret=GEZDGNBVGY3DQOJQ\n"
           b"otpauth://totp/bob?secret=GEZDGNBVGY3DQOJQ\n")


class PasswordChange(BinaryTest):
    def test_change_reseals_with_new_salt_and_same_payload(self):
        old = seal(ENTRIES, "old-9fq")
        self.write(STORE, old)
        result = self.run_velmora("old-9fq", "new-7zx")
        self.assertOutcome(result, 0, "Successfully changed password")
        new = self.read(STORE)
        self.assertEqual(unseal(new, "new-7zx"), ENTRIES)  # byte for byte, CR and blank line kept
        self.assertNotEqual(new[:16], old[:16])
        with self.assertRaises(Exception):
            unseal(new, "old-9fq")
        self.assertEqual(stat.S_IMODE(os.stat(self.path(STORE)).st_mode), 0o600)
        for password in (b"old-9fq", b"new-7zx"):
            self.assertNotIn(password, result.stdout + result.stderr)

    def test_same_password_still_reseals(self):
        old = seal(ENTRIES, "same")
        self.write(STORE, old)
        self.assertOutcome(self.run_velmora("same", "same"), 0, "Successfully changed password")
        new = self.read(STORE)
        self.assertNotEqual(new[:16], old[:16])
        self.assertEqual(unseal(new, "same"), ENTRIES)

    def test_empty_new_password_and_non_ascii_passwords(self):
        self.write(STORE, seal(ENTRIES, "pässwörd"))
        self.assertOutcome(self.run_velmora("pässwörd", ""), 0, "Successfully changed password")
        self.assertEqual(unseal(self.read(STORE), ""), ENTRIES)
        self.assertOutcome(self.run_velmora("", "ключ"), 0, "Successfully changed password")
        self.assertEqual(unseal(self.read(STORE), "ключ"), ENTRIES)

    def test_third_argument_is_ignored(self):
        self.write(STORE, seal(ENTRIES, "a"))
        self.assertOutcome(self.run_velmora("a", "b", "c"), 0, "Successfully changed password")
        self.assertEqual(unseal(self.read(STORE), "b"), ENTRIES)

    def test_years_old_store_still_changes(self):
        self.write(STORE, seal(ENTRIES, "a", when=500000000))
        self.assertOutcome(self.run_velmora("a", "b"), 0, "Successfully changed password")

    def test_refusals_leave_the_store_byte_for_byte(self):
        good = seal(ENTRIES, "right")
        cases = {
            "wrong password": (good, "wrong"),
            "damaged store": (good[:-10] + b"AAAAAAAAAA", "right"),
            "payload not UTF-8": (seal(b"\xff\xfe\n", "right"), "right"),
            "only a salt": (good[:16], "right"),
            "empty file": (b"", "right"),
        }
        for name, (content, password) in cases.items():
            with self.subTest(name):
                self.write(STORE, content)
                self.assertOutcome(self.run_velmora(password, "new"), 1, "ERROR: INCORRECT PASSWORD")
                self.assertEqual(self.read(STORE), content)
                self.assertEqual(os.listdir(self.dir), [STORE])

    def test_missing_store_creates_nothing(self):
        self.assertOutcome(self.run_velmora("a", "b"), 1, "ERROR: INCORRECT PASSWORD")
        self.assertEqual(os.listdir(self.dir), [])

    def test_read_only_folder_reports_failed_and_keeps_the_old_store(self):
        content = seal(ENTRIES, "a")
        self.write(STORE, content)
        # Root writes into any folder, so as root the run drops to nobody, who owns the files.
        prefix = []
        if os.geteuid() == 0:
            os.chown(self.dir, 65534, 65534)
            os.chown(self.path(STORE), 65534, 65534)
            prefix = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"]
        os.chmod(self.dir, 0o500)
        try:
            result = self.run_prefixed(prefix, "a", "b")
        finally:
            os.chmod(self.dir, 0o700)
        self.assertOutcome(result, 2, "ERROR: FAILED")
        self.assertEqual(self.read(STORE), content)
        self.assertEqual(os.listdir(self.dir), [STORE])


class PasswordChangePrompted(BinaryTest):
    def test_reads_both_passwords_from_standard_input(self):
        self.write(STORE, seal(ENTRIES, "old"))
        result = self.run_velmora("--change-password", stdin=b"old\nnew two\n")
        self.assertOutcome(result, 0, "Successfully changed password")
        self.assertEqual(unseal(self.read(STORE), "new two"), ENTRIES)

    def test_wrong_current_password(self):
        content = seal(ENTRIES, "old")
        self.write(STORE, content)
        result = self.run_velmora("--change-password", stdin=b"nope\nnew\n")
        self.assertOutcome(result, 1, "ERROR: INCORRECT PASSWORD")
        self.assertEqual(self.read(STORE), content)

    def test_missing_lines_change_nothing(self):
        content = seal(ENTRIES, "old")
        self.write(STORE, content)
        for stdin in (b"", b"old\n"):
            with self.subTest(stdin=stdin):
                result = self.run_velmora("--change-password", stdin=stdin)
                self.assertEqual((result.returncode, result.stdout), (64, b""))
                self.assertEqual(self.read(STORE), content)


class OtherArguments(BinaryTest):
    def test_help_and_version(self):
        for option in ("--help", "--version"):
            with self.subTest(option):
                result = self.run_velmora(option)
                self.assertEqual(result.returncode, 0)
                self.assertIn(b"velmora", result.stdout)

    def test_libraries_are_never_loaded_from_the_working_folder(self):
        for name in ("libcrypto.so.3", "libstdc++.so.6", "libc.so.6"):
            self.write(name, b"not a library")
        result = self.run_velmora("--version")
        self.assertEqual(result.returncode, 0, result.stderr.decode())

    def test_no_arguments_without_a_display_says_so(self):
        result = self.run_velmora(unset=("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"))
        self.assertEqual((result.returncode, result.stdout), (70, b""))
        self.assertIn(b"--list", result.stderr)

    def test_unknown_single_argument_is_a_usage_error(self):
        result = self.run_velmora("just-one-password")
        self.assertEqual((result.returncode, result.stdout), (64, b""))
        self.assertIn(b"Usage", result.stderr)
        self.assertEqual(os.listdir(self.dir), [])
