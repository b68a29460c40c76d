"""velmora --desktop on a virtual display with its own session bus: the first
run in an empty folder, a wrong password asked again, a store with an
unreadable line, the lock when the screen saver starts, the unlock, and the
close."""
import base64
import os
import re
import stat
import subprocess
import time
import urllib.parse

from velmora_testing import BIN, XvfbTest, seal, totp, unseal, STORE

ENTRIES = b"".join(b"otpauth://totp/Service%d:user%d?secret=JBSWY3DPEHPK3PX%c\n" % (i, i, ord("A") + i)
                   for i in range(3))

# What the first run adds, in the form the store keeps it.
BANK_URI = b"otpauth://totp/Bank:alice?secret=JBSWY3DPEHPK3PXP&issuer=Bank"

# A link the browser hands the link handler, as the store keeps it once added.
FORGE_URI = b"otpauth://totp/Forge:newcomer?secret=KRSXG5CTMU&issuer=Forge"
# What a QR code on the screen holds.
SCREEN_URI = "otpauth://totp/Shown:carol?secret=GEZDGNBVGY3TQOJQ"


def migration_link(name: bytes, secret: bytes) -> str:
    """A one-account Google Authenticator export link, its protobuf written by
    hand: an account (field 1) of secret, name, SHA-1, six digits and TOTP,
    then the format's version (field 2)."""
    def field(number: int, value: bytes) -> bytes:
        return bytes([number << 3 | 2, len(value)]) + value
    account = field(1, secret) + field(2, name) + bytes([4 << 3, 1, 5 << 3, 1, 6 << 3, 2])
    payload = field(1, account) + bytes([2 << 3, 1])
    return "otpauth-migration://offline?data=" + urllib.parse.quote(base64.b64encode(payload).decode(), safe="")


# Line 2 of a store the desktop face opens all the same, each with a fault of its own.
UNREADABLE_LINES = [
    ("empty secret", b"otpauth://totp/Broken?secret="),
    ("secret outside base32", b"otpauth://totp/Broken:bob?secret=JBSWY3DP1HPK3PX8"),
    ("digits out of range", b"otpauth://totp/Broken:carol?secret=JBSWY3DPEHPK3PXQ&digits=11"),
]

# The background of the line over the rows that names a store's unreadable lines.
WARNING_BACKGROUND = "#fdecc8"

# The colour of "Wrong password" under a password field, and of the new-password dialog's complaints.
MESSAGE_COLOUR = "#b3261e"



