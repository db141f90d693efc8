"""Makes the Python package's wheels, each with its library inside the
package (where vovidi.load() looks first), with the tools Debian packages:
build, setuptools and wheel.

    wheels.py --source PYTHON_DIR --version VERSION --out DIR
              [--linux LIBRARY]... [--win32 DLL] [--win64 DLL]

The Windows wheels are tagged win32 and win_amd64. Each Linux wheel (one a
--linux library: x86_64, aarch64 or armv7l) gets the manylinux tag that the
library's machine and symbol versions allow (readelf, from binutils, reads
them), or linux_<machine> when no manylinux baseline covers them; glibc 2.17
also goes by its older name, manylinux2014. Prints the wheels it made, one a
line.
"""
import argparse
import base64
import hashlib
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile
from pathlib import Path

# What a manylinux_2_X wheel may ask of the system besides glibc 2.X itself:
# the newest libstdc++ and libgcc_s symbol versions of that baseline
# (x86_64), as the manylinux policies list them. A library that needs more
# waits for a later baseline; on the other machines, one that needs any
# gets no manylinux tag.
BASELINES = [
    # (glibc, GLIBCXX, CXXABI, GCC)
    ((2, 17), (3, 4, 19), (1, 3, 7), (4, 8, 0)),
    ((2, 28), (3, 4, 25), (1, 3, 11), (7, 0, 0)),
    ((2, 31), (3, 4, 28), (1, 3, 12), (7, 0, 0)),
    ((2, 34), (3, 4, 29), (1, 3, 13), (7, 0, 0)),
    ((2, 35), (3, 4, 30), (1, 3, 13), (7, 0, 0)),
]
# The libraries every manylinux system has.
SYSTEM_LIBRARIES = {
    "libc.so.6", "libm.so.6", "libdl.so.2", "librt.so.1", "libpthread.so.0",
    "libstdc++.so.6", "libgcc_s.so.1", "ld-linux-x86-64.so.2",
    "ld-linux-aarch64.so.1", "ld-linux-armhf.so.3",
}
# The machines with manylinux tags, by readelf's name; 32-bit ARM counts
# only with the hard-float calling convention.
MACHINES = {"Advanced Micro Devices X86-64": "x86_64", "AArch64": "aarch64",
            "ARM": "armv7l"}
LIBRARY_NAMES = {"linux": "libVOVIDI01.so.1", "win32": "VOVIDI01.dll",
                 "win64": "VOVIDI01.dll"}
# The simulation module, which the library loads from its own folder: its
# name in the wheel, and in the release beside the library.
MODULE_NAMES = {"linux": "libVOVIDI01sim.so.1", "win32": "VOVIDI01sim.dll",
                "win64": "VOVIDI01sim.dll"}


def module_beside(library, build_name):
    """The simulation module the release has beside the library."""
    library = Path(library)
    if build_name == "linux":
        return library.with_name(library.name.replace("libVOVIDI01.",
                                                      "libVOVIDI01sim."))
    return library.with_name(MODULE_NAMES[build_name])
WINDOWS_TAGS = {"win32": "win32", "win64": "win_amd64"}


def symbol_needs(library):
    """(the libraries it needs, {family: [version tuples]}) from readelf."""
    dynamic = subprocess.run(["readelf", "-d", "-W", library], check=True,
                             capture_output=True, text=True).stdout
    needed = set(re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]",
                            dynamic))
    versions = subprocess.run(["readelf", "-V", "-W", library], check=True,
                              capture_output=True, text=True).stdout
    families = {}
    for family, number in re.findall(r"Name: ([A-Z]+)_([0-9.]+)", versions):
        families.setdefault(family, []).append(
            tuple(int(part) for part in number.split(".")))
    return needed, families


def machine_of(library):
    """x86_64, aarch64 or armv7l as a wheel's tag names it, else None."""
    header = subprocess.run(["readelf", "-h", "-W", library], check=True,
                            capture_output=True, text=True).stdout
    machine = MACHINES.get(re.search(r"Machine:\s+(.+)", header).group(1).strip())
    if machine == "armv7l" and "hard-float" not in header:
        return None
    return machine


def manylinux(glibc, machine):
    tag = "manylinux_%d_%d_%s" % (glibc[0], glibc[1], machine)
    if glibc[:2] == (2, 17):
        tag += ".manylinux2014_" + machine
    return tag


