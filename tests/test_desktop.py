"""velmora --desktop on a virtual display with its own session bus: a wrong
password asked again, the lock when the screen saver starts, the unlock, and
the close."""
import os
import subprocess
import time

from velmora_testing import XvfbTest, seal, unseal, STORE

ENTRIES = b"".join(b"otpauth://totp/Service%d:user%d?secret=JBSWY3DPEHPK3PX%c\n" % (i, i, ord("A") + i)
                   for i in range(3))


class Desktop(XvfbTest):
    def setUp(self):
        super().setUp()
        # A private session bus for the program and for dbus-send, playing the desktop.
        daemon = subprocess.run(["dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"],
                                capture_output=True, text=True, check=True, timeout=20)
        address, pid = daemon.stdout.split()[:2]
        self.addCleanup(os.kill, int(pid), 15)
        self.bus = {"DBUS_SESSION_BUS_ADDRESS": address, "XDG_CONFIG_HOME": self.path("config")}

    def top_colours(self, window: str) -> int:
        """How many colours the window's top 60 pixels hold: the tab bar has
        many, the lock page there is plain background."""
        shot = self.path("window.png")
        for _ in range(5):  # a busy display can drop the capture
            if subprocess.run(["import", "-window", window, shot], env=self.x_env(), timeout=30).returncode == 0:
                break
            time.sleep(0.5)
        count = subprocess.run(["convert", shot, "-crop", "500x60+0+0", "-format", "%k", "info:"],
                               capture_output=True, text=True, check=True, timeout=30)
        return int(count.stdout)

    def find_window(self, name: str, timeout=20) -> str:
        """Like wait_window, asking again when a search fails: one that runs as
        the password dialog goes can meet a window on its way out."""
        found = []

        def seen() -> bool:
            result = self.xdotool("search", "--onlyvisible", "--name", f"^{name}$")
            found[:] = result.stdout.split() if result.returncode == 0 else []
            return bool(found)
        self.wait_for(seen, f"no window named {name}", timeout)
        return found[0]

    def wait_for(self, condition, what: str, timeout=20):
        deadline = time.monotonic() + timeout
        while not condition():
            self.assertLess(time.monotonic(), deadline, what)
            time.sleep(0.25)

    def test_wrong_password_screen_lock_unlock_and_close(self):
        self.write(STORE, seal(ENTRIES, "hunter2"))
        before = self.read(STORE)
        process = self.start("--desktop", env_extra=self.bus)

        self.type_password("wrong")
        time.sleep(0.5)  # the key derivation, then the message under the field
        self.screenshot("desktop-wrong-password.png")
        self.assertIsNone(process.poll(), "a wrong password ended the program")
        self.type_password("hunter2")  # the same dialog, still there
        window = self.find_window("Velmora")
        self.wait_for(lambda: self.top_colours(window) > 4, "the tab bar never showed")

        self.xdotool("windowfocus", "--sync", window)
        self.xdotool("key", "Return")  # the search field has the focus: copies the first code
        subprocess.run(["dbus-send", "--session", "--type=signal", "/org/freedesktop/ScreenSaver",
                        "org.freedesktop.ScreenSaver.ActiveChanged", "boolean:true"],
                       env=dict(self.x_env(), **self.bus), check=True, timeout=20)
        self.wait_for(lambda: self.top_colours(window) == 1, "the window did not lock")
        self.screenshot("desktop-locked.png")

        self.xdotool("windowfocus", "--sync", window)
        self.xdotool("type", "--delay", "15", "hunter2")
        self.xdotool("key", "Return")
        self.wait_for(lambda: self.top_colours(window) > 4, "the right password did not unlock")

        status, out, err = self.close_and_finish(process, window)
        self.assertEqual((status, out), (0, b""), err.decode())
        self.assertEqual(self.read(STORE), before)
        self.assertEqual(unseal(self.read(STORE), "hunter2"), ENTRIES)

    def test_cancel_ends_with_status_three_and_prints_nothing(self):
        self.write(STORE, seal(ENTRIES, "hunter2"))
        process = self.start("--desktop", env_extra=self.bus)
        dialog = self.wait_window("PASSWORD")
        self.xdotool("windowfocus", "--sync", dialog)
        self.xdotool("key", "Escape")
        status, out, _ = self.finish(process)
        self.assertEqual((status, out), (3, b""))
