"""Running the clients against the instrument and turning their runs into
figures. Nothing here prints a table: every figure is filed under its row's
id, and render.py makes the tables from them."""
import contextlib
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from rows import GETLINE_ID, Row, library_id, rows, under_wine

WIRE_BYTES_PER_S = 960.0  # 9600 baud, 10 bits a byte
WORKLOADS = ("lines", "query", "threads", "idle", "timeout")
# A wait's time-out is the library's own 10 seconds: fewer runs of it.
TIMEOUT_REPS = 3
INSTRUMENT_WORKLOADS = {"lines": "lines", "query": "query",
                        "threads": "query", "idle": "idle",
                        "timeout": "silent", "turn": "silent"}
# The library's trace; unset for every figure but those of the trace's own.
TRACE_VARIABLE = "VOVIDI01_TRACE"
# What the counts of system calls are given as: (figure, system call or
# "total", per what of the run's result).
CALL_FIGURES = {
    "lines": (("syscalls_per_byte", "total", "bytes"),
              ("reads_per_byte", "read", "bytes")),
    "query": (("syscalls_per_round_trip", "total", "lines"),
              ("reads_per_round_trip", "read", "lines"),
              ("writes_per_round_trip", "write", "lines"),
              ("ioctls_per_round_trip", "ioctl", "lines")),
    "trace": (("syscalls_per_byte", "total", "bytes"),
              ("writes_per_line", "write", "lines")),
}


def parse_result(text):
    for line in text.splitlines():
        if line.startswith("result "):
            fields = dict(f.split("=") for f in line.split()[2:])
            return {k: float(v) for k, v in fields.items()}
        if line.startswith("error "):
            raise RuntimeError(line)
    raise RuntimeError("no result in: " + text[-500:])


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


def start_instrument(bench, workload, count):
    """A fresh instrument for one run, and the device it prints."""
    inst = subprocess.Popen(
        [os.path.join(bench.linux, "bench-instrument"),
         INSTRUMENT_WORKLOADS[workload], str(count)], stdout=subprocess.PIPE,
        stderr=subprocess.PIPE, text=True)
    return inst, inst.stdout.readline().strip()


def instrument_cpu(inst):
    """The CPU seconds an instrument reports once its client has gone."""
    try:
        _, errors = inst.communicate(timeout=30)
    except subprocess.TimeoutExpired:
        inst.kill()
        _, errors = inst.communicate()
    match = re.search(r"instrument-cpu ([0-9.]+)", errors)
    return float(match.group(1)) if match else 0.0


def run_apart(row, devices, count):
    """A client process for each device, all at once, their results as one:
    all their round trips over the longest client's time, their medians'
    mean and their highest 99th percentile."""
    with contextlib.ExitStack() as stack:
        outputs = [stack.enter_context(tempfile.TemporaryFile(mode="w+"))
                   for _ in devices]
        clients = [subprocess.Popen(row.command(device) + [str(count)],
                                    stdout=output, stderr=subprocess.STDOUT)
                   for device, output in zip(devices, outputs)]
        for client in clients:
            client.wait(timeout=600)
        results = []
        for output in outputs:
            output.seek(0)
            results.append(parse_result(output.read()))
    added = {key: sum(r[key] for r in results)
             for key in ("lines", "bytes", "cpu") if key in results[0]}
    added["seconds"] = max(r["seconds"] for r in results)
    added["median_us"] = statistics.mean(r["median_us"] for r in results)
    added["p99_us"] = max(r["p99_us"] for r in results)
    return added


def run_once(bench, workload, count, row, counted=None):
    """One run of a row's client against fresh instruments (as many as the
    row has, their devices given separated by commas): the client's result,
    with the instruments' CPU and, for a wait under Wine, its server's.
    With counted, a function that wraps the client's command, the client
    runs under it."""
    wine = under_wine(row)
    instruments = [start_instrument(bench, workload, count)
                   for _ in range(row.instruments)]
    if row.apart:
        try:
            result = run_apart(row, [device for _, device in instruments],
                               count)
        finally:
            cpu = sum(instrument_cpu(inst) for inst, _ in instruments)
        result["instrument_cpu"] = cpu
        return result
    devices = ",".join(device for _, device in instruments)
    port = bench.map_port(devices) if wine else devices
    argv = row.command(port) + [str(count)]
    if counted:
        argv = counted(argv)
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
        cpu = sum(instrument_cpu(inst) for inst, _ in instruments)
        if wine:
            bench.unmap_port()
    result["instrument_cpu"] = cpu
    return result


