"""vovidi's logger as a script reads what it writes, on Linux.

    logger_test.py VOVIDI VOVIDI_SIM TOP

The CSV read with Python's csv module (a query holding a comma and quotes,
a reply that is no number, one of two numbers, one that times out), the
chart parsed as XML: one polyline per column with a point for each row that
has a number, the port and the queries in its title; Ctrl-C in the middle
of a run keeps every row taken and still writes the chart, also when it
cancels a wait; a bench of two instruments, each with its own line; the
paths checked before the first round, and a setup that fails; --for, and
the spreadsheet settings; replies as long as the logger reads and a byte
longer.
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


def read_csv(path, delimiter=","):
    with open(path, newline="") as file:
        return list(csv.reader(file, delimiter=delimiter))


def rows_and_chart(vovidi, device, work):
    queries = ["MEAS:VOLT?", 'A,"B"?', "BAD?", "PAIR?", "NONE?"]
    run = subprocess.run(
        [vovidi, "--wait", "0.2", "--every", "0", "--count", "4", "--csv",
         str(work / "out.csv"), "--chart", str(work / "out.svg"), device]
        + queries, capture_output=True, text=True, timeout=60)
    check("a reply that is no number fails the run", run.returncode == 1,
          run.returncode)
    check("and is said on standard error",
          "vovidi: the reply to BAD? is not a number: \"OVERLOAD\"" in run.stderr,
          run.stderr)
    table = read_csv(work / "out.csv")
    columns = queries[:3] + ["PAIR? #1", "PAIR? #2", "NONE?"]
    check("the header names each query as written, quoted as CSV quotes, "
          "a column for each of a reply's numbers",
          table[0] == ["time", "seconds"] + columns + ["late", "status"],
          table[0])
    rows = table[1:]
    # Back to back, so that no round is missed however slow the machine.
    check("a row per round", len(rows) == 4, rows)
    for k, row in enumerate(rows):
        check("row %d has a time stamp, its seconds and a cell each" % k,
              len(row) == 10 and ISO.fullmatch(row[0]) is not None
              and float(row[1]) >= float(rows[k - 1][1] if k else 0), row)
        check("row %d: the numbers as --number prints them, 1.5,2.5 in two "
              "columns, none for BAD? and NONE?" % k,
              row[3] == "2.5" and re.fullmatch(r"1\.\d+", row[2])
              and row[4] == "" and row[5:7] == ["1.5", "2.5"]
              and row[7] == "", row)
        check("row %d: the status says which timed out and which was no "
              "number" % k,
              row[9] == "BAD? not a number; NONE? timeout", row[9])
    check("the summary ends the run, a line per column",
          re.search(r"^PAIR\? #2 +min 2\.5  mean 2\.5  max 2\.5  count 4$",
                    run.stderr, re.M) is not None, run.stderr)
    root, lines = polylines(work / "out.svg")
    title = "".join(root.find(SVG + "title").itertext())
    check("the title names the port and the queries",
          title == "vovidi %s \u2014 %s" % (device, ", ".join(queries)), title)
    check("a polyline per column", len(lines) == 6, len(lines))
    if len(lines) == 6:
        check("a point for each number read",
              [len(points(line)) for line in lines] == [4, 4, 0, 4, 4, 0],
              [line.get("points") for line in lines])
        xs = [x for x, _ in points(lines[1])]
        check("time runs to the right", xs == sorted(xs), xs)
        check("a value that never changes is a level line",
              len({y for _, y in points(lines[1])}) == 1, lines[1].get("points"))


def interrupted_after_rows(command, csv_path, folder=None):
    """Runs a log until its CSV holds three rows, then sends it Ctrl-C;
    its exit status and what it said on standard error."""
    process = subprocess.Popen(command, cwd=folder, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, text=True)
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
    return status, process.stderr.read()


def interrupted(vovidi, device, work):
    csv_path, svg_path = work / "cut.csv", work / "cut.svg"
    status, errors = interrupted_after_rows(
        [vovidi, "--every", "0.1", "--count", "10000", "--csv", str(csv_path),
         "--chart", str(svg_path), device, "MEAS:VOLT?"], csv_path)
    check("Ctrl-C ends the run with status 130", status == 130,
          (status, errors))
    lines = csv_path.read_text().splitlines()
    rows = lines[1:]
    check("every row taken is kept, whole",
          len(rows) >= 3 and all(len(row.split(",")) == 5 for row in rows),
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
    check("... saying so, in the one line the failed round writes, before "
          "the summary",
          errors.startswith("vovidi: no reply to NO:SUCH?: cancelled\n"
                            "NO:SUCH?  no number in 1 rounds\n"), errors)
    rows = csv_path.read_text().splitlines()[1:]
    check("... with the round's row written, its cell empty, its status "
          "cancelled",
          len(rows) == 1 and rows[0].split(",")[2:] == ["", "", "cancelled"],
          rows)


def bench(vovidi, top, work):
    """Two instruments in one run, as the manual shows it, until Ctrl-C;
    the second's own line after its --port."""
    csv_path = work / "run.csv"
    status, errors = interrupted_after_rows(
        [vovidi, "--every", "0.2", "--csv", str(csv_path), "sim:",
         "MEAS:VOLT?", "--port", "sim:examples/power-supply.yaml",
         "MEAS:CURR?"], csv_path, top)
    check("a bench stopped by Ctrl-C ends with status 130", status == 130,
          (status, errors))
    table = read_csv(csv_path)
    check("a column for each instrument, headed by its port and query",
          table[0] == ["time", "seconds", "sim: MEAS:VOLT?",
                       "sim:examples/power-supply.yaml MEAS:CURR?", "late",
                       "status"], table[0])
    rows = table[1:]
    check("every row complete: a number from each instrument, no status",
          len(rows) >= 3 and all(
              len(row) == 6 and re.fullmatch(r"1\.\d+", row[2])
              and re.fullmatch(r"0\.1\d+", row[3]) and row[5] == ""
              for row in rows), rows)

    trace = work / "bench.log"
    run = subprocess.run(
        [vovidi, "--trace", str(trace), "--every", "0", "--count", "2",
         "--baud", "19200", "sim:", "MEAS:VOLT?", "--port", "sim:",
         "--wait", "0.2", "--setup", "*RST", "NO:SUCH?"],
        capture_output=True, text=True, timeout=60)
    opens = re.findall(r'VdiOpen port="sim:" mode="([^"]*)"',
                       trace.read_text())
    check("each instrument opened with its own line",
          opens == ["x baud=19200", "x wait=0.2"], opens)
    check("the setup sent once, to its instrument, before the first round",
          re.findall(r'instrument=(\d) VdiPut text="\*RST"',
                     trace.read_text()) == ["2"], trace.read_text())
    table = list(csv.reader(run.stdout.splitlines()))
    check("a time-out of one instrument is its own, in the status",
          len(table) == 3 and all(row[3] == "" and row[5] == "sim: NO:SUCH? timeout"
                  for row in table[1:]) and run.returncode == 1,
          (run.returncode, table))


