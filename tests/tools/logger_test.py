"""vovidi's logger as a script reads what it writes, on Linux.

    logger_test.py VOVIDI VOVIDI_SIM

The CSV read with Python's csv module (a query holding a comma and quotes,
a reply that is no number), the chart parsed as XML: one polyline per query
with a point for each row that has a number, the port and the queries in
its title; and Ctrl-C in the middle of a run keeps every row taken and
still writes the chart, also when it cancels a wait.
"""
import csv
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ElementTree
from pathlib import Path

SVG = "{http://www.w3.org/2000/svg}"
ISO = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d")
failures = []


def check(what, ok, detail=""):
    print(("ok: " if ok else "FAILED: ") + what)
    if not ok:
        print("  " + str(detail))
        failures.append(what)


def start_simulator(sim, table):
    process = subprocess.Popen([sim, "--table", str(table)],
                               stdout=subprocess.PIPE, text=True)
    return process, process.stdout.readline().strip()


def polylines(path):
    root = ElementTree.parse(path).getroot()
    check("the chart is an SVG 1.1 document",
          root.tag == SVG + "svg" and root.get("version") == "1.1", root.tag)
    return root, root.findall(".//" + SVG + "polyline")


def points(polyline):
    return [tuple(map(float, pair.split(",")))
            for pair in polyline.get("points").split()]


def rows_and_chart(vovidi, device, work):
    queries = ["MEAS:VOLT?", 'A,"B"?', "BAD?"]
    run = subprocess.run(
        [vovidi, "--every", "0.1", "--count", "4", "--csv",
         str(work / "out.csv"), "--chart", str(work / "out.svg"), device]
        + queries, capture_output=True, text=True, timeout=60)
    check("a reply that is no number fails the run", run.returncode == 1,
          run.returncode)
    check("and is said on standard error",
          "vovidi: the reply to BAD? is not a number" in run.stderr,
          run.stderr)
    with open(work / "out.csv", newline="") as file:
        table = list(csv.reader(file))
    check("the header names each query as written, quoted as CSV quotes",
          table[0] == ["time", "seconds"] + queries + ["late"], table[0])
    rows = table[1:]
    check("a row per round", len(rows) == 4, rows)
    for k, row in enumerate(rows):
        check("row %d has a time stamp, its seconds and a cell each" % k,
              len(row) == 6 and ISO.fullmatch(row[0]) is not None
              and float(row[1]) >= 0.1 * k - 0.0005, row)
        check("row %d: the numbers as --number prints them, none for BAD?" % k,
              row[3] == "2.5" and re.fullmatch(r"1\.\d+", row[2])
              and row[4] == "", row)
    root, lines = polylines(work / "out.svg")
    title = "".join(root.find(SVG + "title").itertext())
    check("the title names the port and the queries",
          title == "vovidi %s \u2014 %s" % (device, ", ".join(queries)), title)
    check("a polyline per query", len(lines) == 3, len(lines))
    if len(lines) == 3:
        check("a point for each number read",
              [len(points(line)) for line in lines] == [4, 4, 0],
              [line.get("points") for line in lines])
        xs = [x for x, _ in points(lines[1])]
        check("time runs to the right", xs == sorted(xs), xs)
        check("a value that never changes is a level line",
              len({y for _, y in points(lines[1])}) == 1, lines[1].get("points"))


def interrupted(vovidi, device, work):
    csv_path, svg_path = work / "cut.csv", work / "cut.svg"
    process = subprocess.Popen(
        [vovidi, "--every", "0.1", "--count", "10000", "--csv", str(csv_path),
         "--chart", str(svg_path), device, "MEAS:VOLT?"],
        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline and (
            not csv_path.exists() or
            len(csv_path.read_text().splitlines()) < 4):
        time.sleep(0.05)
    process.send_signal(signal.SIGINT)
    try:
        status = process.wait(timeout=30)
    except subprocess.TimeoutExpired:
        process.kill()
        status = process.wait()
    check("Ctrl-C ends the run with status 130", status == 130,
          (status, process.stderr.read()))
    lines = csv_path.read_text().splitlines()
    rows = lines[1:]
    check("every row taken is kept, whole",
          len(rows) >= 3 and all(len(row.split(",")) == 4 for row in rows),
          lines)
    _, polyline = polylines(svg_path)
    check("the chart is written, with a point for each row",
          len(polyline) == 1 and len(points(polyline[0])) == len(rows),
          [line.get("points") for line in polyline])


def cancelled(vovidi, work):
    """A reply that will not come: the first Ctrl-C waits for the round
    under way, the next one cancels its wait through the library, and the
    run still ends as Ctrl-C ends it, its row and chart written."""
    csv_path, trace = work / "silent.csv", work / "silent.log"
    process = subprocess.Popen(
        [vovidi, "--wait", "60", "--trace", str(trace), "--every", "1",
         "--count", "5", "--csv", str(csv_path), "--chart",
         str(work / "silent.svg"), "sim:", "NO:SUCH?"],
        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline and not (
            trace.exists() and "VdiPut" in trace.read_text()):
        time.sleep(0.05)
    # Until it ends, within half the wait: signals sent close together may
    # arrive as one.
    status = None
    while status is None and time.monotonic() < deadline:
        process.send_signal(signal.SIGINT)
        try:
            status = process.wait(timeout=0.2)
        except subprocess.TimeoutExpired:
            pass
    if status is None:
        process.kill()
        status = process.wait()
    errors = process.stderr.read()
    check("a second Ctrl-C cancels the wait: exit status 130", status == 130,
          (status, errors))
    check("... saying so, in the one line the failed round writes",
          errors == "vovidi: no reply to NO:SUCH?: cancelled\n", errors)
    rows = csv_path.read_text().splitlines()[1:]
    check("... with the round's row written, its cell empty",
          len(rows) == 1 and rows[0].split(",")[2] == "", rows)


def main():
    vovidi, sim = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as folder:
        work = Path(folder)
        table = work / "table"
        table.write_text("MEAS:VOLT?\t+1.23593265E+00\n"
                         'A,"B"?\t+2.5E+00\nBAD?\tOVERLOAD\n')
        simulator, device = start_simulator(sim, table)
        try:
            rows_and_chart(vovidi, device, work)
            interrupted(vovidi, device, work)
            cancelled(vovidi, work)
        finally:
            simulator.send_signal(signal.SIGTERM)
            simulator.wait(timeout=10)
    print("%d failed" % len(failures) if failures else "all passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
