"""Every ELF file that the Linux archives, wheels and Debian packages of
make dist ship, judged as auditwheel's manylinux2014 policy judges a wheel,
and stricter: no GLIBC_ version above 2.17 asked for, no C++ runtime
(libstdc++, libgcc_s) needed nor its versions asked for nor its names
exported, only libraries every glibc system has in NEEDED, each file built
for its package's machine; and the library exports its own functions only.
readelf (binutils) reads the files of any machine.

    glibc_floor_test.py DIST_DIR VERSION
"""
import io
import re
import subprocess
import sys
import tarfile
import tempfile
import unittest
import zipfile
from pathlib import Path

DIST = VERSION = None
FLOOR = (2, 17)
# What manylinux2014 lets a wheel need, less the C++ runtime.
ALLOWED = {"libc.so.6", "libm.so.6", "libdl.so.2", "librt.so.1",
           "libpthread.so.0", "ld-linux-x86-64.so.2", "ld-linux-aarch64.so.1",
           "ld-linux-armhf.so.3"}
# The names the library exports, as its module-definition file lists them
# for the Windows builds: the nine and the handle interface's.
EXPORTS = {line.strip() for line in
           (Path(__file__).resolve().parents[2] / "VOVIDI01.def")
           .read_text().splitlines()[2:] if line.strip()}
# machine in the archive's name, in a wheel's tag, in a .deb's name, and as
# readelf names it
MACHINES = [("x86_64", "amd64", "Advanced Micro Devices X86-64"),
            ("aarch64", "arm64", "AArch64"),
            ("armv7l", "armhf", "ARM")]


def readelf(*arguments):
    return subprocess.run(["readelf", "-W", *arguments], check=True,
                          capture_output=True, text=True).stdout


def elf_files(folder):
    for path in sorted(Path(folder).rglob("*")):
        if path.is_file() and not path.is_symlink():
            with open(path, "rb") as f:
                if f.read(4) == b"\x7fELF":
                    yield path


def shipped(work):
    """(package, machine, unpacked folder) for each Linux package."""
    found = []
    for machine, deb_arch, _ in MACHINES:
        archive = Path(DIST) / ("VOVIDI01-%s-linux-%s.tar.gz" % (VERSION, machine))
        wheels = sorted(Path(DIST).glob("vovidi-*-py3-none-*linux*_%s.whl"
                                        % machine))
        debs = sorted(Path(DIST).glob("*_%s.deb" % deb_arch))
        for package in [archive, *wheels, *debs]:
            if not package.exists():
                continue
            folder = Path(work) / package.name
            folder.mkdir()
            if package.suffix == ".whl":
                zipfile.ZipFile(package).extractall(folder)
            elif package.suffix == ".deb":
                subprocess.run(["dpkg-deb", "-x", str(package), str(folder)],
                               check=True)
            else:
                with tarfile.open(package) as tar:
                    tar.extractall(folder)
            found.append((package.name, machine, folder))
    return found


class ShippedElfFiles(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory(prefix="vovidi-floor-")
        cls.packages = shipped(cls.work.name)

    @classmethod
    def tearDownClass(cls):
        cls.work.cleanup()

    def each_file(self):
        for package, machine, folder in self.packages:
            for path in elf_files(folder):
                yield package, machine, path

    def test_each_machine_ships_archive_wheel_and_debian_packages(self):
        names = [package for package, _, _ in self.packages]
        for machine, deb_arch, _ in MACHINES:
            with self.subTest(machine):
                mine = [n for n in names if machine in n or deb_arch in n]
                self.assertEqual(len(mine), 5, names)  # 1 + 1 + 3

    def test_every_file_asks_for_glibc_2_17_at_most_and_no_cxx_runtime(self):
        files = 0
        for package, machine, path in self.each_file():
            files += 1
            with self.subTest(package=package, file=path.name):
                needs = readelf("-V", str(path))
                versions = re.findall(r"Name: ([A-Z]+)_([0-9.]+)", needs)
                glibc = [tuple(int(n) for n in number.split("."))
                         for family, number in versions if family == "GLIBC"]
                self.assertTrue(glibc, "asks for no glibc version at all")
                self.assertLessEqual(max(glibc), FLOOR)
                others = {family for family, _ in versions} - {"GLIBC"}
                self.assertEqual(others, set(), "C++ runtime versions")
                # Versions asked only of the C library's own files.
                asked_of = set(re.findall(r"File: (\S+)\s+Cnt:", needs))
                self.assertLessEqual(asked_of, ALLOWED)
        # Per machine: the library, its simulation module and two tools in
        # the archive and in the packages, the library and the module in the
        # wheel.
        self.assertEqual(files, len(MACHINES) * 10, "ELF files found")

    def test_every_file_needs_only_what_every_system_has(self):
        for package, machine, path in self.each_file():
            with self.subTest(package=package, file=path.name):
                needed = set(re.findall(r"\(NEEDED\)\s+Shared library: \[(.+?)\]",
                                        readelf("-d", str(path))))
                self.assertIn("libc.so.6", needed)
                self.assertLessEqual(needed, ALLOWED)

    def test_every_file_is_built_for_its_package_machine(self):
        names = {machine: name for machine, _, name in MACHINES}
        for package, machine, path in self.each_file():
            with self.subTest(package=package, file=path.name):
                header = readelf("-h", str(path))
                self.assertEqual(re.search(r"Machine:\s+(.+)", header)
                                 .group(1).strip(), names[machine])
                if machine == "armv7l":
                    self.assertIn("hard-float", header)

    def test_the_library_exports_its_functions_and_nothing_of_the_runtime(self):
        for package, machine, path in self.each_file():
            with self.subTest(package=package, file=path.name):
                symbols = readelf("--dyn-syms", str(path))
                defined = set()
                for line in symbols.splitlines():
                    fields = line.split()
                    if (len(fields) >= 8 and fields[4] in ("GLOBAL", "WEAK")
                            and fields[6] != "UND"):
                        defined.add(fields[7].split("@")[0])
                self.assertFalse({s for s in defined if s.startswith("_Z")},
                                 "C++ names exported")
                if path.name.startswith("libVOVIDI01.so"):
                    self.assertEqual(defined, EXPORTS)


if __name__ == "__main__":
    DIST, VERSION = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
