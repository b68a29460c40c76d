"""`velmora --add=FILE` on the real binary: a new user's first store, the
statuses, duplicates, and adds that race each other or get killed."""
import base64
import json
import os
import signal
import urllib.parse
import subprocess
import time

from velmora_testing import BIN, BinaryTest, seal, unseal, STORE

ALICE = b"otpauth://totp/Example:alice?secret=JBSWY3DPEHPK3PXP&issuer=Example"
BOB = b"otpauth://hotp/Site:bob?secret=GEZDGNBVGY3DQOJQ&counter=3"


def uri(i: int) -> bytes:
    """An account with a key of its own: the number in Base32 digits."""
    digits = "".join("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"[(i >> (5 * k)) & 31] for k in range(4))
    return b"otpauth://totp/Svc:user%d?secret=JBSWY3DP%sAAAAAAAA" % (i, digits.encode())


def varint(n: int) -> bytes:
    out = b""
    while True:
        byte, n = n & 0x7F, n >> 7
        out += bytes([byte | (0x80 if n else 0)])
        if not n:
            return out


def field(number: int, value) -> bytes:
    """One protocol buffers field: a whole number, or bytes (length-delimited)."""
    if isinstance(value, int):
        return varint(number << 3) + varint(value)
    return varint(number << 3 | 2) + varint(len(value)) + value


def migration(accounts, batch_size=1, batch_index=0, batch_id=77) -> bytes:
    """A Google Authenticator export URI for (key, name, algorithm) accounts,
    algorithm 1 being SHA-1 and 4 MD5, all time-based with six digits."""
    payload = b"".join(field(1, field(1, key) + field(2, name) + field(4, algorithm) + field(5, 1) + field(6, 2))
                       for key, name, algorithm in accounts)
    payload += field(2, 1) + field(3, batch_size) + field(4, batch_index) + field(5, batch_id)
    return b"otpauth-migration://offline?data=" + urllib.parse.quote(base64.b64encode(payload)).encode()


def clean_env():
    env = dict(os.environ)
    env.pop("VELMORA_TRANSFER_PASSWORD", None)
    return env


