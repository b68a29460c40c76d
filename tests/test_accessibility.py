"""The window as a screen reader finds it: the real binary on a virtual display,
Qt's accessibility bridge on, and the tree read over AT-SPI on a private
session bus, as Orca reads it. Every account of a list longer than the window
is reached under its own name, the buttons say what they do and for whom, a
button pressed through AT-SPI copies, and the status line says so."""
import os
import subprocess
import time

from velmora_testing import XvfbTest, seal, STORE
from velmora_testing import totp as totp_of

SECRET = "JBSWY3DPEHPK3PXP"
TIMED = 36
COUNTED = 4
ENTRIES = b"".join(b"otpauth://totp/Service%d:user%d%%40example.org?secret=%s&issuer=Service%d\n"
                   % (i, i, SECRET.encode(), i) for i in range(TIMED)) + \
          b"".join(b"otpauth://hotp/Counter%d:clerk%d?secret=%s&issuer=Counter%d&counter=%d\n"
                   % (i, i, SECRET.encode(), i, i) for i in range(COUNTED))

# How long the bridge and a busy machine get to show the whole tree.
PATIENCE = 90



def totp(unix_time: int) -> str:
    return totp_of(SECRET, unix_time)


class Accessibility(XvfbTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # A private session bus: the accessibility bus is started on it when
        # first asked for, and this process reads the tree through it.
        daemon = subprocess.run(["dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"],
                                capture_output=True, text=True, check=True, timeout=20)
        address, pid = daemon.stdout.split()[:2]
        cls.bus_pid = int(pid)
        cls.saved_bus = os.environ.get("DBUS_SESSION_BUS_ADDRESS")
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = address
        os.environ.pop("AT_SPI_BUS_ADDRESS", None)
        import pyatspi  # pylint: disable=import-outside-toplevel  (it connects as it loads)
        cls.atspi = pyatspi

    @classmethod
    def tearDownClass(cls):
        os.kill(cls.bus_pid, 15)
        if cls.saved_bus is None:
            os.environ.pop("DBUS_SESSION_BUS_ADDRESS", None)
        else:
            os.environ["DBUS_SESSION_BUS_ADDRESS"] = cls.saved_bus
        super().tearDownClass()

    def env(self):
        return {"DBUS_SESSION_BUS_ADDRESS": os.environ["DBUS_SESSION_BUS_ADDRESS"],
                "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1", "QT_ACCESSIBILITY": "1",
                "XDG_CONFIG_HOME": self.path("config"), "XDG_DATA_HOME": self.path("data")}

    def application(self, process):
        """The accessible application of `process`, once the registry lists it."""
        desktop = self.atspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            try:
                app = desktop.getChildAtIndex(i)
                if app is not None and app.get_process_id() == process.pid:
                    return app
            except Exception:  # an application that went meanwhile  pylint: disable=broad-except
                continue
        return None

    def walk(self, root, limit=5000):
        """Every accessible under `root`, as (role name, name, object), depth first."""
        found, stack = [], [root]
        while stack and len(found) < limit:
            node = stack.pop()
            try:
                found.append((node.getRoleName(), node.name, node))
                stack.extend(node.getChildAtIndex(i) for i in reversed(range(node.childCount)))
            except Exception:  # a node that went while the tree changed  pylint: disable=broad-except
                continue
        return [f for f in found if f[2] is not None]

    def poll(self, what, check, timeout=PATIENCE):
        """`check()`'s result once it is truthy; asks again until `timeout`, then fails saying `what`."""
        deadline = time.monotonic() + timeout
        while True:
            result = check()
            if result:
                return result
            self.assertLess(time.monotonic(), deadline, what)
            time.sleep(0.5)

    def test_every_account_is_reached_by_name_and_a_copy_is_announced(self):
        self.write(STORE, seal(ENTRIES, "hunter2"))
        process = self.start("--desktop", env_extra=self.env())
        self.type_password("hunter2")
        window = self.wait_window("Velmora")

        app = self.poll("velmora never showed on the accessibility bus", lambda: self.application(process))
        timed_names = [f"Service{i} user{i}@example.org" for i in range(TIMED)]
        counted_names = [f"Counter{i} clerk{i}" for i in range(COUNTED)]
        wanted = {("push button", f"Copy code for {n}") for n in timed_names + counted_names}
        wanted |= {("progress bar", f"Time left for {n}") for n in timed_names}
        wanted |= {("push button", f"Next code for {n}") for n in counted_names}
        wanted |= {("list item", n) for n in timed_names + counted_names}
        nodes = []

        def all_found():
            nodes[:] = self.walk(app)
            return wanted <= {(role, name) for role, name, _ in nodes}
        if not self.poll_quietly(all_found):
            missing = sorted(wanted - {(role, name) for role, name, _ in nodes})
            self.fail(f"{len(missing)} of {len(wanted)} not found, e.g. {missing[:5]}")
        self.screenshot("accessibility-list.png")

        # Most rows are out of view, yet every one was found: the list is longer than the window.
        items = [node for role, name, node in nodes if role == "list item" and name in timed_names]
        offscreen = [node for node in items if not node.getState().contains(self.atspi.STATE_SHOWING)]
        self.assertGreater(len(offscreen), TIMED // 2)

        # A code is read digit by digit; its seconds left are in its description.
        row = next(node for role, name, node in nodes if role == "list item" and name == timed_names[7])
        code = next(row.getChildAtIndex(i) for i in range(row.childCount)
                    if row.getChildAtIndex(i).getRoleName() == "label")
        now = int(time.time())
        self.assertIn(code.name.replace(" ", ""), {totp(now - 30), totp(now), totp(now + 30)})
        self.assertRegex(code.name, r"^\d( \d){5}$")
        self.assertRegex(code.description, r"^Code for Service7 user7@example\.org, \d+ seconds? left$")
        bar = next(node for role, name, node in nodes if name == f"Time left for {timed_names[7]}")
        self.assertLessEqual(bar.queryValue().currentValue, 30)
        self.assertEqual(bar.queryValue().maximumValue, 30)

        # The search field and the add button say what they are.
        names = {(role, name) for role, name, _ in nodes}
        self.assertIn(("text", "Search accounts"), names)
        self.assertIn(("push button", "Add account"), names)

        # Copy pressed through AT-SPI, on a row far out of view: the status
        # line, a status bar, says whose code, and tells of its new name as
        # screen readers hear it.
        events = self.listen("object:property-change:accessible-name", "object:state-changed:focused")
        button = next(node for role, name, node in nodes if name == f"Copy code for {timed_names[30]}")
        action = button.queryAction()
        self.assertEqual(action.getName(0), "Press")
        status = next(node for role, _, node in nodes if role == "status bar")
        action.doAction(0)
        said = self.poll("the status line never said what was copied", lambda: status.name)
        self.assertTrue(said.startswith("Copied user30@example.org (Service30)"), said)
        self.pump(lambda: any(kind == "object:property-change:accessible-name" and role == "status bar"
                              and name == said for kind, role, name in events),
                  f"no change of the status line's name was told: {events}")

        # The keyboard on a row's button is told as that button's focus: Ctrl+F, then Down to the first row.
        def first_copy_focused():
            return any(kind == "object:state-changed:focused" and name == f"Copy code for {timed_names[0]}"
                       for kind, _, name in events)
        for _ in range(3):  # keys a busy display dropped are pressed again
            self.xdotool("windowfocus", "--sync", window)
            self.xdotool("key", "ctrl+f", "Down")
            if self.pump(first_copy_focused, None, timeout=15):
                break
        self.assertTrue(first_copy_focused(), f"the first row's COPY was never told focused: {events}")

        status, out, err = self.close_and_finish(process, window)
        self.assertEqual((status, out), (0, b""), err.decode())

    def listen(self, *kinds):
        """The events of `kinds` the window sends from now on, as (kind, role, name) of their source."""
        events = []

        def heard(event):
            try:
                events.append((event.type, event.source.getRoleName(), event.source.name))
            except Exception:  # a source gone meanwhile  pylint: disable=broad-except
                pass
        self.atspi.Registry.registerEventListener(heard, *kinds)
        self.addCleanup(self.atspi.Registry.deregisterEventListener, heard, *kinds)
        return events

    def pump(self, check, what, timeout=PATIENCE):
        """Delivers events until `check()` holds; fails saying `what` at `timeout`, or returns False without `what`."""
        from gi.repository import GLib  # pylint: disable=import-outside-toplevel
        context = GLib.MainContext.default()
        deadline = time.monotonic() + timeout
        while not check():
            if time.monotonic() > deadline:
                if what is not None:
                    self.fail(what)
                return False
            if not context.iteration(False):
                time.sleep(0.05)
        return True

    def poll_quietly(self, check, timeout=PATIENCE):
        """Whether `check()` came true before `timeout`, asking every half second."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if check():
                return True
            time.sleep(0.5)
        return False
