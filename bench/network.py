"""The query round trip through a device server on the network: ser2net on
127.0.0.1 in front of the instrument's pseudo-terminal, reached as
socket://HOST:PORT (its raw TCP accepter) and rfc2217://HOST:PORT (its
telnet accepter with the com port option), by the Linux library and by
pyserial's clients of the same server, in the same run. Each run starts a
fresh instrument and a fresh ser2net of its own, on a free port."""
import collections
import os
import shutil
import socket
import subprocess
import tempfile
import time

from measure import (instrument_cpu, parse_result, rotate, start_instrument,
                     workload_figures)

# command: a function of the URL and the count of queries.
NetworkRow = collections.namedtuple("NetworkRow",
                                    "id label scheme accepter command")
SER2NET_PATHS = "/usr/sbin:/sbin"
# (scheme, ser2net's accepter, the library's mode, pyserial's URL options).
# ser2net reports a pseudo-terminal's modem lines as off: the library opens
# it with no handshake, and pyserial does not wait for the server to confirm
# the modem lines it sets.
SCHEMES = (("socket", "tcp", "x", ""),
           ("rfc2217", "telnet(rfc2217),tcp", "x handshake=none",
            "?ign_set_control"))


def ser2net():
    return shutil.which("ser2net", path=SER2NET_PATHS + ":" +
                        os.environ.get("PATH", ""))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def accepts(port):
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", port)) == 0


def network_rows(bench):
    """The rows: the library's and pyserial's for each scheme."""
    library = os.path.join(bench.linux, "bench-library")
    so = os.path.join(bench.linux, "libVOVIDI01.so")
    out = []
    for scheme, accepter, mode, options in SCHEMES:
        out.append(NetworkRow("library/" + scheme, "library SerPut + SerGet, %s://"
                    % scheme, scheme, accepter,
                    lambda url, count, mode=mode: [library, so, url, "query",
                                                   str(count), mode]))
        if bench.has_pyserial:
            out.append(NetworkRow("pyserial/" + scheme, "pyserial read_until, %s://"
                        % scheme, scheme, accepter,
                        lambda url, count, options=options: bench.pyserial +
                        [url + options, "query", str(count)]))
    return out


def run_once(bench, program, row, count):
    """One run of a row's client through a fresh ser2net in front of a fresh
    instrument: the client's result with the instrument's CPU."""
    inst, device = start_instrument(bench, "query", count)
    port = free_port()
    server = None
    with tempfile.NamedTemporaryFile(mode="w", suffix=".yaml") as config:
        config.write("connection: &bench\n  accepter: %s,127.0.0.1,%d\n"
                     "  connector: serialdev,%s,9600n81,local\n"
                     % (row.accepter, port, device))
        config.flush()
        try:
            server = subprocess.Popen([program, "-n", "-d", "-c",
                                       config.name],
                                      stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL)
            for _ in range(100):
                if accepts(port):
                    break
                time.sleep(0.05)
            else:
                raise RuntimeError("ser2net does not listen on %d" % port)
            # Each probe opened the terminal and closed it again.
            time.sleep(0.2)
            url = "%s://127.0.0.1:%d" % (row.scheme, port)
            client = subprocess.run(row.command(url, count),
                                    stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT, text=True,
                                    timeout=600)
            result = parse_result(client.stdout)
        finally:
            if server:
                server.kill()
                server.wait()
            cpu = instrument_cpu(inst)
    result["instrument_cpu"] = cpu
    return result


def measure_network(bench, reps, count):
    """{"count": queries, "rows": {row id: figures}} or {"skipped": why}."""
    program = ser2net()
    if not program:
        return {"skipped": "Skipped: ser2net not found."}
    rows = network_rows(bench)
    runs = rotate(rows, reps, lambda row: run_once(bench, program, row, count))
    figures = {}
    for row in rows:
        entry = {"label": row.label}
        entry.update(workload_figures("query", runs[row.id]))
        figures[row.id] = entry
    return {"count": count, "rows": figures}
