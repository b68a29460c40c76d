"""The program and its window module as built: every check of Debian's
hardening-check passes on both (stack protector, fortified C library calls,
PIE, RELRO, immediate binding, control-flow protection), except where a check
cannot apply, each said below."""
import glob
import os
import platform
import shutil
import subprocess
import unittest

BIN = os.environ["VELMORA_BIN"]
MODULE = os.environ.get("VELMORA_MODULE")  # unset when the window is not built
BUILD = os.environ["VELMORA_BUILD_DIR"]


def run(*command) -> str:
    return subprocess.run(command, capture_output=True, text=True, check=True, timeout=120).stdout


def objects_without_cet(path: str) -> list[str]:
    """The objects in `path` (an object file or an archive of them) that lack the
    IBT and SHSTK marks -fcf-protection leaves."""
    sections = run("readelf", "-n", path).split("\nFile: ")
    if len(sections) == 1:
        sections = [path + "\n" + sections[0]]
    else:
        sections = sections[1:]
    return [section.split("\n", 1)[0] for section in sections
            if "x86 feature: IBT, SHSTK" not in section]


def start_files_have_cet() -> bool:
    """Whether the C library's start files, linked into every program, carry the marks."""
    for name in ("Scrt1.o", "crti.o", "crtn.o"):
        path = run("c++", f"-print-file-name={name}").strip()
        if os.path.isfile(path) and objects_without_cet(path):
            return False
    return True


class Hardening(unittest.TestCase):
    def setUp(self):
        if shutil.which("hardening-check") is None:
            self.fail("hardening-check is missing: scripts/install-deps installs it (devscripts)")

    def hardening_check(self, path: str, *relaxed: str):
        result = subprocess.run(["hardening-check", *relaxed, path], capture_output=True, text=True, timeout=120)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def control_flow_relaxation(self) -> list[str]:
        """The linker marks a program as protected only when every object in it is
        marked. Debian 12's C start files (Scrt1.o, crti.o, crtn.o) are not, so no
        program linked here can be marked: then the check is relaxed and
        assert_our_objects_are_marked looks at our own objects instead."""
        if platform.machine() != "x86_64":
            return ["--nocfprotection"]  # -fcf-protection is for x86 alone
        return [] if start_files_have_cet() else ["--nocfprotection"]

    def assert_our_objects_are_marked(self):
        if platform.machine() != "x86_64":
            return
        ours = sorted(glob.glob(os.path.join(BUILD, "**", "*.a"), recursive=True)
                      + glob.glob(os.path.join(BUILD, "entry", "**", "*.o"), recursive=True)
                      + glob.glob(os.path.join(BUILD, "window", "**", "*.o"), recursive=True))
        self.assertTrue(ours, f"no objects found in {BUILD}")
        unmarked = [name for path in ours for name in objects_without_cet(path)]
        self.assertEqual(unmarked, [], "objects built without -fcf-protection")

    def test_program(self):
        self.hardening_check(BIN, *self.control_flow_relaxation())
        self.assert_our_objects_are_marked()

    @unittest.skipUnless(MODULE, "the window is not built")
    def test_window_module(self):
        # The module's checked calls: none of its copies has a destination whose
        # size is known when compiling, so _FORTIFY_SOURCE leaves each the plain
        # function and the check, which looks for the checked ones, cannot see it.
        # The program, built with the same options, passes it.
        self.hardening_check(MODULE, "--nofortify", *self.control_flow_relaxation())
        self.assert_our_objects_are_marked()
