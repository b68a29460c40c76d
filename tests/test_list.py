"""`velmora --list` on stores sealed by Python's cryptography, checked against
oathtool, an independent TOTP implementation."""
import os
import subprocess
import time

from velmora_testing import BIN, BinaryTest, run_on_terminal, seal, unseal, STORE

# (entry line, account name, oathtool's options for the same code)
SHA1 = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"
SHA256 = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZA===="
CASES = [
    (f"otpauth://totp/Example:alice@example.com?secret={SHA1}&issuer=Example", "alice@example.com",
     ["--totp", "-b", SHA1]),
    (f"  otpauth://totp/bob?secret={SHA1.lower()}\r", "bob", ["--totp", "-b", SHA1]),
    ("otpauth://totp/%C3%A9mile?secret=JBSWY3DPEHPK3PXP", "émile", ["--totp", "-b", "JBSWY3DPEHPK3PXP"]),
    ("otpauth://hotp/counter?secret=JBSWY3DPEHPK3PXP&counter=5", "counter",
     ["--hotp", "-c", "5", "-b", "JBSWY3DPEHPK3PXP"]),
    (f"otpauth://totp/eight?secret={SHA256}&algorithm=SHA256&digits=8", "eight",
     ["--totp=sha256", "-d", "8", "-b", SHA256.rstrip("=")]),
    (f"otpauth://totp/slow?secret={SHA1}&period=60&algorithm=sha512", "slow",
     ["--totp=sha512", "-s", "60s", "-b", SHA1]),
    (f"otpauth://totp/Example:alice@example.com?secret={SHA1}&issuer=Example", "alice@example.com",
     ["--totp", "-b", SHA1]),
]


def oathtool(options, when):
    return subprocess.run(["oathtool", *options, f"--now=@{when}"], capture_output=True, text=True,
                          check=True).stdout.strip()


