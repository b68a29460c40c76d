"""The command line of the real binary: GNU options when the first argument is
one of ours, the password change otherwise, --list's query and JSON, and
results that can't be written."""
import json
import os
import resource
import subprocess
import time
import unittest

from velmora_testing import BIN, BinaryTest, seal, unseal, STORE

ALICE = b"otpauth://totp/GitHub:alice?secret=JBSWY3DPEHPK3PXP&issuer=GitHub"
ACCOUNTS = [
    ALICE,
    b"otpauth://totp/Stadt:B%C3%BCrgeramt?secret=GEZDGNBVGY3TQOJQ&issuer=Stadt",
    b"otpauth://hotp/GITLAB:bob?secret=MFRGGZDFMZTWQ2LK&counter=3",
    b"otpauth://steam/Steam:Stra%C3%9Fe?secret=KRUGKIDROVUWG2ZA&period=30",
    b"otpauth://totp/Slow:carol?secret=ONSWG4TFOQ======&period=60",
]


class GnuOptions(BinaryTest):
    def test_an_option_and_its_operand_are_never_taken_as_two_passwords(self):
        # Each store is sealed under the word the old reading took as the current password.
        self.write("list.txt", ACCOUNTS[1] + b"\n")
        cases = [
            (["--add", "list.txt"], "--add", 0, b"Added 1 account; 0 were already in the store.\n"),
            (["--export-aegis", "out.json"], "--export-aegis", 0,
             b"Exported 1 account to the Aegis vault out.json.\n"),
            (["--list", "GitHub"], "--list", 0, None),
        ]
        for args, password, status, out in cases:
            with self.subTest(args[0]):
                self.write(STORE, seal(ALICE + b"\n", password))
                result = self.run_velmora(*args, stdin=password.encode() + b"\nvault pw\n")
                self.assertEqual(result.returncode, status, result.stderr.decode())
                if out is not None:
                    self.assertEqual(result.stdout, out)
                else:
                    self.assertTrue(result.stdout.endswith(b"\talice\n"), result.stdout)
                unseal(self.read(STORE), password)  # the store still opens with it

    def test_usage_errors_name_the_fault_and_point_at_help(self):
        cases = [
            (["--bogus"], "velmora: unknown option '--bogus'"),
            (["--list", "--bogus=secret"], "velmora: unknown option '--bogus'"),
            (["--list", "--add=x"], "velmora: --list and --add can't be given together; give one command at a time"),
            (["--json"], "velmora: --json goes with --list"),
            (["--lock"], "velmora: --lock, --add-from-screen and an otpauth:// URI go with --desktop"),
        ]
        for args, line in cases:
            with self.subTest(args):
                result = self.run_velmora(*args)
                self.assertEqual((result.returncode, result.stdout), (64, b""))
                self.assertEqual(result.stderr.decode(), line + "\nTry 'velmora --help' for more information.\n")
        self.assertEqual(self.run_velmora("--bogus", "x").returncode, 1)  # two arguments: a password change

    def test_help_names_every_option(self):
        for option in ("-h", "--help"):
            result = self.run_velmora(option)
            self.assertEqual(result.returncode, 0)
            for name in ("--desktop", "--lock", "--add-from-screen", "--change-password", "--list", "--json",
                         "--import", "--export", "--add", "--export-aegis", "--verbose", "--help", "--version"):
                self.assertIn(name.encode(), result.stdout)

    def test_the_window_gets_desktop_and_its_action(self):
        # Without a display the window module says so (status 70): the arguments reached it.
        for args in (["--desktop", "--lock"], ["--desktop", "otpauth://totp/a?secret=JBSWY3DPEHPK3PXP"],
                     ["--add-from-screen", "--desktop"]):
            with self.subTest(args):
                result = self.run_velmora(*args, unset=("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"))
                self.assertEqual(result.returncode, 70, result.stderr.decode())


