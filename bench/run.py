#!/usr/bin/env python3
"""The benchmark: the library side by side with pyserial and Boost.Asio on
the same pseudo-terminal workloads. Prints a table and writes results.md and
results.json to the output folder.

    run.py [--smoke] [--reps N] [--build DIR] [--out DIR]

--smoke runs every client once with tiny counts (the 10-second time-out only
through the Linux library with no port and the 32-bit DLL with its port open)
and checks that each run succeeds, so that the benchmark cannot rot; it
measures nothing.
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
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)
WINE_SESSION = os.path.join(TOP, "tools", "wine-session.sh")
WIRE_BYTES_PER_S = 960.0  # 9600 baud, 10 bits a byte
SYSTEM_PYTHON = "/usr/bin/python3"  # where Debian's python3-serial lives


class Setup:
    def __init__(self, build, smoke):
        self.linux = os.path.join(build, "linux", "bin")
        self.prefix = os.path.join(build, "linux", "wine-prefix")
        self.smoke = smoke
        # The DLLs under Wine, by the name their rows carry.
        self.dlls = {}
        for bits in ("32", "64"):
            folder = os.path.join(build, "win" + bits, "bin")
            if shutil.which("wine") and os.path.exists(
                    os.path.join(folder, "bench-library.exe")):
                self.dlls[bits + "-bit DLL under Wine"] = folder
        self.wine = bool(self.dlls)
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


# The rows whose figures the goals of the DLLs under Wine are read from,
# and what the Linux library's row of each workload is called.
LINUX_ROWS = {"lines": "library SerGet", "query": "library SerPut + SerGet",
              "idle": "library SerGetChar",
              "timeout": "library SerGetChar, port open"}
# A wait's time-out is the library's own 10 seconds: fewer runs of it.
TIMEOUT_REPS = 3


def clients(setup, workload):
    """(row name, command builder taking the port, runs under Wine)"""
    lib = os.path.join(setup.linux, "bench-library")
    so = os.path.join(setup.linux, "libVOVIDI01.so")
    asio = os.path.join(setup.linux, "bench-asio")
    py = [SYSTEM_PYTHON, os.path.join(HERE, "pyserial_client.py")]
    rows = []
    def add(name, command, wine=False, available=True):
        if available:
            rows.append((name, command, wine))
    def add_dlls(name, client_workload):
        for dll, folder in setup.dlls.items():
            exe = os.path.join(folder, "bench-library.exe")
            add(name + ", " + dll,
                lambda p, exe=exe: ["wine", exe, "VOVIDI01.dll", p,
                                    client_workload], True)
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
        add_dlls("library SerGet", "lines-get")
    elif workload == "query":
        add("library SerPut + SerGet", lambda p: [lib, so, p, "query"])
        add("Asio byte by byte", lambda p: [asio, p, "query-bytewise"],
            available=setup.asio)
        add("pyserial read_until", lambda p: py + [p, "query"],
            available=setup.pyserial)
        add_dlls("library", "query")
    elif workload == "idle":
        add("library SerGetChar", lambda p: [lib, so, p, "idle"])
        add("Asio read", lambda p: [asio, p, "idle"], available=setup.asio)
        add("pyserial read", lambda p: py + [p, "idle"],
            available=setup.pyserial)
        add_dlls("library SerGetChar", "idle")
    else:
        for port, client_workload in (("port open", "timeout"),
                                      ("no port", "timeout-no-port")):
            add("library SerGetChar, " + port,
                lambda p, w=client_workload: [lib, so, p, w])
            add_dlls("library SerGetChar, " + port, client_workload)
        if setup.smoke:
            # Each client's way through a time-out once, not every row's.
            rows = [row for row in rows
                    if row[0] in ("library SerGetChar, no port",
                                  "library SerGetChar, port open, "
                                  "32-bit DLL under Wine")]
    return rows


def parse_result(text):
    for line in text.splitlines():
        if line.startswith("result "):
            fields = dict(f.split("=") for f in line.split()[2:])
            return {k: float(v) for k, v in fields.items()}
        if line.startswith("error "):
            raise RuntimeError(line)
    raise RuntimeError("no result in: " + text[-500:])


INSTRUMENT_WORKLOADS = {"lines": "lines", "query": "query", "idle": "idle",
                        "timeout": "silent", "turn": "silent"}


def server_cpu_seconds(pid):
    """The CPU time a process has had, to the nanosecond where the kernel
    keeps its scheduler's figures."""
    try:
        with open("/proc/%d/schedstat" % pid) as f:
            return int(f.read().split()[0]) / 1e9
    except OSError:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def watch_wait(name, client, server):
    """Wine's server's CPU seconds from the client's "waiting" to its
    result: what the wait alone costs it. None when the client ended before
    both were seen."""
    start = None
    with open(name) as output:
        text = ""
        while client.poll() is None:
            text += output.read()
            if start is None and "waiting\n" in text:
                start = server_cpu_seconds(server)
            if start is not None and ("result " in text or "error " in text):
                return server_cpu_seconds(server) - start
            time.sleep(0.002)
    return None


