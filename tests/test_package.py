"""The Debian package as a user gets it: apt installs it from the file with the
run-time dependencies it names, its files lie where the desktop looks for them
and pass the desktop's validators, lintian finds no error, the installed
program, menu entry and completions work, and apt remove leaves nothing of
ours behind.

It installs into the running system, so it needs root, and no other run of it
on this machine may overlap (a lock file keeps them apart). scripts/test runs
it after building the package:

    cd tests && VELMORA_DEB=../dist/velmora_0.1.0_amd64.deb python3 -m unittest -v test_package
"""
import fcntl
import os
import re
import subprocess
import unittest
from xml.etree import ElementTree

import shell_completion
from velmora_testing import BinaryTest, XvfbTest, seal, STORE

DEB = os.path.abspath(os.environ.get("VELMORA_DEB", ""))
APP_ID = "org.velmora.Velmora"
MULTIARCH = subprocess.run(["dpkg-architecture", "-qDEB_HOST_MULTIARCH"], capture_output=True, text=True,
                           check=True).stdout.strip()
PRIVATE = f"/usr/lib/{MULTIARCH}/velmora"
# What the desktop, the shells and man look for, and where.
EXPECTED_FILES = [
    "/usr/bin/velmora",
    f"{PRIVATE}/velmora-window.so",
    f"{PRIVATE}/velmora-qr.so",
    f"{PRIVATE}/velmora-launch",
    f"/usr/share/applications/{APP_ID}.desktop",
    f"/usr/share/metainfo/{APP_ID}.metainfo.xml",
    f"/usr/share/gnome-shell/search-providers/{APP_ID}.search-provider.ini",
    f"/usr/share/krunner/dbusplugins/{APP_ID}.desktop",
    f"/usr/share/icons/hicolor/scalable/apps/{APP_ID}.svg",
    *(f"/usr/share/icons/hicolor/{size}x{size}/apps/{APP_ID}.png" for size in (48, 128, 256)),
    "/usr/share/man/man1/velmora.1.gz",
    "/usr/share/bash-completion/completions/velmora",
    "/usr/share/zsh/vendor-completions/_velmora",
    "/usr/share/fish/vendor_completions.d/velmora.fish",
    "/usr/share/doc/velmora/copyright",
    "/usr/share/doc/velmora/changelog.gz",
]
ENTRY = b"otpauth://totp/Example:alice?secret=JBSWY3DPEHPK3PXP\n"
_lock = None
_there_before: set[str] = set()  # the package's paths that existed before it was installed


def apt(*args):
    """apt-get as root, never asking, waiting for another apt on this machine."""
    return subprocess.run(["apt-get", "-y", "-q", "--no-install-recommends", "-o", "DPkg::Lock::Timeout=300", *args],
                          capture_output=True, text=True, timeout=900,
                          env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))


def installed() -> bool:
    status = subprocess.run(["dpkg-query", "-W", "-f=${db:Status-Status}", "velmora"], capture_output=True, text=True)
    return status.stdout == "installed"


def install():
    result = apt("install", DEB)
    if result.returncode != 0:
        raise AssertionError(f"apt-get install {DEB} failed:\n{result.stdout}\n{result.stderr}")


def remove():
    result = apt("remove", "velmora")
    if result.returncode != 0:
        raise AssertionError(f"apt-get remove velmora failed:\n{result.stdout}\n{result.stderr}")


def package_paths() -> list[str]:
    """Every path the package holds, folders included."""
    contents = subprocess.run(["dpkg-deb", "--fsys-tarfile", DEB], capture_output=True, check=True).stdout
    listing = subprocess.run(["tar", "-t"], input=contents, capture_output=True, check=True).stdout.decode()
    return [os.path.normpath(line.removeprefix(".")) for line in listing.splitlines() if line not in (".", "./")]


def owner_of(path: str) -> str:
    """The package that holds `path`, under either name of a folder that /usr
    merged: dpkg knows each file by the one its package gave."""
    other = path.removeprefix("/usr") if path.startswith("/usr/") else "/usr" + path
    for name in (path, other):
        result = subprocess.run(["dpkg", "-S", name], capture_output=True, text=True)
        if result.returncode == 0:
            return result.stdout.split(":")[0]
    raise AssertionError(f"no package holds {path}")


