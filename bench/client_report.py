"""What the benchmark's Python clients share with its C++ ones: the lines
the instrument sends (workload.h) and the one line a run reports (report.h).
"""
import sys


def line_text(index):
    return "%+.8E" % (index + 0.5)


def fail(why):
    print("error " + why, flush=True)
    sys.exit(1)


def report(workload, lines, nbytes, seconds, cpu, latencies=()):
    latencies = sorted(latencies)
    median = latencies[len(latencies) // 2] if latencies else 0.0
    p99 = latencies[len(latencies) * 99 // 100] if latencies else 0.0
    print("result %s lines=%d bytes=%d seconds=%.6f cpu=%.6f "
          "median_us=%.2f p99_us=%.2f"
          % (workload, lines, nbytes, seconds, cpu, median, p99), flush=True)