class DesktopTest(XvfbTest):
    """A private session bus, and ways to look at and drive the window."""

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

    def pixels_of(self, window: str, colour: str, fuzz: str = "0%") -> int:
        """How many of the window's pixels are `colour` (within `fuzz`: text is smoothed at its edges)."""
        shot = self.path("window.png")
        for _ in range(5):  # a busy display can drop the capture
            if subprocess.run(["import", "-window", window, shot], env=self.x_env(), timeout=30).returncode == 0:
                break
            time.sleep(0.5)
        count = subprocess.run(["convert", shot, "-fuzz", fuzz, "-fill", "black", "+opaque", colour, "-fill", "white",
                                "-opaque", colour, "-format", "%[fx:round(mean*w*h)]", "info:"],
                               capture_output=True, text=True, check=True, timeout=30)
        return int(count.stdout)

    def says_wrong(self, window: str) -> bool:
        """Whether the window shows a message in the colour of "Wrong password"."""
        return self.pixels_of(window, MESSAGE_COLOUR, "20%") > 20

    def settled_shot(self, window: str, name: str) -> str:
        """A screenshot once two pictures of `window` in a row agree: what was typed has been painted."""
        shot, last = self.path("settle.png"), None
        for _ in range(40):
            if subprocess.run(["import", "-window", window, shot], env=self.x_env(), timeout=30).returncode == 0:
                now = self.read("settle.png")
                if now == last:
                    break
                last = now
        return self.shot(name)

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

    def visible(self, name: str) -> str | None:
        """The id of a shown window named exactly `name`, if there is one now."""
        result = self.xdotool("search", "--onlyvisible", "--name", f"^{name}$")
        return result.stdout.split()[0] if result.returncode == 0 and result.stdout.split() else None

    def is_mapped(self, window: str) -> bool:
        """Whether the window still exists and is mapped."""
        from Xlib import X, display, error
        d = display.Display(self.display)
        try:
            return d.create_resource_object("window", int(window)).get_attributes().map_state != X.IsUnmapped
        except error.XError:  # destroyed
            return False
        finally:
            d.close()

    def wait_main_window(self, process, timeout=30) -> str:
        """The main window once it shows; fails at once, with what the program
        printed, when it ends instead."""
        def shown() -> bool:
            if process.poll() is not None:
                out, err = process.communicate()
                self.fail(f"velmora ended with status {process.returncode}: {out!r} {err!r}")
            return self.visible("Velmora") is not None
        self.wait_for(shown, "the main window never showed", timeout)
        return self.visible("Velmora") or self.find_window("Velmora")

    def step(self, window: str, keys, done, what: str, timeout=60):
        """Gives `window` the focus and presses `keys` until `done()` holds. The
        keys go again only while `window` still shows and after a long wait: a
        busy bare display can drop the focus, but a slow program is no reason to
        type twice."""
        deadline = time.monotonic() + timeout
        attempt = 0
        while True:
            self.xdotool("windowfocus", "--sync", window)
            keys(attempt)
            attempt += 1
            again = min(time.monotonic() + 15, deadline)
            while time.monotonic() < again:
                if done():
                    return
                time.sleep(0.25)
            self.assertLess(time.monotonic(), deadline, what)
            self.assertTrue(self.is_mapped(window) or done(), what)

    def shot(self, name: str) -> str:
        """A screenshot, taken again when the busy display drops the capture."""
        for _ in range(4):
            try:
                return self.screenshot(name)
            except subprocess.CalledProcessError:
                time.sleep(0.5)
        return self.screenshot(name)

    def clipboard(self) -> str | None:
        """The text the clipboard's owner hands over, asked for as a program
        that pastes asks; None with no owner or no answer in 5 s."""
        from Xlib import X, display
        d = display.Display(self.display)
        try:
            asker = d.screen().root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
            into = d.intern_atom("VELMORA_TEST_PASTE")
            asker.convert_selection(d.intern_atom("CLIPBOARD"), d.intern_atom("UTF8_STRING"), into, X.CurrentTime)
            d.flush()
            deadline = time.monotonic() + 5
            while time.monotonic() < deadline:
                if not d.pending_events():
                    time.sleep(0.05)
                    continue
                event = d.next_event()
                if event.type == X.SelectionNotify:
                    if event.property == X.NONE:
                        return None
                    value = asker.get_full_property(into, X.AnyPropertyType)
                    return None if value is None else bytes(value.value).decode("utf-8")
            return None
        finally:
            d.close()

    def copy_first_code(self, window: str) -> tuple[str, set[int]]:
        """Presses Return in the search field, which copies the first row's code,
        until the clipboard holds text. Returns it and the start of every 30 s
        step from the first press to the read."""
        # The code as last shown can be up to one refresh old: a press just after
        # a step's start may copy the step before's code.
        start = int(time.time()) - 1
        text = []

        def copied() -> bool:
            text[:] = [self.clipboard()]
            return bool(text[0])
        self.step(window, lambda _: self.xdotool("key", "Return"), copied, "nothing reached the clipboard")
        return text[0], set(range(start - start % 30, int(time.time()) + 1, 30))

    def wait_for(self, condition, what: str, timeout=20):
        deadline = time.monotonic() + timeout
        while not condition():
            self.assertLess(time.monotonic(), deadline, what)
            time.sleep(0.25)



