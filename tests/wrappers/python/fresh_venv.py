"""Installs the Python package into a fresh virtual environment, offline,
as a user would, and runs package_test.py there against the simulated
instrument.

    fresh_venv.py [--source PYTHON_DIR --library-dir DIR --sim VOVIDI_SIM]
    fresh_venv.py --archive LINUX_ARCHIVE
    fresh_venv.py --wheel LINUX_WHEEL|DIST_DIR --sim VOVIDI_SIM

With no arguments: the repository's package against the Linux build in
build/linux (after `make build`). From an archive, the package, the library
and the simulator are the archive's own. A wheel, which holds its library,
is installed with pip alone into a fresh environment (which sees the
system's packages, PyVISA among them) of every Python 3.8 or later found
here (the first python3 on the PATH, /usr/bin/python3, each
python3.N on the PATH, pyenv's), tried there with no variable set, and
uninstalled again, which must leave nothing behind."""
import argparse
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
TOP = HERE.parent.parent.parent
# Debian's setuptools and wheel as wheels (python3-setuptools-whl,
# python3-wheel-whl): what pip builds the package with, with no index.
DEBIAN_WHEELS = "/usr/share/python-wheels"


def main() -> int:
    parser = argparse.ArgumentParser()
    built = TOP / "build" / "linux" / "bin"
    parser.add_argument("--source", default=str(TOP / "wrappers" / "python"))
    parser.add_argument("--archive")
    parser.add_argument("--library-dir", default=str(built))
    parser.add_argument("--sim", default=str(built / "vovidi-sim"))
    parser.add_argument("--wheel")
    parser.add_argument("--version", help="expected; default: the project's")
    options = parser.parse_args()
    if options.version is None:
        cmake = (TOP / "CMakeLists.txt").read_text()
        options.version = "%s.post%s" % (
            re.search(r"project\(VOVIDI01 VERSION ([0-9.]+)", cmake)[1],
            re.search(r"set\(VOVIDI_PACKAGE_RELEASE (\d+)\)", cmake)[1])
    if options.wheel:
        return install_wheel_everywhere(options)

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
            source = work_dir / "wrappers" / "python"
            shutil.copytree(options.source, source)
            shutil.copy(Path(options.source).parent.parent / "CMakeLists.txt",
                        work_dir)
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
        return run_package_test(python, options.version, sim,
                                VOVIDI_LIBRARY_DIR=str(library_dir),
                                PYTHONDONTWRITEBYTECODE="1")


def without_library_variables():
    return {
        key: value
        for key, value in os.environ.items()
        if key not in ("PYTHONPATH", "VOVIDI01_LIBRARY", "LD_LIBRARY_PATH")
    }


def run_package_test(python, version, sim, tests=("package_test",),
                     output=None, **variables):
    environment = without_library_variables()
    environment.update(VOVIDI_SIM=str(sim), VOVIDI_VERSION=version, **variables)
    return subprocess.run(
        [python, "-m", "unittest", "-v", *tests],
        cwd=HERE,
        env=environment,
        stdout=output,
        stderr=subprocess.STDOUT if output else None,
    ).returncode


# What the install from a wheel decides in each Python: that it is the
# installed copy, that its own library loads, and that an instrument
# answers. How the package reads replies is the same in every Python and is
# tried from the repository and the archive, with their waits.
WHEEL_TESTS = ("package_test.InstalledPackage", "package_test.FromTheWheel",
               "package_test.WithSimulator", "package_test.Reasons",
               "package_test.ManyAtOnce")


PROBE = "import sys, venv; print(sys.version_info >= (3, 8)); print(sys.executable)"


