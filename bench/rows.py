"""The rows of each workload: who runs it and how. A row's id is what the
figures are filed and found under; its label is only what the tables print.

Ids: "library/<build>" for the library's main row of a workload (with
"/port-open" or "/no-port" for a time-out), "library-getnum/<build>" for
SerGetNum's, "library-getline/<build>" for the handle interface's
VdiGetLine, "python/vovidi" for the Python package's query,
"threads/<one|two>" for the instruments on threads of their own, "asio/<how>"
and "pyserial/<how>" for the peers."""
import collections

Row = collections.namedtuple("Row",
                             "id label command build peer instruments apart",
                             defaults=(1, False))
# build: the library's Build for the library's rows, None for a peer's or
# the Python package's. instruments: how many the run starts, each a
# pseudo-terminal with its own responder; the client gets their devices
# separated by commas. apart: each instrument in a client process of its
# own instead, all at once.

# What the library's main row of each workload calls, and the client's
# workload for it.
LIBRARY_CALLS = {"lines": ("SerGet", "lines-get"),
                 "query": ("SerPut + SerGet", "query"),
                 "idle": ("SerGetChar", "idle")}
# The handle interface's row of the line throughput, whose instructions
# per byte are set beside SerGet's.
GETLINE_ID = "library-getline/linux"
PYTHON_ID = "python/vovidi"
# The round trips on threads: (id, label, instruments, each in a process
# of its own). The two processes are the measure of what the machine gives
# two instruments at once (its pseudo-terminals, its scheduler), with
# nothing of the library's shared between them.
THREAD_ROWS = (("threads/one", "library VdiPut + VdiGetLine, one instrument "
                "on one thread", 1, False),
               ("threads/two", "library VdiPut + VdiGetLine, two instruments "
                "on two threads", 2, False),
               ("threads/two-processes", "library VdiPut + VdiGetLine, two "
                "instruments in two processes", 2, True))
# The time-out's variants: (id part, label part, the client's workload).
TIMEOUT_PORTS = (("port-open", "port open", "timeout"),
                 ("no-port", "no port", "timeout-no-port"))


def library_id(build_id, variant=None):
    return "library/" + build_id + ("/" + variant if variant else "")


def under_wine(row):
    return row.build is not None and row.build.wine


def _library_row(build, label, client_workload, id):
    if build.wine:
        label += ", " + build.label
    return Row(id, label, build.library_command(client_workload), build,
               False)


def rows(bench, workload):
    """The rows of a workload, those that can run here: the Linux library's,
    the peers', then each DLL's."""
    if workload == "timeout":
        out = [_library_row(b, "library SerGetChar, " + port, client,
                            library_id(b.id, variant))
               for variant, port, client in TIMEOUT_PORTS
               for b in bench.builds]
        if bench.smoke:
            # Each client's way through a time-out once, not every row's:
            # the first DLL's (the 32-bit one, where it runs) with its port.
            keep = {library_id("linux", "no-port")}
            keep |= {library_id(b.id, "port-open") for b in bench.dlls[:1]}
            out = [row for row in out if row.id in keep]
        return out
    linux = bench.build_by_id("linux")
    if workload == "threads":
        return [Row(id, label, linux.library_command("query-threads"), linux,
                    False, instruments, apart)
                for id, label, instruments, apart in THREAD_ROWS]
    call, client = LIBRARY_CALLS[workload]
    out = [_library_row(linux, "library " + call, client,
                        library_id(linux.id))]
    asio = lambda how: lambda p: [bench.asio, p, how]
    pyserial = lambda how: lambda p: bench.pyserial + [p, how]
    peers = []  # (id, label, command, available)
    if workload == "lines":
        out.append(_library_row(linux, "library SerGetNum", "lines-getnum",
                                "library-getnum/linux"))
        out.append(_library_row(linux, "library VdiGetLine", "lines-getline",
                                GETLINE_ID))
        peers = [("asio/bytewise", "Asio read byte by byte",
                  asio("lines-bytewise"), bench.has_asio),
                 ("asio/read-until", "Asio read_until",
                  asio("lines-read-until"), bench.has_asio),
                 ("pyserial/read-until", "pyserial read_until",
                  pyserial("lines-read-until"), bench.has_pyserial),
                 ("pyserial/readline", "pyserial readline",
                  pyserial("lines-readline"), bench.has_pyserial)]
    elif workload == "query":
        out.append(Row(PYTHON_ID, "Python vovidi query",
                       lambda p: bench.vovidi + [p, "query"], None, False))
        peers = [("asio/bytewise", "Asio byte by byte",
                  asio("query-bytewise"), bench.has_asio),
                 ("pyserial/read-until", "pyserial read_until",
                  pyserial("query"), bench.has_pyserial)]
    elif workload == "idle":
        peers = [("asio/read", "Asio read", asio("idle"), bench.has_asio),
                 ("pyserial/read", "pyserial read", pyserial("idle"),
                  bench.has_pyserial)]
    out += [Row(id, label, command, None, True)
            for id, label, command, available in peers if available]
    out += [_library_row(b, "library " + call, client, library_id(b.id))
            for b in bench.dlls]
    return out
