#!/usr/bin/env python3
"""Runs the real-driver cases (guest_cases.py) for one build on one device
in a guest of its own, and serves the instrument behind the guest's FTDI
adapter.

    run_guest.py --target linux|win32|win64 --device uart|adapter
                 --host TEST_HOST --library LIBRARY --guest-dir DIR
                 [--wine-prefix PREFIX]

The guest's kernel and initramfs are in DIR, made by prepare-guest.sh; the
Windows builds run in a session (tools/wine-session.sh) of the Wine prefix
PREFIX, which the guest only reads. Exit status 0 when every case passed,
77 when the cases skipped themselves (the 32-bit build, where the prefix
has no 32-bit half).
"""
import argparse
import os
import shlex
import socket
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
WINE_SESSION = os.path.join(HERE, "..", "..", "tools", "wine-session.sh")
sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, HERE)
import guest as guest_module  # noqa: E402

# What the instrument behind the adapter answers, a line for a line.
ANSWERS = {
    b"*IDN?": b"VOVIDI,SIM-DMM,0,1.0\r\n",
    b"MEAS:VOLT?": b"+1.23400000E+00\r\n",
    b"PRINTABLE?": bytes(range(0x20, 0x7F)) + b"\r\n",
}
# "BULK? N" is answered with a line of N bytes (the benchmark's workload);
# "TRICKLE?" with "+1.2" and then a digit every TRICKLE_GAP seconds, for
# as long as TRICKLE_SECONDS or until stop_trickle(): a line that is still
# coming in when the adapter is pulled out.
TRICKLE_GAP = 0.01
TRICKLE_SECONDS = 60
ADAPTER_MODULES = ["drivers/usb/common/usb-common", "drivers/usb/core/usbcore",
                   "drivers/usb/host/xhci-hcd", "drivers/usb/host/xhci-pci",
                   "drivers/usb/serial/usbserial",
                   "drivers/usb/serial/ftdi_sio"]
OVERLAY_MODULE = "fs/overlayfs/overlay"
SKIPPED = 77  # the job's status, and this script's, for CTest


class Instrument:
    """The far end of the adapter: a UNIX socket that QEMU serves."""

    def __init__(self):
        self.sock = None
        self.stopping = False
        self.trickle_stopped = threading.Event()
        self.received = bytearray()

    def attach(self, path):
        deadline = time.monotonic() + 10
        while True:
            try:
                self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                self.sock.connect(path)
                break
            except OSError:
                self.sock.close()
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.1)
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        pending = b""
        while not self.stopping:
            try:
                chunk = self.sock.recv(4096)
            except OSError:
                return
            if not chunk:
                return
            self.received += chunk
            pending += chunk
            while True:
                ends = [i for i in (pending.find(b"\r"), pending.find(b"\n"))
                        if i >= 0]
                if not ends:
                    break
                end = min(ends)
                line, pending = pending[:end], pending[end + 1:]
                if line:
                    self._answer(line)

    def _trickle(self):
        end = time.monotonic() + TRICKLE_SECONDS
        self._send(b"+1.2")
        while not self.trickle_stopped.wait(TRICKLE_GAP):
            if time.monotonic() > end or not self._send(b"3"):
                return

    def stop_trickle(self):
        self.trickle_stopped.set()

    def _send(self, data):
        try:
            self.sock.sendall(data)
            return True
        except OSError:
            return False

    def _answer(self, line):
        if line == b"TRICKLE?":
            threading.Thread(target=self._trickle, daemon=True).start()
            return
        if line.startswith(b"BULK? "):
            count = int(line.split()[1])
            reply = bytes(0x21 + i % 94 for i in range(count)) + b"\r\n"
        else:
            reply = ANSWERS.get(line, b"")
        self._send(reply)

    def stop(self):
        self.stopping = True
        self.trickle_stopped.set()
        if self.sock:
            try:
                self.sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            self.sock.close()