class Desktop(DesktopTest):
    def test_wrong_password_screen_lock_unlock_and_close(self):
        self.write(STORE, seal(ENTRIES, "hunter2"))
        before = self.read(STORE)
        process = self.start("--desktop", env_extra=self.bus)

        self.type_password("wrong")
        dialog = self.find_window("PASSWORD")
        self.wait_for(lambda: self.says_wrong(dialog) or process.poll() is not None, "no word of a wrong password")
        self.screenshot("desktop-wrong-password.png")
        self.assertIsNone(process.poll(), "a wrong password ended the program")
        self.type_password("hunter2")  # the same dialog, still there
        window = self.find_window("Velmora")
        self.wait_for(lambda: self.top_colours(window) > 4, "the tab bar never showed")

        code, _ = self.copy_first_code(window)  # the search field has the focus: Return copies
        self.assertRegex(code, r"^[0-9]{6}$")
        subprocess.run(["dbus-send", "--session", "--type=signal", "/org/freedesktop/ScreenSaver",
                        "org.freedesktop.ScreenSaver.ActiveChanged", "boolean:true"],
                       env=dict(self.x_env(), **self.bus), check=True, timeout=20)
        self.wait_for(lambda: self.top_colours(window) == 1, "the window did not lock")
        self.screenshot("desktop-locked.png")
        self.wait_for(lambda: not self.clipboard(), "the lock left our code on the clipboard")

        # A wrong password keeps it locked; the right one opens it.
        self.xdotool("windowfocus", "--sync", window)
        self.xdotool("type", "--delay", "15", "wrong")
        self.xdotool("key", "Return")
        self.wait_for(lambda: self.says_wrong(window) or process.poll() is not None, "no word of a wrong password")
        self.assertEqual(self.top_colours(window), 1, "a wrong password unlocked the window")
        self.assertIsNone(process.poll(), "a wrong password ended the program")
        self.xdotool("windowfocus", "--sync", window)
        self.xdotool("type", "--delay", "15", "hunter2")
        self.xdotool("key", "Return")
        self.wait_for(lambda: self.top_colours(window) > 4, "the right password did not unlock")

        status, out, err = self.close_and_finish(process, window)
        self.assertEqual((status, out), (0, b""), err.decode())
        self.assertEqual(self.read(STORE), before)
        self.assertEqual(unseal(self.read(STORE), "hunter2"), ENTRIES)

    def test_first_run_creates_the_store_and_adds_the_account_typed(self):
        password = "correct horse 7"
        old_mask = os.umask(0)  # a store the program does not restrict itself would be 0666
        try:
            process = self.start("--desktop", env_extra=self.bus)
        finally:
            os.umask(old_mask)

        page = self.wait_window("Velmora")  # the first-run page; the main window waits
        self.shot("desktop-first-run.png")
        self.assertFalse(os.path.exists(self.path(STORE)))
        # Return presses the page's default button, "Create a new store".
        self.step(page, lambda _: self.xdotool("key", "Return"), lambda: self.visible("New store"),
                  "the first-run page did not ask for a new password")

        def type_twice(attempt: int):
            if attempt:
                # A pair half typed is refused and cleared; the first field has the focus again.
                dialog = self.visible("New store")
                self.xdotool("key", "Return")
                if dialog:
                    self.wait_for(lambda: self.says_wrong(dialog) or not self.visible("New store"),
                                  "a half-typed pair was not refused")
            for keys in (["type", "--delay", "15", password], ["key", "Tab"],
                         ["type", "--delay", "15", password], ["key", "Return"]):
                self.xdotool(*keys)
        self.step(self.find_window("New store"), type_twice,
                  lambda: self.visible("Add account"), "the Add account dialog did not open after the new password")
        self.assertEqual(stat.S_IMODE(os.stat(self.path(STORE)).st_mode), 0o600)
        self.assertEqual(unseal(self.read(STORE), password), b"")  # created empty, before the dialog

        add = self.find_window("Add account")
        self.xdotool("windowfocus", "--sync", add)
        self.xdotool("type", "--delay", "15", BANK_URI.decode())  # the URI field has the focus
        self.settled_shot(add, "desktop-first-run-add-account.png")  # the other fields fill from the URI

        def add_uri(attempt: int):
            if attempt:
                self.xdotool("key", "ctrl+a")  # whatever is in the URI field goes
                self.xdotool("type", "--delay", "15", BANK_URI.decode())
            self.xdotool("key", "Return")  # Add is the dialog's default button
        self.step(add, add_uri, lambda: not self.is_mapped(add), "the Add account dialog did not close")

        window = self.wait_main_window(process)
        self.wait_for(lambda: self.top_colours(window) > 4, "the tab bar never showed", 30)
        self.assertEqual(self.pixels_of(window, WARNING_BACKGROUND), 0, "a warning over a store with no faults")
        status, out, err = self.close_and_finish(process, window)
        self.assertEqual((status, out), (0, b""), err.decode())
        self.assertEqual(unseal(self.read(STORE), password), BANK_URI + b"\n")
        self.assertEqual(stat.S_IMODE(os.stat(self.path(STORE)).st_mode), 0o600)

    def gdbus(self, path: str, method: str, *args: str) -> str:
        """A method call on the private bus as GNOME Shell or KRunner makes it; gdbus's answer."""
        result = subprocess.run(["gdbus", "call", "--session", "--dest", "org.velmora.Velmora", "--object-path", path,
                                 "--method", method, *args], env=dict(self.x_env(), **self.bus),
                                capture_output=True, text=True, timeout=30)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout

    def test_desktop_searches_find_an_account_copy_its_code_and_say_nothing_while_locked(self):
        self.write(STORE, seal(ENTRIES, "hunter2"))
        shell = "/org/velmora/Velmora/SearchProvider"
        process = self.start("--desktop", env_extra=self.bus)
        try:
            self.type_password("hunter2")
            window = self.wait_main_window(process)
            ids = []

            def found() -> bool:  # the objects go up once the window shows
                result = subprocess.run(["gdbus", "call", "--session", "--dest", "org.velmora.Velmora",
                                         "--object-path", shell, "--method",
                                         "org.gnome.Shell.SearchProvider2.GetInitialResultSet", "['service1']"],
                                        env=dict(self.x_env(), **self.bus), capture_output=True, text=True, timeout=30)
                ids[:] = re.findall(r"'([^']*)'", result.stdout) if result.returncode == 0 else []
                return bool(ids)
            self.wait_for(found, "GNOME Shell's search found nothing")
            self.assertEqual(len(ids), 1)
            start = int(time.time()) - 1
            metas = self.gdbus(shell, "org.gnome.Shell.SearchProvider2.GetResultMetas", "['%s']" % ids[0])
            self.assertIn("'name': <'Service1 user1'>", metas)
            code = re.search(r"'description': <'([0-9]{3}) ([0-9]{3}), [0-9]+ s left'>", metas)
            self.assertIsNotNone(code, metas)
            steps = set(range(start - start % 30, int(time.time()) + 1, 30))
            self.assertIn(code[1] + code[2], {totp("JBSWY3DPEHPK3PXB", t) for t in steps})

            self.gdbus(shell, "org.gnome.Shell.SearchProvider2.ActivateResult", ids[0], "['service1']", "0")
            self.wait_for(lambda: self.clipboard() in {totp("JBSWY3DPEHPK3PXB", t) for t in
                                                       range(start - start % 30, int(time.time()) + 1, 30)},
                          "activating the result copied nothing")

            matches = self.gdbus("/runner", "org.kde.krunner1.Match", "service2")
            self.assertIn("'Service2 user2'", matches)
            self.assertEqual(len(re.findall(r"\('[^']*', '", matches)), 1, matches)

            # Locked: no account and no code, one result that raises the lock page.
            subprocess.run(["dbus-send", "--session", "--type=signal", "/org/freedesktop/ScreenSaver",
                            "org.freedesktop.ScreenSaver.ActiveChanged", "boolean:true"],
                           env=dict(self.x_env(), **self.bus), check=True, timeout=20)
            self.wait_for(lambda: self.top_colours(window) == 1, "the window did not lock")
            self.assertEqual(self.gdbus(shell, "org.gnome.Shell.SearchProvider2.GetInitialResultSet", "['service1']"),
                             "(['locked'],)\n")
            locked = self.gdbus(shell, "org.gnome.Shell.SearchProvider2.GetResultMetas", "['locked', '%s']" % ids[0])
            self.assertIn("Velmora is locked", locked)
            self.assertNotIn("Service", locked)
            self.assertNotRegex(locked, r"[0-9]{3} [0-9]{3}")
            runner = self.gdbus("/runner", "org.kde.krunner1.Match", "service2")
            self.assertIn("Velmora is locked", runner)
            self.assertNotIn("Service", runner)
            self.gdbus(shell, "org.gnome.Shell.SearchProvider2.ActivateResult", ids[0], "['service1']", "0")
            self.gdbus("/runner", "org.kde.krunner1.Run", "locked", "")
            self.assertFalse(self.clipboard())
            self.assertEqual(self.top_colours(window), 1)

            status, out, err = self.close_and_finish(process, window)
            self.assertEqual((status, out), (0, b""), err.decode())
        finally:
            self.end_if_running(process)

    def test_a_store_with_an_unreadable_line_opens_and_the_other_accounts_work(self):
        first_secret = "JBSWY3DPEHPK3PXA"
        for fault, line in UNREADABLE_LINES:
            with self.subTest(fault):
                payload = (b"otpauth://totp/Service0:user0?secret=%s\n" % first_secret.encode() + line +
                           b"\notpauth://totp/Service2:user2?secret=JBSWY3DPEHPK3PXC\n")
                self.write(STORE, seal(payload, "hunter2"))
                before = self.read(STORE)
                process = self.start("--desktop", env_extra=self.bus)
                try:
                    self.type_password("hunter2")
                    window = self.wait_main_window(process)
                    # A band of a line or more across the rows' width.
                    self.wait_for(lambda: self.pixels_of(window, WARNING_BACKGROUND) > 8000,
                                  "no warning over the rows", 30)
                    self.shot("desktop-unreadable-line-%s.png" % fault.replace(" ", "-"))

                    # The search field has the focus after the unlock: Return copies the first row's code.
                    code, steps = self.copy_first_code(window)
                    self.assertIn(code, {totp(first_secret, t) for t in steps})

                    status, out, err = self.close_and_finish(process, window)
                    self.assertEqual((status, out), (0, b""), err.decode())
                    self.assertEqual(self.read(STORE), before)
                finally:
                    self.end_if_running(process)  # the next row looks for a window of the same name

    def test_a_settings_file_that_is_no_regular_file_is_left_alone(self):
        # Opening a FIFO waits for a writer: read as settings, it would hang the
        # program before the password dialog, or after it with the store open.
        os.makedirs(self.path("config/velmora"))
        settings = self.path("config/velmora/velmora.conf")
        os.mkfifo(settings)
        self.write(STORE, seal(ENTRIES, "hunter2"))
        for face in ((), ("--desktop",)):
            with self.subTest(face=face):
                process = self.start(*face, env_extra=self.bus)
                try:
                    self.type_password("hunter2")
                    window = self.wait_main_window(process)
                    status, out, err = self.close_and_finish(process, window)  # the close writes no settings
                    self.assertEqual((status, out), (0, b""), err.decode())
                    self.assertEqual(err.count(b"velmora.conf"), 1, err.decode())  # said once
                    self.assertTrue(stat.S_ISFIFO(os.lstat(settings).st_mode))
                finally:
                    self.end_if_running(process)

    def test_cancel_ends_with_status_three_and_prints_nothing(self):
        self.write(STORE, seal(ENTRIES, "hunter2"))
        process = self.start("--desktop", env_extra=self.bus)
        dialog = self.wait_window("PASSWORD")
        self.xdotool("windowfocus", "--sync", dialog)
        self.xdotool("key", "Escape")
        status, out, _ = self.finish(process)
        self.assertEqual((status, out), (3, b""))


