#!/usr/bin/env python3
"""The benchmark: the library side by side with pyserial and Boost.Asio on
the same pseudo-terminal workloads. Prints a table and writes results.md and
results.json to the output folder.

    run.py [--smoke] [--reps N] [--build DIR] [--out DIR]

--smoke runs every client once with tiny counts and checks that each run
succeeds, so that the benchmark cannot rot; it measures nothing.
"""
import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)
WINE_SESSION = os.path.join(TOP, "tools", "wine-session.sh")
WIRE_BYTES_PER_S = 960.0  # 9600 baud, 10 bits a byte
SYSTEM_PYTHON = "/usr/bin/python3"  # where Debian's python3-serial lives


class Setup:
    def __init__(self, build, smoke):
        self.linux = os.path.join(build, "linux", "bin")
        self.win32 = os.path.join(build, "win32", "bin")
        self.prefix = os.path.join(build, "linux", "wine-prefix")
        self.smoke = smoke
        self.wine = shutil.which("wine") and os.path.exists(
            os.path.join(self.win32, "bench-library.exe"))
        self.asio = os.path.exists(os.path.join(self.linux, "bench-asio"))
        self.pyserial = subprocess.run(
            [SYSTEM_PYTHON, "-c", "import serial"],
            capture_output=True).returncode == 0

    def run_inside_wine_session(self):
        """Runs the whole benchmark again inside a Wine session of the
        prefix, so that its wineserver starts before any terminal exists."""
        if self.wine and os.environ.get("VOVIDI_WINE_SESSION") != self.prefix:
            os.execvp("bash", ["bash", WINE_SESSION, self.prefix,
                               sys.executable] + sys.argv)

    def map_port(self, device):
        return subprocess.run(["bash", WINE_SESSION, "map", self.prefix, "5",
                               device], check=True, capture_output=True,
                              text=True).stdout.strip()

    def unmap_port(self):
        subprocess.run(["bash", WINE_SESSION, "unmap", self.prefix, "5"],
                       check=True)


def clients(setup, workload):
    """(row name, command builder taking the port, runs under Wine)"""
    lib = os.path.join(setup.linux, "bench-library")
    so = os.path.join(setup.linux, "libVOVIDI01.so")
    asio = os.path.join(setup.linux, "bench-asio")
    py = [SYSTEM_PYTHON, os.path.join(HERE, "pyserial_client.py")]
    exe = os.path.join(setup.win32, "bench-library.exe")
    rows = []
    def add(name, command, wine=False, available=True):
        if available:
            rows.append((name, command, wine))
    if workload == "lines":
        add("library SerGet", lambda p: [lib, so, p, "lines-get"])
        add("library SerGetNum", lambda p: [lib, so, p, "lines-getnum"])
        add("Asio read byte by byte", lambda p: [asio, p, "lines-bytewise"],
            available=setup.asio)
        add("Asio read_until", lambda p: [asio, p, "lines-read-until"],
            available=setup.asio)
        add("pyserial read_until", lambda p: py + [p, "lines-read-until"],
            available=setup.pyserial)
        add("pyserial readline", lambda p: py + [p, "lines-readline"],
            available=setup.pyserial)
        add("library SerGet, 32-bit DLL under Wine",
            lambda p: ["wine", exe, "VOVIDI01.dll", p, "lines-get"], True,
            setup.wine)
    elif workload == "query":
        add("library SerPut + SerGet", lambda p: [lib, so, p, "query"])
        add("Asio byte by byte", lambda p: [asio, p, "query-bytewise"],
            available=setup.asio)
        add("pyserial read_until", lambda p: py + [p, "query"],
            available=setup.pyserial)
        add("library, 32-bit DLL under Wine",
            lambda p: ["wine", exe, "VOVIDI01.dll", p, "query"], True,
            setup.wine)
    else:
        add("library SerGetChar", lambda p: [lib, so, p, "idle"])
        add("Asio read", lambda p: [asio, p, "idle"], available=setup.asio)
        add("pyserial read", lambda p: py + [p, "idle"],
            available=setup.pyserial)
        add("library SerGetChar, 32-bit DLL under Wine",
            lambda p: ["wine", exe, "VOVIDI01.dll", p, "idle"], True,
            setup.wine)
    return rows


def parse_result(text):
    for line in text.splitlines():
        if line.startswith("result "):
            fields = dict(f.split("=") for f in line.split()[2:])
            return {k: float(v) for k, v in fields.items()}
        if line.startswith("error "):
            raise RuntimeError(line)
    raise RuntimeError("no result in: " + text[-500:])


