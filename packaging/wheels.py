"""Makes the Python package's wheels, each with its library inside the
package (where vovidi.load() looks first), with the tools Debian packages:
build, setuptools and wheel.

    wheels.py --source PYTHON_DIR --version VERSION --out DIR
              [--linux LIBRARY] [--win32 DLL] [--win64 DLL]

The Windows wheels are tagged win32 and win_amd64. The Linux wheel gets the
manylinux tag that the library's symbol versions allow (readelf, from
binutils, reads them), or linux_<machine> when no manylinux baseline covers
them. Prints the wheels it made, one a line.
"""
import argparse
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

# What a manylinux_2_X wheel may ask of the system besides glibc 2.X itself:
# the newest libstdc++ and libgcc_s symbol versions of that baseline
# (x86_64), as the manylinux policies list them. A library that needs more
# waits for a later baseline.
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
}
LIBRARY_NAMES = {"linux": "libVOVIDI01.so.1", "win32": "VOVIDI01.dll",
                 "win64": "VOVIDI01.dll"}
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


def linux_tag(needed, families, machine="x86_64"):
    """The manylinux tag these needs allow, else linux_<machine>."""
    fallback = "linux_" + machine
    if not needed <= SYSTEM_LIBRARIES or machine != "x86_64":
        return fallback
    glibc = max(families.get("GLIBC", [(2, 17)]))
    cxx = [families.get(name) for name in ("GLIBCXX", "CXXABI", "GCC")]
    if not any(cxx):
        return "manylinux_%d_%d_%s" % (glibc[0], glibc[1], machine)
    for baseline, *limits in BASELINES:
        if baseline < glibc[:2]:
            continue
        if all(max(need or [(0,)]) <= limit for need, limit in zip(cxx, limits)):
            return "manylinux_%d_%d_%s" % (baseline[0], baseline[1], machine)
    return fallback


def build_wheel(source, version, library, build_name, tag, out):
    with tempfile.TemporaryDirectory(prefix="vovidi-wheel-") as work:
        stage = Path(work) / "python"
        shutil.copytree(source, stage, ignore=shutil.ignore_patterns(
            "__pycache__", "*.egg-info", "build", "*.so*", "*.dll"))
        (stage / "VERSION").write_text(version + "\n")
        shutil.copy(library, stage / "vovidi" / LIBRARY_NAMES[build_name])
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
        return wheel


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--out", required=True)
    for build_name in LIBRARY_NAMES:
        parser.add_argument("--" + build_name)
    options = parser.parse_args()
    out = Path(options.out)
    out.mkdir(parents=True, exist_ok=True)
    for old in out.glob("vovidi-*.whl"):
        old.unlink()
    for build_name in LIBRARY_NAMES:
        library = getattr(options, build_name)
        if not library:
            continue
        if build_name == "linux":
            tag = linux_tag(*symbol_needs(library))
        else:
            tag = WINDOWS_TAGS[build_name]
        print(build_wheel(options.source, options.version, library,
                          build_name, tag, out))


if __name__ == "__main__":
    main()