def job_script(guest_dir, wine_prefix, target, device, command):
    """The shell script the guest runs: the drivers it needs, the Wine
    prefix on an overlay, then the command (with $PORT and $TTY set)."""
    modules = os.path.join(guest_dir, "modules", "kernel")
    lines = ["set -e", "cd /tmp"]
    if device == "adapter":
        for m in ADAPTER_MODULES:
            lines.append("busybox insmod %s.ko" % shlex.quote(
                os.path.join(modules, m)))
        lines.append("for i in $(seq 100); do [ -e /dev/ttyUSB0 ] && break;"
                     " sleep 0.1; done")
        tty = "/dev/ttyUSB0"
    else:
        tty = "/dev/ttyS1"
    lines.append("TTY=%s" % tty)
    if target == "linux":
        lines.append("PORT=$TTY")
    else:
        # The project's prefix, read-only below a tmpfs layer: Wine's server
        # needs sockets and the prefix may be in use on the host meanwhile.
        prefix = wine_prefix
        lines += [
            "busybox insmod %s.ko" % shlex.quote(
                os.path.join(modules, OVERLAY_MODULE)),
            "mkdir -p /tmp/prefix /tmp/prefix-upper /tmp/prefix-work",
            "mount -t overlay -o lowerdir=%s,upperdir=/tmp/prefix-upper,"
            "workdir=/tmp/prefix-work overlay /tmp/prefix" % shlex.quote(prefix),
            "rm -f /tmp/prefix/dosdevices/com*",
            "PORT=$(%s map /tmp/prefix 5 $TTY)" % shlex.quote(WINE_SESSION),
        ]
    lines.append("export PORT TTY")
    lines.append("status=0")
    lines.append("%s || status=$?" % command)
    lines.append("exit $status")
    return "\n".join(lines) + "\n"


def in_wine_session(target, command):
    # The session's own wineserver, in the foreground of the job: one that
    # makes itself a session leader takes the first terminal it opens as
    # its controlling one, and a vanished adapter then hangs it up. Message
    # boxes are real windows, on the session's X display.
    if target == "linux":
        return command
    return "%s /tmp/prefix %s" % (shlex.quote(WINE_SESSION), command)


class MarkHandler:
    """Carries out what the guest asks of the host side."""

    def __init__(self):
        self.guest = None
        self.records = []
        self.unplugged_at = None

    def __call__(self, text):
        if text == "unplug":
            # Give the call that waits time to start waiting.
            time.sleep(1.5)
            self.guest.unplug_adapter()
            self.unplugged_at = time.monotonic()
        elif text == "replug":
            self.guest.instrument.stop_trickle()
            answer = self.guest.replug_adapter()
            if "Error" in answer:
                self.records.append("replug: " + answer)
        elif text.startswith("record "):
            self.records.append(text[len("record "):])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--target", required=True,
                        choices=["linux", "win32", "win64"])
    parser.add_argument("--device", required=True, choices=["uart", "adapter"])
    parser.add_argument("--host", required=True)
    parser.add_argument("--library", required=True)
    parser.add_argument("--guest-dir", required=True)
    parser.add_argument("--wine-prefix")
    parser.add_argument("--timeout", type=int, default=600)
    args = parser.parse_args()
    guest_dir = os.path.abspath(args.guest_dir)
    command = in_wine_session(args.target, " ".join(shlex.quote(w) for w in [
        "/usr/bin/python3", os.path.join(HERE, "guest_cases.py"),
        "--target", args.target, "--device", args.device,
        "--host", os.path.abspath(args.host),
        "--library", os.path.abspath(args.library)]) +
        ' --port "$PORT" --tty "$TTY"')
    job = job_script(guest_dir, args.wine_prefix and os.path.abspath(
        args.wine_prefix), args.target, args.device, command)
    handler = MarkHandler()
    started = time.monotonic()
    name = "%s-%s" % (args.target, args.device)
    with guest_module.Guest(guest_dir, job, adapter=args.device == "adapter",
                            on_mark=handler, instrument=Instrument(),
                            name=name) as g:
        handler.guest = g
        finished = g.wait(args.timeout)
        for line in g.console:
            if not line.startswith("[") and "@@ up" not in line:
                print(line)
        print("%s: booted in %.1f s, whole run %.1f s (%s)" % (
            name, g.boot_seconds or -1, time.monotonic() - started,
            "finished" if finished else "stopped after %d s" % args.timeout))
        for record in handler.records:
            print("%s: %s" % (name, record))
        status = g.exit_status if finished else None
        if status == SKIPPED:
            return SKIPPED
        if status != 0:
            print("%s: failed (job status %s); console log in %s" % (
                name, status, g.share))
    return 0 if status == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
