"""Makes the Debian packages of a release from the sources, with dpkg's own
tools: a build of its own installed under /usr (the library in the
multiarch folder), split as Debian splits a library:

  libvovidi01-1    the library with its soname link
  libvovidi01-dev  the header, the link for the linker, pkg-config and CMake
                   files, VOVIDI01(3), the manual (docs/)
  vovidi           vovidi and vovidi-sim with their manual pages

Depends comes from dpkg-shlibdeps (vovidi loads the library by name, so
that one is stated), the library's symbols file from dpkg-gensymbols. With
--arch arm64 or armhf, the build is a cross build (the toolchain file of that
machine); this machine's dpkg knows no libraries of that one, so Depends
names libc6 at the newest glibc version the binaries ask for.

    debs.py --source TOP --version VERSION --debian-version VERSION-REVISION
            --build DIR --out DIR [--arch ARCH]
"""
import argparse
import datetime
import email.utils
import gzip
import hashlib
import os
import re
import shutil
import subprocess
import sys
import textwrap
from pathlib import Path

MAINTAINER = "The VOVIDI01 developers <vovidi01@example.org>"
SUMMARY = "talk to one instrument over one RS-232 port"
ABOUT = """\
 VOVIDI01 is a small library through which a program talks to one
 laboratory instrument over one serial port: nine plain functions open the
 port under fixed line settings (9600 baud, 8N1, DTR/DSR handshake and
 RTS/CTS on request), send command lines ended by CR LF, and receive bytes,
 lines and numbers with a bounded wait. Every failure is reported on
 standard error and in a status value the program polls."""
CONTROL = """\
Source: vovidi01
Section: libs
Priority: optional
Maintainer: {maintainer}
Standards-Version: 4.6.2
Rules-Requires-Root: no

Package: libvovidi01-1
Architecture: {arch}
Multi-Arch: same
Depends: ${{shlibs:Depends}}
Description: {summary} (library)
{about}
 .
 This package holds the shared library.

Package: libvovidi01-dev
Section: libdevel
Architecture: {arch}
Multi-Arch: same
Depends: libvovidi01-1 (= ${{binary:Version}})
Description: {summary} (development files)
{about}
 .
 This package holds the header, the pkg-config file, the CMake package
 (find_package(VOVIDI01), target VOVIDI01::VOVIDI01), the manual page
 of the nine functions, and the manual with a page for each host program
 (Excel/VBA, Python, C, LabVIEW).

Package: vovidi
Section: utils
Architecture: {arch}
Depends: libvovidi01-1 (= ${{binary:Version}}), ${{shlibs:Depends}}
Description: {summary} (command-line tools)
{about}
 .
 This package holds vovidi, which sends commands and prints replies through
 the library and lists the serial ports with what is plugged into each, and
 vovidi-sim, a simulated instrument on a pseudo-terminal, with example
 device files for it.
"""


# Debian's name of each machine built across, with its toolchain file and
# the prefix of its binutils.
CROSS = {"arm64": ("cmake/linux-aarch64.cmake", "aarch64-linux-gnu-"),
         "armhf": ("cmake/linux-armv7l.cmake", "arm-linux-gnueabihf-")}


def run(*command, cwd=None, capture=False):
    result = subprocess.run(command, cwd=cwd, text=True,
                            capture_output=True)
    if result.returncode != 0:
        sys.exit("debs.py: %s failed:\n%s%s" % (" ".join(map(str, command)),
                                                result.stdout, result.stderr))
    return result.stdout if capture else None


def dpkg_value(name):
    host = os.environ.get("DEB_HOST_ARCH")
    machine = ["-a" + host] if host else []
    return run("dpkg-architecture", *machine, "-q" + name,
               capture=True).strip()