def desktop_entry_groups() -> dict[str, dict[str, str]]:
    """The installed menu entry's groups, each its keys and values."""
    groups: dict[str, dict[str, str]] = {}
    group = None
    with open(f"/usr/share/applications/{APP_ID}.desktop") as f:
        for line in f.read().splitlines():
            if line.startswith("[") and line.endswith("]"):
                group = groups.setdefault(line[1:-1], {})
            elif "=" in line and not line.startswith("#") and group is not None:
                key, value = line.split("=", 1)
                group[key] = value
    return groups


def desktop_entry() -> dict[str, str]:
    return desktop_entry_groups()["Desktop Entry"]


def desktop_entry_actions() -> dict[str, dict[str, str]]:
    return {name.removeprefix("Desktop Action "): group for name, group in desktop_entry_groups().items()
            if name.startswith("Desktop Action ")}


def setUpModule():
    if os.geteuid() != 0:
        raise unittest.SkipTest("installing a package needs root")
    if not os.path.isfile(DEB):
        raise AssertionError(f"no package at VELMORA_DEB ({DEB!r}): build it with scripts/package")
    global _lock
    _lock = open("/run/lock/velmora-package-test.lock", "w")
    fcntl.flock(_lock, fcntl.LOCK_EX)
    if installed():
        raise AssertionError("velmora is installed on this machine already, and this test would replace and "
                             "remove it: remove it first (apt-get remove velmora)")
    _there_before.update(path for path in package_paths() if os.path.lexists(path))
    install()


def tearDownModule():
    try:
        if installed():
            remove()
    finally:
        if _lock is not None:
            _lock.close()


