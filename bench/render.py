"""The benchmark's tables, made once from the figures that measure.py filed
under each row's id, and the ratios and goals read from them."""
from rows import GETLINE_ID, PYTHON_ID, library_id

LINUX = library_id("linux")
ASIO_BYTEWISE = "asio/bytewise"

# What the DLLs under Wine must do: (what, workload, time-out variant,
# figure, at most or at least, bound).
GOALS = (
    ("3 s idle wait, CPU s in the host", "idle", None, "cpu_s_during_wait",
     "at most", 0.05),
    ("3 s idle wait, CPU s in wineserver", "idle", None,
     "wineserver_cpu_s_during_wait", "at most", 0.05),
    ("10 s time-out with the port open, CPU s in the host", "timeout",
     "port-open", "cpu_s_during_wait", "at most", 0.1),
    ("10 s time-out with no port, CPU s in the host", "timeout", "no-port",
     "cpu_s_during_wait", "at most", 0.1),
    ("round trip median, us", "query", None, "median_us", "at most", 100.0),
    ("bulk lines, times the wire rate", "lines", None, "times_wire_rate",
     "at least", 300.0),
)

# The rows of the DLLs' section: (workload, time-out variant, figure, label).
DLL_FIGURES = (
    ("idle", None, "cpu_s_during_wait", "3 s idle wait, CPU s"),
    ("idle", None, "wineserver_cpu_s_during_wait",
     "3 s idle wait, CPU s in wineserver"),
    ("timeout", "port-open", "cpu_s_during_wait",
     "10 s time-out, port open, CPU s"),
    ("timeout", "no-port", "cpu_s_during_wait",
     "10 s time-out, no port, CPU s"),
    ("query", None, "median_us", "round trip median, us"),
    ("lines", None, "times_wire_rate", "lines, x wire rate"),
)

# The figures the library is set against each peer, and each DLL against
# the Linux library: (workload, figure, what the ratio is called).
RATIO_FIGURES = (("lines", "cpu_s_per_mb", "SerGet CPU per MB"),
                 ("query", "median_us", "round trip median"))


def fmt(s, digits=3):
    return "%.*f (%.*f-%.*f)" % (digits, s["median"], digits, s["min"],
                                 digits, s["max"])


def fixed(entry, key, digits=2):
    return "%.*f" % (digits, entry[key]) if key in entry else "-"


def figure(results, workload, row_id, name):
    """The summary of one figure of one row, None where it is missing."""
    return results["workloads"].get(workload, {}).get(row_id, {}).get(name)


def dlls(results):
    """(build id, label) of each DLL that was measured."""
    return [(id, b["label"]) for id, b in results["builds"].items()
            if b["wine"]]


# The rows of the instructions per byte, side by side: (row id, heading).
INSTRUCTION_COLUMNS = ((LINUX, "Linux library, SerGet"),
                       (GETLINE_ID, "Linux library, VdiGetLine"),
                       (ASIO_BYTEWISE, "Asio read byte by byte"))
# The ratios of instructions per byte: (row id, over row id, heading).
INSTRUCTION_RATIOS = ((LINUX, ASIO_BYTEWISE, "SerGet / Asio"),
                      (GETLINE_ID, ASIO_BYTEWISE, "VdiGetLine / Asio"),
                      (GETLINE_ID, LINUX, "VdiGetLine / SerGet"))
# What each scope counted: (scope, the row's label).
INSTRUCTION_SCOPES = (("client", "the client's whole process"),
                      ("read_call", "inside the call that reads a line"))


def instructions_per_byte(results):
    """{scope: {row id: user-space instructions per received byte}} of the
    rows that were counted."""
    counted = results["instructions"].get("rows", {})
    return {scope: {id: counted[id][scope]["per_byte"]
                    for id, _ in INSTRUCTION_COLUMNS if id in counted}
            for scope, _ in INSTRUCTION_SCOPES}