def paths(vovidi, work):
    """Nothing is opened and no file changed while a path is not fit."""
    existing = work / "kept.csv"
    existing.write_text("time,seconds,MEAS:VOLT?,late,status\nold row\n")
    before = existing.read_bytes()
    trace = work / "paths.log"
    for name, extra, wanted in [
            ("an existing CSV, no flag", [], 1),
            ("an existing CSV of other columns, --append",
             ["--append", "--csv", str(existing)], 1),
    ]:
        args = extra or ["--csv", str(existing)]
        run = subprocess.run(
            [vovidi, "--trace", str(trace), "--every", "0.1", "--count", "1"]
            + args + ["sim:", "*IDN?"], capture_output=True, text=True,
            timeout=60)
        check(name + ": refused before the port is opened, file unchanged",
              run.returncode == wanted and existing.read_bytes() == before
              and (not trace.exists() or "VdiOpen" not in trace.read_text()),
              (run.returncode, run.stderr))
    run = subprocess.run(
        [vovidi, "--every", "0", "--count", "2", "--append", "--csv",
         str(existing), "sim:", "MEAS:VOLT?"], capture_output=True, text=True,
        timeout=60)
    lines = existing.read_text().splitlines()
    check("--append adds rows under a header of the same columns",
          run.returncode == 0 and lines[:2] == before.decode().splitlines()
          and len(lines) == 4, (run.stderr, lines))
    run = subprocess.run(
        [vovidi, "--every", "0", "--count", "1", "--force", "--csv",
         str(existing), "sim:", "*IDN?", "MEAS:VOLT?"],
        capture_output=True, text=True, timeout=60)
    lines = existing.read_text().splitlines()
    check("--force overwrites it",
          len(lines) == 2 and lines[0].startswith("time,seconds,*IDN?,"),
          lines)
    for name, args, status in [
            ("a chart not .svg is refused at once",
             ["--chart", str(work / "x.png")], 2),
            ("a CSV that cannot be written stops before the first round",
             ["--csv", str(work / "no" / "such.csv")], 1),
            ("a chart that cannot be written stops before the first round",
             ["--chart", str(work / "no" / "such.svg")], 1),
    ]:
        if trace.exists():
            trace.unlink()
        run = subprocess.run(
            [vovidi, "--trace", str(trace), "--every", "0.1", "--count", "1"]
            + args + ["sim:", "MEAS:VOLT?"], capture_output=True, text=True,
            timeout=60)
        check(name, run.returncode == status and not (work / "x.png").exists()
              and (not trace.exists() or "VdiOpen" not in trace.read_text())
              and len(run.stderr.splitlines()) <= 3,
              (run.returncode, run.stderr))
    csv_path = work / "setup.csv"
    run = subprocess.run(
        [vovidi, "--wait", "0.2", "--every", "0.1", "--count", "1", "--csv",
         str(csv_path), "--setup", "NO:SUCH?", "sim:", "MEAS:VOLT?"],
        capture_output=True, text=True, timeout=60)
    check("a failed setup stops the run before its first round",
          run.returncode == 1 and not csv_path.exists()
          and "vovidi: no reply to NO:SUCH?: timed out" in run.stderr,
          (run.returncode, run.stderr))