def run_once(setup, workload, count, command, wine, strace=None):
    instrument_workload = "lines" if workload == "lines" else workload
    inst = subprocess.Popen(
        [os.path.join(setup.linux, "bench-instrument"), instrument_workload,
         str(count)], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
        text=True)
    device = inst.stdout.readline().strip()
    port = setup.map_port(device) if wine else device
    argv = command(port) + [str(count)]
    if strace:
        argv = ["strace", "-f", "-c", "-o", strace] + argv
    try:
        # A file rather than a pipe: Wine's own background processes inherit
        # the client's output and would hold a pipe open after it ends.
        with tempfile.TemporaryFile(mode="w+") as output:
            subprocess.run(argv, stdout=output, stderr=subprocess.STDOUT,
                           timeout=600)
            output.seek(0)
            result = parse_result(output.read())
    finally:
        try:
            _, errors = inst.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            inst.kill()
            _, errors = inst.communicate()
        if wine:
            setup.unmap_port()
    match = re.search(r"instrument-cpu ([0-9.]+)", errors)
    result["instrument_cpu"] = float(match.group(1)) if match else 0.0
    return result


def syscalls(setup, workload, count, command):
    """Total system calls and read calls per received byte."""
    with tempfile.NamedTemporaryFile(suffix=".strace") as log:
        result = run_once(setup, workload, count, command, False, log.name)
        total, reads = 0, 0
        for line in open(log.name):
            parts = line.split()
            if len(parts) >= 5 and parts[0][0].isdigit():
                calls = int(parts[3])
                name = parts[-1]
                if name == "total":
                    total = calls
                elif name == "read":
                    reads = calls
    return total / result["bytes"], reads / result["bytes"]


def summary(values):
    return {"median": statistics.median(values), "min": min(values),
            "max": max(values)}


def measure(setup, reps, counts):
    results = {}
    for workload in ("lines", "query", "idle"):
        rows = clients(setup, workload)
        runs = {name: [] for name, _, _ in rows}
        for rep in range(reps):
            # Alternate the order, so that no client always runs first.
            shift = rep % len(rows)
            for name, command, wine in rows[shift:] + rows[:shift]:
                runs[name].append(run_once(setup, workload, counts[workload],
                                           command, wine))
                print("  %-45s rep %d done" % (name, rep + 1),
                      file=sys.stderr)
        results[workload] = {}
        for name, command, wine in rows:
            r = runs[name]
            entry = {}
            if workload == "lines":
                entry["lines_per_s"] = summary([x["lines"] / x["seconds"] for x in r])
                entry["cpu_s_per_mb"] = summary(
                    [x["cpu"] / (x["bytes"] / 1e6) for x in r])
                entry["instrument_cpu_s_per_mb"] = summary(
                    [x["instrument_cpu"] / (x["bytes"] / 1e6) for x in r])
                entry["times_wire_rate"] = summary(
                    [x["bytes"] / x["seconds"] / WIRE_BYTES_PER_S for x in r])
            elif workload == "query":
                entry["median_us"] = summary([x["median_us"] for x in r])
                entry["p99_us"] = summary([x["p99_us"] for x in r])
            else:
                entry["cpu_s_during_wait"] = summary([x["cpu"] for x in r])
            if not wine and workload == "lines" and not setup.smoke:
                total, reads = syscalls(setup, workload, counts[workload],
                                        command)
                entry["syscalls_per_byte"] = total
                entry["reads_per_byte"] = reads
            results[workload][name] = entry
    return results


def ratios(results):
    """The library's rows against each peer's: below 1 is better."""
    out = {}
    lines = results.get("lines", {})
    lib = lines.get("library SerGet")
    for name, entry in lines.items():
        if lib and not name.startswith("library"):
            out["SerGet CPU per MB / " + name] = (
                lib["cpu_s_per_mb"]["median"] / entry["cpu_s_per_mb"]["median"])
    query = results.get("query", {})
    lib = query.get("library SerPut + SerGet")
    for name, entry in query.items():
        if lib and not name.startswith("library"):
            out["round trip median / " + name] = (
                lib["median_us"]["median"] / entry["median_us"]["median"])
    return out


def fmt(s, unit="", digits=3):
    return "%.*f%s (%.*f-%.*f)" % (digits, s["median"], unit, digits, s["min"],
                                  digits, s["max"])