def instruction_ratios(results):
    """{scope: {heading of INSTRUCTION_RATIOS: ratio}}, of the ratios whose
    two rows were both counted."""
    return {scope: {heading: per_byte[id] / per_byte[over]
                    for id, over, heading in INSTRUCTION_RATIOS
                    if id in per_byte and per_byte.get(over, 0) > 0}
            for scope, per_byte in instructions_per_byte(results).items()}


def threads_ratio(results, over="threads/one", row="threads/two"):
    """The round trips per second of a row of THREAD_ROWS over those of
    another (by default, two instruments on two threads over one on one
    thread), None where either is missing."""
    alone = figure(results, "threads", over, "round_trips_per_s")
    beside = figure(results, "threads", row, "round_trips_per_s")
    if not alone or not beside or alone["median"] <= 0:
        return None
    return beside["median"] / alone["median"]


def library_share_ratio(results):
    """Two instruments on two threads of one process over the same two in
    two processes: what sharing the library costs them (1 is nothing)."""
    return threads_ratio(results, "threads/two-processes", "threads/two")


def python_ratio(results):
    """The Python package's query round trip median over pyserial's, None
    where either is missing."""
    package = figure(results, "query", PYTHON_ID, "median_us")
    pyserial = figure(results, "query", "pyserial/read-until", "median_us")
    if not package or not pyserial or pyserial["median"] <= 0:
        return None
    return package["median"] / pyserial["median"]


def ratios(results):
    """The library's main row against each peer's, and each DLL's against
    the Linux library's: below 1 is better. {what: ratio}"""
    out = {}
    workloads = results["workloads"]
    for workload, name, label in RATIO_FIGURES:
        lib = figure(results, workload, LINUX, name)
        for entry in workloads.get(workload, {}).values():
            if lib and entry["peer"] and entry[name]["median"] > 0:
                out["%s / %s" % (label, entry["label"])] = (
                    lib["median"] / entry[name]["median"])
    for dll, dll_label in dlls(results):
        for workload, name, label in RATIO_FIGURES:
            linux = figure(results, workload, LINUX, name)
            row = figure(results, workload, library_id(dll), name)
            if linux and row and linux["median"] > 0:
                out["%s, %s / Linux library" % (label, dll_label)] = (
                    row["median"] / linux["median"])
    for scope, ratios_of in instruction_ratios(results).items():
        for heading, ratio in ratios_of.items():
            out["user-space instructions per byte, %s, %s"
                % (dict(INSTRUCTION_SCOPES)[scope], heading)] = ratio
    if python_ratio(results) is not None:
        out["round trip median, Python vovidi query / pyserial "
            "read_until"] = python_ratio(results)
    if threads_ratio(results) is not None:
        out["round trips per second, two instruments on two threads / one "
            "on one thread (above 1 is better)"] = threads_ratio(results)
    if library_share_ratio(results) is not None:
        out["round trips per second, two instruments on two threads / in "
            "two processes (1 is no cost of sharing the library)"] = (
                library_share_ratio(results))
    return out


def goals(results):
    """Each goal of each DLL: (what, dll label, median, met), the median
    None where the figure was not measured."""
    out = []
    for what, workload, variant, name, sense, bound in GOALS:
        for dll, dll_label in dlls(results):
            value = figure(results, workload, library_id(dll, variant), name)
            if value is None:
                out.append((what, dll_label, None, None))
                continue
            median = value["median"]
            met = median <= bound if sense == "at most" else median >= bound
            out.append(("%s: %s %g" % (what, sense, bound), dll_label, median,
                        met))
    return out


def label(entry):
    return entry["label"]


def spread(key, digits=3):
    """The column of a figure's median with its spread."""
    return lambda entry: fmt(entry[key], digits)


def count(key, digits=2):
    """The column of a count taken in one run, "-" where none was."""
    return lambda entry: fixed(entry, key, digits)


def server_cpu(entry):
    if "wineserver_cpu_s_during_wait" in entry:
        return fmt(entry["wineserver_cpu_s_during_wait"])
    return "-"