def bounds_and_spreadsheets(vovidi, work):
    """--for ends a run without --count; --csv-sep and --decimal-comma
    write what a spreadsheet set for a decimal comma reads."""
    run = subprocess.run(
        [vovidi, "--every", "0.1", "--for", "0.5", "--decimal-comma",
         "sim:", "MEAS:VOLT?"], capture_output=True, text=True, timeout=60)
    table = list(csv.reader(run.stdout.splitlines(), delimiter=";"))
    check("--for ends the run by itself, with the rounds due in it",
          run.returncode == 0 and 1 <= len(table) - 1 <= 5,
          (run.returncode, run.stderr, table))
    check("--decimal-comma: ; between fields, a comma in each number",
          table[0] == ["time", "seconds", "MEAS:VOLT?", "late", "status"]
          and all(re.fullmatch(r"\d+,\d{3}", row[1])
                  and re.fullmatch(r"1(,\d+)?", row[2]) for row in table[1:]),
          table)
    run = subprocess.run(
        [vovidi, "--every", "0", "--count", "1", "--csv-sep", "tab", "sim:",
         "MEAS:VOLT?"], capture_output=True, text=True, timeout=60)
    check("--csv-sep tab", run.stdout.splitlines()[0] ==
          "time\tseconds\tMEAS:VOLT?\tlate\tstatus", run.stdout)
    for args in (["sim:", "V?", "--baud", "19200"], ["sim:", "V?", "--port"],
                 ["sim:", "V?", "--port", "sim:", "--count", "3", "V?"],
                 ["sim:", "V?", "--port", "sim:"]):
        run = subprocess.run([vovidi, "--every", "1"] + args,
                             capture_output=True, text=True, timeout=60)
        check("a misplaced option of a bench is a usage error in at most 3 "
              "lines: %s" % " ".join(args),
              run.returncode == 2 and 1 <= len(run.stderr.splitlines()) <= 3,
              (run.returncode, run.stderr))


def long_replies(vovidi, work):
    """A reply that fills the logger's 64 KiB exactly is read whole, and
    the next query's reply read next; one a byte longer is too long, read
    to its end and dropped, and the next query's reply is still its own.
    At the fastest rate: the simulated line keeps to its pace."""
    limit = 65536
    table = work / "long.txt"
    table.write_text("EXACT?\t1%s\nLONGER?\t2%s\nAFTER?\t3\n"
                     % (" " * (limit - 1), " " * limit))
    run = subprocess.run(
        [vovidi, "--baud", "4000000", "--wait", "0.5", "--every", "0",
         "--count", "2", "sim:%s" % table, "EXACT?", "LONGER?", "AFTER?"],
        capture_output=True, text=True, timeout=60)
    rows = list(csv.reader(run.stdout.splitlines()))
    check("a reply of exactly 64 KiB is read whole, one longer is dropped, "
          "each round",
          len(rows) == 3 and all(row[2:5] == ["1", "", "3"]
                                 and row[6] == "LONGER? not a number"
                                 for row in rows[1:]),
          (rows, run.stderr))
    check("... and said, once a round, without a time-out",
          run.stderr.count("vovidi: the reply to LONGER? is not a number: "
                           "the reply is longer than %d bytes" % limit) == 2
          and "timed out" not in run.stderr, run.stderr)


def main():
    vovidi, sim, top = sys.argv[1], sys.argv[2], sys.argv[3]
    with tempfile.TemporaryDirectory() as folder:
        work = Path(folder)
        table = work / "table"
        table.write_text("MEAS:VOLT?\t+1.23593265E+00\n"
                         'A,"B"?\t+2.5E+00\nBAD?\tOVERLOAD\n'
                         "PAIR?\t1.5,2.5\n")
        simulator, device = start_simulator(sim, table)
        try:
            rows_and_chart(vovidi, device, work)
            interrupted(vovidi, device, work)
            cancelled(vovidi, work)
            bench(vovidi, top, work)
            paths(vovidi, work)
            bounds_and_spreadsheets(vovidi, work)
            long_replies(vovidi, work)
        finally:
            simulator.send_signal(signal.SIGTERM)
            simulator.wait(timeout=10)
    print("%d failed" % len(failures) if failures else "all passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