class SystemCalls:
    """Counts the system calls of one run of a Linux client, its start-up
    included, by name ("total" for all). perf's tracepoints leave the
    client's timing as it is; strace, used where they cannot be read, slows
    every call, so that the reply is nearly always there before the client
    asks and the calls of a wait for it go mostly uncounted."""
    CALLS = ("read", "write", "ioctl")

    def __init__(self):
        self.perf = shutil.which("perf") is not None and subprocess.run(
            ["perf", "stat", "-e", "raw_syscalls:sys_enter", "true"],
            capture_output=True).returncode == 0
        self.tool = "perf stat" if self.perf else "strace -c"

    def wrap(self, log):
        if self.perf:
            events = ["raw_syscalls:sys_enter"] + [
                "syscalls:sys_enter_" + call for call in self.CALLS]
            return lambda argv: ["perf", "stat", "-x", ",", "-o", log, "-e",
                                 ",".join(events)] + argv
        return lambda argv: ["strace", "-f", "-c", "-o", log] + argv

    def parse(self, log):
        with open(log) as f:
            lines = f.read().splitlines()
        if self.perf:
            # perf stat -x ,: "count,unit,event,..." for each event
            counted = [line.split(",") for line in lines]
            return {event.rsplit("_", 1)[1] if event.startswith("syscalls:")
                    else "total": int(count)
                    for count, _, event, *_ in
                    (c for c in counted if len(c) > 2 and c[0].isdigit())}
        # strace -c: "% time, seconds, usecs/call, calls, [errors,] syscall"
        counted = [line.split() for line in lines]
        return {c[-1]: int(c[3]) for c in counted
                if len(c) >= 5 and c[0][0].isdigit()}

    def figures(self, kind, run):
        """One more run (run takes the wrapper and returns the result): its
        figures of CALL_FIGURES[kind]."""
        with tempfile.NamedTemporaryFile(suffix=".calls") as log:
            result = run(self.wrap(log.name))
            calls = self.parse(log.name)
        return {figure: calls.get(call, 0) / result[per]
                for figure, call, per in CALL_FIGURES[kind]}


def rotate(rows, reps, run):
    """{row id: [run(row) for each repetition]}, the rows taking turns so
    that none always runs first."""
    runs = {row.id: [] for row in rows}
    for rep in range(reps):
        shift = rep % len(rows)
        for row in rows[shift:] + rows[:shift]:
            runs[row.id].append(run(row))
            print("  %-55s rep %d done" % (row.label, rep + 1),
                  file=sys.stderr)
    return runs


def summary(values):
    # CPU clocks added up from parts can differ by a rounding error below 0.
    values = [value if value > 0 else 0.0 for value in values]
    return {"median": statistics.median(values), "min": min(values),
            "max": max(values)}


def workload_figures(workload, runs):
    """The figures of one row's runs of a workload."""
    def each(figure):
        return summary([figure(x) for x in runs])
    if workload == "lines":
        return {"lines_per_s": each(lambda x: x["lines"] / x["seconds"]),
                "cpu_s_per_mb": each(lambda x: x["cpu"] / (x["bytes"] / 1e6)),
                "instrument_cpu_s_per_mb": each(
                    lambda x: x["instrument_cpu"] / (x["bytes"] / 1e6)),
                "times_wire_rate": each(
                    lambda x: x["bytes"] / x["seconds"] / WIRE_BYTES_PER_S)}
    if workload == "threads":
        return {"round_trips_per_s": each(lambda x: x["lines"] / x["seconds"]),
                "median_us": each(lambda x: x["median_us"]),
                "p99_us": each(lambda x: x["p99_us"]),
                "cpu_us_per_round_trip": each(
                    lambda x: x["cpu"] / x["lines"] * 1e6)}
    if workload == "query":
        return {"median_us": each(lambda x: x["median_us"]),
                "p99_us": each(lambda x: x["p99_us"]),
                "cpu_us_per_round_trip": each(
                    lambda x: x["cpu"] / x["lines"] * 1e6)}
    entry = {"cpu_s_during_wait": each(lambda x: x["cpu"]),
             "seconds": each(lambda x: x["seconds"])}
    # A client that ends before its result is seen leaves none.
    server = [x["server_cpu"] for x in runs if "server_cpu" in x]
    if server:
        entry["wineserver_cpu_s_during_wait"] = summary(server)
    return entry