def table(columns, entries):
    """A markdown table; columns: (heading, the cell of an entry)."""
    return (["| " + " | ".join(heading for heading, _ in columns) + " |",
             "|" + "---|" * len(columns)] +
            ["| " + " | ".join(cell(e) for _, cell in columns) + " |"
             for e in entries])


LINES_COLUMNS = (
    ("client", label), ("lines/s", spread("lines_per_s", 0)),
    ("CPU s per MB", spread("cpu_s_per_mb")),
    ("system calls per byte", count("syscalls_per_byte")),
    ("reads per byte", count("reads_per_byte")),
    ("instrument CPU s per MB", spread("instrument_cpu_s_per_mb")),
    ("x wire rate", spread("times_wire_rate", 0)))
QUERY_COLUMNS = (
    ("client", label), ("median us", spread("median_us", 1)),
    ("99th percentile us", spread("p99_us", 1)),
    ("CPU us per round trip", spread("cpu_us_per_round_trip", 1)),
    ("system calls per round trip", count("syscalls_per_round_trip")),
    ("reads", count("reads_per_round_trip")),
    ("writes", count("writes_per_round_trip")),
    ("ioctls", count("ioctls_per_round_trip")))
IDLE_COLUMNS = (
    ("client", label), ("CPU s during the wait", spread("cpu_s_during_wait")),
    ("CPU s in wineserver", server_cpu))
THREADS_COLUMNS = (
    ("client", label), ("round trips/s", spread("round_trips_per_s", 0)),
    ("median us", spread("median_us", 1)),
    ("99th percentile us", spread("p99_us", 1)),
    ("CPU us per round trip", spread("cpu_us_per_round_trip", 1)))
TIMEOUT_COLUMNS = (
    ("client", label), ("seconds", spread("seconds", 2)),
    ("CPU s during the wait", spread("cpu_s_during_wait")),
    ("CPU s in wineserver", server_cpu))
TRACE_COLUMNS = (
    ("", label), ("CPU s per MB", spread("cpu_s_per_mb")),
    ("system calls per byte", count("syscalls_per_byte", 4)),
    ("writes per line", count("writes_per_line")),
    ("trace bytes per byte", lambda e: "%.2f" % e["trace_bytes_per_byte"]))


def workload_tables(results):
    counts, w = results["counts"], results["workloads"]
    return (["## Line throughput (%d lines)" % counts["lines"], ""] +
            table(LINES_COLUMNS, w["lines"].values()) +
            ["", "## Query round trip (%d queries)" % counts["query"], ""] +
            table(QUERY_COLUMNS, w["query"].values()) +
            threads_section(results) +
            ["", "## Idle wait (one byte after %d s)" % counts["idle"], ""] +
            table(IDLE_COLUMNS, w["idle"].values()) +
            ["", "## Time-out (SerGetChar with nothing coming)", ""] +
            table(TIMEOUT_COLUMNS, w["timeout"].values()))


def shown(ratio):
    return "-" if ratio is None else "%.2f" % ratio


def threads_section(results):
    """The round trips of two instruments on two threads beside one on
    one."""
    ratio = threads_ratio(results)
    return (["", "## Instruments on threads of their own (%d queries on "
             "each)" % results["counts"]["threads"], "",
             "Each instrument a pseudo-terminal with its own responder, "
             "each opened with VdiOpen and queried by a thread of its own "
             "(in the last row, a process of its own), all at once; round "
             "trips/s are all the round trips over the time from the first "
             "one's start to the last one's end.", ""] +
            table(THREADS_COLUMNS, results["workloads"]["threads"].values()) +
            ["", "Two instruments on two threads make %s times the round "
             "trips per second of one on one thread, and %s times those of "
             "the same two in two processes, which share nothing of the "
             "library: what is below 2 in the first and not in the second "
             "is the machine's, not the library's." %
             (shown(ratio), shown(library_share_ratio(results)))])


