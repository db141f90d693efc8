"""What the benchmark can run here: the builds of the library, the peers
that are installed, and the Wine session the DLLs run in."""
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)
WINE_SESSION = os.path.join(TOP, "tools", "wine-session.sh")
SYSTEM_PYTHON = "/usr/bin/python3"  # where Debian's python3-serial lives


class Build:
    """One build of the library with its benchmark client: the Linux
    library, or a DLL under Wine."""

    def __init__(self, id, label, folder, wine):
        self.id, self.label, self.folder, self.wine = id, label, folder, wine

    def library_command(self, workload):
        """The client's command for a workload, as a function of the port;
        the run adds the count."""
        if self.wine:
            prefix = ["wine", os.path.join(self.folder, "bench-library.exe"),
                      "VOVIDI01.dll"]
        else:
            prefix = [os.path.join(self.folder, "bench-library"),
                      os.path.join(self.folder, "libVOVIDI01.so")]
        return lambda port: prefix + [port, workload]


class Bench:
    def __init__(self, build, smoke):
        self.build = build
        self.linux = os.path.join(build, "linux", "bin")
        # The session it was started in (a test's), else the project's prefix.
        self.prefix = os.environ.get("VOVIDI_WINE_SESSION") or os.path.join(
            build, "linux", "wine-prefix")
        self.smoke = smoke
        self.builds = [Build("linux", "Linux library", self.linux, False)]
        # Inside the Wine session: why the 32-bit DLL cannot run here, if so.
        self.no_32_bit = os.environ.get("VOVIDI_WINE_NO_32_BIT")
        for bits in ("32", "64"):
            folder = os.path.join(build, "win" + bits, "bin")
            if bits == "32" and self.no_32_bit:
                print("The 32-bit DLL under Wine is left out: " +
                      self.no_32_bit, file=sys.stderr)
            elif shutil.which("wine") and os.path.exists(
                    os.path.join(folder, "bench-library.exe")):
                self.builds.append(Build("win" + bits,
                                         bits + "-bit DLL under Wine",
                                         folder, True))
        self.dlls = [b for b in self.builds if b.wine]
        self.asio = os.path.join(self.linux, "bench-asio")
        self.has_asio = os.path.exists(self.asio)
        # -B: nothing written into the source tree.
        self.pyserial = [SYSTEM_PYTHON, "-B",
                         os.path.join(HERE, "pyserial_client.py")]
        # The package of the source tree over the Linux library, run by the
        # same Python as pyserial's client.
        self.vovidi = [SYSTEM_PYTHON, "-B",
                       os.path.join(HERE, "vovidi_client.py"),
                       os.path.join(self.linux, "libVOVIDI01.so")]
        self.has_pyserial = subprocess.run(
            [SYSTEM_PYTHON, "-c", "import serial"],
            capture_output=True).returncode == 0

    def build_by_id(self, id):
        return next(b for b in self.builds if b.id == id)

    def run_inside_wine_session(self):
        """Runs the whole benchmark again inside a Wine session of the
        prefix, so that its wineserver starts before any terminal exists."""
        if self.dlls and os.environ.get("VOVIDI_WINE_SESSION") != self.prefix:
            os.execvp("bash", ["bash", WINE_SESSION, self.prefix,
                               sys.executable] + sys.argv)

    def map_port(self, device):
        return subprocess.run(["bash", WINE_SESSION, "map", self.prefix, "5",
                               device], check=True, capture_output=True,
                              text=True).stdout.strip()

    def unmap_port(self):
        subprocess.run(["bash", WINE_SESSION, "unmap", self.prefix, "5"],
                       check=True)
