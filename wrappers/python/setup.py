"""The package's version is the library's with the packages' release as a
post-release (1.0.1.4.post3): from the VERSION file of a release archive,
or from the repository's CMake build, where both are written once."""
import pathlib
import re

from setuptools import setup


def version() -> str:
    here = pathlib.Path(__file__).resolve().parent
    released = here / "VERSION"
    if released.exists():
        return released.read_text().strip()
    cmake = (here.parent.parent / "CMakeLists.txt").read_text()
    library = re.search(r"project\(VOVIDI01 VERSION ([0-9.]+)", cmake).group(1)
    release = re.search(r"set\(VOVIDI_PACKAGE_RELEASE (\d+)\)", cmake).group(1)
    return "%s.post%s" % (library, release)


setup(version=version())
