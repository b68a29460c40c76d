"""The real binary's window on a virtual display: the password typed, the
window shown and photographed, and every way the start can end."""
import os
import re
import socket
import time

from velmora_testing import BinaryTest, XvfbTest, seal, unseal, STORE

ENTRIES = b"".join(b"otpauth://totp/Service%d:user%d%%40example.com?secret=JBSWY3DPEHPK3PX%c&issuer=Service%d\n"
                   % (i, i, ord("A") + i, i) for i in range(10))


class Window(XvfbTest):
    def test_unlocks_shows_the_window_and_closes_with_status_zero(self):
        self.write(STORE, seal(ENTRIES, "hunter2"))
        process = self.start()
        self.type_password("hunter2")
        window = self.wait_window("Velmora")
        geometry = self.xdotool("getwindowgeometry", window).stdout
        self.assertRegex(geometry, r"Geometry: 1200x850")
        self.screenshot("window-10-accounts.png")
        status, out, err = self.close_and_finish(process, window)
        self.assertEqual((status, out), (0, b""), err.decode())

    def test_a_fifo_as_the_font_in_assets_is_not_read(self):
        # Opening a FIFO waits for a writer: the program would hang before the dialog.
        self.write(STORE, seal(ENTRIES, "hunter2"))
        os.mkdir(self.path("assets"))
        os.mkfifo(self.path("assets/Roboto-Medium.ttf"))
        process = self.start()
        self.type_password("hunter2")
        status, out, err = self.close_and_finish(process, self.wait_window("Velmora"))
        self.assertEqual((status, out), (0, b""), err.decode())

    def test_account_added_with_ctrl_n_is_in_the_store_while_the_window_is_open(self):
        self.write(STORE, seal(ENTRIES, "hunter2"))
        process = self.start()
        self.type_password("hunter2")
        window = self.wait_window("Velmora")
        self.xdotool("windowfocus", "--sync", window)
        self.xdotool("key", "ctrl+n")
        dialog = self.wait_window("Add account")
        self.xdotool("windowfocus", "--sync", dialog)
        self.xdotool("type", "--delay", "15", "otpauth://totp/Forge:newcomer?secret=KRSXG5CTMU&issuer=Forge")
        self.screenshot("window-add-account.png")
        self.xdotool("key", "Return")

        # A second process sees the account while the window stays open.
        listed = None
        for _ in range(40):
            listed = self.run_velmora("--list", stdin=b"hunter2\n")
            if b"\tnewcomer\n" in listed.stdout:
                break
            time.sleep(0.25)
        self.assertEqual(listed.returncode, 0, listed.stderr.decode())
        self.assertEqual(listed.stdout.count(b"\n"), 11)
        self.assertTrue(listed.stdout.endswith(b"\tnewcomer\n"), listed.stdout)
        payload = unseal(self.read(STORE), "hunter2")
        self.assertTrue(payload.startswith(ENTRIES))
        self.assertEqual(payload[len(ENTRIES):], b"otpauth://totp/Forge:newcomer?secret=KRSXG5CTMU&issuer=Forge\n")
        self.assertIsNone(process.poll())

        # The new row's COPY button has the focus: the Menu key opens its menu.
        before = set(self.xdotool("search", "--onlyvisible", "--pid", str(process.pid), "").stdout.split())
        menu = set()
        for _ in range(3):  # a key X drops is pressed again
            self.xdotool("windowfocus", "--sync", window)
            self.xdotool("key", "Menu")
            for _ in range(20):
                menu = set(self.xdotool("search", "--onlyvisible", "--pid", str(process.pid), "").stdout.split()) - before
                if menu:
                    break
                time.sleep(0.1)
            if menu:
                break
        self.assertTrue(menu, "no menu opened")
        self.screenshot("window-row-menu.png")
        self.xdotool("key", "Escape")
        status, out, err = self.close_and_finish(process, window)
        self.assertEqual((status, out), (0, b""), err.decode())

    def test_new_user_imports_lists_and_opens_the_window(self):
        self.write("codes.txt", ENTRIES)
        imported = self.run_velmora("--import", stdin=b"first\n")
        self.assertEqual(imported.returncode, 0, imported.stderr.decode())
        listed = self.run_velmora("--list", stdin=b"first\n")
        self.assertEqual(len(listed.stdout.splitlines()), 10)
        process = self.start()
        self.type_password("first")
        self.close_window(self.wait_window("Velmora"))
        status, out, err = self.finish(process)
        self.assertEqual((status, out), (0, b""), err.decode())

    def test_failed_starts(self):
        good = seal(ENTRIES, "hunter2")
        cases = [
            ("Escape in the dialog", good, None, 3, b"ERROR: CHECK PASSWORD\n"),
            ("wrong password", good, "nope", 3, b"ERROR: CHECK PASSWORD\n"),
            ("missing store", None, "hunter2", 3, b"ERROR: CHECK PASSWORD\n"),
            ("bad entry", seal(ENTRIES + b"otpauth://totp/x?secret=not*base32\n", "hunter2"), "hunter2",
             4, None),
        ]
        for name, store, password, status, line in cases:
            with self.subTest(name):
                if os.path.exists(self.path(STORE)):
                    os.remove(self.path(STORE))
                if store is not None:
                    self.write(STORE, store)
                process = self.start()
                if password is None:
                    self.xdotool("windowfocus", "--sync", self.wait_window("PASSWORD"))
                    self.xdotool("key", "Escape")
                else:
                    self.type_password(password)
                got_status, out, err = self.finish(process)
                self.assertEqual(got_status, status, err.decode())
                if line is not None:
                    self.assertEqual(out, line)
                else:
                    self.assertRegex(out.decode(), r"^Error parsing OTPauth URL\. Error: [^\n]+\n$")
                    self.assertNotIn("not*base32", out.decode())
                if name == "missing store":
                    self.assertIn(b"--import", err)
                    self.assertEqual(os.listdir(self.dir), [])


def unused_display() -> str:
    """A display number nothing serves: no socket file, no abstract socket, no TCP port."""
    with open("/proc/net/unix") as f:
        listening = f.read()
    for number in range(97, 200):
        path = f"/tmp/.X11-unix/X{number}"
        if os.path.exists(path) or path in listening:
            continue
        with socket.socket() as probe:
            if probe.connect_ex(("127.0.0.1", 6000 + number)) == 0:
                continue
        return f":{number}"
    raise AssertionError("every display number from 97 to 199 is in use")


class NoDisplay(BinaryTest):
    def test_a_display_that_cannot_be_opened_ends_with_status_70_and_says_so(self):
        self.write(STORE, seal(ENTRIES, "hunter2"))
        for name, display in (("unreachable", unused_display()), ("empty", "")):
            with self.subTest(name):
                result = self.run_velmora(env_extra={"DISPLAY": display},
                                          unset=("QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"))
                self.assertEqual((result.returncode, result.stdout), (70, b""), result.stderr.decode())
                self.assertIn(b"velmora: no display to open the window on", result.stderr)
                self.assertIn(b"velmora --list", result.stderr)