def measure_workloads(bench, reps, counts, calls):
    """{workload: {row id: figures}}, each entry with its row's label; calls
    counts the system calls of the Linux clients."""
    results = {}
    for workload in WORKLOADS:
        workload_rows = rows(bench, workload)
        count = counts[workload]
        runs = rotate(workload_rows,
                      min(reps, TIMEOUT_REPS) if workload == "timeout"
                      else reps,
                      lambda row: run_once(bench, workload, count, row))
        results[workload] = {}
        for row in workload_rows:
            entry = {"label": row.label, "under_wine": under_wine(row),
                     "peer": row.peer}
            entry.update(workload_figures(workload, runs[row.id]))
            if (workload in CALL_FIGURES and not under_wine(row)
                    and not bench.smoke):
                entry.update(calls.figures(
                    workload, lambda wrap: run_once(bench, workload, count,
                                                    row, wrap)))
            results[workload][row.id] = entry
    return results


def measure_turns(bench):
    """What the turn every exported call but SerOK takes costs a call, with
    no other thread calling, in each build: {build id: the client's
    result}."""
    count = 1000 if bench.smoke else 1_000_000
    turn_rows = [Row(b.id, b.label, b.library_command("turn"), b, False)
                 for b in bench.builds]
    runs = rotate(turn_rows, 1,
                  lambda row: run_once(bench, "turn", count, row))
    return {"count": count,
            "builds": {id: r[0] for id, r in runs.items()}}


def measure_modem_queries(bench):
    """The Linux library's TIOCMGET requests per received byte on real
    drivers, measured in a QEMU guest (bench/modem_queries.py):
    {"drivers": {driver: (queries, received) or None}} or {"skipped": why}."""
    if bench.smoke:
        return {"skipped": "Not measured in smoke runs (it boots a guest)."}
    if not shutil.which("qemu-system-x86_64") or not shutil.which("strace"):
        return {"skipped": "Skipped: needs qemu-system-x86_64 and strace."}
    import modem_queries
    try:
        return {"drivers": modem_queries.measure(bench.build, 2000)}
    except Exception as e:  # the rest of the benchmark stands
        return {"skipped": "Skipped: the guest did not run (%s)." % e}


def measure_trace(bench, counts, reps, calls):
    """The library's line throughput with its trace off and on (a file in a
    scratch folder), in each build: {"rows": {row id: figures}} with ids
    "<build>/off" and "<build>/on". Off must cost what the throughput table
    shows, system call for system call; on, each call adds its line, one
    write."""
    scratch = tempfile.mkdtemp(prefix="vovidi-bench-trace-")
    trace = os.path.join(scratch, "trace.log")
    variables = {}  # row id: the variable's value, or None to leave it unset
    trace_rows = []
    for b in bench.builds:
        for state in ("off", "on"):
            row = Row(b.id + "/" + state, "%s, trace %s" % (b.label, state),
                      b.library_command("lines-get"), b, False)
            trace_rows.append(row)
            variables[row.id] = None if state == "off" else (
                "Z:" + trace.replace("/", "\\") if b.wine else trace)

    def traced_run(row, counted=None):
        """run_once with the row's variable set for the client, if any."""
        if variables[row.id]:
            os.environ[TRACE_VARIABLE] = variables[row.id]
        try:
            return run_once(bench, "lines", counts["lines"], row, counted)
        finally:
            os.environ.pop(TRACE_VARIABLE, None)

    sizes = {row.id: [] for row in trace_rows}

    def sized_run(row):
        if os.path.exists(trace):
            os.unlink(trace)
        result = traced_run(row)
        sizes[row.id].append(os.path.getsize(trace)
                             if os.path.exists(trace) else 0)
        return result

    figures = {}
    try:
        runs = rotate(trace_rows, reps, sized_run)
        for row in trace_rows:
            r = runs[row.id]
            entry = {"label": row.label,
                     "cpu_s_per_mb": summary(
                         [x["cpu"] / (x["bytes"] / 1e6) for x in r]),
                     "trace_bytes_per_byte": statistics.median(
                         [size / x["bytes"]
                          for size, x in zip(sizes[row.id], r)])}
            if not under_wine(row) and not bench.smoke:
                entry.update(calls.figures(
                    "trace", lambda wrap: traced_run(row, wrap)))
            figures[row.id] = entry
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return {"rows": figures}



