"""PyVISA, Debian's, through the backend @vovidi: a pseudo-terminal
instrument (vovidi-sim), a device file's resources through sim:, a
socket:// server of the test's own on loopback, and a small driver in
PyMeasure's style.

    pyvisa_backend_test.py VOVIDI_SIM EXAMPLES_DIR

The package and the backend come from PYTHONPATH, the library from
VOVIDI01_LIBRARY, as the CTest entry sets them.
"""
import os
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from pathlib import Path

SIM, EXAMPLES = sys.argv[1], Path(sys.argv[2])
# The library reads its trace's variable at its first call in the process:
# the trace tells which port opened with which mode string.
TRACE = Path(tempfile.mkdtemp(prefix="vovidi-pyvisa-")) / "trace.log"
os.environ["VOVIDI01_TRACE"] = str(TRACE)

import pyvisa  # noqa: E402
from pyvisa import constants  # noqa: E402
from pyvisa.errors import VisaIOError  # noqa: E402

import vovidi  # noqa: E402
from pyvisa_vovidi import names  # noqa: E402

IDENTITY = "VOVIDI,Simulated Multimeter SIM-1,0001,1.0"
Status = constants.StatusCode


def trace_size():
    return TRACE.stat().st_size if TRACE.exists() else 0


def opens_in_trace(port, since):
    """The mode string of each VdiOpen of port in the trace after its
    first since bytes."""
    modes = []
    with TRACE.open("rb") as trace:
        trace.seek(since)
        text = trace.read().decode("latin-1")
    for line in text.splitlines():
        if " VdiOpen " in line and 'port="%s"' % port in line:
            modes.append(line.split(' mode="', 1)[1].split('"', 1)[0])
    return modes


def lines_set_in_trace(since):
    """The line each VdiSetLine took, as the trace records it, after the
    trace's first since bytes."""
    with TRACE.open("rb") as trace:
        trace.seek(since)
        text = trace.read().decode("latin-1")
    return [line.split(' line="', 1)[1].split('"', 1)[0]
            for line in text.splitlines()
            if " VdiSetLine " in line and ' line="' in line]


def reads_in_trace(since):
    """The calls that read the line, in the trace after its first since
    bytes."""
    with TRACE.open("rb") as trace:
        trace.seek(since)
        text = trace.read().decode("latin-1")
    reads = (" VdiGetChar ", " VdiGetLine ", " VdiRead ", " VdiReadSome ",
             " VdiReadBlock ")
    return [line for line in text.splitlines()
            if any(name in line for name in reads)]


def sleep_lateness(seconds):
    """How late a plain sleep of that many seconds ends in this process."""
    started = time.monotonic()
    time.sleep(seconds)
    return time.monotonic() - started - seconds


class OnAPty(unittest.TestCase):
    """vovidi-sim on a pseudo-terminal, started with arguments."""

    arguments = []

    def setUp(self):
        self.traced = trace_size()
        self.sim = subprocess.Popen([SIM] + self.arguments, stdout=subprocess.PIPE,
                                    text=True)
        self.device = self.sim.stdout.readline().strip()
        self.resource = "ASRL%s::INSTR" % self.device
        self.rm = pyvisa.ResourceManager("@vovidi")

    def tearDown(self):
        self.rm.close()
        self.sim.terminate()
        self.sim.wait(timeout=10)
        self.sim.stdout.close()

    def meter(self, **attributes):
        attributes.setdefault("write_termination", "\n")
        attributes.setdefault("read_termination", "\r\n")
        return self.rm.open_resource(self.resource, **attributes)


