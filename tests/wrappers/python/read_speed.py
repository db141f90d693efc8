"""Prints what read_line costs a line: 20,000 lines like the benchmark's
(+1.23456789E+00 CR LF) written to a pseudo-terminal as fast as it takes
them, read through an Instrument one by one and each checked; the median of
five runs, with their minimum and maximum. Measures; asserts no speed.

    read_speed.py [--library FILE] [--lines N] [--runs N]

The package is the one of this repository unless another is importable;
the library is build/linux's unless --library or VOVIDI01_LIBRARY names one.
"""
import argparse
import os
import statistics
import sys
import threading
import time
from pathlib import Path

TOP = Path(__file__).resolve().parents[3]
LINE = b"+1.23456789E+00\r\n"


def one_run(vovidi, library, count):
    instrument_end, terminal = os.openpty()
    path = os.ttyname(terminal)
    os.close(terminal)
    data = LINE * count

    def write_all():
        view = memoryview(data)
        while view:
            view = view[os.write(instrument_end, view):]

    try:
        with vovidi.Instrument(path, library=library) as meter:
            writer = threading.Thread(target=write_all, daemon=True)
            started = time.perf_counter()
            writer.start()
            for _ in range(count):
                if meter.read_line() != "+1.23456789E+00":
                    raise SystemExit("a line came wrong")
            took = time.perf_counter() - started
            writer.join(timeout=30)
    finally:
        os.close(instrument_end)
    return took


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--library", default=os.environ.get(
        "VOVIDI01_LIBRARY", str(TOP / "build" / "linux" / "bin" / "libVOVIDI01.so.1")))
    parser.add_argument("--lines", type=int, default=20000)
    parser.add_argument("--runs", type=int, default=5)
    options = parser.parse_args()
    sys.dont_write_bytecode = True
    try:
        import vovidi
    except ImportError:
        sys.path.insert(0, str(TOP / "wrappers" / "python"))
        import vovidi

    library = vovidi.load(options.library)
    times = [one_run(vovidi, library, options.lines) for _ in range(options.runs)]
    per_line = [t / options.lines * 1e6 for t in times]
    print(f"{options.lines} lines through read_line, {options.runs} runs: "
          f"median {statistics.median(times):.3f} s "
          f"(min {min(times):.3f}, max {max(times):.3f}), "
          f"{statistics.median(per_line):.1f} us a line")


if __name__ == "__main__":
    main()