def linux_tag(needed, families, machine="x86_64"):
    """The manylinux tag these needs allow, else linux_<machine>."""
    fallback = "linux_" + machine
    if not needed <= SYSTEM_LIBRARIES or machine not in MACHINES.values():
        return fallback
    glibc = max(families.get("GLIBC", [(2, 17)]))
    cxx = [families.get(name) for name in ("GLIBCXX", "CXXABI", "GCC")]
    if not any(cxx):
        return manylinux(glibc, machine)
    if machine != "x86_64":
        return fallback
    for baseline, *limits in BASELINES:
        if baseline < glibc[:2]:
            continue
        if all(max(need or [(0,)]) <= limit for need, limit in zip(cxx, limits)):
            return manylinux(baseline, machine)
    return fallback


def record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest())
    return "%s,sha256=%s,%d" % (name, digest.rstrip(b"=").decode(), len(data))


def retag(wheel, tags):
    """The wheel under a compressed tag set (a.b): bdist_wheel takes one
    platform only. WHEEL lists each tag; RECORD follows."""
    name = wheel.name.replace(tags[0], ".".join(tags))
    target = wheel.with_name(name)
    with zipfile.ZipFile(wheel) as old, \
            zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as new:
        info = old.infolist()
        meta = next(i.filename for i in info if i.filename.endswith(".dist-info/WHEEL"))
        record = next(i.filename for i in info if i.filename.endswith(".dist-info/RECORD"))
        wheel_text = old.read(meta).decode()
        one = "Tag: py3-none-%s\n" % tags[0]
        wheel_text = wheel_text.replace(
            one, "".join("Tag: py3-none-%s\n" % tag for tag in tags))
        rows = []
        for item in info:
            if item.filename == record:
                continue
            data = wheel_text.encode() if item.filename == meta else old.read(item)
            new.writestr(item, data)
            rows.append(record_line(item.filename, data))
        rows.append(record + ",,")
        new.writestr(old.getinfo(record), "\n".join(rows) + "\n")
    wheel.unlink()
    return target


def build_wheel(source, version, library, build_name, tags, out):
    tag = tags.split(".")[0]
    with tempfile.TemporaryDirectory(prefix="vovidi-wheel-") as work:
        stage = Path(work) / "python"
        shutil.copytree(source, stage, ignore=shutil.ignore_patterns(
            "__pycache__", "*.egg-info", "build", "*.so*", "*.dll"))
        (stage / "VERSION").write_text(version + "\n")
        shutil.copy(library, stage / "vovidi" / LIBRARY_NAMES[build_name])
        shutil.copy(module_beside(library, build_name),
                    stage / "vovidi" / MODULE_NAMES[build_name])
        before = set(Path(out).glob("*.whl"))
        run = subprocess.run(
            [sys.executable, "-m", "build", "--wheel", "--no-isolation",
             "--outdir", str(out), "-C--build-option=--plat-name=" + tag,
             str(stage)], capture_output=True, text=True)
        if run.returncode != 0:
            sys.exit("wheels.py: the build failed:\n" + run.stdout + run.stderr)
        made = set(Path(out).glob("*.whl")) - before
        wheel = Path(out) / ("vovidi-%s-py3-none-%s.whl" % (version, tag))
        if not wheel.exists():
            sys.exit("wheels.py: expected %s, made %s" % (wheel, made))
        if "." in tags:
            wheel = retag(wheel, tags.split("."))
        return wheel


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--linux", action="append", default=[])
    for build_name in WINDOWS_TAGS:
        parser.add_argument("--" + build_name)
    options = parser.parse_args()
    out = Path(options.out)
    out.mkdir(parents=True, exist_ok=True)
    for old in out.glob("vovidi-*.whl"):
        old.unlink()
    for library in options.linux:
        machine = machine_of(library)
        if machine is None:
            sys.exit("wheels.py: no wheel for the machine of " + library)
        tag = linux_tag(*symbol_needs(library), machine=machine)
        print(build_wheel(options.source, options.version, library, "linux",
                          tag, out))
    for build_name in WINDOWS_TAGS:
        library = getattr(options, build_name)
        if library:
            print(build_wheel(options.source, options.version, library,
                              build_name, WINDOWS_TAGS[build_name], out))


if __name__ == "__main__":
    main()
