"""The real binary against what a second process, a hostile folder and bad luck
do: concurrent writers, a linked store, FIFOs, lines that hide a second entry."""
import os
import subprocess
import time

from velmora_testing import BIN, BinaryTest, seal, unseal, STORE, PLAIN

ENTRY = b"otpauth://totp/Example:alice?secret=JBSWY3DPEHPK3PXP&issuer=Example\n"


def opens(data: bytes, password: str) -> bool:
    try:
        unseal(data, password)
        return True
    except Exception:
        return False


class ConcurrentWriters(BinaryTest):
    def test_two_changes_at_once_never_both_succeed(self):
        # Without the lock about half of such pairs both said they succeeded
        # while the store opened with only one of the two new passwords.
        for attempt in range(8):
            with self.subTest(attempt=attempt):
                self.write(STORE, seal(ENTRY, "old"))
                env = dict(os.environ)
                env.pop("VELMORA_TRANSFER_PASSWORD", None)
                runs = [subprocess.Popen([BIN, "old", new], cwd=self.dir, stdout=subprocess.PIPE,
                                         stderr=subprocess.PIPE, env=env) for new in ("first", "second")]
                results = [(run.wait(timeout=60), run.stdout.read()) for run in runs]
                for run in runs:
                    run.stdout.close()
                    run.stderr.close()
                store = self.read(STORE)
                winners = [new for new, (status, _) in zip(("first", "second"), results) if status == 0]
                self.assertEqual(len(winners), 1, results)
                self.assertTrue(opens(store, winners[0]))
                self.assertFalse(opens(store, "old"))
                loser = next(status for status, _ in results if status != 0)
                self.assertIn(loser, (1, 2))
                self.assertEqual(unseal(store, winners[0]), ENTRY)


class LinkedStore(BinaryTest):
    def test_a_change_writes_through_the_link_and_retires_the_old_password(self):
        os.makedirs(self.path("synced"))
        self.write("synced/store", seal(ENTRY, "leaked"))
        os.symlink("synced/store", self.path(STORE))
        result = self.run_velmora("leaked", "fresh")
        self.assertOutcome(result, 0, "Successfully changed password")
        self.assertTrue(os.path.islink(self.path(STORE)))
        target = self.read("synced/store")
        self.assertTrue(opens(target, "fresh"))
        self.assertFalse(opens(target, "leaked"))
        # The backup lies beside the link's target, sealed again under the new password.
        self.assertEqual(sorted(os.listdir(self.path("synced"))), [".velmora-backups", "store"])
        kept = os.listdir(self.path("synced/.velmora-backups"))
        self.assertEqual(len(kept), 1)
        backup = self.read("synced/.velmora-backups/" + kept[0])
        self.assertTrue(opens(backup, "fresh"))
        self.assertFalse(opens(backup, "leaked"))

    def test_import_writes_through_the_link(self):
        os.makedirs(self.path("synced"))
        # A link whose file doesn't exist yet: away from a terminal --import
        # never replaces an existing store.
        os.symlink("synced/store", self.path(STORE))
        self.write(PLAIN, ENTRY)
        result = self.run_velmora("--import", stdin=b"pw\n")
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        self.assertTrue(os.path.islink(self.path(STORE)))
        self.assertEqual(unseal(self.read("synced/store"), "pw"), ENTRY)


class NotARegularFile(BinaryTest):
    def test_fifos_are_refused_at_once(self):
        cases = [
            ("store for --list", STORE, ["--list"], b"pw\n", 3, b"ERROR: CHECK PASSWORD\n"),
            ("store for a change", STORE, ["old", "new"], b"", 1, b"ERROR: INCORRECT PASSWORD\n"),
            ("store for --export", STORE, ["--export"], b"pw\n", 1, b""),
            ("plain file for --import", PLAIN, ["--import"], b"pw\npw\n", 1, b""),
        ]
        for name, fifo, args, stdin, status, out in cases:
            with self.subTest(name):
                for leftover in (STORE, PLAIN):
                    if os.path.lexists(self.path(leftover)):
                        os.remove(self.path(leftover))
                os.mkfifo(self.path(fifo))
                started = time.monotonic()
                result = self.run_velmora(*args, stdin=stdin, timeout=20)
                self.assertLess(time.monotonic() - started, 15, "waited on the FIFO")
                self.assertEqual((result.returncode, result.stdout), (status, out), result.stderr.decode())
                self.assertTrue(os.path.exists(self.path(fifo)))


class ControlCharacters(BinaryTest):
    # Carriage returns alone end no line: the second URI would hide inside the
    # first one's issuer, secret and all.
    MERGED = (b"otpauth://totp/alice?secret=JBSWY3DPEHPK3PXP&issuer=A\r"
              b"otpauth://totp/bob?secret=GEZDGNBVGY3DQOJQ&issuer=B\n")

    def test_an_entry_with_a_control_character_inside_is_a_bad_entry(self):
        self.write(STORE, seal(self.MERGED, "pw"))
        result = self.run_velmora("--list", stdin=b"pw\n")
        self.assertEqual(result.returncode, 4)
        self.assertEqual(result.stdout,
                         b"Error parsing OTPauth URL. Error: entry has a control character inside it\n")

    def test_import_refuses_it_naming_the_line_only(self):
        self.write(PLAIN, ENTRY + self.MERGED)
        result = self.run_velmora("--import", stdin=b"pw\n")
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"line 2", result.stderr)
        self.assertIn(b"control character", result.stderr)
        self.assertNotIn(b"GEZDGNBVGY3DQOJQ", result.stderr + result.stdout)
        self.assertFalse(os.path.exists(self.path(STORE)))


class NoStore(BinaryTest):
    def test_list_says_there_is_no_store_and_how_to_make_one(self):
        result = self.run_velmora("--list", stdin=b"pw\n")
        self.assertOutcome(result, 3, "ERROR: CHECK PASSWORD")
        self.assertIn(b"no store", result.stderr)
        self.assertEqual(os.listdir(self.dir), [])
