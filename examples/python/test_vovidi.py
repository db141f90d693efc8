"""The Python example against the simulated instrument, through the Linux
library (VOVIDI_LIBRARY) and the simulator (VOVIDI_SIM)."""
import ctypes
import os
import subprocess
import unittest

import vovidi

LIBRARY = vovidi.load(os.environ["VOVIDI_LIBRARY"])


class WithSimulator(unittest.TestCase):
    def setUp(self):
        self.sim = subprocess.Popen(
            [os.environ["VOVIDI_SIM"]], stdout=subprocess.PIPE, text=True
        )
        self.device = self.sim.stdout.readline().strip()

    def tearDown(self):
        self.sim.terminate()
        self.assertEqual(self.sim.wait(timeout=5), 0)
        self.sim.stdout.close()

    def test_query_yields_the_reply_line(self):
        with vovidi.Instrument(self.device, library=LIBRARY) as meter:
            self.assertEqual(
                meter.query("*IDN?"), "VOVIDI,Simulated Multimeter SIM-1,0001,1.0"
            )

    def test_query_number_yields_the_reading(self):
        with vovidi.Instrument(self.device, library=LIBRARY) as meter:
            meter.send("*RST")
            readings = [meter.query_number("MEAS:VOLT?") for _ in range(3)]
        for volts in readings:
            self.assertAlmostEqual(volts, 1.234, delta=0.01)
        self.assertEqual(len(set(readings)), 3)


class WithoutDevice(unittest.TestCase):
    def test_an_absent_port_raises(self):
        with self.assertRaises(vovidi.VovidiError):
            vovidi.Instrument("/dev/ttyVOVIDI-absent", library=LIBRARY)
        self.assertEqual(LIBRARY.SerOK(), 0)

    def test_the_signatures_match_the_header(self):
        self.assertIs(LIBRARY.SerOK.restype, ctypes.c_int32)
        self.assertEqual(LIBRARY.SerGet.argtypes, [ctypes.c_char_p, ctypes.c_int32])
        self.assertEqual(len(vovidi.SIGNATURES), 9)


if __name__ == "__main__":
    unittest.main()
