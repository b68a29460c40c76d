"""`cmake --install`: the program, its window module, the menu entry whose
launcher starts Velmora in the user's data folder, the software centre's
metadata, the icons, the manual page and the shells' completions."""
import gzip
import os
import re
import stat
import struct
import subprocess
import xml.etree.ElementTree as ElementTree

import shell_completion
from velmora_testing import BIN, BinaryTest, XvfbTest, seal, STORE

BUILD = os.environ["VELMORA_BUILD_DIR"]
SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ENTRY = b"otpauth://totp/Example:alice?secret=JBSWY3DPEHPK3PXP\n"
APP_ID = "org.velmora.Velmora"


def install(prefix: str):
    subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix], check=True, capture_output=True, timeout=120)


def launcher_in(prefix: str) -> str:
    """Where the launcher lies: with the program's private files, not in bin/."""
    found = [os.path.join(folder, "velmora-launch") for folder, _, files in os.walk(prefix)
             if "velmora-launch" in files]
    assert len(found) == 1, found
    return found[0]


def validator_faults(output: str) -> list[str]:
    """The lines of desktop-file-validate's or appstreamcli's output that are
    errors or warnings; hints and notes are advice."""
    return [line for line in output.splitlines()
            if re.search(r"\b(error|warning)\b:|^[EW]: ", line)]


def help_options() -> set[str]:
    """The long options `velmora --help` lists, one entry each at the start of a line."""
    result = subprocess.run([BIN, "--help"], capture_output=True, text=True, timeout=30)
    return set(re.findall(r"^ +(?:-h, )?(--[a-z][a-z-]*)", result.stdout, re.MULTILINE))


def offered(words: set[str]) -> set[str]:
    """Completions as options or file names: "--add=" and "--add=list.txt" (as
    fish shows a file after "=") become "--add" and "list.txt"."""
    return {word.rstrip("=").rpartition("=")[2] for word in words}


class Install(XvfbTest):
    def setUp(self):
        super().setUp()
        self.prefix = self.path("prefix")
        install(self.prefix)
        self.launcher = launcher_in(self.prefix)
        self.share = os.path.join(self.prefix, "share")

    def test_installs_a_valid_menu_entry_metadata_and_icons(self):
        desktop = os.path.join(self.share, "applications", f"{APP_ID}.desktop")
        result = subprocess.run(["desktop-file-validate", desktop], capture_output=True, text=True)
        self.assertEqual((result.returncode, validator_faults(result.stdout + result.stderr)), (0, []),
                         result.stdout + result.stderr)
        with open(desktop) as f:
            lines = f.read().splitlines()
        self.assertIn(f"Exec={self.launcher} --desktop %u", lines)
        self.assertIn(f"Exec={self.launcher} --desktop --lock", lines)
        self.assertIn(f"Exec={self.launcher} --desktop --add-from-screen", lines)
        self.assertIn(f"Icon={APP_ID}", lines)
        self.assertIn("MimeType=x-scheme-handler/otpauth;", lines)

        metainfo = os.path.join(self.share, "metainfo", f"{APP_ID}.metainfo.xml")
        result = subprocess.run(["appstreamcli", "validate", "--no-net", metainfo], capture_output=True, text=True)
        self.assertEqual((result.returncode, validator_faults(result.stdout)), (0, []), result.stdout)
        component = ElementTree.parse(metainfo).getroot()
        self.assertEqual(component.findtext("id"), APP_ID)
        self.assertEqual(component.findtext("launchable"), f"{APP_ID}.desktop")

        # Each rendering is as big as the folder it lies in says.
        icons = os.path.join(self.share, "icons", "hicolor")
        for size in (48, 128, 256):
            with self.subTest(size=size), open(os.path.join(icons, f"{size}x{size}", "apps", f"{APP_ID}.png"),
                                               "rb") as f:
                header = f.read(24)
                self.assertEqual(header[:8], b"\x89PNG\r\n\x1a\n")
                self.assertEqual(struct.unpack(">II", header[16:24]), (size, size))
        self.assertTrue(os.path.isfile(os.path.join(icons, "scalable", "apps", f"{APP_ID}.svg")))

    def test_desktop_searches_ask_the_running_window_and_start_nothing(self):
        import configparser
        gnome = configparser.ConfigParser(interpolation=None)
        gnome.optionxform = str
        self.assertTrue(gnome.read(os.path.join(self.share, "gnome-shell", "search-providers",
                                                f"{APP_ID}.search-provider.ini")))
        shell = gnome["Shell Search Provider"]
        self.assertEqual(dict(shell), {"DesktopId": f"{APP_ID}.desktop", "BusName": APP_ID,
                                       "ObjectPath": "/org/velmora/Velmora/SearchProvider", "Version": "2",
                                       "AutoStart": "false"})
        self.assertTrue(os.path.isfile(os.path.join(self.share, "applications", shell["DesktopId"])))
        kde = configparser.ConfigParser(interpolation=None)
        kde.optionxform = str
        self.assertTrue(kde.read(os.path.join(self.share, "krunner", "dbusplugins", f"{APP_ID}.desktop")))
        runner = kde["Desktop Entry"]
        # AutoStart=false above, and a name ending in "*" here (KRunner then asks
        # only names already on the bus): a search starts nothing, even were the
        # program D-Bus activatable.
        self.assertEqual((runner["X-Plasma-API"], runner["X-Plasma-DBusRunner-Service"],
                          runner["X-Plasma-DBusRunner-Path"]), ("DBus", APP_ID + "*", "/runner"))

    def test_launcher_uses_the_data_folder_and_creates_it_private(self):
        cases = {
            "XDG_DATA_HOME set": ({"XDG_DATA_HOME": self.path("xdg")}, self.path("xdg/velmora")),
            "XDG_DATA_HOME unset": ({"HOME": self.path("home")}, self.path("home/.local/share/velmora")),
            "XDG_DATA_HOME relative": ({"XDG_DATA_HOME": "rel", "HOME": self.path("home2")},
                                       self.path("home2/.local/share/velmora")),
        }
        for name, (env_extra, folder) in cases.items():
            with self.subTest(name):
                env = {k: v for k, v in os.environ.items() if k != "XDG_DATA_HOME"}
                env.update(env_extra)
                run = lambda: subprocess.run([self.launcher, "--list"], input=b"pw\n", capture_output=True,
                                             env=env, cwd=self.dir, timeout=30)
                first = run()  # no store in the new folder yet
                self.assertEqual((first.returncode, first.stdout), (3, b"ERROR: CHECK PASSWORD\n"), first.stderr)
                self.assertEqual(stat.S_IMODE(os.stat(folder).st_mode), 0o700)
                with open(os.path.join(folder, STORE), "wb") as f:
                    f.write(seal(ENTRY, "pw"))
                second = run()
                self.assertEqual(second.returncode, 0, second.stderr)
                self.assertTrue(second.stdout.endswith(b"\talice\n"))
        self.assertFalse(os.path.exists(self.path(STORE)))  # never the folder it was started from

    def test_installed_launcher_opens_the_window(self):
        data = self.path("xdg")
        os.makedirs(os.path.join(data, "velmora"))
        with open(os.path.join(data, "velmora", STORE), "wb") as f:
            f.write(seal(ENTRY, "pw"))
        process = self.start(program=self.launcher, env_extra={"XDG_DATA_HOME": data})
        self.type_password("pw")
        self.close_window(self.wait_window("Velmora"))
        status, out, err = self.finish(process)
        self.assertEqual((status, out), (0, b""), err.decode())


