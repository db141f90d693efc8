#!/usr/bin/env python3
"""Runs the device-server cases (device_server_cases.py) for one build: a
guest serves its UART with ser2net over RFC 2217, and the test host, here
on the host side, opens it as rfc2217://127.0.0.1:PORT.

    run_device_server.py --target linux|win32|win64 --host TEST_HOST
                         --library LIBRARY --guest-dir DIR

The guest gets a network card of QEMU's user-mode network with nothing
reaching out of it, and two of its ports forwarded from free ports of
127.0.0.1: ser2net's, and the control port of the keeper (uart_keeper.py),
which holds the UART in loopback mode and switches its lines on request.
A Windows build's test host runs under Wine: this script then runs inside
a session of the project's prefix (tools/wine-session.sh). Exit status 0
when every case passed and the guest's side ended well; 77 (skipped) for
the 32-bit build where the session says this machine runs no 32-bit
program, since here the test host runs on this machine's kernel, not the
guest's.
"""
import argparse
import os
import shlex
import shutil
import socket
import sys
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, HERE)
import device_server_cases  # noqa: E402
import guest as guest_module  # noqa: E402
from modem_state_relay import ModemStateRelay  # noqa: E402

SERIAL_PORT = 2000   # ser2net's, in the guest
CONTROL_PORT = 2001  # the keeper's
# QEMU is given ports that were free a moment before; another program may
# take one meanwhile, and QEMU then stops at once: a few tries, new ports
# each time.
FORWARD_TRIES = 5
SERVING_SECONDS = 120
ENDING_SECONDS = 60


def free_ports(count):
    """Ports of 127.0.0.1 that nobody listens on now."""
    sockets = []
    try:
        for _ in range(count):
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.bind(("127.0.0.1", 0))
            sockets.append(s)
        return [s.getsockname()[1] for s in sockets]
    finally:
        for s in sockets:
            s.close()


def print_file(path):
    try:
        with open(path, errors="replace") as f:
            print("%s:\n%s" % (os.path.basename(path), f.read()))
    except OSError as e:
        print(e)


def job_script(tty):
    """The guest's job: the network card up, then the keeper, which starts
    ser2net and runs until the host side says "quit"."""
    keeper = " ".join(shlex.quote(w) for w in [
        "/usr/bin/python3", os.path.join(HERE, "uart_keeper.py"),
        "--tty", tty, "--serial-port", str(SERIAL_PORT),
        "--control-port", str(CONTROL_PORT)])
    return "\n".join([
        "set -e", "cd /tmp",
        "busybox ip link set lo up",
        "busybox ip addr add 10.0.2.15/24 dev eth0",
        "busybox ip link set eth0 up",
        "status=0",
        "%s || status=$?" % keeper,
        "exit $status",
    ]) + "\n"


class Marks:
    """What the guest tells the host side: that it serves, and records."""

    def __init__(self):
        self.serving = threading.Event()
        self.records = []

    def __call__(self, text):
        if text == "serving":
            self.serving.set()
        elif text.startswith("record "):
            self.records.append(text[len("record "):])


def run_cases(target, host, library, relay, keeper):
    device_server_cases.configure(target, host, library, relay, keeper)
    suite = unittest.TestLoader().loadTestsFromModule(device_server_cases)
    result = unittest.TextTestRunner(stream=sys.stdout, verbosity=2).run(suite)
    return result.wasSuccessful()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--target", required=True,
                        choices=["linux", "win32", "win64"])
    parser.add_argument("--host", required=True)
    parser.add_argument("--library", required=True)
    parser.add_argument("--guest-dir", required=True)
    args = parser.parse_args()
    no_32_bit = os.environ.get("VOVIDI_WINE_NO_32_BIT")
    if args.target == "win32" and no_32_bit:
        print("skipped: the 32-bit DLL under Wine: " + no_32_bit)
        sys.exit(77)
    name = "%s-device-server" % args.target
    started = time.monotonic()
    for attempt in range(1, FORWARD_TRIES + 1):
        serial_port, control_port = free_ports(2)
        marks = Marks()
        g = guest_module.Guest(
            os.path.abspath(args.guest_dir), job_script("/dev/ttyS1"),
            on_mark=marks, name=name,
            forwards={SERIAL_PORT: serial_port, CONTROL_PORT: control_port})
        try:
            with g:
                passed = serve_and_run(args, g, marks, serial_port,
                                       control_port)
                finished = g.wait(ENDING_SECONDS)
                status = g.exit_status if finished else None
                print("%s: booted in %.1f s, whole run %.1f s" % (
                    name, g.boot_seconds or -1, time.monotonic() - started))
                for record in marks.records:
                    print("%s: %s" % (name, record))
                if status != 0:
                    print("%s: the guest's side failed (job status %s); "
                          "console log in %s" % (name, status, g.share))
                    print(g.console_text())
                elif not passed:
                    # The share goes with a guest that ended well.
                    print_file(os.path.join(g.share, "ser2net.log"))
            return 0 if passed and status == 0 else 1
        except guest_module.ForwardingError as e:
            print("%s: try %d: %s" % (name, attempt, str(e).splitlines()[-1]))
            shutil.rmtree(g.share, ignore_errors=True)
    print("%s: QEMU could not listen on free ports in %d tries" % (
        name, FORWARD_TRIES))
    return 1


def serve_and_run(args, g, marks, serial_port, control_port):
    """The cases, once the guest serves; the keeper told to quit after."""
    deadline = time.monotonic() + SERVING_SECONDS
    while not marks.serving.wait(0.2):
        if g.wait(0) or time.monotonic() > deadline:
            print("the guest did not start serving:\n" + g.console_text())
            return False
    keeper = device_server_cases.Keeper(control_port)
    try:
        with ModemStateRelay(serial_port) as relay:
            return run_cases(args.target, os.path.abspath(args.host),
                             os.path.abspath(args.library), relay, keeper)
    finally:
        keeper.quit()


if __name__ == "__main__":
    sys.exit(main())
