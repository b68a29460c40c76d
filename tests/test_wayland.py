"""The window on Wayland, under a real compositor: Weston, drawing into a
private Xvfb display, which is also where the keys are typed (Weston's headless
backend has no seat, so nothing could type or hold a clipboard there). The
password dialog opens the window, Return copies a code that wl-paste reads from
the Wayland clipboard, and Ctrl+L locks: our code leaves the clipboard."""
import os
import re
import subprocess
import time
import unittest

from velmora_testing import BIN, XvfbTest, seal, totp, STORE

SECRET = "JBSWY3DPEHPK3PXP"
ENTRIES = f"otpauth://totp/Example:alice?secret={SECRET}\n".encode()
HINT = "x-kde-passwordManagerHint"



class Wayland(XvfbTest):
    def setUp(self):
        super().setUp()
        self.socket = "velmora-test-wayland"
        env = dict(self.x_env(), XDG_RUNTIME_DIR=self.runtime)
        self.weston = subprocess.Popen(
            ["weston", "--backend=x11-backend.so", f"--socket={self.socket}", "--idle-time=0", "--width=1200",
             "--height=900", f"--config={self.no_panel_config()}"],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(self.end_if_running, self.weston)
        deadline = time.monotonic() + 30
        while not os.path.exists(os.path.join(self.runtime, self.socket)):
            if self.weston.poll() is not None or time.monotonic() > deadline:
                raise unittest.SkipTest("weston does not start on this machine")
            time.sleep(0.1)

    def no_panel_config(self) -> str:
        """Weston's settings without its panel, whose terminal launcher a click
        that lands before the pointer has moved would start."""
        self.write("weston.ini", b"[shell]\npanel-position=none\n")
        return self.path("weston.ini")

    def wayland_env(self) -> dict:
        env = dict(self.x_env(), WAYLAND_DISPLAY=self.socket, QT_QPA_PLATFORM="wayland")
        env.pop("DISPLAY")  # the program sees Wayland alone
        return env

    def paste(self, *args) -> str | None:
        result = subprocess.run(["wl-paste", "--no-newline", *args], env=self.wayland_env(), capture_output=True,
                                text=True, timeout=20)
        return result.stdout if result.returncode == 0 else None

    def log(self) -> str:
        with open(self.path("wayland.log"), errors="replace") as f:
            return f.read()

    def focused_on(self, title: str) -> bool:
        """Whether the program's newest window is `title` and has had the
        keyboard since (the protocol log of WAYLAND_DEBUG)."""
        log = self.log()
        titled = log.rfind(f'set_title("{title}")')
        return titled >= 0 and re.search(r"wl_keyboard@\d+\.enter\(", log[titled:]) is not None

    def wait_for(self, condition, what: str, timeout=30):
        deadline = time.monotonic() + timeout
        while not condition():
            self.assertLess(time.monotonic(), deadline, what)
            self.assertIsNone(self.process.poll(), f"velmora ended: {what}")
            time.sleep(0.25)

    def has_keyboard(self) -> bool:
        """Whether the program's last keyboard event was an enter, not a leave."""
        log = self.log()
        entered = [m.start() for m in re.finditer(r"wl_keyboard@\d+\.enter\(", log)]
        left = [m.start() for m in re.finditer(r"wl_keyboard@\d+\.leave\(", log)]
        return bool(entered) and (not left or entered[-1] > left[-1])

    def keys(self, *keys: str):
        """Presses `keys` in the program's window. wl-paste takes the keyboard
        for a moment to read the clipboard, and Weston doesn't always hand it
        back: a click in the middle of the window (empty in the rows' area,
        the password field when locked) takes it back first."""
        def regained() -> bool:
            if self.has_keyboard():
                return True
            self.xdotool("mousemove", "600", "450", "click", "1")  # X may drop it: tried again
            time.sleep(0.25)
            return self.has_keyboard()
        self.wait_for(regained, "the window did not get the keyboard back")
        self.xdotool("key", "--delay", "30", *keys)

    def test_password_dialog_window_clipboard_and_lock(self):
        self.write(STORE, seal(ENTRIES, "hunter2"))
        # Clearing after 30 s is off, so only the lock takes the code back.
        os.makedirs(self.path("config/velmora"))
        self.write("config/velmora/velmora.conf", b"[clipboard]\nclear_after_copy=false\n")
        with open(self.path("wayland.log"), "wb") as log:
            self.process = subprocess.Popen([BIN], cwd=self.dir, stdout=subprocess.PIPE, stderr=log,
                                            env=dict(self.wayland_env(), WAYLAND_DEBUG="1",
                                                     XDG_CONFIG_HOME=self.path("config")))
        self.addCleanup(self.end_if_running, self.process)

        self.wait_for(lambda: self.focused_on("PASSWORD"), "no password dialog with the keyboard")
        self.xdotool("type", "--delay", "30", "hunter2")
        self.keys("Return")
        self.wait_for(lambda: self.focused_on("Velmora"), "no window after the password")

        # Return in the search field copies the first code.
        codes = set()

        def copied() -> bool:
            start = int(time.time())
            self.keys("Return")
            time.sleep(0.5)
            text = self.paste()
            codes.update(totp(SECRET, t) for t in (start - 1, start, int(time.time())))
            return text in codes
        self.wait_for(copied, "no code reached the Wayland clipboard")
        self.assertIn(HINT, self.paste("--list-types").split())  # kept out of clipboard managers' history
        self.shot("wayland-window.png")

        # Ctrl+L takes our code off the clipboard: the offer with our hint goes,
        # and what is left (Weston keeps a copy of a selection withdrawn) is
        # not the code.
        def locked() -> bool:
            self.keys("ctrl+l")
            time.sleep(0.5)
            return HINT not in (self.paste("--list-types") or "").split()
        self.wait_for(locked, "Ctrl+L did not lock")
        self.assertNotIn(self.paste(), codes, "the lock left our code on the clipboard")
        self.shot("wayland-locked.png")
        self.process.terminate()
        self.process.communicate(timeout=20)

    def shot(self, name: str):
        for _ in range(4):  # a busy display can drop the capture
            try:
                return self.screenshot(name)
            except subprocess.CalledProcessError:
                time.sleep(0.5)
        return None


if __name__ == "__main__":
    unittest.main()
