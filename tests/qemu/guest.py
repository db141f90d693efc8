"""A QEMU guest that runs one job on real kernel serial drivers.

The guest boots Debian's kernel with the small initramfs of
prepare-guest.sh, sees the host's whole root file system read-only over 9p
(so it runs the very builds of this tree) and a writable share that carries
the job and what it leaves behind. Its devices: ttyS1, a 16550 UART whose
far end is unconnected (the tests put it in loopback mode), and optionally
an FTDI adapter (QEMU's usb-serial on an xHCI controller) whose far end is
a UNIX socket served here, with the QEMU monitor on another socket for
unplugging and replugging it; and optionally a network card, on QEMU's
user-mode network with nothing reaching out of it (restrict=on), whose only
way in is the guest ports forwarded from ports of 127.0.0.1 here.

The guest is always stopped on leaving the with block, whatever happened.
"""
import ctypes
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
BOOT_MARK = "@@ up "
MARK = "@@ "
ADAPTER_ID = "ftdi0"


def accelerator(guest_dir):
    """KVM where a guest boots with it (a nested KVM may hang at boot), else
    QEMU's own emulation; found out once and kept in guest_dir."""
    choice_file = os.path.join(guest_dir, "accelerator")
    if os.path.exists(choice_file):
        with open(choice_file) as f:
            return f.read().strip()
    choice = "tcg"
    if os.access("/dev/kvm", os.R_OK | os.W_OK):
        try:
            with Guest(guest_dir, "true", accel="kvm", boot_timeout=15) as g:
                g.wait(timeout=15)
                choice = "kvm" if g.exit_status == 0 else "tcg"
        except (GuestError, OSError):
            choice = "tcg"
    with open(choice_file, "w") as f:
        f.write(choice + "\n")
    return choice


class GuestError(Exception):
    pass


class ForwardingError(GuestError):
    """QEMU could not listen on a forwarded port: another program took it
    between its choice and QEMU's start."""


def _die_with_parent():
    # QEMU goes too when the test is killed outright (a time-out of the
    # test runner), where no with block can stop it.
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