class Documentation(BinaryTest):
    """The manual page and the completions say what the program takes."""

    def setUp(self):
        super().setUp()
        self.prefix = self.path("prefix")
        install(self.prefix)
        self.man_page = os.path.join(self.prefix, "share", "man", "man1", "velmora.1.gz")

    def test_manual_page_renders_without_warnings_and_names_every_option(self):
        result = subprocess.run(["man", "--warnings", "-E", "UTF-8", "-l", self.man_page], capture_output=True,
                                text=True, env=dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8"), timeout=60)
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        for section in ("SYNOPSIS", "EXIT STATUS", "FILES", "ENVIRONMENT", "SECURITY"):
            self.assertIn(f"\n{section}\n", result.stdout)
        self.assertEqual(help_options() - set(re.findall(r"--[a-z][a-z-]*", result.stdout)), set())

    def test_version_agrees_everywhere_it_is_written(self):
        version = subprocess.run([BIN, "--version"], capture_output=True, text=True, timeout=30).stdout.split()[-1]
        with gzip.open(self.man_page, "rt") as f:
            self.assertIn(f'"Velmora {version}"', next(line for line in f if line.startswith(".TH")))
        metainfo = ElementTree.parse(os.path.join(SOURCE, "data", f"{APP_ID}.metainfo.xml")).getroot()
        self.assertEqual(metainfo.find("releases/release").get("version"), version)  # the newest comes first
        with open(os.path.join(SOURCE, "packaging", "changelog")) as f:
            self.assertTrue(f.readline().startswith(f"velmora ({version}) "))

    def test_completions_offer_options_in_their_place_and_files_after_add(self):
        completions = os.path.join(SOURCE, "data", "completions")
        folder = self.path("files")
        os.mkdir(folder)
        for name in ("list.txt", "qr.png"):
            open(os.path.join(folder, name), "w").close()
        every_option = help_options()
        cases = [
            ("velmora --ex", {"--export", "--export-aegis"}),
            ("velmora --desktop --", {"--lock", "--add-from-screen", "--verbose"}),
            ("velmora --desktop --lock --", {"--verbose"}),
            ("velmora --list --", {"--json", "--verbose"}),
            ("velmora --list=bank --", {"--json", "--verbose"}),
            ("velmora --verbose --im", {"--import"}),
            ("velmora --help --", set()),
            ("velmora --add ", {"list.txt", "qr.png"}),
            ("velmora --add=l", {"list.txt"}),
            ("velmora --export-aegis q", {"qr.png"}),
            ("velmora --restore q", {"qr.png"}),
            ("velmora --pr", {"--prune-backups"}),
        ]
        for shell, complete in shell_completion.SHELLS.items():
            for line, expected in cases:
                with self.subTest(shell=shell, line=line):
                    self.assertEqual(offered(complete(line, folder, completions)), expected)
            with self.subTest(shell=shell, line="every option of --help somewhere"):
                everywhere = set().union(*(offered(complete(line, folder, completions))
                                           for line in ("velmora --", "velmora --desktop --", "velmora --list --")))
                self.assertEqual(every_option - everywhere, set())
