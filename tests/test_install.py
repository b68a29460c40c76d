"""`cmake --install`: the program, its window module, the icon and a menu entry
whose launcher starts Velmora in the user's data folder."""
import os
import stat
import subprocess

from velmora_testing import XvfbTest, seal, STORE

BUILD = os.environ["VELMORA_BUILD_DIR"]
ENTRY = b"otpauth://totp/Example:alice?secret=JBSWY3DPEHPK3PXP\n"


class Install(XvfbTest):
    def setUp(self):
        super().setUp()
        self.prefix = self.path("prefix")
        subprocess.run(["cmake", "--install", BUILD, "--prefix", self.prefix], check=True,
                       capture_output=True, timeout=120)
        self.launcher = os.path.join(self.prefix, "bin", "velmora-launch")

    def test_installs_a_valid_menu_entry_and_the_icon(self):
        desktop = os.path.join(self.prefix, "share", "applications", "velmora.desktop")
        result = subprocess.run(["desktop-file-validate", desktop], capture_output=True, text=True)
        self.assertEqual((result.returncode, result.stdout), (0, ""), result.stderr)
        with open(desktop) as f:
            lines = f.read().splitlines()
        self.assertIn(f"Exec={self.launcher} --desktop", lines)
        self.assertIn("Icon=velmora", lines)
        self.assertTrue(os.path.isfile(os.path.join(self.prefix, "share", "icons", "hicolor", "256x256", "apps",
                                                    "velmora.png")))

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
                self.assertEqual((first.returncode, first.stdout), (3, b"ERROR: CHECK PASSWORD\n"))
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