# User-space instructions per received byte, counted by callgrind for the
# Linux library's SerGet and VdiGetLine and Asio's byte-wise reader: each client's run at
# two counts of lines, the difference of the two totals over the difference
# of the bytes received, so that start-up and the end drop out. Counted
# twice: the client's whole process, and only inside its call that reads a
# line (callgrind's --toggle-collect), which leaves out the client's own
# check of each line. Instructions are the same from run to run of the same
# binary and inputs, whatever else the machine does: one run of each. Only
# the client runs under valgrind: run_once starts the instrument itself, and
# the client starts no child for valgrind to follow.
INSTRUCTION_COUNTS = (20000, 5000)
# The smoke run goes through the same runs with tiny counts, to show that
# they work; its figures mean nothing.
SMOKE_INSTRUCTION_COUNTS = (50, 20)
# {row id: the function that reads one line, as --toggle-collect takes it}
INSTRUCTION_ROWS = {library_id("linux"): "SerGet", GETLINE_ID: "VdiGetLine",
                    "asio/bytewise": "*readLineBytewise*"}
# What is counted: (scope, whether only inside the read call).
INSTRUCTION_SCOPES = (("client", False), ("read_call", True))


def callgrind_total(out):
    """The Ir total of a callgrind output file."""
    with open(out) as f:
        for line in f:
            if line.startswith(("totals:", "summary:")):
                return int(line.split()[1])
    raise RuntimeError("no total in " + out)


def callgrind(out, toggle):
    """The wrapper that runs a client under callgrind, collecting only
    inside the function toggle where it is given."""
    options = ["--toggle-collect=" + toggle] if toggle else []
    return lambda argv: (["valgrind", "--tool=callgrind", "-q",
                          "--callgrind-out-file=" + out] + options + argv)


def measure_instructions(bench):
    """{"counts": (more, fewer), "rows": {row id: {"label", scope: {"runs":
    [{"lines", "bytes", "instructions"}], "per_byte"}}}} for each scope of
    INSTRUCTION_SCOPES, or {"skipped": why}."""
    if not shutil.which("valgrind"):
        return {"skipped": "valgrind not found"}
    counts = SMOKE_INSTRUCTION_COUNTS if bench.smoke else INSTRUCTION_COUNTS
    figures = {}
    scratch = tempfile.mkdtemp(prefix="vovidi-bench-callgrind-")
    out = os.path.join(scratch, "callgrind.out")
    try:
        for row in rows(bench, "lines"):
            if row.id not in INSTRUCTION_ROWS:
                continue
            figures[row.id] = {"label": row.label}
            for scope, inside in INSTRUCTION_SCOPES:
                wrap = callgrind(out, INSTRUCTION_ROWS[row.id] if inside
                                 else None)
                runs = []
                for count in counts:
                    result = run_once(bench, "lines", count, row, wrap)
                    runs.append({"lines": count,
                                 "bytes": int(result["bytes"]),
                                 "instructions": callgrind_total(out)})
                    print("  %-55s callgrind, %s, %d lines done"
                          % (row.label, scope, count), file=sys.stderr)
                more, fewer = runs
                figures[row.id][scope] = {
                    "runs": runs,
                    "per_byte": (more["instructions"] -
                                 fewer["instructions"]) /
                                (more["bytes"] - fewer["bytes"])}
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return {"counts": counts, "rows": figures}