class Guest:
    """with Guest(guest_dir, job_script_text, adapter=True) as g: ...

    job is a shell script run as root in the guest, from the share, which
    the guest sees at /tmp/share. Lines it prints that start with "@@ " are
    handed to on_mark(text) as they arrive; everything else goes to the
    console log in the share. forwards maps guest TCP ports to the ports of
    127.0.0.1 they are reached by here, and gives the guest its card."""

    def __init__(self, guest_dir, job, adapter=False, accel=None,
                 memory_mb=1536, boot_timeout=120, on_mark=None,
                 instrument=None, name="guest", forwards=None):
        self.guest_dir = os.path.abspath(guest_dir)
        self.job = job
        self.adapter = adapter
        self.accel = accel
        self.memory_mb = memory_mb
        self.boot_timeout = boot_timeout
        self.on_mark = on_mark
        self.instrument = instrument
        self.name = name
        self.forwards = dict(forwards or {})
        self.process = None
        self.exit_status = None
        self.boot_seconds = None
        self.marks = []
        self.console = []
        self._booted = threading.Event()
        self._finished = threading.Event()

    # The share and sockets live in a folder of their own, removed at the
    # end unless the job failed (then its console log stays for reading).
    def __enter__(self):
        os.makedirs(os.path.join(self.guest_dir, "runs"), exist_ok=True)
        self.share = tempfile.mkdtemp(prefix=self.name + "-",
                                      dir=os.path.join(self.guest_dir, "runs"))
        with open(os.path.join(self.share, "job"), "w") as f:
            f.write(self.job)
        self.monitor_path = os.path.join(self.share, "monitor.sock")
        self.adapter_path = os.path.join(self.share, "adapter.sock")
        try:
            self._start()
        except BaseException:
            self._stop()
            raise
        return self

    def __exit__(self, kind, value, traceback):
        self._stop()
        if kind is None and self.exit_status == 0:
            shutil.rmtree(self.share, ignore_errors=True)
        return False

    def _trees(self):
        # The source tree and the build trees, which the guest must reach
        # also where they lie below /tmp, which it covers with a tmpfs.
        top = os.path.dirname(os.path.dirname(HERE))
        builds = os.path.dirname(os.path.dirname(os.path.abspath(
            self.guest_dir)))
        return [os.path.realpath(top), os.path.realpath(builds)]

    def _command(self):
        accel = self.accel or accelerator(self.guest_dir)
        share = self.share
        command = [
            "qemu-system-x86_64", "-nodefaults", "-nographic", "-no-reboot",
            "-accel", accel, "-m", str(self.memory_mb), "-smp", "1",
            "-kernel", os.path.join(self.guest_dir, "vmlinuz"),
            "-initrd", os.path.join(self.guest_dir, "initramfs.cpio.gz"),
            "-append", "console=ttyS0 loglevel=1 panic=-1 vovidi.trees=%s"
                       % ":".join(self._trees()),
            # ttyS0 the console, ttyS1 the UART under test.
            "-chardev", "stdio,id=console,signal=off",
            "-serial", "chardev:console", "-serial", "null",
            "-virtfs", "local,path=/,mount_tag=hostroot,security_model=none,"
                       "readonly=on,multidevs=remap",
            "-virtfs", "local,path=%s,mount_tag=share,security_model=none,"
                       "multidevs=remap" % share,
            "-monitor", "unix:%s,server=on,wait=off" % self.monitor_path,
        ]
        if accel == "kvm":
            command += ["-cpu", "host"]
        if self.forwards:
            command += [
                "-netdev", "user,id=net0,restrict=on," + ",".join(
                    "hostfwd=tcp:127.0.0.1:%d-:%d" % (host, guest)
                    for guest, host in sorted(self.forwards.items())),
                # No boot ROM: the guest boots its kernel, not the network.
                "-device", "virtio-net-pci,netdev=net0,romfile=",
            ]
        if self.adapter:
            command += [
                "-device", "qemu-xhci,id=xhci",
                "-chardev", "socket,id=adapter,path=%s,server=on,wait=off"
                            % self.adapter_path,
                "-device", self.adapter_device(),
            ]
        return command

    @staticmethod
    def adapter_device():
        return "usb-serial,bus=xhci.0,chardev=adapter,id=" + ADAPTER_ID

    def _start(self):
        self.started_at = time.monotonic()
        self.process = subprocess.Popen(
            self._command(), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT, start_new_session=True,
            preexec_fn=_die_with_parent)
        self._reader = threading.Thread(target=self._read_console,
                                        daemon=True)
        self._reader.start()
        if not self._booted.wait(self.boot_timeout):
            raise GuestError("%s did not boot within %d s:\n%s" % (
                self.name, self.boot_timeout, self.console_text()))
        if self.boot_seconds is None:
            # The console ended before the guest came up: QEMU itself
            # stopped, and said why.
            error = ForwardingError if "host forwarding" in \
                self.console_text() else GuestError
            raise error("%s stopped at boot:\n%s" % (
                self.name, self.console_text()))
        if self.adapter and self.instrument:
            self.instrument.attach(self.adapter_path)

    def _read_console(self):
        for raw in self.process.stdout:
            line = raw.decode("utf-8", "replace").rstrip("\r\n")
            self.console.append(line)
            at = line.find(MARK)
            if at < 0:
                continue
            text = line[at + len(MARK):]
            self.marks.append(text)
            if text.startswith("up "):
                self.boot_seconds = time.monotonic() - self.started_at
                self._booted.set()
            elif text.startswith("exit "):
                self.exit_status = int(text.split()[1])
            elif self.on_mark:
                try:
                    self.on_mark(text)
                except Exception as e:  # reported with the job's result
                    self.marks.append("host-side failure: %r" % e)
                    self.exit_status = self.exit_status or 99
        self._booted.set()
        self._finished.set()

    def console_text(self, last=80):
        return "\n".join(self.console[-last:])

    def wait(self, timeout):
        """Waits for the job to end; True when it did within timeout."""
        if not self._finished.wait(timeout):
            return False
        self.process.wait()
        return True

    def monitor(self, command):
        """One command to QEMU's human monitor; returns what it printed."""
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(10)
            s.connect(self.monitor_path)
            output = b""
            s.sendall(command.encode() + b"\n")
            deadline = time.monotonic() + 10
            # The monitor echoes the command and prints its prompt again
            # once the command is done.
            while time.monotonic() < deadline:
                try:
                    chunk = s.recv(4096)
                except socket.timeout:
                    break
                if not chunk:
                    break
                output += chunk
                if output.count(b"(qemu)") >= 2:
                    break
            return output.decode("utf-8", "replace")

    def unplug_adapter(self):
        return self.monitor("device_del " + ADAPTER_ID)

    def replug_adapter(self):
        return self.monitor("device_add " + self.adapter_device())

    def _stop(self):
        if self.instrument:
            self.instrument.stop()
        if self.process is None:
            return
        if self.process.poll() is None:
            try:
                self.process.wait(timeout=0 if self.exit_status is None else 5)
            except subprocess.TimeoutExpired:
                pass
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGKILL)
        self.process.wait()
        for stream in (self.process.stdin, self.process.stdout):
            try:
                stream.close()
            except OSError:
                pass
        with open(os.path.join(self.share, "console.log"), "w") as f:
            f.write("\n".join(self.console) + "\n")


if __name__ == "__main__":
    # guest.py DIR: finds out, once, how guests boot here.
    import sys
    print("guests run with", accelerator(sys.argv[1]))