def run_once(setup, workload, count, command, wine, strace=None):
    inst = subprocess.Popen(
        [os.path.join(setup.linux, "bench-instrument"),
         INSTRUMENT_WORKLOADS[workload], str(count)], stdout=subprocess.PIPE,
        stderr=subprocess.PIPE, text=True)
    device = inst.stdout.readline().strip()
    port = setup.map_port(device) if wine else device
    argv = command(port) + [str(count)]
    if strace:
        argv = ["strace", "-f", "-c", "-o", strace] + argv
    server = os.environ.get("VOVIDI_WINESERVER_PID")
    try:
        # A file rather than a pipe: Wine's own background processes inherit
        # the client's output and would hold a pipe open after it ends.
        with tempfile.NamedTemporaryFile(mode="w+") as output:
            client = subprocess.Popen(argv, stdout=output,
                                      stderr=subprocess.STDOUT)
            server_cpu = None
            if wine and server and workload in ("idle", "timeout"):
                server_cpu = watch_wait(output.name, client, int(server))
            client.wait(timeout=600)
            output.seek(0)
            result = parse_result(output.read())
            if server_cpu is not None:
                result["server_cpu"] = server_cpu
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
    """The system calls of one run by name ("total" for all), and its
    result."""
    with tempfile.NamedTemporaryFile(suffix=".strace") as log:
        result = run_once(setup, workload, count, command, False, log.name)
        return strace_calls(log.name), result


def summary(values):
    # CPU clocks added up from parts can differ by a rounding error below 0.
    values = [value if value > 0 else 0.0 for value in values]
    return {"median": statistics.median(values), "min": min(values),
            "max": max(values)}


def measure(setup, reps, counts):
    results = {}
    for workload in ("lines", "query", "idle", "timeout"):
        rows = clients(setup, workload)
        runs = {name: [] for name, _, _ in rows}
        workload_reps = min(reps, TIMEOUT_REPS) if workload == "timeout" \
            else reps
        for rep in range(workload_reps):
            # Alternate the order, so that no client always runs first.
            shift = rep % len(rows)
            for name, command, wine in rows[shift:] + rows[:shift]:
                runs[name].append(run_once(setup, workload, counts[workload],
                                           command, wine))
                print("  %-55s rep %d done" % (name, rep + 1),
                      file=sys.stderr)
        results[workload] = {}
        for name, command, wine in rows:
            r = runs[name]
            entry = {"under_wine": wine}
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
                entry["seconds"] = summary([x["seconds"] for x in r])
                # A client that ends before its result is seen leaves none.
                server = [x["server_cpu"] for x in r if "server_cpu" in x]
                if server:
                    entry["wineserver_cpu_s_during_wait"] = summary(server)
            if not wine and workload == "lines" and not setup.smoke:
                calls, result = syscalls(setup, workload, counts[workload],
                                         command)
                entry["syscalls_per_byte"] = calls.get("total", 0) / result["bytes"]
                entry["reads_per_byte"] = calls.get("read", 0) / result["bytes"]
            if not wine and workload == "query" and not setup.smoke:
                calls, _ = syscalls(setup, workload, counts[workload], command)
                per_query = counts[workload]
                entry["syscalls_per_round_trip"] = calls.get("total", 0) / per_query
                entry["writes_per_round_trip"] = calls.get("write", 0) / per_query
                entry["ioctls_per_round_trip"] = calls.get("ioctl", 0) / per_query
            results[workload][name] = entry
    return results


def ratios(results):
    """The library's rows against each peer's, and each DLL's against the
    Linux library's: below 1 is better."""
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
    for dll in dll_names(results):
        for workload, figure, label in (
                ("query", "median_us", "round trip median"),
                ("lines", "cpu_s_per_mb", "SerGet CPU per MB")):
            linux = results[workload].get(LINUX_ROWS[workload])
            row = results[workload].get(dll_row(workload, dll))
            if linux and row and linux[figure]["median"] > 0:
                out["%s, %s / Linux library" % (label, dll)] = (
                    row[figure]["median"] / linux[figure]["median"])
    return out


def dll_names(results):
    suffix = " DLL under Wine"
    names = set()
    for name in results.get("query", {}):
        if name.endswith(suffix):
            names.add(name.rsplit(", ", 1)[1])
    return sorted(names)


def dll_row(workload, dll, port="port open"):
    if workload == "timeout":
        return "library SerGetChar, %s, %s" % (port, dll)
    return {"lines": "library SerGet", "query": "library",
            "idle": "library SerGetChar"}[workload] + ", " + dll


