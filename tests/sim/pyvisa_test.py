"""PyVISA, with pyvisa-py, talks to vovidi-sim as to a serial instrument:
a device file in pyvisa-sim's format with two devices, set and read back,
a value out of its limits, the error queue emptied in order, and the line's
pace.

    pyvisa_test.py VOVIDI_SIM DEVICE_FILE
"""
import subprocess
import sys
import time
import unittest

import pyvisa

SIM, FILE = sys.argv[1], sys.argv[2]


class Served:
    """vovidi-sim serving one device of the file, and PyVISA's session."""

    def __init__(self, resource, write_end, read_end, pace=True):
        arguments = [SIM, "--once", FILE + "#" + resource]
        if not pace:
            arguments.insert(1, "--no-pace")
        self.sim = subprocess.Popen(arguments, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, text=True)
        device = self.sim.stdout.readline().strip()
        if not device:
            raise RuntimeError(self.sim.communicate()[1])
        self.manager = pyvisa.ResourceManager("@py")
        self.instrument = self.manager.open_resource(
            "ASRL" + device + "::INSTR", baud_rate=9600,
            write_termination=write_end, read_termination=read_end,
            timeout=3000)

    def close(self):
        self.instrument.close()
        self.manager.close()
        self.sim.wait(timeout=10)
        errors = self.sim.stderr.read()
        self.sim.stdout.close()
        self.sim.stderr.close()
        return errors


class TheSource(unittest.TestCase):
    def setUp(self):
        self.served = Served("ASRL1::INSTR", "\r\n", "\n", pace=False)
        self.query = self.served.instrument.query

    def tearDown(self):
        self.served.close()

    def test_reads_back_what_was_set(self):
        self.assertEqual(self.query("*IDN?"), "ACME,SRC-1,1234,1.0")
        self.assertEqual(self.query("FREQ?"), "100.00")
        self.assertEqual(self.query("FREQ 250.5"), "OK")
        self.assertEqual(self.query("FREQ?"), "250.50")
        self.assertEqual(self.query("frequency?"), "250.50")
        self.assertEqual(self.query("VOLT2 -1.25"), "OK")
        self.assertEqual(self.query("VOLT2?"), "-1.250")
        self.assertEqual(self.query("VOLT1?"), "0.000")

    def test_queues_the_errors_and_empties_the_queue_in_order(self):
        self.assertEqual(self.query("FREQ 0.5"), "ERROR")
        self.assertEqual(self.query("AMPL 11"), "AMPL_ERROR")
        self.assertEqual(self.query("OUTP 2"), "ERROR")
        self.assertEqual(self.query("FREQ?"), "100.00")
        self.assertEqual(self.query("BOGUS"), "ERROR")
        self.assertEqual(self.query("*ESR?"), "32")
        for _ in range(4):
            self.assertEqual(self.query("SYST:ERR?"), "-100, Command error")
        self.assertEqual(self.query("SYST:ERR?"), "0, No Error")


class TheMeter(unittest.TestCase):
    def test_is_the_second_device_chosen_by_its_resource(self):
        served = Served("ASRL2::INSTR", "\n", "\r\n")
        try:
            self.assertEqual(served.instrument.query("*IDN?"),
                             "ACME,DMM-2,5678,2.0")
            self.assertEqual(served.instrument.query("READ?"), "+1.00000E+00")
        finally:
            served.close()

    def test_answers_at_the_lines_pace(self):
        # 7 bytes out, 17 back, 10 bits each at 9600 baud: 25 ms at least.
        served = Served("ASRL1::INSTR", "\r\n", "\n")
        try:
            served.instrument.write("*IDN?")  # warms the session up
            served.instrument.read()
            start = time.monotonic()
            served.instrument.write("*IDN?")
            reply = served.instrument.read()
            elapsed = time.monotonic() - start
        finally:
            served.close()
        self.assertEqual(len(reply) + 1, 20)  # "ACME,SRC-1,1234,1.0\n"
        self.assertGreaterEqual(elapsed, 27 * 10 / 9600)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
