"""The vovidi package's client, as a host script would use it: the source
tree's package (wrappers/python) over the library it is given.

    vovidi_client.py LIBRARY PORT query COUNT
"""
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "wrappers", "python"))

import vovidi  # noqa: E402
from client_report import fail, line_text, report  # noqa: E402


def main():
    library, port_name, workload, count = sys.argv[1:5]
    count = int(count)
    if workload != "query":
        fail("unknown workload " + workload)
    # The way the package's page gives to a library of one's own choosing.
    os.environ["VOVIDI01_LIBRARY"] = library
    instrument = vovidi.Instrument(port_name)
    instrument.send("GO")
    expected = line_text(0)
    cpu_before, start = time.process_time(), time.perf_counter()
    nbytes, latencies = 0, []
    for _ in range(count):
        sent = time.perf_counter()
        reply = instrument.query("MEAS?")
        latencies.append((time.perf_counter() - sent) * 1e6)
        if reply != expected:
            fail("reply is %r" % reply)
        nbytes += len(reply) + 2
    report(workload, count, nbytes, time.perf_counter() - start,
           time.process_time() - cpu_before, latencies)
    instrument.close()


if __name__ == "__main__":
    main()