# What the DLLs under Wine must do: (what, workload, row port, figure,
# at most or at least, bound).
GOALS = (
    ("3 s idle wait, CPU s in the host", "idle", None, "cpu_s_during_wait",
     "at most", 0.05),
    ("3 s idle wait, CPU s in wineserver", "idle", None,
     "wineserver_cpu_s_during_wait", "at most", 0.05),
    ("10 s time-out with the port open, CPU s in the host", "timeout",
     "port open", "cpu_s_during_wait", "at most", 0.1),
    ("10 s time-out with no port, CPU s in the host", "timeout", "no port",
     "cpu_s_during_wait", "at most", 0.1),
    ("round trip median, us", "query", None, "median_us", "at most", 100.0),
    ("bulk lines, times the wire rate", "lines", None, "times_wire_rate",
     "at least", 300.0),
)


def goals(results):
    """Each goal of each DLL: (what, dll, median, met), None where the
    figure was not measured."""
    out = []
    for what, workload, port, figure, sense, bound in GOALS:
        for dll in dll_names(results):
            row = results.get(workload, {}).get(
                dll_row(workload, dll, port or "port open"))
            if not row or figure not in row:
                out.append((what, dll, None, None))
                continue
            median = row[figure]["median"]
            met = median <= bound if sense == "at most" else median >= bound
            out.append(("%s: %s %g" % (what, sense, bound), dll, median, met))
    return out


def fmt(s, unit="", digits=3):
    return "%.*f%s (%.*f-%.*f)" % (digits, s["median"], unit, digits, s["min"],
                                  digits, s["max"])


def server_cpu(entry):
    if "wineserver_cpu_s_during_wait" in entry:
        return fmt(entry["wineserver_cpu_s_during_wait"])
    return "-"


def dll_section(results):
    """Each DLL under Wine beside the Linux library, with the ratio, and
    the goals of the DLLs."""
    dlls = dll_names(results)
    if not dlls:
        return ["", "No DLL under Wine measured (Wine or the Windows builds "
                "are missing)."]
    figures = (("idle", None, "cpu_s_during_wait", "3 s idle wait, CPU s"),
               ("idle", None, "wineserver_cpu_s_during_wait",
                "3 s idle wait, CPU s in wineserver"),
               ("timeout", "port open", "cpu_s_during_wait",
                "10 s time-out, port open, CPU s"),
               ("timeout", "no port", "cpu_s_during_wait",
                "10 s time-out, no port, CPU s"),
               ("query", None, "median_us", "round trip median, us"),
               ("lines", None, "times_wire_rate", "lines, x wire rate"))
    out = ["", "## The DLLs under Wine beside the Linux library", "",
           "| | Linux library | " +
           " | ".join("%s | ratio" % dll for dll in dlls) + " |",
           "|---|---|" + "---|---|" * len(dlls)]
    for workload, port, figure, label in figures:
        linux_name = LINUX_ROWS[workload]
        if port == "no port":
            linux_name = "library SerGetChar, no port"
        linux = results.get(workload, {}).get(linux_name, {}).get(figure)
        cells = [label, "%.3f" % linux["median"] if linux else "-"]
        for dll in dlls:
            row = results.get(workload, {}).get(
                dll_row(workload, dll, port or "port open"), {})
            value = row.get(figure)
            cells.append("%.3f" % value["median"] if value else "-")
            cells.append("%.2f" % (value["median"] / linux["median"])
                         if value and linux and linux["median"] > 0.001
                         else "-")
        out.append("| " + " | ".join(cells) + " |")
    out += ["", "Goals of the DLLs under Wine (medians):", ""]
    for what, dll, median, met in goals(results):
        out.append("- %s, %s: %s" % (
            what, dll, "not measured" if median is None else
            "%.3f, %s" % (median, "met" if met else "NOT MET")))
    return out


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
            "| client | median us | 99th percentile us | system calls per "
            "round trip | writes | ioctls |", "|---|---|---|---|---|---|"]
    def per_trip(e, key):
        return "%.2f" % e[key] if key in e else "-"
    for name, e in results["query"].items():
        out.append("| %s | %s | %s | %s | %s | %s |" % (
            name, fmt(e["median_us"], digits=1), fmt(e["p99_us"], digits=1),
            per_trip(e, "syscalls_per_round_trip"),
            per_trip(e, "writes_per_round_trip"),
            per_trip(e, "ioctls_per_round_trip")))
    out += ["", "## Idle wait (one byte after %d s)" % counts["idle"], "",
            "| client | CPU s during the wait | CPU s in wineserver |",
            "|---|---|---|"]
    for name, e in results["idle"].items():
        out.append("| %s | %s | %s |" % (name, fmt(e["cpu_s_during_wait"]),
                                         server_cpu(e)))
    out += ["", "## Time-out (SerGetChar with nothing coming)", "",
            "| client | seconds | CPU s during the wait | "
            "CPU s in wineserver |", "|---|---|---|---|"]
    for name, e in results["timeout"].items():
        out.append("| %s | %s | %s | %s |" % (
            name, fmt(e["seconds"], digits=2), fmt(e["cpu_s_during_wait"]),
            server_cpu(e)))
    out += dll_section(results)
    out += ["", "## Ratios (the library's median over the peer's)", ""]
    for name, value in ratios(results).items():
        out.append("- %s: %.2f" % (name, value))
    return "\n".join(out) + "\n"


