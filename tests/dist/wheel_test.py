"""The wheels of make dist as pip reads them, without installing: tags,
RECORD, and each library inside (its machine type, and the release's very
library); and the Linux wheels' tag rule on the machine and the symbol
versions a library can need.

    wheel_test.py DIST_DIR VERSION PYTHON_VERSION
"""
import base64
import hashlib
import io
import os
import struct
import sys
import tarfile
import unittest
import zipfile
from pathlib import Path

sys.dont_write_bytecode = True
TOP = Path(__file__).resolve().parent.parent.parent
sys.path.insert(0, str(TOP / "packaging"))
import wheels  # noqa: E402

DIST = VERSION = PYTHON_VERSION = None  # the library's, the wheels'
# (platform tag, archive, library inside the package, machine)
WINDOWS = [("win32", "win32.zip", "VOVIDI01.dll", 0x14C),
           ("win_amd64", "win64.zip", "VOVIDI01.dll", 0x8664)]
# (machine, ELF e_machine) of each Linux wheel; each is tagged for glibc 2.17
# under both its names.
LINUX = [("x86_64", 62), ("aarch64", 183), ("armv7l", 40)]


def linux_tags(machine):
    return ["manylinux_2_17_" + machine, "manylinux2014_" + machine]


def wheel_files():
    return sorted(Path(DIST).glob("vovidi-%s-py3-none-*.whl" % PYTHON_VERSION))


def pe_machine(data):
    header = struct.unpack_from("<I", data, 0x3C)[0]
    assert data[header:header + 4] == b"PE\0\0", "not a PE file"
    return struct.unpack_from("<H", data, header + 4)[0]


class Release(unittest.TestCase):
    def test_pip_orders_the_wheels_after_the_first_release_of_the_library(self):
        from packaging.version import Version
        # The first release's wheels were the library's version alone.
        self.assertGreater(Version(PYTHON_VERSION), Version(VERSION))
        self.assertEqual(Version(PYTHON_VERSION).base_version, VERSION)
        self.assertTrue(Version(PYTHON_VERSION).is_postrelease)


class LinuxTag(unittest.TestCase):
    def test_the_baseline_that_covers_every_symbol_version(self):
        c = {"libc.so.6"}
        cxx = {"libc.so.6", "libstdc++.so.6", "libgcc_s.so.1"}
        rows = [
            # (needed, versions, tag)
            (c, {"GLIBC": [(2, 2, 5), (2, 14)]}, "manylinux_2_14_x86_64"),
            (c, {"GLIBC": [(2, 33)]}, "manylinux_2_33_x86_64"),
            # libstdc++ of GCC 11 came with the glibc 2.34 baseline.
            (cxx, {"GLIBC": [(2, 33)], "GLIBCXX": [(3, 4, 29)],
                   "CXXABI": [(1, 3, 9)], "GCC": [(3, 0)]},
             "manylinux_2_34_x86_64"),
            (cxx, {"GLIBC": [(2, 17)], "GLIBCXX": [(3, 4, 19)],
                   "CXXABI": [(1, 3, 7)]},
             "manylinux_2_17_x86_64.manylinux2014_x86_64"),
            (cxx, {"GLIBC": [(2, 17)], "GLIBCXX": [(3, 4, 21)]},
             "manylinux_2_28_x86_64"),
            (cxx, {"GLIBC": [(2, 32)], "GLIBCXX": [(3, 4, 21)]},
             "manylinux_2_34_x86_64"),
            (cxx, {"GLIBC": [(2, 17)], "CXXABI": [(1, 3, 14)]},
             "linux_x86_64"),
            (cxx, {"GLIBC": [(2, 17)], "GLIBCXX": [(3, 4, 33)]},
             "linux_x86_64"),
            ({"libc.so.6", "libusb-1.0.so.0"}, {"GLIBC": [(2, 17)]},
             "linux_x86_64"),
        ]
        for needed, versions, tag in rows:
            with self.subTest(versions=versions, needed=needed):
                self.assertEqual(wheels.linux_tag(needed, versions), tag)

    def test_the_other_machines_only_without_the_cxx_runtime(self):
        c = {"libc.so.6", "ld-linux-aarch64.so.1", "ld-linux-armhf.so.3"}
        cxx = c | {"libstdc++.so.6"}
        rows = [
            # (needed, versions, machine, tag)
            (c, {"GLIBC": [(2, 17)]}, "aarch64",
             "manylinux_2_17_aarch64.manylinux2014_aarch64"),
            (c, {"GLIBC": [(2, 4), (2, 17)]}, "armv7l",
             "manylinux_2_17_armv7l.manylinux2014_armv7l"),
            (c, {"GLIBC": [(2, 34)]}, "aarch64", "manylinux_2_34_aarch64"),
            (cxx, {"GLIBC": [(2, 17)], "GLIBCXX": [(3, 4, 19)]}, "aarch64",
             "linux_aarch64"),
            (c, {"GLIBC": [(2, 17)]}, "riscv64", "linux_riscv64"),
        ]
        for needed, versions, machine, tag in rows:
            with self.subTest(versions=versions, machine=machine):
                self.assertEqual(
                    wheels.linux_tag(needed, versions, machine=machine), tag)

    def test_reads_the_needs_of_a_real_library(self):
        linux = [w for w in wheel_files() if w.name.endswith("_x86_64.whl")]
        self.assertEqual(len(linux), 1, wheel_files())
        with zipfile.ZipFile(linux[0]) as wheel, \
                tarfile.open(Path(DIST) / ("VOVIDI01-%s-linux-x86_64.tar.gz"
                                           % VERSION)) as archive:
            inside = wheel.read("vovidi/libVOVIDI01.so.1")
            released = archive.extractfile("VOVIDI01-%s-linux-x86_64/lib/"
                                           "libVOVIDI01.so.%s" % (VERSION, VERSION))
            self.assertEqual(inside, released.read(), "not the archive's library")
        needed, versions = wheels.symbol_needs(self.unpacked(inside))
        self.assertIn("libc.so.6", needed)
        self.assertIn((2, 2, 5), versions["GLIBC"])
        tag = linux[0].name.split("-py3-none-")[1][:-len(".whl")]
        self.assertEqual(tag, wheels.linux_tag(needed, versions))
        self.assertTrue(tag.startswith("manylinux_"), tag)

    def unpacked(self, data):
        path = Path(DIST) / ".wheel-test-library.so"
        path.write_bytes(data)
        self.addCleanup(path.unlink)
        return str(path)