class PtyInstrument(OnAPty):
    """The built-in multimeter."""

    def test_gives_the_identity_on_the_line_open_resource_chose(self):
        meter = self.meter(baud_rate=19200, stop_bits=constants.StopBits.two,
                           flow_control=constants.ControlFlow.rts_cts,
                           timeout=1500)
        meter.timeout = 2500  # before any I/O, as after it: only the wait
        self.assertEqual(meter.query("*IDN?"), IDENTITY)
        meter.timeout = 3000
        self.assertEqual(opens_in_trace(self.device, self.traced),
                         ["x baud=19200 frame=8N2 handshake=cts wait=2.5 eol=none"])
        self.assertEqual(meter.get_visa_attribute(
            constants.ResourceAttribute.timeout_value), 3000)

    def test_a_line_change_after_the_port_opened_changes_it_in_place(self):
        meter = self.meter()
        self.assertEqual(meter.query("*IDN?"), IDENTITY)
        meter.baud_rate = 9600  # the line it has: nothing to change
        meter.baud_rate = 115200
        meter.flow_control = constants.ControlFlow.rts_cts
        self.assertEqual(lines_set_in_trace(self.traced),
                         ["baud=115200 frame=8N1 handshake=none wait=2 eol=none",
                          "baud=115200 frame=8N1 handshake=cts wait=2 eol=none"])
        # A pseudo-terminal keeps 8 data bits without parity on recent
        # kernels: the port's refusal names what it keeps.
        try:
            meter.data_bits = 7
        except VisaIOError as raised:
            self.assertEqual(raised.error_code,
                             Status.error_nonsupported_attribute_state)
            self.assertIn("not taken: the port keeps", str(raised))
            self.assertEqual(meter.data_bits, 8)
        else:
            self.assertEqual(meter.data_bits, 7)
            self.assertEqual(lines_set_in_trace(self.traced)[2:],
                             ["baud=115200 frame=7N1 handshake=cts wait=2 eol=none"])
        self.assertEqual(meter.query("*IDN?"), IDENTITY)
        self.assertEqual(len(opens_in_trace(self.device, self.traced)), 1,
                         "the port was never opened again")

    def test_a_silent_read_ends_after_the_timeout_with_vi_error_tmo(self):
        meter = self.meter()
        self.assertEqual(meter.query("*IDN?"), IDENTITY)

        def silent_read():
            started = time.monotonic()
            with self.assertRaises(VisaIOError) as raised:
                meter.read()
            return time.monotonic() - started, raised.exception

        def attempt():
            """(how long a silent read of 500 ms took, the bound it must
            keep): its wait, what a failed read costs through PyVISA beside
            its wait (reads of the library's shortest wait just before and
            after, measured as the wait itself is, each cost taken five
            times: a wait goes in slices, each with a cost of its own, and
            the read five times as long has five times as many) and how
            late a plain sleep beside it came."""
            meter.timeout = 100
            before = silent_read()[0] - 0.1
            meter.timeout = 500
            beside = {}
            sleeper = threading.Thread(
                target=lambda: beside.setdefault("late", sleep_lateness(0.5)))
            sleeper.start()
            took, error = silent_read()
            sleeper.join(timeout=60)
            meter.timeout = 100
            after = silent_read()[0] - 0.1
            self.assertEqual(error.error_code, Status.error_timeout)
            self.assertIn("timed out", str(error))
            self.assertGreaterEqual(took, 0.5)
            return took, (0.5 + 0.5 / 0.1 * max(before, after, 0) +
                          max(beside["late"], 0))

        # A loaded machine may hold up any one of them: the wait must keep
        # its bound in one of three tries.
        tries = []
        for _ in range(3):
            tries.append(attempt())
            if tries[-1][0] <= tries[-1][1]:
                break
        self.assertLessEqual(*min(tries, key=lambda t: t[0] - t[1]), tries)

    def test_clear_and_flush_discard_a_reply_under_way(self):
        meter = self.meter()
        for how, discard in [
                ("clear", meter.clear),
                ("flush", lambda: meter.flush(constants.BufferOperation.discard_read_buffer)),
                ("flush of the receive buffer",
                 lambda: meter.flush(constants.BufferOperation.discard_receive_buffer))]:
            with self.subTest(how):
                meter.write("*IDN?")
                self.assertEqual(meter.read_bytes(1), b"V")  # it is coming
                discard()
                self.assertEqual(meter.query("*OPC?"), "1")

    def test_ports_that_do_not_open_raise_with_the_librarys_reason(self):
        held = self.meter()
        self.assertEqual(held.query("*IDN?"), IDENTITY)
        cases = [
            ("ASRL/dev/ttyVOVIDI9::INSTR", Status.error_resource_not_found,
             "cannot open /dev/ttyVOVIDI9: no such port"),
            (self.resource, Status.error_resource_busy, "already open in this process"),
            ("GPIB0::5::INSTR", Status.error_resource_not_found,
             "@vovidi opens ASRL...::INSTR and TCPIP::HOST::PORT::SOCKET"),
        ]
        for resource, code, reason in cases:
            with self.subTest(resource), self.assertRaises(VisaIOError) as raised:
                self.rm.open_resource(resource).query("*IDN?")
            self.assertEqual(raised.exception.error_code, code)
            self.assertIn(reason, str(raised.exception))

    def test_a_line_the_library_or_the_port_refuses_is_named_at_the_first_io(self):
        rows = [
            # (attributes, in the library's reason)
            ({"baud_rate": 12}, "mode: bad value '12' for baud"),
            ({"timeout": 50}, "mode: bad value '0.05' for wait"),
            # A pseudo-terminal keeps 8 data bits and no parity.
            ({"data_bits": 7, "parity": constants.Parity.even}, "7E1"),
        ]
        for attributes, reason in rows:
            with self.subTest(attributes), self.assertRaises(VisaIOError) as raised:
                self.meter(**attributes).query("*IDN?")
            self.assertEqual(raised.exception.error_code,
                             Status.error_nonsupported_attribute_state)
            self.assertIn(reason, str(raised.exception))