def turn_costs(setup, smoke):
    """What the turn every exported call but SerOK takes costs a call, with
    no other thread calling, in each build."""
    lib = os.path.join(setup.linux, "bench-library")
    so = os.path.join(setup.linux, "libVOVIDI01.so")
    builds = [("Linux library", lambda p: [lib, so, p, "turn"], False)]
    for dll, folder in setup.dlls.items():
        exe = os.path.join(folder, "bench-library.exe")
        builds.append((dll, lambda p, exe=exe: ["wine", exe, "VOVIDI01.dll",
                                                p, "turn"], True))
    count = 1000 if smoke else 1_000_000
    out = ["", "## The turn of each call (%d calls, one thread)" % count, "",
           "SerOK takes no turn; SerGet with size 0 takes it and reads "
           "nothing, so the difference is the turn's cost.", "",
           "| build | SerOK ns | SerGet(size 0) ns | the turn ns |",
           "|---|---|---|---|"]
    figures = {}
    for name, command, wine in builds:
        r = run_once(setup, "turn", count, command, wine)
        figures[name] = r
        out.append("| %s | %.1f | %.1f | %.1f |" % (
            name, r["ok_ns"], r["turn_ns"], r["turn_ns"] - r["ok_ns"]))
    return out, figures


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
    scratch = tempfile.mkdtemp(prefix="vovidi-bench-trace-")
    trace = os.path.join(scratch, "trace.log")
    lib = os.path.join(setup.linux, "bench-library")
    so = os.path.join(setup.linux, "libVOVIDI01.so")
    wine_trace = "Z:" + trace.replace("/", "\\")
    builds = [("Linux library", lambda p: [lib, so, p, "lines-get"], False,
               trace)]
    for dll, dll_folder in setup.dlls.items():
        exe = os.path.join(dll_folder, "bench-library.exe")
        builds.append((dll, lambda p, exe=exe: ["wine", exe, "VOVIDI01.dll",
                                                p, "lines-get"],
                       True, wine_trace))
    rows = []  # (name, variable or None, command, under Wine)
    for build, command, wine, variable in builds:
        rows += [(build + ", trace off", None, command, wine),
                 (build + ", trace on", variable, command, wine)]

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
        shutil.rmtree(scratch, ignore_errors=True)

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
    for build, _, _, _ in builds:
        off = figures[build + ", trace off"]["cpu_s_per_mb"]["median"]
        on = figures[build + ", trace on"]["cpu_s_per_mb"]["median"]
        figures[build + ", CPU us per byte more when on"] = on - off
        out.append("- %s: %.3f CPU us per received byte more when on"
                   % (build, on - off))
    return out, figures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--smoke", action="store_true")
    parser.add_argument("--reps", type=int, default=5)
    parser.add_argument("--build", default=os.path.join(TOP, "build"))
    parser.add_argument("--out", default=None)
    args = parser.parse_args()
    # Wine takes the prefix only by an absolute path.
    args.build = os.path.abspath(args.build)
    os.environ.pop(TRACE_VARIABLE, None)
    setup = Setup(args.build, args.smoke)
    setup.run_inside_wine_session()
    counts = {"lines": 20000, "query": 5000, "idle": 3, "timeout": 0}
    reps = args.reps
    if args.smoke:
        counts, reps = {"lines": 50, "query": 20, "idle": 1, "timeout": 0}, 1
    results = measure(setup, reps, counts)
    turn_section, turns = turn_costs(setup, args.smoke)
    queries_section, queries = modem_line_queries(args.build, args.smoke)
    trace_section, trace = trace_cost(setup, counts, reps)
    report = (markdown(results, counts, reps) + "\n".join(turn_section) +
              "\n" + "\n".join(queries_section) + "\n" +
              "\n".join(trace_section) + "\n")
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
                   "goals": [{"goal": what, "dll": dll, "median": median,
                              "met": met}
                             for what, dll, median, met in goals(results)],
                   "turn_ns_per_call": {
                       name: r["turn_ns"] - r["ok_ns"]
                       for name, r in turns.items()},
                   "tiocmget_per_received_byte": queries,
                   "trace": trace}, f, indent=2)


if __name__ == "__main__":
    main()
