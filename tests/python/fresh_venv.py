"""Installs the Python package into a fresh virtual environment, offline,
as a user would, and runs package_test.py there against the simulated
instrument.

    fresh_venv.py [--source PYTHON_DIR --library-dir DIR --sim VOVIDI_SIM]
    fresh_venv.py --archive LINUX_ARCHIVE

With no arguments: the repository's package against the Linux build in
build/linux (after `make build`). From an archive, the package, the library
and the simulator are the archive's own."""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
TOP = HERE.parent.parent
# Debian's setuptools and wheel as wheels (python3-setuptools-whl,
# python3-wheel-whl): what pip builds the package with, with no index.
DEBIAN_WHEELS = "/usr/share/python-wheels"


def main() -> int:
    parser = argparse.ArgumentParser()
    built = TOP / "build" / "linux" / "bin"
    parser.add_argument("--source", default=str(TOP / "python"))
    parser.add_argument("--archive")
    parser.add_argument("--library-dir", default=str(built))
    parser.add_argument("--sim", default=str(built / "vovidi-sim"))
    parser.add_argument("--version", help="expected; default: the project's")
    options = parser.parse_args()
    if options.version is None:
        cmake = (TOP / "CMakeLists.txt").read_text()
        options.version = re.search(r"project\(VOVIDI01 VERSION ([0-9.]+)", cmake)[1]

    with tempfile.TemporaryDirectory(prefix="vovidi-venv-") as work:
        work_dir = Path(work)
        if options.archive:
            with tarfile.open(options.archive) as archive:
                archive.extractall(work_dir)
            unpacked = next(work_dir.glob("VOVIDI01-*"))
            source = unpacked / "python"
            library_dir = unpacked / "lib"
            sim = unpacked / "bin" / "vovidi-sim"
        else:
            # A copy, so that the build leaves nothing in the repository,
            # beside the build file that holds the version.
            source = work_dir / "python"
            shutil.copytree(options.source, source)
            shutil.copy(Path(options.source).parent / "CMakeLists.txt", work_dir)
            library_dir = Path(options.library_dir).resolve()
            sim = Path(options.sim).resolve()

        venv = work_dir / "venv"
        subprocess.run([sys.executable, "-m", "venv", str(venv)], check=True)
        python = str(venv / "bin" / "python")
        subprocess.run(
            [python, "-m", "pip", "install", "--quiet", "--no-index",
             "--find-links", DEBIAN_WHEELS, str(source)],
            check=True,
        )
        environment = {
            key: value
            for key, value in os.environ.items()
            if key not in ("PYTHONPATH", "VOVIDI01_LIBRARY", "LD_LIBRARY_PATH")
        }
        environment.update(
            VOVIDI_SIM=str(sim),
            VOVIDI_LIBRARY_DIR=str(library_dir),
            VOVIDI_VERSION=options.version,
            PYTHONDONTWRITEBYTECODE="1",
        )
        return subprocess.run(
            [python, "-m", "unittest", "-v", "package_test"],
            cwd=HERE,
            env=environment,
        ).returncode


if __name__ == "__main__":
    sys.exit(main())