class OneInstance(DesktopTest):
    """A second start of the desktop face hands what it was asked to the first
    and ends with 0, over the session bus or, without one, a local socket."""

    def later_start(self, env: dict, *args):
        result = subprocess.run([BIN, "--desktop", *args], cwd=self.dir, env=env, capture_output=True, timeout=60)
        self.assertEqual((result.returncode, result.stdout), (0, b""), result.stderr.decode())

    def window_over(self, window: str) -> str:
        """Maps a window of the test's own over `window`; its id."""
        from Xlib import X, display
        d = display.Display(self.display)
        self.addCleanup(d.close)
        other = d.screen().root.create_window(0, 0, 400, 400, 0, X.CopyFromParent)
        other.map()
        d.sync()
        self.wait_for(lambda: self.stacked_over(str(other.id), window), "the test's window did not go on top")
        return str(other.id)

    def stacked_over(self, upper: str, lower: str) -> bool:
        """Whether top-level window `upper` is stacked above `lower` (with no
        window manager, the program's windows are the root's children)."""
        from Xlib import display
        d = display.Display(self.display)
        try:
            order = [w.id for w in d.screen().root.query_tree().children]  # bottom to top
            return int(upper) in order and int(lower) in order and order.index(int(upper)) > order.index(int(lower))
        finally:
            d.close()

    def channels(self):
        """(name, environment, whether the running one answers there) for each way of finding it."""
        socket = os.path.join(self.runtime, "org.velmora.Velmora")

        def on_bus() -> bool:
            asked = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                    "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                                    "string:org.velmora.Velmora"],
                                   env=dict(self.x_env(), **self.bus), capture_output=True, text=True, timeout=20)
            return "boolean true" in asked.stdout

        def on_socket() -> bool:
            # In a folder only the user reaches.
            return (os.path.exists(socket) and stat.S_ISSOCK(os.stat(socket).st_mode)
                    and stat.S_IMODE(os.stat(self.runtime).st_mode) == 0o700)
        return [("session bus", dict(self.x_env(), **self.bus), on_bus),
                ("local socket", dict(self.x_env(), XDG_CONFIG_HOME=self.path("config")), on_socket)]

    def test_a_second_start_raises_the_first_and_hands_it_links_and_the_lock(self):
        for channel, env, answers_there in self.channels():
            with self.subTest(channel=channel):
                self.write(STORE, seal(ENTRIES, "hunter2"))
                process = self.start("--desktop", env_extra={k: v for k, v in env.items() if k in self.bus})
                try:
                    self.type_password("hunter2")
                    window = self.wait_main_window(process)
                    self.wait_for(answers_there, f"the first start does not answer on the {channel}")

                    # A plain second start: no password asked, the first comes to the front.
                    other = self.window_over(window)
                    self.later_start(env)
                    self.wait_for(lambda: self.stacked_over(window, other), "the running window was not raised")
                    self.assertIsNone(self.visible("PASSWORD"))

                    # A link opens Add account filled in; nothing is added until Enter.
                    self.later_start(env, FORGE_URI.decode())
                    add = self.find_window("Add account")
                    self.settled_shot(add, f"desktop-link-add-account-{channel.replace(' ', '-')}.png")
                    self.assertEqual(unseal(self.read(STORE), "hunter2"), ENTRIES)
                    self.step(add, lambda _: self.xdotool("key", "Escape"), lambda: not self.is_mapped(add),
                              "Escape did not close Add account")
                    self.assertEqual(unseal(self.read(STORE), "hunter2"), ENTRIES)
                    self.later_start(env, FORGE_URI.decode())
                    add = self.find_window("Add account")
                    self.step(add, lambda _: self.xdotool("key", "Return"),
                              lambda: unseal(self.read(STORE), "hunter2") == ENTRIES + FORGE_URI + b"\n",
                              "Enter did not add the link's account")

                    # An export link opens the preview; nothing is added until it is confirmed.
                    self.later_start(env, migration_link(b"exported", b"0123456789"))
                    preview = self.find_window("Add accounts")
                    self.step(preview, lambda _: self.xdotool("key", "Escape"), lambda: not self.is_mapped(preview),
                              "Escape did not close the preview")
                    self.assertEqual(unseal(self.read(STORE), "hunter2"), ENTRIES + FORGE_URI + b"\n")

                    # The menu entry's Add from screen: a QR code beside the window.
                    qr = self.path("screen-qr.png")
                    subprocess.run(["qrencode", "-s", "4", "-o", qr, SCREEN_URI], check=True, timeout=30)
                    viewer = self.start("-geometry", "+1220+10", qr, program="display")
                    self.find_window(r"ImageMagick: screen-qr\.png")
                    self.later_start(env, "--add-from-screen")
                    preview = self.find_window("Add accounts")
                    self.step(preview, lambda _: self.xdotool("key", "Escape"), lambda: not self.is_mapped(preview),
                              "Escape did not close the preview")
                    self.end_if_running(viewer)
                    self.assertEqual(unseal(self.read(STORE), "hunter2"), ENTRIES + FORGE_URI + b"\n")

                    # The menu entry's Lock.
                    self.later_start(env, "--lock")
                    self.wait_for(lambda: self.top_colours(window) == 1, "--lock did not lock the running window")
                    status, out, err = self.close_and_finish(process, window)
                    self.assertEqual((status, out), (0, b""), err.decode())
                finally:
                    self.end_if_running(process)

    def test_a_link_given_to_the_first_start_waits_for_the_unlock(self):
        self.write(STORE, seal(ENTRIES, "hunter2"))
        process = self.start("--desktop", FORGE_URI.decode(), env_extra=self.bus)
        self.wait_window("PASSWORD")
        with open(f"/proc/{process.pid}/cmdline", "rb") as f:
            self.assertNotIn(b"secret=", f.read(), "the link stays in the process list")
        self.type_password("hunter2")
        add = self.find_window("Add account")
        self.assertEqual(unseal(self.read(STORE), "hunter2"), ENTRIES)
        self.step(add, lambda _: self.xdotool("key", "Return"),
                  lambda: unseal(self.read(STORE), "hunter2") == ENTRIES + FORGE_URI + b"\n",
                  "Enter did not add the link's account")
        window = self.wait_main_window(process)
        status, out, err = self.close_and_finish(process, window)
        self.assertEqual((status, out), (0, b""), err.decode())

    def test_lock_with_no_window_open_opens_none(self):
        self.write(STORE, seal(ENTRIES, "hunter2"))
        process = self.start("--desktop", "--lock", env_extra=self.bus)
        status, out, err = self.finish(process)
        self.assertEqual((status, out), (0, b""))
        self.assertIn(b"nothing to lock", err)