class PtyReadings(OnAPty):
    """A table's instrument: readings, and a reply of more than a line's
    worth of bytes in one read."""

    def setUp(self):
        table = Path(tempfile.mkdtemp(prefix="vovidi-table-")) / "readings.txt"
        table.write_text("*IDN?\t%s\nREAD:ALL?\t+1.25E+00,-2.5E-01,3.75E+02\n"
                         % IDENTITY)
        self.arguments = ["--table", str(table)]
        super().setUp()

    def test_query_ascii_values_gives_the_readings(self):
        meter = self.meter()
        self.assertEqual(meter.query_ascii_values("READ:ALL?"), [1.25, -0.25, 375.0])
        self.assertEqual(meter.query("*IDN?"), IDENTITY)

    def test_read_raw_and_read_bytes_keep_every_byte(self):
        meter = self.meter(read_termination="\n")
        meter.write("*IDN?")
        self.assertEqual(meter.read_bytes(6), b"VOVIDI")
        self.assertEqual(meter.read_raw(), (IDENTITY[6:] + "\r\n").encode())
        meter.write("READ:ALL?")
        self.assertEqual(meter.read_raw(size=4), b"+1.25E+00,-2.5E-01,3.75E+02\r\n")


# Replies of the loopback server, by command. The block's data holds LF
# bytes, which a read to the termination character would stop at.
WAVEFORM = [struct.unpack("<f", b"\n\n\x80\x3f")[0]] + [i / 8 - 60 for i in range(999)]
REPLIES = {
    b"*IDN?": b"ACME,SCOPE-9,77,2.1\n",
    b"MEAS:ALL?": b"1.5,2.25,-3.0\n",
    b"CURV?": b"#44000" + struct.pack("<1000f", *WAVEFORM) + b"\n",
    b"CURV:BE?": b"#800004000" + struct.pack(">1000f", *WAVEFORM) + b"\n",
    # Two replies sent at once, as an instrument that answers ahead does.
    b"MEAS:PAIR?": b"1.5,2.25,-3.0\nACME,SCOPE-9,77,2.1\n",
    b"CURV:SHORT?": b"#14\n\n\n\n\n1.5\n",
}


class LoopbackServer:
    """A socket server on 127.0.0.1 that answers REPLIES, one connection
    after another, for a bounded number of commands and seconds."""

    def __init__(self):
        self.listener = socket.create_server(("127.0.0.1", 0))
        # Short, so that close() is heard between connections.
        self.listener.settimeout(0.1)
        self.port = self.listener.getsockname()[1]
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        ends = time.monotonic() + 120
        while not self.stopping.is_set() and time.monotonic() < ends:
            try:
                connection, _ = self.listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            with connection:
                connection.settimeout(10)
                pending = b""
                for _ in range(1000):
                    if time.monotonic() > ends:
                        return
                    try:
                        chunk = connection.recv(4096)
                    except OSError:
                        break
                    if not chunk:
                        break
                    pending += chunk
                    while b"\n" in pending:
                        command, pending = pending.split(b"\n", 1)
                        reply = REPLIES.get(command.strip())
                        if reply is not None:
                            connection.sendall(reply)

    def close(self):
        self.stopping.set()
        self.thread.join(timeout=30)
        self.listener.close()