def markdown(results, counts, reps):
    out = ["# Benchmark", "",
           "Pseudo-terminals have no baud rate: these figures are the "
           "software's own cost. For scale, the 9600-baud wire carries "
           "960 bytes/s, about 1.04 ms a byte, or 56 lines/s of 17 bytes.",
           "", "Each figure: median of %d runs (min-max)." % reps, ""]
    out += ["## Line throughput (%d lines)" % counts["lines"], "",
            "| client | lines/s | CPU s per MB | system calls per byte | "
            "reads per byte | instrument CPU s per MB | x wire rate |",
            "|---|---|---|---|---|---|---|"]
    for name, e in results["lines"].items():
        out.append("| %s | %s | %s | %s | %s | %s | %s |" % (
            name, fmt(e["lines_per_s"], digits=0), fmt(e["cpu_s_per_mb"]),
            "%.2f" % e["syscalls_per_byte"] if "syscalls_per_byte" in e else "-",
            "%.2f" % e["reads_per_byte"] if "reads_per_byte" in e else "-",
            fmt(e["instrument_cpu_s_per_mb"]), fmt(e["times_wire_rate"], digits=0)))
    out += ["", "## Query round trip (%d queries)" % counts["query"], "",
            "| client | median us | 99th percentile us |", "|---|---|---|"]
    for name, e in results["query"].items():
        out.append("| %s | %s | %s |" % (name, fmt(e["median_us"], digits=1),
                                        fmt(e["p99_us"], digits=1)))
    out += ["", "## Idle wait (one byte after %d s)" % counts["idle"], "",
            "| client | CPU s during the wait |", "|---|---|"]
    for name, e in results["idle"].items():
        out.append("| %s | %s |" % (name, fmt(e["cpu_s_during_wait"])))
    out += ["", "## Ratios (the library's median over the peer's)", ""]
    for name, value in ratios(results).items():
        out.append("- %s: %.2f" % (name, value))
    return "\n".join(out) + "\n"


def modem_line_queries(build, smoke):
    """The Linux library's TIOCMGET requests per received byte on real
    drivers, measured in a QEMU guest (bench/modem_queries.py): a markdown
    section, and the figures (None where it was skipped)."""
    out = ["", "## Modem-line queries per received byte (real drivers)", ""]
    if smoke:
        return out + ["Not measured in smoke runs (it boots a guest)."], None
    if not shutil.which("qemu-system-x86_64") or not shutil.which("strace"):
        return out + ["Skipped: needs qemu-system-x86_64 and strace."], None
    sys.path.insert(0, HERE)
    sys.dont_write_bytecode = True  # nothing written into the source tree
    import modem_queries
    try:
        figures = modem_queries.measure(build, 2000)
    except Exception as e:  # the rest of the benchmark stands
        return out + ["Skipped: the guest did not run (%s)." % e], None
    out += ["One line of 2,000 bytes read with `SerGet` through the Linux "
            "library in a QEMU guest, `strace` counting its `TIOCMGET` "
            "requests (on a USB adapter each is a USB control transfer, "
            "about 1 ms, longer than a byte at 9600 baud).", "",
            "| driver | TIOCMGET | bytes received | per byte |",
            "|---|---|---|---|"]
    result = {}
    for driver, figure in figures.items():
        if figure is None:
            out.append("| %s | - | - | no figure |" % driver)
            continue
        queries, received = figure
        result[driver] = queries / received
        out.append("| %s | %d | %d | %.4f |" % (driver, queries, received,
                                                 queries / received))
    return out, result


# The library's trace; unset for every figure but those of trace_cost.
TRACE_VARIABLE = "VOVIDI01_TRACE"


def strace_calls(log):
    """{system call: calls} from the summary of strace -c."""
    calls = {}
    for line in open(log):
        parts = line.split()
        if len(parts) >= 5 and parts[0][0].isdigit():
            calls[parts[-1]] = int(parts[3])
    return calls