def debian_changelog(markdown, version):
    """The release notes in Debian's changelog format, one entry a bullet
    or paragraph of the release's section; each section's heading is
    "VERSION (YYYY-MM-DD)", the day of that release."""
    sections = re.split(r"^## ", markdown, flags=re.M)[1:]
    text = ""
    for section in sections:
        heading, _, body = section.partition("\n")
        named = re.fullmatch(r"(\S+) \((\d{4})-(\d\d)-(\d\d)\)", heading.strip())
        if not named:
            sys.exit("debs.py: CHANGELOG.md: a heading is not 'VERSION "
                     "(YYYY-MM-DD)': " + heading)
        day = datetime.datetime(*map(int, named.groups()[1:]),
                                tzinfo=datetime.timezone.utc)
        entries = []
        for block in re.split(r"\n\s*\n", body.strip()):
            for item in re.split(r"^- ", block, flags=re.M):
                words = " ".join(item.split())
                if words:
                    entries.append(words)
        lines = ["%s (%s) unstable; urgency=medium" % ("vovidi01",
                                                        named[1]), ""]
        for entry in entries:
            lines += textwrap.wrap(entry, 76, initial_indent="  * ",
                                   subsequent_indent="    ",
                                   break_on_hyphens=False)
        lines += ["", " -- %s  %s" % (MAINTAINER,
                                      email.utils.format_datetime(day)), ""]
        text += "\n".join(lines) + "\n"
    if not text.startswith("vovidi01 (%s)" % version):
        sys.exit("debs.py: CHANGELOG.md has no section for %s first" % version)
    return text


def copyright_file(license_text):
    holder = re.search(r"^Copyright .*$", license_text, flags=re.M).group(0)
    return ("VOVIDI01\n\n%s\n\nLicense (MIT, also called Expat):\n\n%s"
            % (holder, license_text))


def gzipped(data, target):
    target.parent.mkdir(parents=True, exist_ok=True)
    with open(target, "wb") as raw:
        # No name and no time in the header: the same input, the same file.
        with gzip.GzipFile(fileobj=raw, mode="wb", compresslevel=9,
                           filename="", mtime=0) as f:
            f.write(data)


def move(stage, tree, relative):
    source = stage / relative
    target = tree / relative
    target.parent.mkdir(parents=True, exist_ok=True)
    shutil.move(str(source), str(target))


def debian_flags(top):
    """The compiler and linker flags of a Debian build, all hardening
    included."""
    env = dict(os.environ, DEB_BUILD_MAINT_OPTIONS="hardening=+all")
    flags = {}
    for name in ("CFLAGS", "CXXFLAGS", "CPPFLAGS", "LDFLAGS"):
        flags[name] = subprocess.run(["dpkg-buildflags", "--get", name],
                                     cwd=top, env=env, capture_output=True,
                                     text=True, check=True).stdout.strip()
    return {"CFLAGS": flags["CFLAGS"] + " " + flags["CPPFLAGS"],
            "CXXFLAGS": flags["CXXFLAGS"] + " " + flags["CPPFLAGS"],
            "LDFLAGS": flags["LDFLAGS"]}