class Scope:
    """A driver as PyMeasure writes them: properties over a resource's
    query_ascii_values and query_binary_values."""

    def __init__(self, adapter):
        self.adapter = adapter

    @property
    def id(self):
        return self.adapter.query("*IDN?")

    @property
    def measurements(self):
        return self.adapter.query_ascii_values("MEAS:ALL?")

    @property
    def waveform(self):
        return self.adapter.query_binary_values("CURV?", datatype="f")

    @property
    def waveform_big_endian(self):
        return self.adapter.query_binary_values("CURV:BE?", datatype="f",
                                                is_big_endian=True, container=tuple)


class SocketInstrument(unittest.TestCase):
    def setUp(self):
        self.traced = trace_size()
        self.server = LoopbackServer()
        self.rm = pyvisa.ResourceManager("@vovidi")
        self.name = "TCPIP0::127.0.0.1::%d::SOCKET" % self.server.port

    def tearDown(self):
        self.rm.close()
        self.server.close()

    def test_a_driver_in_pymeasures_style_reads_values_and_exact_blocks(self):
        scope = Scope(self.rm.open_resource(self.name, read_termination="\n",
                                            write_termination="\n", timeout=5000))
        self.assertEqual(scope.id, "ACME,SCOPE-9,77,2.1")
        self.assertEqual(scope.measurements, [1.5, 2.25, -3.0])
        self.assertEqual(scope.waveform, WAVEFORM)
        self.assertEqual(scope.waveform_big_endian, tuple(WAVEFORM))
        self.assertEqual(scope.id, "ACME,SCOPE-9,77,2.1")
        self.assertEqual(opens_in_trace("socket://127.0.0.1:%d" % self.server.port,
                                        self.traced),
                         ["x handshake=none wait=5 eol=none"])

    def test_read_raw_gives_a_block_whole_whatever_its_data_holds(self):
        scope = self.rm.open_resource(self.name, read_termination="\n",
                                      write_termination="\n")
        for size in (None, 100):
            with self.subTest(chunk_size=size):
                scope.write("CURV?")
                self.assertEqual(scope.read_raw(size), REPLIES[b"CURV?"])
        self.assertEqual(scope.query("*IDN?"), "ACME,SCOPE-9,77,2.1")

    def test_replies_that_come_together_are_each_read_whole_by_one_read(self):
        scope = self.rm.open_resource(self.name, read_termination="\n",
                                      write_termination="\n")
        rows = [
            # (command, what each read_raw gives)
            (b"MEAS:PAIR?", [b"1.5,2.25,-3.0\n", b"ACME,SCOPE-9,77,2.1\n"]),
            # A block whose data is termination characters, then a line.
            (b"CURV:SHORT?", [b"#14\n\n\n\n\n", b"1.5\n"]),
        ]
        for command, replies in rows:
            with self.subTest(command):
                traced = trace_size()
                scope.write(command.decode())
                self.assertEqual([scope.read_raw() for _ in replies], replies)
                # The line is read in what has come, not a call per byte:
                # the replies came in one write.
                self.assertLessEqual(len(reads_in_trace(traced)), len(replies))
        self.assertEqual(scope.query("*IDN?"), "ACME,SCOPE-9,77,2.1")

    def test_a_refused_connection_is_resource_not_found(self):
        free = socket.create_server(("127.0.0.1", 0))
        port = free.getsockname()[1]
        free.close()
        resource = self.rm.open_resource("TCPIP0::127.0.0.1::%d::SOCKET" % port)
        with self.assertRaises(VisaIOError) as raised:
            resource.write("*IDN?")
        self.assertEqual(raised.exception.error_code, Status.error_resource_not_found)
        self.assertIn("cannot open socket://127.0.0.1:%d" % port, str(raised.exception))


