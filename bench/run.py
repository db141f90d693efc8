#!/usr/bin/env python3
"""The benchmark: the library side by side with pyserial and Boost.Asio on
the same pseudo-terminal workloads, through the nine functions, the handle
interface and the Python package, and with instruments on threads of their
own. Measures everything first, then prints the tables and writes
results.md and results.json to the output folder.

    run.py [--smoke] [--reps N] [--build DIR] [--out DIR]

--smoke runs every client once with tiny counts (the 10-second time-out only
through the Linux library with no port and the first DLL, the 32-bit one
where it runs, with its port open; the callgrind runs of the instructions per
byte at 50 and 20 lines) and checks that each run succeeds, so that the
benchmark cannot rot; it measures nothing. Where this machine runs no 32-bit
program, the 32-bit DLL is left out, and a smoke run that passed says so and
exits 77 (skipped).

builds.py says what can run here, rows.py who runs each workload, measure.py
runs them and files the figures by row id, network.py runs the round trip
through ser2net, render.py makes the tables.
"""
import argparse
import json
import os
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree

import measure  # noqa: E402
import network  # noqa: E402
import render  # noqa: E402
from builds import TOP, Bench  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--smoke", action="store_true")
    parser.add_argument("--reps", type=int, default=5)
    parser.add_argument("--build", default=os.path.join(TOP, "build"))
    parser.add_argument("--out", default=None)
    args = parser.parse_args()
    # Wine takes the prefix only by an absolute path.
    args.build = os.path.abspath(args.build)
    os.environ.pop(measure.TRACE_VARIABLE, None)
    bench = Bench(args.build, args.smoke)
    bench.run_inside_wine_session()
    # threads: the queries on each instrument.
    counts = {"lines": 20000, "query": 5000, "threads": 5000, "idle": 3,
              "timeout": 0}
    reps = args.reps
    if args.smoke:
        counts, reps = {"lines": 50, "query": 20, "threads": 20, "idle": 1,
                        "timeout": 0}, 1
    calls = measure.SystemCalls()
    results = {
        "counts": counts, "reps": reps,
        "system_calls_counted_by": calls.tool,
        "builds": {b.id: {"label": b.label, "wine": b.wine}
                   for b in bench.builds},
        "workloads": measure.measure_workloads(bench, reps, counts, calls),
        "instructions": measure.measure_instructions(bench),
        "turns": measure.measure_turns(bench),
        "modem_queries": measure.measure_modem_queries(bench),
        "trace": measure.measure_trace(bench, counts, reps, calls),
        "network": network.measure_network(bench, reps, counts["query"]),
    }
    report = render.markdown(results)
    print(report)
    if args.smoke:
        if bench.no_32_bit:
            print("skipped: the 32-bit DLL under Wine: " + bench.no_32_bit)
            sys.exit(77)
        return
    out = args.out or os.path.join(args.build, "bench")
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "results.md"), "w") as f:
        f.write(report)
    with open(os.path.join(out, "results.json"), "w") as f:
        json.dump(render.summary_json(results), f, indent=2)


if __name__ == "__main__":
    main()