def instruction_section(results):
    """The user-space instructions per received byte, the library beside
    Asio, with each run's totals."""
    counted = results["instructions"]
    out = ["", "## User-space instructions per received byte (callgrind)",
           "", "| | " + " | ".join(h for _, h in INSTRUCTION_COLUMNS) +
           " | " + " | ".join(h for _, _, h in INSTRUCTION_RATIOS) + " |",
           "|---|" + "---|" * (len(INSTRUCTION_COLUMNS) +
                               len(INSTRUCTION_RATIOS))]
    if "skipped" in counted:
        return out + ["| instructions per byte | " + " | ".join(
            [counted["skipped"]] * (len(INSTRUCTION_COLUMNS) +
                                    len(INSTRUCTION_RATIOS))) + " |"]
    more, fewer = counted["counts"]
    rows = counted["rows"]
    per_byte = instructions_per_byte(results)
    ratios_of = instruction_ratios(results)
    for scope, what in INSTRUCTION_SCOPES:
        out.append("| %s | " % what + " | ".join(
            "%.1f" % per_byte[scope][id] if id in rows else "not built"
            for id, _ in INSTRUCTION_COLUMNS) + " | " + " | ".join(
            "%.2f" % ratios_of[scope][h] if h in ratios_of[scope] else "-"
            for _, _, h in INSTRUCTION_RATIOS) + " |")
    out += ["", "Each client under `valgrind --tool=callgrind` (the "
            "instrument not), reading %d lines and %d: the difference of "
            "the instructions over the difference of the bytes received, "
            "so that start-up drops out. The whole process includes the "
            "client's check of every line, the same code in each; inside "
            "the read call is `--toggle-collect` of SerGet, of VdiGetLine "
            "and of Asio's line reader. The totals:" % (more, fewer), ""]
    for id, heading in INSTRUCTION_COLUMNS:
        for scope, what in INSTRUCTION_SCOPES:
            if id in rows:
                out.append("- %s, %s: %s" % (heading, what, ", ".join(
                    "%d instructions for %d lines (%d bytes)" %
                    (run["instructions"], run["lines"], run["bytes"])
                    for run in rows[id][scope]["runs"])))
    return out


def dll_section(results):
    """Each DLL under Wine beside the Linux library, with the ratio, and
    the goals of the DLLs."""
    measured = dlls(results)
    if not measured:
        return ["", "No DLL under Wine measured (Wine or the Windows builds "
                "are missing)."]
    out = ["", "## The DLLs under Wine beside the Linux library", "",
           "| | Linux library | " +
           " | ".join("%s | ratio" % label for _, label in measured) + " |",
           "|---|---|" + "---|---|" * len(measured)]
    for workload, variant, name, label in DLL_FIGURES:
        linux = figure(results, workload, library_id("linux", variant), name)
        cells = [label, "%.3f" % linux["median"] if linux else "-"]
        for dll, _ in measured:
            value = figure(results, workload, library_id(dll, variant), name)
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


def turn_section(results):
    turns = results["turns"]
    out = ["", "## The turn of each call (%d calls, one thread)"
           % turns["count"], "",
           "SerOK takes no turn; SerGet with size 0 takes it and reads "
           "nothing, so the difference is the turn's cost.", "",
           "| build | SerOK ns | SerGet(size 0) ns | the turn ns |",
           "|---|---|---|---|"]
    for id, r in turns["builds"].items():
        out.append("| %s | %.1f | %.1f | %.1f |" % (
            results["builds"][id]["label"], r["ok_ns"], r["turn_ns"],
            r["turn_ns"] - r["ok_ns"]))
    return out