class DeviceFile(unittest.TestCase):
    # resource: (write_termination, read_termination, queries, first reply)
    QUERIES = {
        "ASRL1::INSTR": ("\r\n", "\n", ["*IDN?", "FREQ?", "FREQ 250.5", "FREQ?",
                                       "VOLT2 -1.25", "VOLT2?", "FREQ 0.5",
                                       "SYST:ERR?", "SYST:ERR?"],
                         "ACME,SRC-1,1234,1.0"),
        "ASRL2::INSTR": ("\n", "\r\n", ["READ?", "READ?", "READ?", "READ?"],
                         "+1.00000E+00"),
    }

    def setUp(self):
        self.folder = Path(tempfile.mkdtemp(prefix="vovidi-pyvisa-file-"))
        self.addCleanup(os.chdir, os.getcwd())
        os.chdir(EXAMPLES)
        self.rm = pyvisa.ResourceManager("bench.yaml@vovidi")
        # The file is the one named as the manager was made.
        os.chdir(self.folder)

    def tearDown(self):
        self.rm.close()

    def test_lists_the_files_resources(self):
        self.assertEqual(self.rm.list_resources(), ("ASRL1::INSTR", "ASRL2::INSTR"))
        self.assertEqual(self.rm.list_resources("ASRL2::?*"), ("ASRL2::INSTR",))

    def test_each_resource_replies_as_sim_does(self):
        for resource, (write_end, read_end, queries, first) in self.QUERIES.items():
            with self.subTest(resource):
                instrument = self.rm.open_resource(
                    resource, write_termination=write_end, read_termination=read_end)
                through_pyvisa = [instrument.query(q) for q in queries]
                instrument.close()
                port = "sim:%s#%s" % (EXAMPLES / "bench.yaml", resource)
                with vovidi.Instrument(port, eol={"\r\n": "crlf", "\n": "lf"}[write_end],
                                       handshake="none") as direct:
                    through_sim = [direct.query(q) for q in queries]
                self.assertEqual(through_pyvisa, through_sim)
                self.assertEqual(through_pyvisa[0], first)

    def test_the_line_each_attribute_chooses(self):
        Parity, StopBits, Flow = constants.Parity, constants.StopBits, constants.ControlFlow
        rows = [
            # (attributes, the mode string VdiOpen is given)
            ({}, "x baud=9600 frame=8N1 handshake=none wait=2 eol=none"),
            ({"data_bits": 7, "parity": Parity.odd, "timeout": 1250},
             "x baud=9600 frame=7O1 handshake=none wait=1.25 eol=none"),
            ({"data_bits": 5, "stop_bits": StopBits.one_and_a_half,
              "parity": Parity.mark, "flow_control": Flow.dtr_dsr},
             "x baud=9600 frame=5M1.5 handshake=dsr wait=2 eol=none"),
            ({"baud_rate": 115200, "parity": Parity.space, "stop_bits": StopBits.two,
              "flow_control": Flow.xon_xoff, "timeout": None},
             "x baud=115200 frame=8S2 handshake=xon wait=3600 eol=none"),
            # PyVISA's flow_control takes one of the enumeration; the VISA
            # attribute takes both handshakes at once.
            ({"parity": Parity.even,
              constants.VI_ATTR_ASRL_FLOW_CNTRL: Flow.rts_cts | Flow.dtr_dsr},
             "x baud=9600 frame=8E1 handshake=dsr+cts wait=2 eol=none"),
        ]
        port = "sim:%s#ASRL1::INSTR" % (EXAMPLES / "bench.yaml")
        for attributes, mode in rows:
            with self.subTest(attributes):
                traced = trace_size()
                named = {k: v for k, v in attributes.items() if isinstance(k, str)}
                with self.rm.open_resource("ASRL1::INSTR", write_termination="\r\n",
                                           read_termination="\n", **named) as source:
                    for attribute, value in attributes.items():
                        if not isinstance(attribute, str):
                            source.set_visa_attribute(attribute, value)
                    self.assertEqual(source.query("*IDN?"), "ACME,SRC-1,1234,1.0")
                self.assertEqual(opens_in_trace(port, traced), [mode])

    def test_a_resource_the_file_lacks_raises_with_the_files_reason(self):
        with self.assertRaises(VisaIOError) as raised:
            self.rm.open_resource("ASRL7::INSTR").write("*IDN?")
        self.assertEqual(raised.exception.error_code, Status.error_resource_not_found)
        self.assertIn("no resource named ASRL7::INSTR", str(raised.exception))

    def test_a_file_that_is_not_there_lists_nothing_and_says_why(self):
        missing = pyvisa.ResourceManager("not-there.yaml@vovidi")
        try:
            with self.assertRaises(VisaIOError) as raised:
                missing.list_resources()
        finally:
            missing.close()
        self.assertEqual(raised.exception.error_code, Status.error_resource_not_found)
        self.assertIn("cannot read %s" % (self.folder / "not-there.yaml"),
                      str(raised.exception))