def build_and_install(top, build, stage, jobs, cross, multiarch):
    (build / "CMakeCache.txt").unlink(missing_ok=True)  # flags from the environment
    toolchain = ["-DCMAKE_TOOLCHAIN_FILE=" + str(Path(top) / cross[0])] \
        if cross else []
    configure = subprocess.run(
        ["cmake", "-S", top, "-B", str(build), *toolchain,
         "-DCMAKE_BUILD_TYPE=None",
         "-DCMAKE_INSTALL_PREFIX=/usr", "-DBUILD_TESTING=OFF",
         # The multiarch folder, as debhelper names it.
         "-DCMAKE_INSTALL_LIBDIR=lib/" + multiarch,
         # Installed tools find the library where the system keeps it.
         "-DCMAKE_SKIP_INSTALL_RPATH=ON"],
        env=dict(os.environ, **debian_flags(top)), capture_output=True,
        text=True)
    if configure.returncode != 0:
        sys.exit("debs.py: configure failed:\n" + configure.stdout +
                 configure.stderr)
    run("cmake", "--build", build, "--parallel", str(jobs), "--target",
        "VOVIDI01", "vovidi", "vovidi-sim")
    shutil.rmtree(stage, ignore_errors=True)
    env_destdir = dict(os.environ, DESTDIR=str(stage))
    result = subprocess.run(["cmake", "--install", str(build), "--strip"],
                            env=env_destdir, capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit("debs.py: install failed:\n" + result.stderr)


def split(stage, work, multiarch, top, changelog):
    lib = "usr/lib/" + multiarch
    trees = {name: work / "debian" / name
             for name in ("libvovidi01-1", "libvovidi01-dev", "vovidi")}
    for tree in trees.values():
        shutil.rmtree(tree, ignore_errors=True)
    # The library and the simulation module it loads from beside itself.
    runtime = [p.name for p in (stage / lib).glob("libVOVIDI01.so.*")]
    runtime += [p.name for p in (stage / lib).glob("libVOVIDI01sim.so.*")]
    for name in runtime:
        move(stage, trees["libvovidi01-1"], lib + "/" + name)
    for relative in ["usr/include/VOVIDI01.h",
                     "usr/include/VOVIDI01_instruments.h", lib + "/libVOVIDI01.so",
                     lib + "/pkgconfig", lib + "/cmake", "usr/share/VOVIDI01"]:
        move(stage, trees["libvovidi01-dev"], relative)
    for relative in ["usr/bin/vovidi", "usr/bin/vovidi-sim"]:
        move(stage, trees["vovidi"], relative)
    # The manual goes with the header; its pages link only to each other,
    # so they read the same from any folder.
    target = trees["libvovidi01-dev"] / "usr/share/doc/libvovidi01-dev/docs"
    target.parent.mkdir(parents=True, exist_ok=True)
    shutil.move(str(stage / "usr/share/doc/VOVIDI01/docs"), str(target))
    # The simulator's device files go with vovidi-sim, in the folder where
    # Debian keeps a package's examples.
    target = trees["vovidi"] / "usr/share/doc/vovidi/examples"
    target.parent.mkdir(parents=True, exist_ok=True)
    shutil.move(str(stage / "usr/share/doc/VOVIDI01/examples"), str(target))
    pages = {"libvovidi01-dev": ["man3/VOVIDI01.3"],
             "vovidi": ["man1/vovidi.1", "man1/vovidi-sim.1"]}
    for package, names in pages.items():
        for name in names:
            page = stage / "usr/share/man" / name
            gzipped(page.read_bytes(),
                    trees[package] / "usr/share/man" / (name + ".gz"))
    notice = copyright_file((Path(top) / "LICENSE").read_text())
    for package, tree in trees.items():
        doc = tree / "usr/share/doc" / package
        doc.mkdir(parents=True, exist_ok=True)
        (doc / "copyright").write_text(notice)
        # A package with a Debian revision is no native one: its changelog
        # is Debian's.
        gzipped(changelog.encode(), doc / "changelog.Debian.gz")
    return trees


def glibc_depends(binaries):
    """libc6 at the newest glibc version that these binaries ask for."""
    newest = (2, 0)
    for binary in binaries:
        needs = run("readelf", "-V", "-W", str(binary), capture=True)
        for number in re.findall(r"Name: GLIBC_([0-9.]+)", needs):
            newest = max(newest, tuple(int(n) for n in number.split(".")))
    return "shlibs:Depends=libc6 (>= %s)\n" % ".".join(map(str, newest))


def control_files(work, trees, version, cross):
    library = trees["libvovidi01-1"]
    (library / "DEBIAN").mkdir(parents=True, exist_ok=True)
    (library / "DEBIAN/shlibs").write_text(
        "libVOVIDI01 1 libvovidi01-1 (>= %s)\n"
        "libVOVIDI01sim 1 libvovidi01-1 (>= %s)\n" % (version, version))
    # The simulation module is loaded by the library from beside itself,
    # never linked against: it has no development link.
    overrides = library / "usr/share/lintian/overrides/libvovidi01-1"
    overrides.parent.mkdir(parents=True, exist_ok=True)
    overrides.write_text("libvovidi01-1: lacks-unversioned-link-to-shared-library"
                         " example: usr/lib/*/libVOVIDI01sim.so *\n")
    (library / "DEBIAN/triggers").write_text("activate-noawait ldconfig\n")
    # The symbols came with the library's version, not the packages' revision.
    run("dpkg-gensymbols", "-plibvovidi01-1", "-P" + str(library), "-q",
        "-v" + version, cwd=work)
    symbols = (library / "DEBIAN/symbols").read_text().splitlines(True)
    symbols.insert(1, "* Build-Depends-Package: libvovidi01-dev\n")
    (library / "DEBIAN/symbols").write_text("".join(symbols))
    binaries = {"libvovidi01-1": sorted(library.rglob("libVOVIDI01.so.*.*")) +
                sorted(library.rglob("libVOVIDI01sim.so.*.*")),
                "vovidi": sorted((trees["vovidi"] / "usr/bin").iterdir())}
    for binary in sum(binaries.values(), []):
        # What the compiler notes of itself; the version note stays.
        run((cross[1] if cross else "") + "strip", "--remove-section=.comment",
            str(binary))
    for package, tree in trees.items():
        substvars = work / "debian" / (package + ".substvars")
        substvars.write_text("")
        if package in binaries and cross:
            substvars.write_text(glibc_depends(binaries[package]))
        elif package in binaries:
            run("dpkg-shlibdeps", "-T" + str(substvars),
                *[str(p) for p in binaries[package]], cwd=work)
        (tree / "DEBIAN").mkdir(parents=True, exist_ok=True)
        run("dpkg-gencontrol", "-p" + package, "-P" + str(tree),
            "-T" + str(substvars), cwd=work)
        sums = []
        for path in sorted(p for p in tree.rglob("*")
                           if p.is_file() and not p.is_symlink()
                           and "DEBIAN" not in p.relative_to(tree).parts):
            digest = hashlib.md5(path.read_bytes()).hexdigest()
            sums.append("%s  %s\n" % (digest, path.relative_to(tree)))
        (tree / "DEBIAN/md5sums").write_text("".join(sums))
        for path in [tree, *tree.rglob("*")]:
            if path.is_symlink():
                continue
            if path.is_dir() or os.access(path, os.X_OK) and \
                    "DEBIAN" not in path.relative_to(tree).parts:
                path.chmod(0o755)
            else:
                path.chmod(0o644)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--version", required=True)
    # The packages' own: the library's version and the release's revision,
    # which CHANGELOG.md's first section names.
    parser.add_argument("--debian-version", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--jobs", type=int, default=min(8, os.cpu_count() or 1))
    parser.add_argument("--arch", choices=sorted(CROSS))
    options = parser.parse_args()
    cross = CROSS.get(options.arch)
    if cross:
        # dpkg's tools read the machine packaged for from here.
        os.environ["DEB_HOST_ARCH"] = options.arch
    top = Path(options.source).resolve()
    build = Path(options.build).resolve()
    out = Path(options.out).resolve()
    work = build / "packages"
    stage = build / "stage"
    arch = dpkg_value("DEB_HOST_ARCH")
    multiarch = dpkg_value("DEB_HOST_MULTIARCH")
    build_and_install(str(top), build, stage, options.jobs, cross, multiarch)
    changelog = debian_changelog((top / "CHANGELOG.md").read_text(),
                                 options.debian_version)
    (work / "debian").mkdir(parents=True, exist_ok=True)
    (work / "debian/control").write_text(CONTROL.format(
        maintainer=MAINTAINER, arch=arch, summary=SUMMARY, about=ABOUT))
    (work / "debian/changelog").write_text(changelog)
    trees = split(stage, work, multiarch, top, changelog)
    control_files(work, trees, options.version, cross)
    out.mkdir(parents=True, exist_ok=True)
    for package, tree in trees.items():
        deb = out / ("%s_%s_%s.deb" % (package, options.debian_version, arch))
        run("dpkg-deb", "--root-owner-group", "-Zxz", "--build", str(tree),
            str(deb))
        print(deb)
    shutil.rmtree(stage, ignore_errors=True)


if __name__ == "__main__":
    main()
