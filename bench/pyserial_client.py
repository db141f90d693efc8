"""The pyserial peer, as a host script would use it.

    pyserial_client.py PORT lines-read-until|lines-readline|query|idle COUNT

PORT is a device or one of pyserial's URLs (socket://, rfc2217://).
"""
import sys
import time

import serial

from client_report import fail, line_text, report


def main():
    port_name, workload, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
    port = serial.serial_for_url(port_name, 9600, timeout=10)
    port.write(b"GO\r\n")
    cpu_before, start = time.process_time(), time.perf_counter()
    nbytes, latencies = 0, []
    if workload in ("lines-read-until", "lines-readline"):
        read = (lambda: port.read_until(b"\r\n")) if workload == "lines-read-until" \
            else port.readline
        for i in range(count):
            line = read()
            if line != (line_text(i) + "\r\n").encode():
                fail("line %d is %r" % (i, line))
            nbytes += len(line)
    elif workload == "query":
        expected = (line_text(0) + "\r\n").encode()
        for _ in range(count):
            sent = time.perf_counter()
            port.write(b"MEAS?\r\n")
            line = port.read_until(b"\r\n")
            latencies.append((time.perf_counter() - sent) * 1e6)
            if line != expected:
                fail("reply is %r" % line)
            nbytes += len(line)
    elif workload == "idle":
        if port.read(1) != b"X":
            fail("the byte did not come")
        nbytes, count = 1, 0
    else:
        fail("unknown workload " + workload)
    report(workload, count, nbytes, time.perf_counter() - start,
           time.process_time() - cpu_before, latencies)
    port.close()


if __name__ == "__main__":
    main()