class List(BinaryTest):
    def test_codes_agree_with_oathtool(self):
        payload = "\n".join(line for line, _, _ in CASES).encode() + b"\n\n"
        self.write(STORE, seal(payload, "pw"))
        for attempt in range(3):
            before = int(time.time())
            result = self.run_velmora("--list", stdin=b"pw\n")
            after = int(time.time())
            if before // 30 == after // 30 and before // 60 == after // 60:
                break  # no code turned over while it ran
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        rows = [row.split("\t") for row in result.stdout.decode().splitlines()]
        expected = [[oathtool(options, before), name] for _, name, options in CASES]
        self.assertEqual(rows, expected)

    def test_failed_unlock_and_bad_entry(self):
        good = seal(CASES[0][0].encode(), "pw")
        cases = {
            "wrong password": (good, b"nope\n", 3, "ERROR: CHECK PASSWORD\n"),
            "no password at all": (good, b"", 3, "ERROR: CHECK PASSWORD\n"),
            "empty store": (seal(b"", "pw"), b"pw\n", 0, ""),
            "bad Base32": (seal(b"otpauth://totp/a?secret=AB1C\n", "pw"), b"pw\n", 4,
                           "Error parsing OTPauth URL. Error: secret is not valid Base32\n"),
            "whitespace-only line": (seal(CASES[0][0].encode() + b"\n \t\n", "pw"), b"pw\n", 4,
                                     "Error parsing OTPauth URL. Error: entry is empty\n"),
        }
        for name, (store, stdin, status, out) in cases.items():
            with self.subTest(name):
                self.write(STORE, store)
                result = self.run_velmora("--list", stdin=stdin)
                self.assertEqual((result.returncode, result.stdout.decode()), (status, out))

    def test_names_cannot_reverse_or_split_the_output(self):
        # U+202E would show "evil" reversed and hide what follows; U+2028 would break the line.
        line = b"otpauth://totp/Bank:a%E2%80%AEevil%E2%80%A8b?secret=JBSWY3DPEHPK3PXP"
        self.write(STORE, seal(line + b"\n", "pw"))
        result = self.run_velmora("--list", stdin=b"pw\n")
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        self.assertEqual(result.stdout.decode().split("\t")[1], "a\ufffdevil\ufffdb\n")
        self.assertEqual(unseal(self.read(STORE), "pw"), line + b"\n")  # the stored bytes stay

    def test_missing_store(self):
        result = self.run_velmora("--list", stdin=b"pw\n")
        self.assertEqual((result.returncode, result.stdout), (3, b"ERROR: CHECK PASSWORD\n"))

    def test_missing_store_is_said_before_a_password_is_asked(self):
        """On a terminal, no password is asked for a store that isn't there."""
        for args in (["--list"], ["--list", "--json"], ["--export-aegis=out.json"]):
            with self.subTest(args=args):
                status, out, err = run_on_terminal(self, args, [], timeout=10)
                self.assertEqual((status, out), (3, b"ERROR: CHECK PASSWORD\n"))
                self.assertNotIn(b"Password", err)
                self.assertIn(b"there is no store ./codes.txt.encrypted in this folder", err)
                self.assertFalse(os.path.exists(self.path("out.json")))

    def test_clock_word_and_time_correction(self):
        """An unsynchronised clock, or one whose error is over 5 s, gets one line
        on stderr and changes no code; a time correction kept in velmora.conf
        moves every time-based code (counters stay) and says so."""
        payload = "\n".join(line for line, _, _ in CASES[:4]).encode() + b"\n"
        self.write(STORE, seal(payload, "pw"))
        os.makedirs(self.path("config/velmora"))
        clock_line = "velmora: this computer's clock isn't being synchronised; if a code is refused, check the time\n"
        cases = [
            # (kernel's answer, velmora.conf, shift in seconds, what stderr says of it)
            ("synchronised", None, 0, ""),
            ("synchronised:5000000", None, 0, ""),
            ("synchronised:5000001", None, 0, clock_line),
            ("unsynchronised", "[time]\noffset_seconds=0\n", 0, clock_line),
            ("synchronised", "[General]\nx=1\n\n[time]\noffset_seconds = -45\n", -45, "-45 s"),
            ("synchronised", "[time]\noffset_seconds=9000\n", 300, "+300 s"),  # held to the bounds
            ("synchronised", "[time]\noffset_seconds=soon\n", 0, ""),
            ("unsynchronised", "[other]\noffset_seconds=30\n", 0, clock_line),
        ]
        for status, conf, shift, said in cases:
            with self.subTest(status=status, conf=conf):
                conf_file = self.path("config/velmora/velmora.conf")
                if conf is None:
                    if os.path.exists(conf_file):
                        os.remove(conf_file)
                else:
                    with open(conf_file, "w") as f:
                        f.write(conf)
                for attempt in range(3):
                    before = int(time.time())
                    result = self.run_velmora("--list", stdin=b"pw\n", env_extra={
                        "VELMORA_CLOCK_STATUS": status, "XDG_CONFIG_HOME": self.path("config")})
                    if before // 30 == int(time.time()) // 30:
                        break
                self.assertEqual(result.returncode, 0, result.stderr.decode())
                rows = [row.split("\t") for row in result.stdout.decode().splitlines()]
                expected = [[oathtool(options, before + (0 if options[0] == "--hotp" else shift)), name]
                            for _, name, options in CASES[:4]]
                self.assertEqual(rows, expected)
                err = result.stderr.decode()
                if said == clock_line or said == "":
                    self.assertEqual(err, said)
                else:
                    self.assertEqual(len(err.splitlines()), 1, err)
                    self.assertIn(f"codes are for the clock's time {said}", err)

    def test_missing_store_names_the_menu_entrys_store(self):
        """With no store here, one in the menu entry's folder is named; none
        there, the same folder as here, or a link in its place are not."""
        data = os.path.join(self.dir, "data")
        menu = os.path.join(data, "velmora")
        here = os.path.join(self.dir, "here")
        os.makedirs(menu)
        os.makedirs(here)
        said = f"the menu entry's folder {menu} holds one"
        cases = [
            ("no store there", lambda: None, here, False),
            ("a store there", lambda: self.write("data/velmora/" + STORE, seal(b"", "pw")), here, True),
            ("started there", lambda: None, menu, False),
            ("a link there", lambda: (os.remove(os.path.join(menu, STORE)),
                                      os.symlink("/etc/passwd", os.path.join(menu, STORE))), here, False),
        ]
        for name, arrange, folder, named in cases:
            with self.subTest(name):
                arrange()
                result = subprocess.run([BIN, "--list"], cwd=folder, input=b"pw\n", capture_output=True, timeout=30,
                                        env=dict(os.environ, XDG_DATA_HOME=data))
                if folder == menu:
                    self.assertEqual(result.returncode, 0, result.stderr.decode())
                    continue
                self.assertEqual((result.returncode, result.stdout), (3, b"ERROR: CHECK PASSWORD\n"))
                self.assertEqual(said in result.stderr.decode(), named, result.stderr.decode())