class WheelFiles(unittest.TestCase):
    def test_one_wheel_per_build_listed_in_the_checksums(self):
        names = [w.name for w in wheel_files()]
        tags = [n.split("-py3-none-")[1][:-4] for n in names]
        self.assertEqual(len(names), 5, names)
        self.assertIn("win32", tags)
        self.assertIn("win_amd64", tags)
        for machine, _ in LINUX:
            self.assertIn(".".join(linux_tags(machine)), tags)
        sums = (Path(DIST) / "SHA256SUMS").read_text().splitlines()
        for wheel in wheel_files():
            digest = hashlib.sha256(wheel.read_bytes()).hexdigest()
            self.assertIn("%s  %s" % (digest, wheel.name), sums)

    def test_each_wheels_record_lists_every_file_with_its_hash(self):
        for path in wheel_files():
            with self.subTest(path.name), zipfile.ZipFile(path) as wheel:
                record_name = "vovidi-%s.dist-info/RECORD" % PYTHON_VERSION
                rows = [line.rsplit(",", 2) for line in
                        wheel.read(record_name).decode().splitlines()]
                listed = {name: (digest, size) for name, digest, size in rows}
                self.assertEqual(set(listed), set(wheel.namelist()))
                self.assertEqual(listed.pop(record_name), ("", ""))
                for name, (digest, size) in listed.items():
                    data = wheel.read(name)
                    expected = "sha256=" + base64.urlsafe_b64encode(
                        hashlib.sha256(data).digest()).rstrip(b"=").decode()
                    self.assertEqual((digest, size), (expected, str(len(data))),
                                     name)

    def test_tags_and_the_library_inside(self):
        for tag, archive_end, library, machine in WINDOWS:
            path = Path(DIST) / ("vovidi-%s-py3-none-%s.whl" % (PYTHON_VERSION, tag))
            with self.subTest(tag), zipfile.ZipFile(path) as wheel:
                meta = wheel.read("vovidi-%s.dist-info/WHEEL" % PYTHON_VERSION).decode()
                self.assertIn("Tag: py3-none-%s\n" % tag, meta)
                dll = wheel.read("vovidi/" + library)
                self.assertEqual(pe_machine(dll), machine)
                archive = Path(DIST) / ("VOVIDI01-%s-%s" % (VERSION, archive_end))
                with zipfile.ZipFile(archive) as released:
                    self.assertEqual(dll, released.read(
                        "VOVIDI01-%s-%s/bin/VOVIDI01.dll"
                        % (VERSION, archive_end[:-4])), "not the release's DLL")
                    self.assertEqual(wheel.read("vovidi/VOVIDI01sim.dll"),
                                     released.read(
                        "VOVIDI01-%s-%s/bin/VOVIDI01sim.dll"
                        % (VERSION, archive_end[:-4])),
                        "not the release's simulation module")
                self.assertIn("vovidi/__init__.py", wheel.namelist())
                self.assertIn("vovidi/py.typed", wheel.namelist())
        for path in wheel_files():
            with self.subTest(path.name), zipfile.ZipFile(path) as wheel:
                # PyVISA finds its backend @vovidi as the module pyvisa_vovidi.
                self.assertIn("pyvisa_vovidi/__init__.py", wheel.namelist())
                self.assertIn("pyvisa_vovidi/session.py", wheel.namelist())
        for machine, e_machine in LINUX:
            tags = linux_tags(machine)
            path = Path(DIST) / ("vovidi-%s-py3-none-%s.whl"
                                 % (PYTHON_VERSION, ".".join(tags)))
            with self.subTest(machine), zipfile.ZipFile(path) as wheel:
                meta = wheel.read("vovidi-%s.dist-info/WHEEL" % PYTHON_VERSION).decode()
                for tag in tags:
                    self.assertIn("Tag: py3-none-%s\n" % tag, meta)
                elf = wheel.read("vovidi/libVOVIDI01.so.1")
                self.assertEqual(elf[:4], b"\x7fELF")
                self.assertEqual(wheel.read("vovidi/libVOVIDI01sim.so.1")[:4],
                                 b"\x7fELF")
                self.assertEqual(struct.unpack_from("<H", elf, 18)[0],
                                 e_machine)
                folder = "VOVIDI01-%s-linux-%s" % (VERSION, machine)
                with tarfile.open(Path(DIST) / (folder + ".tar.gz")) as archive:
                    released = archive.extractfile(
                        "%s/lib/libVOVIDI01.so.%s" % (folder, VERSION))
                    self.assertEqual(elf, released.read(),
                                     "not the archive's library")


if __name__ == "__main__":
    DIST, VERSION, PYTHON_VERSION = sys.argv[1], sys.argv[2], sys.argv[3]
    unittest.main(argv=sys.argv[:1], verbosity=2)
