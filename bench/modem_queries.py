#!/usr/bin/env python3
"""Modem-line queries per received byte, on real kernel drivers.

Boots a QEMU guest (tests/qemu) and, for each driver, reads one long line
through the Linux library under strace, counting its TIOCMGET requests: on a
USB adapter each is a USB control transfer, longer than a byte takes at
9600 baud.

    modem_queries.py --build DIR [--bytes N] [--library SO]
        prints one line per driver: "<driver> <TIOCMGET> <bytes> <per byte>"
    modem_queries.py --in-guest DEVICE TTY HOST LIBRARY BYTES
        (run by the guest itself)
"""
import argparse
import os
import re
import shlex
import subprocess
import sys
import termios

HERE = os.path.dirname(os.path.abspath(__file__))
QEMU_TESTS = os.path.join(os.path.dirname(HERE), "tests", "qemu")
sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, QEMU_TESTS)

DRIVERS = (("uart", "8250"), ("adapter", "ftdi_sio"))


def in_guest(device, tty, host, library, count):
    """One long line in through the driver; the test host runs under
    strace, which writes its requests to the share."""
    import guest_cases
    guest_cases.options = argparse.Namespace(target="linux", host=host,
                                             library=library)
    lines = guest_cases.Lines(tty)
    if device == "uart":
        lines.raise_(guest_cases.TIOCM_LOOP | termios.TIOCM_DTR |
                     termios.TIOCM_RTS)
    trace = "/tmp/share/%s.trace" % device
    library_host = guest_cases.Library(
        wrapper=["strace", "-e", "trace=ioctl", "-o", trace])
    line = bytes(0x21 + i % 94 for i in range(count))
    library_host.open(tty)
    # In loopback the line comes back as it goes out; the instrument
    # behind the adapter answers "BULK? N" with such a line.
    library_host.put(line if device == "uart" else b"BULK? %d" % count)
    got = library_host.get(count + 16).text()
    library_host.close()
    library_host.quit()
    if device == "uart":
        lines.drop(guest_cases.TIOCM_LOOP)
    lines.close()
    with open(trace) as f:
        queries = sum(1 for text in f if "TIOCMGET" in text)
    guest_cases.mark("figure %s %d %d %s" % (
        device, queries, len(got), "exact" if got == line else "wrong"))


def measure(build, count, library=None):
    """{driver: (queries, bytes received)}; raises where no guest boots."""
    import guest
    import run_guest
    build = os.path.abspath(build)
    guest_dir = os.path.join(build, "linux", "qemu")
    host = os.path.join(build, "linux", "bin", "vovidi_test_host")
    library = os.path.abspath(library or os.path.join(
        build, "linux", "bin", "libVOVIDI01.so"))
    commands = []
    for device, _ in DRIVERS:
        tty = "/dev/ttyS1" if device == "uart" else "/dev/ttyUSB0"
        commands.append(" ".join(shlex.quote(w) for w in [
            "/usr/bin/python3", os.path.abspath(__file__), "--in-guest",
            device, tty, host, library, str(count)]))
    job = run_guest.job_script(guest_dir, None, "linux", "adapter",
                               " && ".join(commands))
    figures = {}

    def on_mark(text):
        words = text.split()
        if words[0] == "figure" and words[4] == "exact":
            figures[words[1]] = (int(words[2]), int(words[3]))

    subprocess.run(["bash", os.path.join(QEMU_TESTS, "prepare-guest.sh"),
                    guest_dir], check=True)
    with guest.Guest(guest_dir, job, adapter=True, on_mark=on_mark,
                     instrument=run_guest.Instrument(),
                     name="bench") as g:
        g.wait(600)
    return {driver: figures.get(device) for device, driver in DRIVERS}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build")
    parser.add_argument("--bytes", type=int, default=2000)
    parser.add_argument("--library")
    parser.add_argument("--in-guest", nargs=5)
    args = parser.parse_args()
    if args.in_guest:
        device, tty, host, library, count = args.in_guest
        in_guest(device, tty, host, library, int(count))
        return 0
    for driver, figure in measure(os.path.abspath(args.build), args.bytes,
                                  args.library).items():
        if figure:
            print("%s %d %d %.4f" % (driver, figure[0], figure[1],
                                     figure[0] / figure[1]))
        else:
            print("%s no figure" % driver)
    return 0


if __name__ == "__main__":
    sys.exit(main())
