"""Why a store doesn't open, as the terminal commands say it: the classic line
and status on standard output unchanged, and one line on standard error naming
the kind of failure (a wrong password, damage, a missing, unreadable or
oversized file, another writer busy)."""
import fcntl
import os
import re

from velmora_testing import BinaryTest, seal, STORE

ENTRY = b"otpauth://totp/Example:alice?secret=JBSWY3DPEHPK3PXP&issuer=Example\n"
WRONG = "velmora: the store ./codes.txt.encrypted doesn't open: wrong password, or the file was changed"


def damaged(why: str) -> str:
    return f"velmora: the store ./codes.txt.encrypted is damaged: {why}; no password will open it"


def flipped(store: bytes, at: int) -> bytes:
    """`store` with the base64url character at `at` changed, the length kept."""
    return store[:at] + (b"B" if store[at:at + 1] == b"A" else b"A") + store[at + 1:]


class StoreFaults(BinaryTest):
    def cases(self):
        """(name, a function that lays out the folder, the line on standard error: the
        text itself, or a pattern where commands word it apart; and the outcomes that
        differ from the usual ones, by command)."""
        good = seal(ENTRY, "pw")

        def store(content):
            return lambda: self.write(STORE, content)

        def loop():
            os.symlink("loop", self.path("loop"))
            os.symlink("loop", self.path(STORE))

        def oversized():
            with open(self.path(STORE), "wb") as f:
                f.truncate(64 * 1024 * 1024 + 1)

        # The password change locks the store's folder first: a loop of links stops it there.
        locking_fails = {"pw": (2, b"ERROR: FAILED\n"), "--change-password": (2, b"ERROR: FAILED\n")}
        return [
            ("sealed under another password", store(seal(ENTRY, "other")), WRONG, {}),
            ("a byte of the ciphertext changed", store(flipped(good, 60)), WRONG, {}),
            ("token not base64url", store(good[:16] + b"!" + good[17:]), damaged("its token is not base64url"), {}),
            ("a salt and nothing after it", store(good[:16]), damaged("it holds no token after its salt"), {}),
            ("an empty file", store(b""), damaged("it is empty"), {}),
            # Export writes out what the signature vouches for, so the content can be mended.
            ("content not UTF-8", store(seal(ENTRY + b"\xff\n", "pw")), damaged("its content is not UTF-8 text"),
             {"--export": None}),
            ("no store", lambda: None,
             "velmora: there is no store ./codes.txt.encrypted in this folder; make one with: velmora --add=FILE "
             "(a file of otpauth:// URIs or a QR code image)", {}),
            ("a folder", lambda: os.mkdir(self.path(STORE)),
             "velmora: cannot read ./codes.txt.encrypted: not a regular file", {}),
            ("a loop of links", loop,
             re.compile(r"velmora: cannot (open|follow the link) \./codes\.txt\.encrypted: "
                        r"Too many levels of symbolic links"), locking_fails),
            ("larger than any store", oversized,
             "velmora: refusing to read ./codes.txt.encrypted: File too large", {}),
        ]

    def clear_folder(self):
        for item in os.listdir(self.dir):
            path = self.path(item)
            (os.rmdir if os.path.isdir(path) and not os.path.islink(path) else os.remove)(path)

    def test_each_kind_keeps_the_classic_line_and_names_itself_on_standard_error(self):
        commands = [
            (["--list"], 3, b"ERROR: CHECK PASSWORD\n"),
            (["pw", "new"], 1, b"ERROR: INCORRECT PASSWORD\n"),
            (["--change-password"], 1, b"ERROR: INCORRECT PASSWORD\n"),
            (["--export"], 1, b""),
        ]
        for name, lay_out, line, differing in self.cases():
            for args, status, out in commands:
                if args[0] in differing:
                    if differing[args[0]] is None:
                        continue
                    status, out = differing[args[0]]
                with self.subTest(name, command=args[0]):
                    self.clear_folder()
                    lay_out()
                    before = {item: os.lstat(self.path(item)).st_size for item in os.listdir(self.dir)}
                    result = self.run_velmora(*args, stdin=b"pw\npw2\npw2\n")
                    self.assertEqual((result.returncode, result.stdout), (status, out), result.stderr.decode())
                    lines = result.stderr.decode().splitlines()
                    if isinstance(line, str):
                        self.assertEqual(lines, [line])
                    else:
                        self.assertEqual(len(lines), 1, lines)
                        self.assertRegex(lines[0], line)
                    after = {item: os.lstat(self.path(item)).st_size for item in os.listdir(self.dir)}
                    self.assertEqual(after, before)  # nothing written, nothing made

    def test_another_writer_holding_the_store_is_named(self):
        content = seal(ENTRY, "pw")
        self.write(STORE, content)
        folder = os.open(self.dir, os.O_RDONLY | os.O_DIRECTORY)
        try:
            fcntl.flock(folder, fcntl.LOCK_EX)  # as a writer of ours holds it
            result = self.run_velmora("pw", "new")
        finally:
            os.close(folder)
        self.assertEqual((result.returncode, result.stdout), (2, b"ERROR: FAILED\n"))
        self.assertEqual(result.stderr.decode().splitlines(),
                         ["velmora: another Velmora is changing ./codes.txt.encrypted; it is still busy, "
                          "so nothing was changed here"])
        self.assertEqual(self.read(STORE), content)