class ResourceNames(unittest.TestCase):
    def test_the_port_each_name_stands_for(self):
        rows = [
            # (name, on Windows, device file, port)
            ("ASRL3::INSTR", False, None, "/dev/ttyS2"),
            ("ASRL3::INSTR", True, None, "COM3"),
            ("ASRL/dev/ttyUSB0::INSTR", False, None, "/dev/ttyUSB0"),
            ("TCPIP0::192.168.1.7::5025::SOCKET", False, None,
             "socket://192.168.1.7:5025"),
            ("TCPIP::meter.lab::4000::SOCKET", True, None, "socket://meter.lab:4000"),
            ("ASRL2::INSTR", False, "/bench.yaml", "sim:/bench.yaml#ASRL2::INSTR"),
        ]
        windows = names._WINDOWS
        self.addCleanup(setattr, names, "_WINDOWS", windows)
        for name, on_windows, device_file, port in rows:
            with self.subTest(name, windows=on_windows):
                names._WINDOWS = on_windows
                self.assertEqual(names.port_for(name, device_file), port)

    def test_the_serial_ports_listed_are_those_with_hardware(self):
        root = Path(tempfile.mkdtemp(prefix="vovidi-sysfs-"))
        hardware = root / "devices"
        hardware.mkdir()
        # (entry, has a device, uart type, udev's name)
        entries = [("ttyS10", True, "4", None), ("ttyS2", True, "4", None),
                   ("ttyS3", True, "0", None), ("tty1", False, None, None),
                   ("ttyUSB0", True, None, None), ("ttyACM0", True, None, "serial/acm0")]
        for name, device, uart, devname in entries:
            entry = root / "tty" / name
            entry.mkdir(parents=True)
            if device:
                (entry / "device").symlink_to(hardware)
            if uart is not None:
                (entry / "type").write_text(uart + "\n")
            (entry / "uevent").write_text("MAJOR=4\nDEVNAME=%s\n" % (devname or name))
        self.assertEqual(names.linux_serial_ports(str(root / "tty"), "/dev"),
                         ["/dev/serial/acm0", "/dev/ttyS2", "/dev/ttyS10",
                          "/dev/ttyUSB0"])
        self.assertEqual(names.serial_resources(["/dev/ttyUSB0", "COM3"]),
                         ["ASRL/dev/ttyUSB0::INSTR", "ASRL3::INSTR"])

    def test_a_device_files_resources_as_written(self):
        text = ("spec: '1.1'\n"
                "devices:\n  a:\n    resources: {}\n"
                "resources:\n"
                "  # the bench\n"
                "  ASRL1::INSTR:\n    device: a\n"
                "  \"GPIB0::8::INSTR\": {device: a}\n"
                "  'TCPIP0::10.0.0.1::INSTR' :\n    device: a\n"
                "other:\n  ASRL9::INSTR: x\n")
        path = Path(tempfile.mkdtemp(prefix="vovidi-file-")) / "a.yaml"
        path.write_text(text)
        self.assertEqual(names.file_resources(str(path)),
                         ["ASRL1::INSTR", "GPIB0::8::INSTR", "TCPIP0::10.0.0.1::INSTR"])


class Backend(unittest.TestCase):
    def test_pyvisa_finds_it_by_its_name(self):
        self.assertIn("vovidi", pyvisa.highlevel.list_backends())
        rm = pyvisa.ResourceManager("@vovidi")
        try:
            self.assertEqual(type(rm.visalib).__module__, "pyvisa_vovidi.highlevel")
            for resource in rm.list_resources():
                self.assertRegex(resource, r"^ASRL/dev/\S+::INSTR$")
        finally:
            rm.close()


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