def trace_cost(setup, counts, reps):
    """The library's line throughput with its trace off and on (a file in a
    scratch folder): a markdown section, and the figures. Off must cost
    what the throughput table shows, system call for system call; on, each
    call adds its line, one write."""
    out = ["", "## The trace (VOVIDI01_TRACE), line throughput with SerGet", ""]
    folder = tempfile.mkdtemp(prefix="vovidi-bench-trace-")
    trace = os.path.join(folder, "trace.log")
    lib = os.path.join(setup.linux, "bench-library")
    so = os.path.join(setup.linux, "libVOVIDI01.so")
    exe = os.path.join(setup.win32, "bench-library.exe")
    wine_trace = "Z:" + trace.replace("/", "\\")
    rows = [  # (name, variable or None, command, under Wine)
        ("Linux library, trace off", None,
         lambda p: [lib, so, p, "lines-get"], False),
        ("Linux library, trace on", trace,
         lambda p: [lib, so, p, "lines-get"], False)]
    if setup.wine:
        rows += [("32-bit DLL under Wine, trace off", None,
                  lambda p: ["wine", exe, "VOVIDI01.dll", p, "lines-get"],
                  True),
                 ("32-bit DLL under Wine, trace on", wine_trace,
                  lambda p: ["wine", exe, "VOVIDI01.dll", p, "lines-get"],
                  True)]

    def traced_run(variable, command, wine, strace=None):
        """run_once with the variable set for the client, if any."""
        if variable:
            os.environ[TRACE_VARIABLE] = variable
        try:
            return run_once(setup, "lines", counts["lines"], command, wine,
                            strace)
        finally:
            os.environ.pop(TRACE_VARIABLE, None)

    figures = {}
    try:
        runs = {name: [] for name, _, _, _ in rows}
        sizes = {name: [] for name, _, _, _ in rows}
        for rep in range(reps):
            shift = rep % len(rows)
            for name, variable, command, wine in rows[shift:] + rows[:shift]:
                if os.path.exists(trace):
                    os.unlink(trace)
                runs[name].append(traced_run(variable, command, wine))
                sizes[name].append(os.path.getsize(trace)
                                   if os.path.exists(trace) else 0)
                print("  %-45s rep %d done" % (name, rep + 1),
                      file=sys.stderr)
        for name, variable, command, wine in rows:
            r = runs[name]
            entry = {"cpu_s_per_mb": summary(
                        [x["cpu"] / (x["bytes"] / 1e6) for x in r]),
                     "trace_bytes_per_byte": statistics.median(
                        [size / x["bytes"] for size, x in zip(sizes[name], r)])}
            if not wine and not setup.smoke:
                with tempfile.NamedTemporaryFile(suffix=".strace") as log:
                    result = traced_run(variable, command, False, log.name)
                    calls = strace_calls(log.name)
                entry["syscalls_per_byte"] = calls.get("total", 0) / result["bytes"]
                entry["writes_per_line"] = calls.get("write", 0) / result["lines"]
            figures[name] = entry
    finally:
        shutil.rmtree(folder, ignore_errors=True)

    out += ["Each SerGet of the throughput workload, the trace off "
            "(VOVIDI01_TRACE unset) and on (a file). *CPU us per byte "
            "more* is the median CPU with the trace on less that with it "
            "off, per received byte; the system calls are strace's, the "
            "client's start-up included, as in the throughput table, whose "
            "library SerGet row the trace off repeats.", "",
            "| | CPU s per MB | system calls per byte | writes per line | "
            "trace bytes per byte |", "|---|---|---|---|---|"]
    for name, e in figures.items():
        out.append("| %s | %s | %s | %s | %.2f |" % (
            name, fmt(e["cpu_s_per_mb"]),
            "%.4f" % e["syscalls_per_byte"] if "syscalls_per_byte" in e else "-",
            "%.2f" % e["writes_per_line"] if "writes_per_line" in e else "-",
            e["trace_bytes_per_byte"]))
    out.append("")
    for build in ("Linux library", "32-bit DLL under Wine"):
        off, on = figures.get(build + ", trace off"), figures.get(build + ", trace on")
        if off and on:
            more = on["cpu_s_per_mb"]["median"] - off["cpu_s_per_mb"]["median"]
            figures[build + ", CPU us per byte more when on"] = more
            out.append("- %s: %.3f CPU us per received byte more when on"
                       % (build, more))
    return out, figures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--smoke", action="store_true")
    parser.add_argument("--reps", type=int, default=5)
    parser.add_argument("--build", default=os.path.join(TOP, "build"))
    parser.add_argument("--out", default=None)
    args = parser.parse_args()
    os.environ.pop(TRACE_VARIABLE, None)
    setup = Setup(args.build, args.smoke)
    setup.run_inside_wine_session()
    counts = {"lines": 20000, "query": 5000, "idle": 3}
    reps = args.reps
    if args.smoke:
        counts, reps = {"lines": 50, "query": 20, "idle": 1}, 1
    results = measure(setup, reps, counts)
    queries_section, queries = modem_line_queries(args.build, args.smoke)
    trace_section, trace = trace_cost(setup, counts, reps)
    report = (markdown(results, counts, reps) + "\n".join(queries_section) +
              "\n" + "\n".join(trace_section) + "\n")
    print(report)
    if args.smoke:
        return
    out = args.out or os.path.join(args.build, "bench")
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "results.md"), "w") as f:
        f.write(report)
    with open(os.path.join(out, "results.json"), "w") as f:
        json.dump({"counts": counts, "reps": reps, "results": results,
                   "ratios": ratios(results),
                   "tiocmget_per_received_byte": queries,
                   "trace": trace}, f, indent=2)


if __name__ == "__main__":
    main()