def modem_section(results):
    queries = results["modem_queries"]
    out = ["", "## Modem-line queries per received byte (real drivers)", ""]
    if "skipped" in queries:
        return out + [queries["skipped"]]
    out += ["One line of 2,000 bytes read with `SerGet` through the Linux "
            "library in a QEMU guest, `strace` counting its `TIOCMGET` "
            "requests (on a USB adapter each is a USB control transfer, "
            "about 1 ms, longer than a byte at 9600 baud).", "",
            "| driver | TIOCMGET | bytes received | per byte |",
            "|---|---|---|---|"]
    for driver, counted in queries["drivers"].items():
        if counted is None:
            out.append("| %s | - | - | no figure |" % driver)
            continue
        asked, received = counted
        out.append("| %s | %d | %d | %.4f |" % (driver, asked, received,
                                                 asked / received))
    return out


def trace_extra(results):
    """{build id: CPU us per received byte more with the trace on}."""
    rows = results["trace"]["rows"]
    return {id: rows[id + "/on"]["cpu_s_per_mb"]["median"] -
            rows[id + "/off"]["cpu_s_per_mb"]["median"]
            for id in results["builds"]}


def trace_section(results):
    out = ["", "## The trace (VOVIDI01_TRACE), line throughput with SerGet",
           "", "Each SerGet of the throughput workload, the trace off "
           "(VOVIDI01_TRACE unset) and on (a file). *CPU us per byte "
           "more* is the median CPU with the trace on less that with it "
           "off, per received byte; the system calls are counted as in "
           "the throughput table (`%s`, the client's start-up included), "
           "whose library SerGet row the trace off repeats."
           % results["system_calls_counted_by"], ""]
    out += table(TRACE_COLUMNS, results["trace"]["rows"].values())
    out.append("")
    for id, more in trace_extra(results).items():
        out.append("- %s: %.3f CPU us per received byte more when on"
                   % (results["builds"][id]["label"], more))
    return out


NETWORK_COLUMNS = QUERY_COLUMNS[:4]


def network_section(results):
    network = results.get("network", {})
    if "skipped" in network:
        return ["", "## Query round trip through ser2net", "",
                network["skipped"]]
    return (["", "## Query round trip through ser2net (%d queries)"
             % network["count"], "",
             "ser2net on 127.0.0.1 in front of the instrument's "
             "pseudo-terminal, a fresh one for each run; the library "
             "opens rfc2217:// with handshake=none, pyserial with "
             "?ign_set_control.", ""] +
            table(NETWORK_COLUMNS, network["rows"].values()))


def markdown(results):
    out = ["# Benchmark", "",
           "Pseudo-terminals have no baud rate: these figures are the "
           "software's own cost. For scale, the 9600-baud wire carries "
           "960 bytes/s, about 1.04 ms a byte, or 56 lines/s of 17 bytes.",
           "", "Each figure: median of %d runs (min-max). System calls: "
           "one more run of each Linux client under `%s`, its start-up "
           "included." % (results["reps"], results["system_calls_counted_by"]),
           ""]
    out += workload_tables(results)
    out += instruction_section(results)
    out += dll_section(results)
    out += ["", "## Ratios (the library's median over the peer's)", ""]
    out += ["- %s: %.2f" % item for item in ratios(results).items()]
    out += turn_section(results) + modem_section(results)
    out += trace_section(results)
    out += network_section(results)
    return "\n".join(out) + "\n"


def summary_json(results):
    """What results.json holds: the figures, and what the tables read from
    them."""
    turns = results["turns"]["builds"]
    queries = results["modem_queries"].get("drivers")
    return dict(
        results,
        ratios=ratios(results),
        goals=[{"goal": what, "dll": dll, "median": median, "met": met}
               for what, dll, median, met in goals(results)],
        turn_ns_per_call={id: r["turn_ns"] - r["ok_ns"]
                          for id, r in turns.items()},
        tiocmget_per_received_byte=None if queries is None else {
            driver: c[0] / c[1] for driver, c in queries.items() if c},
        trace_cpu_us_per_byte_more_when_on=trace_extra(results),
        instructions_per_received_byte=instructions_per_byte(results),
        instructions_per_byte_ratios=instruction_ratios(results),
        python_query_over_pyserial=python_ratio(results),
        two_threads_over_one=threads_ratio(results),
        two_threads_over_two_processes=library_share_ratio(results))