class Add(BinaryTest):

    def test_new_user_creates_a_store_and_lists_it(self):
        self.write("mine.txt", ALICE + b"\r\n\n" + BOB + b"\n")
        result = self.run_velmora("--add=mine.txt", stdin=b"first\n")
        self.assertOutcome(result, 0, "Added 2 accounts; 0 were already in the store.")
        self.assertEqual(unseal(self.read(STORE), "first"),
                         ALICE + b"\n" + b"otpauth://hotp/Site:bob?secret=GEZDGNBVGY3DQOJQ&issuer=Site&counter=3\n")
        listed = self.run_velmora("--list", stdin=b"first\n")
        self.assertEqual([line.split(b"\t")[1] for line in listed.stdout.splitlines()], [b"alice", b"bob"])
        again = self.run_velmora("--add=mine.txt", stdin=b"first\n")
        self.assertOutcome(again, 0, "Added 0 accounts; 2 were already in the store.")

    def test_from_standard_input_after_the_password(self):
        self.write(STORE, seal(ALICE + b"\n", "pw"))
        result = self.run_velmora("--add=-", stdin=b"pw\n" + BOB + b"\n")
        self.assertOutcome(result, 0, "Added 1 account; 0 were already in the store.")
        self.assertIn(b"counter=3", unseal(self.read(STORE), "pw"))

    def test_failures_write_nothing(self):
        good = seal(ALICE + b"\n", "pw")
        cases = [
            ("wrong store password", "mine.txt", ALICE.replace(b"alice", b"x") + b"\n", b"nope\n", 3,
             b"ERROR: CHECK PASSWORD\n", None),
            ("a bad line", "mine.txt", BOB + b"\n\notpauth://totp/x?secret=SECRET1SBAD\n", b"pw\n", 1, b"",
             b"line 3"),
            ("a missing file", "absent.txt", None, b"pw\n", 1, b"", b"absent.txt"),
            ("a folder", "folder", None, b"pw\n", 1, b"", b"not a regular file"),
        ]
        os.mkdir(self.path("folder"))
        for name, path, content, stdin, status, out, err in cases:
            with self.subTest(name):
                self.write(STORE, good)
                if content is not None:
                    self.write(path, content)
                result = self.run_velmora(f"--add={path}", stdin=stdin)
                self.assertEqual((result.returncode, result.stdout), (status, out), result.stderr.decode())
                if err is not None:
                    self.assertIn(err, result.stderr)
                self.assertNotIn(b"SECRET1SBAD", result.stderr)
                self.assertEqual(self.read(STORE), good)

    def test_an_account_whose_line_would_not_read_back_is_refused(self):
        # 1000 CJK characters: 3000 bytes in the file, 9000 once percent-encoded in the store.
        huge = b"otpauth://totp/" + "\u5c71".encode() * 1000 + b"?secret=MFRGGZDFMZTWQ2LK"
        self.write(STORE, seal(ALICE + b"\n", "pw"))
        self.write("mine.txt", huge + b"\n" + BOB + b"\n")
        result = self.run_velmora("--add=mine.txt", stdin=b"pw\n")
        self.assertOutcome(result, 0, "Added 1 account; 0 were already in the store.")
        self.assertIn(b"8192", result.stderr)
        self.assertNotIn(b"MFRGGZDFMZTWQ2LK", result.stderr)
        listed = self.run_velmora("--list", stdin=b"pw\n")
        self.assertEqual(listed.returncode, 0, listed.stdout + listed.stderr)
        self.assertEqual([line.split(b"\t")[1] for line in listed.stdout.splitlines()], [b"alice", b"bob"])

    def test_nothing_to_add_is_a_failure_and_makes_no_store(self):
        only_skipped = migration([(b"0123456789", b"md5", 4)]) + b"\n"
        cases = [
            ("every account skipped", only_skipped, b"MD5 codes are not supported"),
            ("every account refused", b"otpauth://totp/" + "\u5c71".encode() * 1000 +
             b"?secret=JBSWY3DPEHPK3PXP\n", b"8192"),
        ]
        for name, content, reason in cases:
            with self.subTest(name):
                self.write("mine.txt", content)
                result = self.run_velmora("--add=mine.txt", stdin=b"pw\n")
                self.assertEqual((result.returncode, result.stdout), (1, b""), result.stderr.decode())
                self.assertIn(reason, result.stderr)
                self.assertEqual(os.listdir(self.dir), ["mine.txt"])
                good = seal(ALICE + b"\n", "pw")
                self.write(STORE, good)
                result = self.run_velmora("--add=mine.txt", stdin=b"pw\n")
                self.assertEqual((result.returncode, result.stdout), (1, b""), result.stderr.decode())
                self.assertEqual(self.read(STORE), good)
                os.remove(self.path(STORE))

    def test_all_there_already_succeeds_and_writes_nothing(self):
        good = seal(ALICE + b"\n" + BOB + b"\n", "pw")
        self.write(STORE, good)
        self.write("mine.txt", BOB + b"\n" + ALICE + b"\n")
        result = self.run_velmora("--add=mine.txt", stdin=b"pw\n")
        self.assertOutcome(result, 0, "Added 0 accounts; 2 were already in the store.")
        self.assertEqual(self.read(STORE), good)

    def test_the_missing_parts_of_a_multi_part_export_are_named(self):
        self.write("part1.txt", migration([(b"0123456789", b"first", 1)], batch_size=3) + b"\n")
        result = self.run_velmora("--add=part1.txt", stdin=b"pw\n")
        self.assertOutcome(result, 0, "Added 1 account; 0 were already in the store.")
        self.assertIn(b"Export in 3 parts: read part 1 of 3; parts 2 and 3 are missing; add them the same way.",
                      result.stderr)

    def test_a_qr_code_image_through_the_qr_module(self):
        # The program reads an image with velmora-qr.so, the module beside it, loaded for this alone.
        subprocess.run(["qrencode", "-o", self.path("code.png"), ALICE.decode()], check=True)
        result = self.run_velmora("--add=code.png", stdin=b"first\n")
        self.assertOutcome(result, 0, "Added 1 account; 0 were already in the store.")
        self.assertEqual(unseal(self.read(STORE), "first"), ALICE + b"\n")

    def test_no_store_and_a_bad_file_creates_nothing(self):
        self.write("mine.txt", b"otpauth://totp/x?secret=1\n")
        result = self.run_velmora("--add=mine.txt", stdin=b"pw\n")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(sorted(os.listdir(self.dir)), ["mine.txt"])

    def test_concurrent_adds_lose_nothing_reported_added(self):
        self.write(STORE, seal(b"", "pw"))
        for i in range(6):
            self.write(f"{i}.txt", uri(i) + b"\n")
        runs = [subprocess.Popen([BIN, f"--add={i}.txt"], cwd=self.dir, stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=clean_env())
                for i in range(6)]
        outcomes = [run.communicate(b"pw\n", timeout=120) + (run.returncode,) for run in runs]
        payload = unseal(self.read(STORE), "pw")
        for i, (out, err, status) in enumerate(outcomes):
            self.assertEqual(status, 0, err.decode())
            self.assertIn(uri(i), payload)

    def test_killed_adds_keep_every_account_reported_before(self):
        self.write(STORE, seal(b"", "pw"))
        reported = []
        for i in range(12):
            self.write("next.txt", uri(100 + i) + b"\n")
            run = subprocess.Popen([BIN, "--add=next.txt"], cwd=self.dir, stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=clean_env())
            run.stdin.write(b"pw\n")
            run.stdin.close()
            # The wait is what is tested: it puts the kill at different points (deriving,
            # writing, done); no condition in the program marks them from outside.
            time.sleep(0.05 * (i % 5))
            run.send_signal(signal.SIGKILL)
            out = run.stdout.read()
            run.wait()
            run.stdout.close()
            run.stderr.close()
            if out.startswith(b"Added 1 account"):
                reported.append(uri(100 + i))
            payload = unseal(self.read(STORE), "pw")  # always opens
            for account in reported:
                self.assertIn(account, payload)
        # No temporary file is left behind (the backups have a folder of their own).
        self.assertEqual([n for n in os.listdir(self.dir) if n.startswith(".") and n != ".velmora-backups"], [])


