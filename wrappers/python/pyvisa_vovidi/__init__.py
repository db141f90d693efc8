"""PyVISA's backend @vovidi: PyVISA programs, and the frameworks built on
PyVISA, talk to instruments through the VOVIDI01 library.

    import pyvisa
    rm = pyvisa.ResourceManager("@vovidi")
    meter = rm.open_resource("ASRL3::INSTR", baud_rate=19200,
                             read_termination="\\n", timeout=5000)
    print(meter.query("*IDN?"))

    sim = pyvisa.ResourceManager("bench.yaml@vovidi")   # a device file's
    print(sim.list_resources())                         # resources, through sim:

ASRLn::INSTR is COMn on Windows and /dev/ttyS(n-1) on Linux;
ASRL/dev/ttyUSB0::INSTR is that device; TCPIP0::HOST::PORT::SOCKET is
socket://HOST:PORT. The line (baud_rate, data_bits, parity, stop_bits,
flow_control) is set as the port opens, at the resource's first read or
write, so that attributes given to open_resource, or set before any I/O,
open the port once with that line; a later change raises VisaIOError
(VI_ERROR_NSUP_ATTR). timeout is the wait for each byte, 2000 ms unless
set, None as long as the library waits (an hour). Every failure raises
PyVISA's VisaIOError, the library's reason in its message.
"""
from .highlevel import VovidiVisaLibrary

WRAPPER_CLASS = VovidiVisaLibrary

__all__ = ["VovidiVisaLibrary", "WRAPPER_CLASS"]