class ListQuery(BinaryTest):
    def setUp(self):
        super().setUp()
        self.write(STORE, seal(b"\n".join(ACCOUNTS) + b"\n", "pw"))

    def names(self, *args):
        result = self.run_velmora("--list", *args, stdin=b"pw\n")
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        return [row.split("\t")[1] for row in result.stdout.decode().splitlines()]

    def test_a_query_keeps_accounts_whose_name_or_issuer_holds_it_ignoring_case_and_accents(self):
        cases = [
            ([], ["alice", "Bürgeramt", "bob", "Straße", "carol"]),
            (["git"], ["alice", "bob"]),
            (["--list=GIT"], None),
            (["BURGER"], ["Bürgeramt"]),
            (["bürger"], ["Bürgeramt"]),
            (["strasse"], ["Straße"]),
            (["stadt"], ["Bürgeramt"]),
            (["nobody"], []),
        ]
        for args, names in cases:
            with self.subTest(args):
                if names is None:
                    result = self.run_velmora(*args, stdin=b"pw\n")
                    self.assertEqual([r.split(b"\t")[1] for r in result.stdout.splitlines()], [b"alice", b"bob"])
                else:
                    self.assertEqual(self.names(*args), names)

    def test_json_gives_every_field(self):
        for attempt in range(3):
            before = time.time()
            result = self.run_velmora("--list", "--json", stdin=b"pw\n")
            after = time.time()
            if int(before) // 30 == int(after) // 30:
                break
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        listed = json.loads(result.stdout)
        self.assertEqual([(a["issuer"], a["name"], a["kind"]) for a in listed],
                         [("GitHub", "alice", "totp"), ("Stadt", "Bürgeramt", "totp"), ("GITLAB", "bob", "hotp"),
                          ("Steam", "Straße", "steam"), ("Slow", "carol", "totp")])
        plain = self.run_velmora("--list", stdin=b"pw\n").stdout.decode().splitlines()
        self.assertEqual([a["code"] for a in listed][:3], [row.split("\t")[0] for row in plain][:3])
        self.assertEqual(len(listed[3]["code"]), 5)
        self.assertEqual([a["period"] for a in listed], [30, 30, None, 30, 60])
        self.assertIsNone(listed[2]["seconds_left"])
        for account, period in ((listed[0], 30), (listed[4], 60)):
            expected = period - int(before) % period
            self.assertIn(account["seconds_left"], (expected, expected - 1, period))
        self.assertEqual(json.loads(self.run_velmora("--list=slow", "--json", stdin=b"pw\n").stdout)[0]["name"],
                         "carol")


class UnwrittenOutput(BinaryTest):
    def test_a_result_that_cannot_be_written_is_a_failure(self):
        self.write(STORE, seal(ALICE + b"\n", "pw"))
        self.write("more.txt", ACCOUNTS[1] + b"\n")
        cases = [
            (["--list"], b"pw\n", 1),
            (["--add=more.txt"], b"pw\n", 1),
            (["--version"], b"", 1),
            (["pw", "new"], b"", 0),  # the password change's status tells what became of the store
        ]
        for args, stdin, status in cases:
            with self.subTest(args):
                with open("/dev/full", "wb") as full:
                    result = subprocess.run([BIN, *args], cwd=self.dir, input=stdin, stdout=full,
                                            stderr=subprocess.PIPE)
                self.assertEqual(result.returncode, status, result.stderr.decode())
                self.assertIn(b"cannot write to standard output", result.stderr)


class Verbose(BinaryTest):
    @unittest.skipUnless(os.geteuid() == 0, "needs root to run as another user without the right to lock memory")
    @unittest.skipIf(os.environ.get("VELMORA_SANITIZED") == "1", "AddressSanitizer makes mlock do nothing")
    def test_memory_that_cannot_be_locked_is_noted_under_verbose_only(self):
        self.write(STORE, seal(ALICE + b"\n", "pw"))
        os.chown(self.dir, 65534, 65534)
        os.chown(self.path(STORE), 65534, 65534)

        def as_nobody_without_locked_memory():
            resource.setrlimit(resource.RLIMIT_MEMLOCK, (0, 0))
            os.setgroups([])
            os.setgid(65534)
            os.setuid(65534)

        for args, noted in ((["--list", "--verbose"], True), (["--list"], False)):
            with self.subTest(args):
                result = subprocess.run([BIN, *args], cwd=self.dir, input=b"pw\n", capture_output=True,
                                        preexec_fn=as_nobody_without_locked_memory, timeout=60)
                self.assertEqual(result.returncode, 0, result.stderr.decode())
                self.assertTrue(result.stdout.endswith(b"\talice\n"))
                self.assertEqual(b"could not be locked in memory" in result.stderr, noted, result.stderr)