class Installed(XvfbTest):
    def test_every_file_is_where_the_desktop_looks(self):
        listed = subprocess.run(["dpkg", "-L", "velmora"], capture_output=True, text=True, check=True).stdout
        for path in EXPECTED_FILES:
            with self.subTest(path):
                self.assertIn(path, listed.splitlines())
                self.assertTrue(os.path.isfile(path))
        self.assertEqual(os.stat("/usr/bin/velmora").st_mode & 0o7777, 0o755)

    def test_desktop_searches_find_the_running_window_and_never_start_it(self):
        import configparser
        gnome = configparser.ConfigParser(interpolation=None)
        gnome.read(f"/usr/share/gnome-shell/search-providers/{APP_ID}.search-provider.ini")
        shell = gnome["Shell Search Provider"]
        self.assertEqual((shell["BusName"], shell["ObjectPath"], shell["Version"], shell["AutoStart"]),
                         (APP_ID, "/org/velmora/Velmora/SearchProvider", "2", "false"))
        self.assertTrue(os.path.isfile(f"/usr/share/applications/{shell['DesktopId']}"))
        kde = configparser.ConfigParser(interpolation=None)
        kde.optionxform = str
        kde.read(f"/usr/share/krunner/dbusplugins/{APP_ID}.desktop")
        runner = kde["Desktop Entry"]
        # With AutoStart=false and a service name ending in "*" (KRunner then asks
        # only names already on the bus), a search never starts the program.
        self.assertEqual((runner["X-Plasma-API"], runner["X-Plasma-DBusRunner-Service"],
                          runner["X-Plasma-DBusRunner-Path"]), ("DBus", APP_ID + "*", "/runner"))

    def test_depends_on_every_library_it_loads_and_on_qts_platforms(self):
        depends = subprocess.run(["dpkg-query", "-W", "-f=${Depends}", "velmora"], capture_output=True, text=True,
                                 check=True).stdout
        packages = {re.split(r"[ (:]", item.strip())[0] for item in depends.split(",")}
        self.assertLessEqual({"qt6-qpa-plugins", "qt6-wayland", "libxcb-cursor0"}, packages)
        # Each library a file of ours needs directly comes from a package the
        # package depends on (what dpkg-shlibdeps is there to say).
        for binary in ("/usr/bin/velmora", f"{PRIVATE}/velmora-window.so"):
            dynamic = subprocess.run(["readelf", "-d", binary], capture_output=True, text=True, check=True).stdout
            needed = re.findall(r"\(NEEDED\).*\[(.+)\]", dynamic)
            loaded = subprocess.run(["ldd", binary], capture_output=True, text=True, check=True).stdout
            self.assertNotIn("not found", loaded)
            # "libz.so.1 => /lib/x86_64-linux-gnu/libz.so.1 (0x...)", or the loader's
            # "/lib64/ld-linux-x86-64.so.2 (0x...)"
            paths = {os.path.basename(path): path for path in re.findall(r"(/\S+) \(0x", loaded)}
            for library in needed:
                with self.subTest(binary=binary, library=library):
                    self.assertIn(owner_of(paths[library]), packages)

    def test_installed_program_runs_and_finds_its_window_module(self):
        result = subprocess.run(["/usr/bin/velmora", "--version"], capture_output=True, text=True, timeout=30)
        self.assertEqual(result.returncode, 0)
        self.assertRegex(result.stdout, r"^velmora \d+\.\d+\.\d+\n$")
        # Without a display, only the window module itself says there is none:
        # a missing module would be reported as such.
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        result = subprocess.run(["/usr/bin/velmora", "--desktop"], capture_output=True, text=True, env=env,
                                cwd=self.dir, timeout=30)
        self.assertEqual(result.returncode, 70)
        self.assertIn("no display", result.stderr)

    def test_menu_entry_opens_the_window_in_the_data_folder(self):
        with open(f"/usr/share/applications/{APP_ID}.desktop") as f:
            main_group = f.read().split("\n[Desktop Action")[0]
        command = re.search(r"^Exec=(.*)$", main_group, re.MULTILINE).group(1).split()
        self.assertEqual(command[-1], "%u")
        data = self.path("data")
        os.makedirs(os.path.join(data, "velmora"))
        with open(os.path.join(data, "velmora", STORE), "wb") as f:
            f.write(seal(ENTRY, "pw"))
        process = self.start(*command[1:-1], program=command[0], env_extra={"XDG_DATA_HOME": data})
        self.type_password("pw")
        window = self.wait_window("Velmora")
        # The desktop ties the window to its menu entry by the class StartupWMClass names.
        wm_class = subprocess.run(["xprop", "-id", window, "WM_CLASS"], capture_output=True, text=True,
                                  env=self.x_env(), timeout=20).stdout
        self.assertEqual(re.findall(r'"([^"]*)"', wm_class)[-1:], [desktop_entry()["StartupWMClass"]])
        self.close_window(window)
        status, out, err = self.finish(process)
        self.assertEqual((status, out), (0, b""), err.decode())

    def test_menu_entry_says_what_menus_searches_and_link_handlers_read(self):
        entry = desktop_entry()
        expected = {
            "Type": "Application",
            "Name": "Velmora",
            "Icon": APP_ID,
            "Terminal": "false",
            "Categories": "Utility;Security;",
            "Keywords": "2FA;TOTP;OTP;authenticator;two-factor;",
            "StartupNotify": "true",
            "StartupWMClass": "Velmora",
            # The standard key SingleMainWindow is newer than Debian 12's validator.
            "X-GNOME-SingleWindow": "true",
            "MimeType": "x-scheme-handler/otpauth;",
            "Actions": "lock;add-from-screen;",
        }
        self.assertEqual({key: entry.get(key) for key in expected}, expected)
        self.assertEqual(entry["Exec"], f"{PRIVATE}/velmora-launch --desktop %u")
        actions = desktop_entry_actions()
        self.assertEqual({name: (group.get("Name"), group.get("Exec")) for name, group in actions.items()}, {
            "lock": ("Lock", f"{PRIVATE}/velmora-launch --desktop --lock"),
            "add-from-screen": ("Add from screen", f"{PRIVATE}/velmora-launch --desktop --add-from-screen"),
        })
        # The link handler is known to the desktop once the package's trigger ran.
        with open("/usr/share/applications/mimeinfo.cache") as f:
            self.assertRegex(f.read(), rf"(?m)^x-scheme-handler/otpauth=(.*;)?{re.escape(APP_ID)}\.desktop;")

    def test_icons_have_the_sizes_their_folders_name(self):
        for size in (48, 128, 256):
            with self.subTest(size):
                with open(f"/usr/share/icons/hicolor/{size}x{size}/apps/{APP_ID}.png", "rb") as f:
                    header = f.read(24)
                self.assertEqual(header[:8], b"\x89PNG\r\n\x1a\n")
                self.assertEqual((int.from_bytes(header[16:20], "big"), int.from_bytes(header[20:24], "big")),
                                 (size, size))
        with open(f"/usr/share/icons/hicolor/scalable/apps/{APP_ID}.svg") as f:
            self.assertIn("<svg", f.read())

    def test_software_centre_metadata_names_the_menu_entry(self):
        root = ElementTree.parse(f"/usr/share/metainfo/{APP_ID}.metainfo.xml").getroot()
        self.assertEqual(root.findtext("id"), APP_ID)
        launchable = root.find("launchable")
        self.assertEqual((launchable.get("type"), launchable.text), ("desktop-id", f"{APP_ID}.desktop"))

    def test_man_renders_the_installed_page_without_warnings(self):
        result = subprocess.run(["man", "--warnings", "-l", "/usr/share/man/man1/velmora.1.gz"], capture_output=True,
                                text=True, env=dict(os.environ, MANWIDTH="80", MANPAGER="cat", PAGER="cat"),
                                timeout=60)
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        self.assertRegex(result.stdout, r"^VELMORA\(1\)")
        for section in ("SYNOPSIS", "COMMANDS", "EXIT STATUS", "FILES", "ENVIRONMENT", "SECURITY"):
            self.assertRegex(result.stdout, rf"(?m)^{section}$")

    def test_desktop_validators_accept_the_installed_files(self):
        desktop = subprocess.run(["desktop-file-validate", f"/usr/share/applications/{APP_ID}.desktop"],
                                 capture_output=True, text=True)
        print(f"\ndesktop-file-validate:\n{desktop.stdout}{desktop.stderr}")
        self.assertEqual(desktop.returncode, 0)
        self.assertNotRegex(desktop.stdout, r"\b(error|warning):")
        appstream = subprocess.run(["appstreamcli", "validate", "--no-net",
                                    f"/usr/share/metainfo/{APP_ID}.metainfo.xml"], capture_output=True, text=True)
        print(f"appstreamcli validate --no-net:\n{appstream.stdout}{appstream.stderr}")
        self.assertEqual(appstream.returncode, 0)
        self.assertNotRegex(appstream.stdout, r"(?m)^[EW]: ")

    def test_lintian_finds_no_error(self):
        result = subprocess.run(["lintian", "--display-info", "--pedantic", DEB], capture_output=True, text=True,
                                timeout=600)
        print(f"\nlintian --display-info --pedantic:\n{result.stdout}{result.stderr}")
        self.assertEqual(re.findall(r"(?m)^E: .*", result.stdout), [])
        # Warnings are none either; the notes the README accepts are I: and P: tags.
        self.assertEqual(re.findall(r"(?m)^W: .*", result.stdout), [])
        self.assertEqual(result.returncode, 0)

    def test_shells_find_the_installed_completions(self):
        folder = self.path("files")
        os.mkdir(folder)
        open(os.path.join(folder, "list.txt"), "w").close()
        for shell, complete in shell_completion.SHELLS.items():
            with self.subTest(shell):
                self.assertEqual(complete("velmora --desktop --", folder), {"--lock", "--add-from-screen",
                                                                            "--verbose"})
                self.assertEqual(complete("velmora --add ", folder), {"list.txt"})


class Removed(BinaryTest):
    """Runs after Installed (unittest takes the classes in name order)."""

    def test_remove_leaves_nothing_of_ours(self):
        if not installed():
            install()
        remove()
        self.assertFalse(installed())
        self.assertEqual([path for path in package_paths() if os.path.lexists(path) and path not in _there_before],
                         [])
        for path in EXPECTED_FILES + [PRIVATE, "/usr/share/doc/velmora"]:
            self.assertFalse(os.path.lexists(path), path)
        # The desktop's caches the package's triggers refreshed no longer name us.
        for cache in ("/usr/share/applications/mimeinfo.cache", "/usr/share/icons/hicolor/icon-theme.cache"):
            if os.path.exists(cache):
                with open(cache, "rb") as f:
                    self.assertNotIn(b"velmora", f.read().lower(), cache)


if __name__ == "__main__":
    unittest.main()
