"""The package's version is the library's: from the VERSION file of a
release archive, or from the project() line of the repository's CMake
build, where it is written once."""
import pathlib
import re

from setuptools import setup


def version() -> str:
    here = pathlib.Path(__file__).resolve().parent
    released = here / "VERSION"
    if released.exists():
        return released.read_text().strip()
    cmake = (here.parent / "CMakeLists.txt").read_text()
    return re.search(r"project\(VOVIDI01 VERSION ([0-9.]+)", cmake).group(1)


setup(version=version())