class SmallScreen(DesktopTest):
    """At twice the scale on a 1600x1000 screen, the window's start size
    (1200x850 at scale 1) and a size remembered larger than the screen both
    shrink to fit it."""
    SCREEN = "1600x1000x24"

    def geometry(self, window: str) -> tuple[int, int, int, int]:
        shown = self.xdotool("getwindowgeometry", "--shell", window).stdout
        values = dict(line.split("=") for line in shown.split())
        return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])

    def assertOnScreen(self, window: str):
        x, y, width, height = self.geometry(window)
        self.assertTrue(0 <= x and 0 <= y and x + width <= 1600 and y + height <= 1000,
                        f"the window at {x},{y} of {width}x{height} leaves the 1600x1000 screen")

    def test_the_start_size_and_a_remembered_size_fit_the_screen(self):
        self.write(STORE, seal(ENTRIES, "hunter2"))
        at_twice = dict(self.bus, QT_SCALE_FACTOR="2")
        for face in ((), ("--desktop",)):
            with self.subTest(start_size=face):
                process = self.start(*face, env_extra=at_twice)
                try:
                    self.type_password("hunter2")
                    window = self.wait_main_window(process)
                    self.assertOnScreen(window)
                    if face:
                        self.shot("desktop-fits-small-screen.png")
                    status, _, err = self.close_and_finish(process, window)
                    self.assertEqual(status, 0, err.decode())
                finally:
                    self.end_if_running(process)

        # Left at 1500x950 at scale 1, which is 3000x1900 at scale 2.
        process = self.start("--desktop", env_extra=self.bus)
        self.type_password("hunter2")
        window = self.wait_main_window(process)
        self.xdotool("windowsize", "--sync", window, "1500", "950")
        self.wait_for(lambda: self.geometry(window)[2:] == (1500, 950), "the window was not made larger")
        self.assertEqual(self.close_and_finish(process, window)[0], 0)
        with self.subTest("a remembered size"):
            process = self.start("--desktop", env_extra=at_twice)
            self.type_password("hunter2")
            window = self.wait_main_window(process)
            self.assertOnScreen(window)
            self.assertEqual(self.close_and_finish(process, window)[0], 0)