class ExportAegis(BinaryTest):
    CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures", "check_aegis_vault.py")

    def test_round_trip_through_an_encrypted_vault(self):
        # Bob is pinned to the top: Aegis calls that a favourite.
        self.write(STORE, seal(ALICE + b"\nnot an account\n" + BOB + b"&pinned=1\n", "pw"))
        result = self.run_velmora("--export-aegis=backup.json", stdin=b"pw\nvault pw\n")
        self.assertOutcome(result, 0, "Exported 2 accounts to the Aegis vault backup.json.")
        self.assertIn(b"line 2 is left out", result.stderr)
        self.assertEqual(os.stat(self.path("backup.json")).st_mode & 0o777, 0o600)
        self.assertNotIn(b"JBSWY3DP", self.read("backup.json"))

        # Another implementation opens it with the password...
        checked = subprocess.run(["python3", self.CHECK, self.path("backup.json"), "vault pw"],
                                 capture_output=True, text=True)
        self.assertEqual(checked.returncode, 0, checked.stderr)
        self.assertIn("JBSWY3DPEHPK3PXP", checked.stdout)
        self.assertEqual([entry["favorite"] for entry in json.loads(checked.stdout)["entries"]], [False, True])
        # ...and our own --add reads back the same accounts into a new store.
        os.makedirs(self.path("phone"))
        added = subprocess.run([BIN, "--add=../backup.json"], cwd=self.path("phone"), input=b"new\n",
                               capture_output=True, env=dict(clean_env(), VELMORA_TRANSFER_PASSWORD="vault pw"))
        self.assertEqual(added.returncode, 0, added.stderr.decode())
        self.assertEqual(unseal(open(self.path("phone/" + STORE), "rb").read(), "new"),
                         ALICE + b"\notpauth://hotp/Site:bob?secret=GEZDGNBVGY3DQOJQ&issuer=Site&counter=3&pinned=1\n")

        wrong = subprocess.run([BIN, "--add=../backup.json"], cwd=self.path("phone"), input=b"new\n",
                               capture_output=True, env=dict(clean_env(), VELMORA_TRANSFER_PASSWORD="nope"))
        self.assertEqual(wrong.returncode, 1)

    def test_leaves_out_a_counter_aegis_cannot_keep(self):
        big = b"otpauth://hotp/Big:carol?secret=JBSWY3DPEHPK3PXP&counter=9223372036854775808"
        self.write(STORE, seal(ALICE + b"\n" + big + b"\n", "pw"))
        result = self.run_velmora("--export-aegis=backup.json", stdin=b"pw\nvault pw\n")
        self.assertOutcome(result, 0, "Exported 1 account to the Aegis vault backup.json.")
        self.assertIn(b"left out: Big (carol): its counter is beyond the largest Aegis keeps", result.stderr)

    def test_never_replaces_a_file(self):
        self.write(STORE, seal(ALICE + b"\n", "pw"))
        self.write("backup.json", b"keep me")
        os.symlink("elsewhere", self.path("link.json"))
        for name in ("backup.json", "link.json"):
            with self.subTest(name):
                result = self.run_velmora(f"--export-aegis={name}", stdin=b"pw\nvault pw\n")
                self.assertEqual(result.returncode, 1)
        self.assertEqual(self.read("backup.json"), b"keep me")
        self.assertFalse(os.path.exists(self.path("elsewhere")))

    def test_wrong_store_password(self):
        self.write(STORE, seal(ALICE + b"\n", "pw"))
        result = self.run_velmora("--export-aegis=backup.json", stdin=b"nope\nvault pw\n")
        self.assertOutcome(result, 3, "ERROR: CHECK PASSWORD")
        self.assertFalse(os.path.exists(self.path("backup.json")))
