"""The program and its window and QR modules as built: every check of Debian's
hardening-check passes on both (stack protector, fortified C library calls,
PIE, RELRO, immediate binding, control-flow protection), except where a check
cannot apply, each said below; and every compile unit in them was compiled with
the hardening options, as their debugging information records."""
import os
import platform
import re
import shutil
import subprocess
import unittest

BIN = os.environ["VELMORA_BIN"]
MODULE = os.environ.get("VELMORA_MODULE")  # unset when the window is not built
QR_MODULE = os.environ["VELMORA_QR_MODULE"]
X86 = platform.machine() == "x86_64"

# What every compile unit was compiled with; -fcf-protection is for x86 alone.
UNIT_OPTIONS = ["-fstack-protector-strong", "-fstack-clash-protection"] + (["-fcf-protection"] if X86 else [])


def run(*command) -> str:
    return subprocess.run(command, capture_output=True, text=True, check=True, timeout=120).stdout


def lacks_cet(path: str) -> bool:
    """Whether an object file lacks the IBT and SHSTK marks -fcf-protection leaves."""
    return "x86 feature: IBT, SHSTK" not in run("readelf", "-n", path)


def start_files_lack_cet() -> bool:
    """Whether any of the C library's start files, linked into every program, lacks the marks."""
    paths = [run("c++", f"-print-file-name={name}").strip() for name in ("Scrt1.o", "crti.o", "crtn.o")]
    return any(os.path.isfile(path) and lacks_cet(path) for path in paths)


def compile_units(path: str) -> dict[str, str]:
    """Each compile unit's source file and the compiler options it records (GCC's
    DW_AT_producer), from the binary's debugging information."""
    dump = run("readelf", "--debug-dump=info", "--dwarf-depth=1", path)
    units = {}
    for unit in dump.split("DW_TAG_compile_unit")[1:]:
        producer = re.search(r"DW_AT_producer\s*:(?:\s*\(indirect[^)]*\):)?\s*(.*)", unit)
        name = re.search(r"DW_AT_name\s*:(?:\s*\(indirect[^)]*\):)?\s*(.*)", unit)
        if producer and name:
            units[name.group(1).strip()] = producer.group(1).strip()
    return units


class Hardening(unittest.TestCase):
    maxDiff = None  # name every unit that lacks an option

    def setUp(self):
        if shutil.which("hardening-check") is None:
            self.fail("hardening-check is missing: scripts/install-deps installs it (devscripts)")

    def hardening_check(self, path: str, *relaxed: str):
        # Control flow: the linker marks a program protected only when every
        # object in it is marked, and Debian 12's C start files are not, so no
        # program linked here can be; the units' own options are checked instead.
        if not X86 or start_files_lack_cet():
            relaxed += ("--nocfprotection",)
        result = subprocess.run(["hardening-check", *relaxed, path], capture_output=True, text=True, timeout=120)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def assert_units_hardened(self, path: str):
        units = compile_units(path)
        if not units:
            self.skipTest(f"{path} has no debugging information (a RelWithDebInfo build has)")
        unhardened = {name: [o for o in UNIT_OPTIONS if o not in producer.split() and
                             not any(p.startswith(o + "=") for p in producer.split())]
                      for name, producer in units.items()}
        self.assertEqual({name: missing for name, missing in unhardened.items() if missing}, {})

    def test_program(self):
        self.hardening_check(BIN)

    def test_program_units(self):
        self.assert_units_hardened(BIN)

    def test_program_needs_no_image_library(self):
        # A password change loads and binds nothing it doesn't use: the image
        # and QR libraries come with velmora-qr.so, loaded to read an image;
        # the zip library of icon packs with the window module.
        needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(.*)\]", run("readelf", "-d", BIN))
        self.assertTrue(needed)
        self.assertEqual([name for name in needed if re.match(r"lib(ZXing|png|turbojpeg|jpeg|qrencode|Qt|zip)", name)], [])

    def test_qr_module(self):
        self.hardening_check(QR_MODULE, "--nofortify")  # as the window module, below

    def test_qr_module_units(self):
        self.assert_units_hardened(QR_MODULE)

    @unittest.skipUnless(MODULE, "the window is not built")
    def test_window_module(self):
        # The module's checked calls: none of its copies has a destination whose
        # size is known when compiling, so _FORTIFY_SOURCE leaves each the plain
        # function and the check, which looks for the checked ones, cannot see it.
        # The program, built with the same options, passes it.
        self.hardening_check(MODULE, "--nofortify")

    @unittest.skipUnless(MODULE, "the window is not built")
    def test_window_module_units(self):
        self.assert_units_hardened(MODULE)
