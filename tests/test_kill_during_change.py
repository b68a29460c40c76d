"""Password changes of the real binary killed with SIGKILL at random moments:
the store on disk always opens with the old password or the new one, with its
entries whole. A killed write may leave its hidden temporary file behind, one
per kill at most; the store itself never suffers."""
import os
import random
import re
import signal
import stat
import subprocess
import time

from velmora_testing import BIN, BinaryTest, seal, unseal, STORE

ENTRIES = (b"otpauth://totp/Example:alice?secret=JBSWY3DPEHPK3PXP&issuer=Example\r\n"
           b"\n"
           b"otpauth://totp/bob?secret=GEZDGNBVGY3DQOJQ\n")
PASSWORDS = ("first-4kq", "second-8mv")
MAX_KILLS = 200
# The sanitizer build runs several times slower; it stops at this many seconds
# of killing instead, with fewer kills.
MAX_SECONDS = 45
TEMPORARY = re.compile(r"^\.codes\.txt\.encrypted(\.\d{8}T\d{6}Z(\.\d+)?)?\.[A-Za-z0-9]{6}$")
BACKUPS = ".velmora-backups"
BACKUP = re.compile(r"^codes\.txt\.encrypted\.\d{8}T\d{6}Z(\.\d+)?$")


class KilledPasswordChange(BinaryTest):
    def start_change(self, current: str, new: str):
        return subprocess.Popen([BIN, current, new], cwd=self.dir, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def opening_password(self) -> str | None:
        """The one of the two passwords the store opens with, checking its entries."""
        content = self.read(STORE)
        for password in PASSWORDS:
            try:
                payload = unseal(content, password)
            except Exception:
                continue
            self.assertEqual(payload, ENTRIES, f"the store opens with {password!r} but its entries changed")
            return password
        return None

    def stray_files(self) -> list[str]:
        """Every file beside the store and among its backups that is neither, each checked
        to be a hidden owner-only temporary."""
        strays = sorted(name for name in os.listdir(self.dir) if name not in (STORE, BACKUPS))
        backups = os.path.join(self.dir, BACKUPS)
        if os.path.isdir(backups):
            strays += sorted(os.path.join(BACKUPS, name) for name in os.listdir(backups)
                             if not BACKUP.match(name))
        for name in strays:
            self.assertRegex(os.path.basename(name), TEMPORARY)
            self.assertEqual(stat.S_IMODE(os.stat(self.path(name)).st_mode), 0o600, name)
        return strays

    def test_every_store_left_by_a_kill_opens_with_the_old_or_the_new_password(self):
        seed = int(os.environ.get("VELMORA_KILL_SEED", random.randrange(1 << 32)))
        rng = random.Random(seed)
        self.write(STORE, seal(ENTRIES, PASSWORDS[0]))
        current = PASSWORDS[0]

        def other(password):
            return PASSWORDS[1] if password == PASSWORDS[0] else PASSWORDS[0]

        # How long one whole change takes in this build on this machine (the middle
        # of three runs): the kills fall anywhere within that.
        durations = []
        for _ in range(3):
            started = time.monotonic()
            finished = self.start_change(current, other(current)).wait(timeout=60)
            durations.append(time.monotonic() - started)
            self.assertEqual(finished, 0)
            current = other(current)
            self.assertEqual(self.opening_password(), current)
        duration = sorted(durations)[1]

        attempts = kills = survived = new_store_after_kill = 0
        broken = None
        deadline = time.monotonic() + MAX_SECONDS
        while kills < MAX_KILLS and time.monotonic() < deadline:
            attempts += 1
            new = other(current)
            process = self.start_change(current, new)
            time.sleep(rng.uniform(0.0, duration))  # the kill's moment is what is tested, not an order to wait for
            process.send_signal(signal.SIGKILL)  # nothing happens if it has ended already
            status = process.wait(timeout=60)
            opener = self.opening_password()
            where = f"attempt {attempts} (seed {seed}, {kills} kills before)"
            if status == -signal.SIGKILL:
                kills += 1
                if opener is None:
                    broken = where
                    break
                survived += 1
                new_store_after_kill += opener == new
            else:
                self.assertEqual(status, 0, where)
                self.assertEqual(opener, new, f"a change that ended by itself left the old store: {where}")
            current = opener
            self.assertLessEqual(len(self.stray_files()), kills)

        strays = len(self.stray_files())
        print(f"\nkills: {kills}, stores that open afterwards: {survived} "
              f"({survived - new_store_after_kill} with the old password, {new_store_after_kill} with the new); "
              f"changes that ended before their kill: {attempts - kills}; "
              f"temporary files left by killed writes: {strays}; "
              f"one change takes {duration * 1000:.0f} ms; seed {seed}")
        self.assertIsNone(broken, "after a kill the store opened with neither password")
        self.assertGreater(kills, 0)