def pythons():
    """Each Python 3.8 or later with venv found here, once, the first
    python3 on the PATH first."""
    candidates = [shutil.which("python3"), "/usr/bin/python3"]
    for folder in os.environ.get("PATH", "").split(os.pathsep):
        if os.path.isdir(folder):
            candidates += sorted(
                os.path.join(folder, name) for name in os.listdir(folder)
                if re.fullmatch(r"python3\.\d+", name))
    if shutil.which("pyenv"):
        root = subprocess.run(["pyenv", "root"], capture_output=True,
                              text=True).stdout.strip()
        candidates += sorted(str(p) for p in
                             Path(root, "versions").glob("*/bin/python3"))
    found, seen = [], set()
    for candidate in candidates:
        if not candidate:
            continue
        try:
            run = subprocess.run([candidate, "-c", PROBE], capture_output=True,
                                 text=True, timeout=60)
        except (OSError, subprocess.TimeoutExpired):
            continue
        lines = run.stdout.split()
        if run.returncode != 0 or lines[:1] != ["True"]:
            continue  # older, without venv, or a pyenv shim of no version
        real = os.path.realpath(lines[1])
        if real not in seen:
            seen.add(real)
            found.append(candidate)
    return found


def files_below(folder):
    return {str(p.relative_to(folder)) for p in Path(folder).rglob("*")
            if not p.is_dir()}


# The Pythons side by side, as many at once as this: each mostly waits for
# pip and for its instrument's replies.
PYTHONS_AT_ONCE = 4


def wheel_in(python, wheel, options):
    """Installs the wheel into a fresh environment of python, runs the
    wheel's tests there and uninstalls it: (passed, what it printed)."""
    with tempfile.TemporaryDirectory(prefix="vovidi-wheel-venv-") as work, \
            tempfile.TemporaryFile(mode="w+") as output:
        def step(*argv, **settings):
            output.flush()
            subprocess.run(argv, check=True, stdout=output,
                           stderr=subprocess.STDOUT, **settings)

        venv = Path(work) / "venv"
        print("==", python, file=output, flush=True)
        try:
            # The system's packages are seen (Debian's PyVISA, for the
            # wheel's backend); what pip installs goes into the environment.
            step(python, "-m", "venv", "--system-site-packages", str(venv))
            inside = str(venv / "bin" / "python")
            before = files_below(venv)
            # No index, no build backend, no variable: pip and the wheel.
            step(inside, "-m", "pip", "install", "--quiet", "--no-index",
                 "--no-cache-dir", str(wheel), env=without_library_variables())
            output.flush()
            status = run_package_test(inside, options.version,
                                      Path(options.sim).resolve(),
                                      tests=WHEEL_TESTS, output=output,
                                      VOVIDI_FROM_WHEEL="1")
            step(inside, "-m", "pip", "uninstall", "--yes", "--quiet",
                 "vovidi")
            left = sorted(files_below(venv) - before)
            if left:
                print("left behind by the uninstall:", *left, sep="\n  ",
                      file=output)
            passed = status == 0 and not left
        except subprocess.CalledProcessError as error:
            print(error, file=output)
            passed = False
        output.flush()
        output.seek(0)
        return passed, output.read()


def install_wheel_everywhere(options):
    """The wheel in a fresh environment of each Python; 0 when all passed."""
    wheel = Path(options.wheel).resolve()
    if wheel.is_dir():  # make dist's folder: its one x86-64 Linux wheel
        wheel, = wheel.glob("vovidi-%s-py3-none-*linux*_x86_64.whl"
                            % options.version)
    found = pythons()
    print("Pythons:", ", ".join(found), flush=True)
    failed = []
    with concurrent.futures.ThreadPoolExecutor(PYTHONS_AT_ONCE) as pool:
        runs = [pool.submit(wheel_in, python, wheel, options)
                for python in found]
        # Each one's output whole, in the order they were found.
        for python, run in zip(found, runs):
            passed, printed = run.result()
            print(printed, end="", flush=True)
            if not passed:
                failed.append(python)
    if failed:
        print("failed with:", ", ".join(failed))
    return 1 if failed or not found else 0


if __name__ == "__main__":
    sys.exit(main())
