"""Talk to an instrument through the VOVIDI01 library, with ctypes.

    from vovidi import Instrument
    with Instrument("COM1") as meter:          # "/dev/ttyUSB0" on Linux
        print(meter.query("*IDN?"))
        volts = meter.query_number("MEAS:VOLT?")

Every failure the library reports (it also shows its message box, or on
Linux writes a line to standard error) raises VovidiError here.
"""
import ctypes
import sys

_c_char_p = ctypes.c_char_p
_c_int32 = ctypes.c_int32

# name: (argument types, result type), as in VOVIDI01.h
SIGNATURES = {
    "SerOpen": ([_c_char_p, _c_char_p], None),
    "SerClose": ([], None),
    "SerPut": ([_c_char_p], None),
    "SerGetChar": ([ctypes.POINTER(ctypes.c_char), ctypes.POINTER(_c_int32)], None),
    "SerGet": ([ctypes.c_char_p, _c_int32], None),
    "SerGetNum": ([ctypes.POINTER(ctypes.c_double)], None),
    "SerOK": ([], _c_int32),
    "SerMessage": ([_c_char_p, _c_char_p], None),
    "SerCrash": ([_c_char_p, _c_char_p], None),
}

# Replies longer than this are cut; the rest is read as the next line.
LINE_SIZE = 256


class VovidiError(Exception):
    """The library reported a failure: the status value is 0."""


def load(path=None):
    """Loads the library (WinDLL on Windows for its __stdcall functions,
    CDLL elsewhere) and declares the nine functions."""
    windows = sys.platform == "win32"
    if path is None:
        path = "VOVIDI01.dll" if windows else "libVOVIDI01.so"
    library = ctypes.WinDLL(path) if windows else ctypes.CDLL(path)
    for name, (arguments, result) in SIGNATURES.items():
        function = getattr(library, name)
        function.argtypes = arguments
        function.restype = result
    return library


class Instrument:
    """One instrument on one port. The library holds one port per process."""

    def __init__(self, port, rtscts=False, library=None):
        self._lib = library if library is not None else load()
        self._lib.SerOpen(port.encode(), b"R" if rtscts else b"x")
        self._check("cannot open " + port)

    def _check(self, what):
        if self._lib.SerOK() != 1:
            raise VovidiError(what)

    def send(self, text):
        """Sends one command line; the library adds CR LF."""
        self._lib.SerPut(text.encode("latin-1"))
        self._check("cannot send " + text)

    def query(self, text):
        """Sends a command and yields the reply line as text."""
        self.send(text)
        line = ctypes.create_string_buffer(LINE_SIZE)
        self._lib.SerGet(line, LINE_SIZE)
        self._check("no reply to " + text)
        return line.value.decode("latin-1")

    def query_number(self, text):
        """Sends a command and yields the reply read as a number."""
        self.send(text)
        value = ctypes.c_double()
        self._lib.SerGetNum(ctypes.byref(value))
        self._check("no number in the reply to " + text)
        return value.value

    def close(self):
        self._lib.SerClose()
        self._check("cannot close the port")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
