"""The installed vovidi package, run inside a fresh virtual environment by
fresh_venv.py: where it finds the library, and an instrument (the
simulator, VOVIDI_SIM) driven through it."""
import ctypes
import importlib.metadata
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import threading
import time
import unittest
from pathlib import Path

# Installed from a wheel, the library is inside the package.
FROM_WHEEL = "VOVIDI_FROM_WHEEL" in os.environ
if "VOVIDI_LIBRARY_DIR" not in os.environ and not FROM_WHEEL:
    sys.exit("run through fresh_venv.py, which installs the package first")

import vovidi  # noqa: E402  (the installed copy, in the fresh environment)

PACKAGE_DIR = Path(vovidi.__file__).resolve().parent
LIBRARY_DIR = PACKAGE_DIR if FROM_WHEEL else Path(os.environ["VOVIDI_LIBRARY_DIR"])
LIBRARY_FILE = LIBRARY_DIR / "libVOVIDI01.so.1"
IDENTITY = "VOVIDI,Simulated Multimeter SIM-1,0001,1.0"

# Loads the library in a process of its own, with only this environment,
# and prints where it came from, or the error.
PROBE = """
import vovidi
try:
    library = vovidi.load()
except vovidi.LibraryNotFound as error:
    print(error)
    raise SystemExit(3)
print("loaded", library._name)
"""


def probe(environment):
    clean = {k: v for k, v in os.environ.items() if k != "VOVIDI01_LIBRARY"}
    clean.update(environment)
    return subprocess.run(
        [sys.executable, "-c", PROBE], env=clean, capture_output=True, text=True
    )


class InstalledPackage(unittest.TestCase):
    def test_is_the_installed_copy_with_the_release_version(self):
        prefix = Path(sys.prefix).resolve()
        self.assertIn(prefix, PACKAGE_DIR.parents)
        self.assertEqual(
            importlib.metadata.version("vovidi"), os.environ["VOVIDI_VERSION"]
        )
        self.assertTrue((PACKAGE_DIR / "py.typed").exists(), "not marked as typed")
        self.assertEqual(vovidi.__version__, os.environ["VOVIDI_VERSION"])


@unittest.skipIf(FROM_WHEEL, "the wheel's library is beside the package")
class FindingTheLibrary(unittest.TestCase):
    def test_each_place_it_is_looked_for(self):
        beside = PACKAGE_DIR / "libVOVIDI01.so.1"
        missing = "/nonexistent/libVOVIDI01.so.1"
        cases = [
            # (what, environment, copy beside the package, loaded from)
            ("the environment variable",
             {"VOVIDI01_LIBRARY": str(LIBRARY_FILE)}, False, str(LIBRARY_FILE)),
            ("beside the package", {}, True, str(beside)),
            ("the system's search", {"LD_LIBRARY_PATH": str(LIBRARY_DIR)}, False,
             "libVOVIDI01.so.1"),
            ("a missing file named, then the system's search",
             {"VOVIDI01_LIBRARY": missing, "LD_LIBRARY_PATH": str(LIBRARY_DIR)},
             False, "libVOVIDI01.so.1"),
        ]
        for what, environment, copy, loaded_from in cases:
            with self.subTest(what):
                if copy:
                    shutil.copy(LIBRARY_FILE, beside)
                try:
                    run = probe(environment)
                finally:
                    beside.unlink(missing_ok=True)
                self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
                self.assertEqual(run.stdout.strip(), "loaded " + loaded_from)

    def test_says_where_it_looked_when_nowhere_has_it(self):
        missing = "/nonexistent/libVOVIDI01.so.1"
        run = probe({"VOVIDI01_LIBRARY": missing})
        self.assertEqual(run.returncode, 3, run.stdout + run.stderr)
        for place in [
            f"{missing} (VOVIDI01_LIBRARY): no such file",
            f"{PACKAGE_DIR / 'libVOVIDI01.so.1'} (beside the package): no such file",
            "libVOVIDI01.so.1 (the system's library search): libVOVIDI01.so.1: "
            "cannot open shared object file",
        ]:
            self.assertIn(place, run.stdout)


@unittest.skipUnless(FROM_WHEEL, "installed from a wheel only")
class FromTheWheel(unittest.TestCase):
    def test_the_library_inside_the_package_loads_with_no_variable_set(self):
        run = probe({})
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertEqual(run.stdout.strip(), "loaded %s" % LIBRARY_FILE)
        listed = [str(f) for f in importlib.metadata.files("vovidi")]
        self.assertIn("vovidi/libVOVIDI01.so.1", listed)
        self.assertIn("pyvisa_vovidi/__init__.py", listed)

    def test_pyvisa_finds_its_backend_in_the_wheel_with_no_variable_set(self):
        # The wheel's own environment sees the system's packages: Debian's
        # PyVISA, where this Python has it.
        try:
            import pyvisa  # noqa: F401
        except ImportError:
            self.skipTest("no PyVISA in this Python")
        with tempfile.TemporaryDirectory() as folder:
            device_file = Path(folder) / "meter.yaml"
            device_file.write_text(
                'spec: "1.1"\ndevices:\n  meter:\n'
                '    eom:\n      ASRL INSTR: {q: "\\n", r: "\\n"}\n'
                '    dialogues:\n      - {q: "*IDN?", r: "ACME,METER,1,1.0"}\n'
                'resources:\n  ASRL4::INSTR: {device: meter}\n')
            run = subprocess.run(
                [sys.executable, "-c", "import pyvisa\n"
                 "rm = pyvisa.ResourceManager('meter.yaml@vovidi')\n"
                 "meter = rm.open_resource(rm.list_resources()[0],\n"
                 "    read_termination='\\n', write_termination='\\n')\n"
                 "print(rm.list_resources(), meter.query('*IDN?'))"],
                cwd=folder, capture_output=True, text=True, timeout=60,
                env={k: v for k, v in os.environ.items()
                     if k not in ("VOVIDI01_LIBRARY", "LD_LIBRARY_PATH", "PYTHONPATH")})
        self.assertEqual((run.returncode, run.stdout.strip()),
                         (0, "('ASRL4::INSTR',) ACME,METER,1,1.0"), run.stderr)

    def test_an_instrument_answers_with_no_variable_set(self):
        sim = subprocess.Popen([os.environ["VOVIDI_SIM"]],
                               stdout=subprocess.PIPE, text=True)
        try:
            device = sim.stdout.readline().strip()
            run = subprocess.run(
                [sys.executable, "-c", "import sys, vovidi\n"
                 "with vovidi.Instrument(sys.argv[1]) as meter:\n"
                 "    print(meter.query('*IDN?'))", device],
                env={k: v for k, v in os.environ.items()
                     if k not in ("VOVIDI01_LIBRARY", "LD_LIBRARY_PATH")},
                capture_output=True, text=True, timeout=60)
        finally:
            sim.terminate()
            sim.wait(timeout=5)
            sim.stdout.close()
        self.assertEqual((run.returncode, run.stdout.strip()), (0, IDENTITY),
                         run.stderr)


class SimulatorPerCase(unittest.TestCase):
    """A simulator of its own for each case, started with
    simulator_arguments(); the case finds its port in self.device."""

    def simulator_arguments(self):
        return []

    def setUp(self):
        self.sim = subprocess.Popen(
            [os.environ["VOVIDI_SIM"]] + self.simulator_arguments(),
            stdout=subprocess.PIPE, text=True,
        )
        self.device = self.sim.stdout.readline().strip()

    def tearDown(self):
        self.sim.terminate()
        self.assertEqual(self.sim.wait(timeout=5), 0)
        self.sim.stdout.close()


class WithSimulator(SimulatorPerCase):
    @classmethod
    def setUpClass(cls):
        cls.library = vovidi.load(str(LIBRARY_FILE))

    def instrument(self):
        return vovidi.Instrument(self.device, library=self.library)

    def test_query_yields_the_reply_line(self):
        with self.instrument() as meter:
            self.assertEqual(meter.query("*IDN?"), IDENTITY)

    def test_query_number_yields_readings(self):
        with self.instrument() as meter:
            meter.send("*RST")
            readings = [meter.query_number("MEAS:VOLT?") for _ in range(3)]
        for volts in readings:
            self.assertAlmostEqual(volts, 1.234, delta=0.01)
        self.assertEqual(len(set(readings)), 3)

    def test_the_with_block_closes_the_port_also_on_an_error(self):
        # The library opens a device exclusively: it opens again only once
        # the earlier session has closed it.
        with self.assertRaises(ZeroDivisionError):
            with self.instrument():
                1 / 0
        with self.instrument() as meter:
            self.assertEqual(meter.query("*IDN?"), IDENTITY)
        self.assertEqual(self.library.SerOK(), 1)

    def test_the_raw_functions_are_declared_as_in_the_header(self):
        lib = self.library
        lib.SerOpen(self.device.encode(), b"x")
        lib.SerPut(b"*IDN?")
        first, count = ctypes.c_char(b"?"), ctypes.c_int32(-1)
        lib.SerGetChar(ctypes.byref(first), ctypes.byref(count))
        rest = ctypes.create_string_buffer(80)
        lib.SerGet(rest, len(rest))
        self.assertEqual((count.value, first.value + rest.value),
                         (1, IDENTITY.encode()))
        lib.SerClose()
        self.assertEqual(lib.SerOK(), 1)
        handle = lib.VdiOpen(self.device.encode(), b"x")
        self.assertGreater(handle, 0)
        self.assertEqual(lib.VdiPut(handle, b"*IDN?"), 1)
        line, length = ctypes.create_string_buffer(80), ctypes.c_int32(-1)
        self.assertEqual(lib.VdiGetLine(handle, line, len(line),
                                        ctypes.byref(length)), 1)
        self.assertEqual((length.value, line.value), (len(IDENTITY),
                                                      IDENTITY.encode()))
        self.assertEqual(lib.VdiStatus(handle), 1)
        self.assertEqual(lib.VdiClose(handle), 1)
        version = ctypes.create_string_buffer(32)
        self.assertEqual(lib.VdiVersion(version, len(version)),
                         len(version.value) + 1)


class LongReplies(SimulatorPerCase):
    """query() against the simulator answering from a table of long lines."""

    @classmethod
    def setUpClass(cls):
        cls.library = vovidi.load(str(LIBRARY_FILE))
        cls.table = tempfile.NamedTemporaryFile("w", suffix=".tsv", delete=False)
        cls.replies = {
            "LONG?": "".join(chr(0x20 + i % 95) for i in range(1000)),
            "BOUND?": "b" * vovidi.MAX_LINE,
            "OVER?": "o" * (vovidi.MAX_LINE + 1),
            "FAR?": "f" * (vovidi.MAX_LINE + 5000),
            "*IDN?": IDENTITY,
        }
        for command, reply in cls.replies.items():
            cls.table.write(f"{command}\t{reply}\n")
        cls.table.close()

    @classmethod
    def tearDownClass(cls):
        os.unlink(cls.table.name)

    def simulator_arguments(self):
        # Replies of megabytes: at the line's pace each would take minutes.
        return ["--no-pace", "--table", self.table.name]

    def test_replies_up_to_the_bound_come_whole(self):
        with vovidi.Instrument(self.device, library=self.library) as meter:
            for command in ("LONG?", "BOUND?", "*IDN?"):
                with self.subTest(command):
                    self.assertEqual(meter.query(command), self.replies[command])

    def test_a_reply_over_the_bound_raises_and_the_next_reply_is_the_next_querys(self):
        with vovidi.Instrument(self.device, library=self.library) as meter:
            for command in ("OVER?", "FAR?"):
                with self.subTest(command):
                    with self.assertRaisesRegex(
                        vovidi.VovidiError, f"longer than {vovidi.MAX_LINE} bytes"
                    ):
                        meter.query(command)
                    self.assertEqual(meter.query("*IDN?"), IDENTITY)


class AfterAFailure(unittest.TestCase):
    """read_line on a pseudo-terminal whose other end the test writes, once
    after a call that succeeded and once after one that failed: an earlier
    failure must not make a line that came look lost. A second's wait is
    plenty for the bytes that come, and short to wait out where none
    come."""

    @classmethod
    def setUpClass(cls):
        cls.library = vovidi.load(str(LIBRARY_FILE))

    def setUp(self):
        self.instrument_end, terminal = os.openpty()
        path = os.ttyname(terminal)
        os.close(terminal)
        self.meter = vovidi.Instrument(path, library=self.library, wait=1)
        self.writer = None

    def tearDown(self):
        self.finish_answer()
        self.meter.close()
        os.close(self.instrument_end)

    def answer(self, data):
        """Sends data from the instrument's end, from a thread of its own:
        the terminal holds only a few kilobytes until the library reads."""
        self.finish_answer()

        def write_all():
            view = memoryview(data)
            while view:
                view = view[os.write(self.instrument_end, view):]

        self.writer = threading.Thread(target=write_all)
        self.writer.start()

    def finish_answer(self):
        if self.writer is not None:
            self.writer.join(timeout=30)
            self.assertFalse(self.writer.is_alive(), "the answer never went out")
            self.writer = None
        # What the library sent, so that its side of the terminal never fills.
        os.set_blocking(self.instrument_end, False)
        try:
            while os.read(self.instrument_end, 4096):
                pass
        except BlockingIOError:
            pass
        os.set_blocking(self.instrument_end, True)

    def fail_a_call(self):
        self.answer(b"OVERLOAD\r\n")
        with self.assertRaises(vovidi.VovidiError):
            self.meter.query_number("MEAS:VOLT?")
        self.assertEqual(self.library.VdiStatus(self.meter.handle), 0)

    def test_a_line_that_comes_after_a_failed_query_number_is_read(self):
        self.fail_a_call()
        self.answer(b"READY\r")
        self.assertEqual(self.meter.read_line(), "READY")

    def test_each_line_reads_the_same_after_a_success_and_after_a_failure(self):
        bound = vovidi.MAX_LINE
        over = f"longer than {bound} bytes"
        rows = [
            # (what, bytes that come, the line or the error, bytes after)
            ("a line ended by CR", b"READY\r", "READY", b""),
            ("noise and a CR LF before it", b"\x00\xff\r\nREADY\r\n", "READY", b""),
            ("control and high bytes inside", b"A\x01\xe9B\n", "A\x01\xe9B", b""),
            ("a NUL ends what is yielded", b"AB\x00CD\r\n", "AB", b""),
            ("1000 bytes", b"x" * 1000 + b"\r\n", "x" * 1000, b""),
            ("exactly the bound", b"b" * bound + b"\r\n", "b" * bound, b""),
            ("over the bound", b"o" * (bound + 1) + b"\r\n", over, b"NEXT\r\n"),
            ("nothing", b"", "read_line: timed out", b""),
            ("a line that stops before its end", b"PART",
             "read_line: timed out", b""),
        ]
        for before in ("success", "failure"):
            for what, data, expected, after in rows:
                with self.subTest(what, before=before):
                    self.meter.send("GO")
                    if before == "failure":
                        self.fail_a_call()
                    self.answer(data + after)
                    if expected in (over, "read_line: timed out"):
                        with self.assertRaisesRegex(vovidi.VovidiError, expected):
                            self.meter.read_line()
                    else:
                        self.assertEqual(self.meter.read_line(), expected)
                    if after:
                        self.assertEqual(self.meter.read_line(), "NEXT")


class Trace(unittest.TestCase):
    """Instrument(..., trace=PATH) in a process of its own, whose first
    call to the library it is."""

    SCRIPT = (
        "import sys, vovidi\n"
        "with vovidi.Instrument(sys.argv[1], trace=sys.argv[2]) as meter:\n"
        "    print(meter.query('*IDN?'))\n"
    )
    LINE = re.compile(
        r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} pid=(\d+) instrument=(\d+) "
        r"(.*) status=1 took=\d+\.\d{3}ms"
    )

    def test_the_library_appends_a_line_for_each_call(self):
        environment = {k: v for k, v in os.environ.items()
                       if k != vovidi.TRACE_VARIABLE}
        if not FROM_WHEEL:
            environment["VOVIDI01_LIBRARY"] = str(LIBRARY_FILE)
        sim = subprocess.Popen([os.environ["VOVIDI_SIM"]],
                               stdout=subprocess.PIPE, text=True)
        try:
            device = sim.stdout.readline().strip()
            with tempfile.TemporaryDirectory() as folder:
                trace = Path(folder) / "trace.log"
                host = subprocess.Popen(
                    [sys.executable, "-c", self.SCRIPT, device, str(trace)],
                    env=environment, stdout=subprocess.PIPE,
                    stderr=subprocess.PIPE, text=True)
                output, errors = host.communicate(timeout=60)
                lines = trace.read_text().splitlines()
        finally:
            sim.terminate()
            sim.wait(timeout=5)
            sim.stdout.close()
        self.assertEqual((host.returncode, output.strip()), (0, IDENTITY), errors)
        matches = [self.LINE.fullmatch(line) for line in lines]
        self.assertTrue(all(matches), lines)
        self.assertEqual({m[1] for m in matches}, {str(host.pid)})
        self.assertEqual({m[2] for m in matches}, {"1"})
        self.assertEqual([m[3] for m in matches], [
            f'VdiOpen port="{device}" mode="x" -> instrument=1',
            'VdiPut text="*IDN?" -> sent=7 "*IDN?\\r\\n"',
            f'VdiGetLine size={vovidi.MAX_LINE + 2} -> line={len(IDENTITY)} '
            f'"{IDENTITY}" end="\\r"',
            "VdiClose",
        ])


class Boxes(unittest.TestCase):
    """Instrument(..., boxes=POLICY) in a process of its own: the policy
    is set for the nine functions, and an Instrument shows no box in any
    mode, its error carrying the library's reason."""

    SCRIPT = (
        "import sys, vovidi\n"
        "try:\n"
        "    vovidi.Instrument('/dev/ttyVOVIDI-absent', boxes=sys.argv[1])\n"
        "except vovidi.VovidiError as error:\n"
        "    print(error)\n"
        "import os; print(os.environ[vovidi.BOXES_VARIABLE])\n"
    )

    def test_no_box_in_any_mode_and_the_policy_is_set(self):
        environment = {k: v for k, v in os.environ.items()
                       if k != vovidi.BOXES_VARIABLE}
        if not FROM_WHEEL:
            environment["VOVIDI01_LIBRARY"] = str(LIBRARY_FILE)
        for policy in ("show", "timeout=2", "off"):
            with self.subTest(policy):
                host = subprocess.run([sys.executable, "-c", self.SCRIPT, policy],
                                      env=environment, capture_output=True,
                                      text=True, timeout=60)
                self.assertEqual((host.returncode, host.stderr), (0, ""))
                self.assertEqual(host.stdout.splitlines(), [
                    "cannot open /dev/ttyVOVIDI-absent: no such port", policy])


# A device file with a key no reader knows on its line 7.
REFUSED_DEVICE_FILE = (
    'spec: "1.1"\n'
    "devices:\n"
    "  psu:\n"
    "    properties:\n"
    "      voltage:\n"
    "        default: 1\n"
    '        getterr: {q: "VOLT?", r: "{:.3f}"}\n'
)
REFUSED_KEY = "7: devices/psu/properties/voltage: unknown key 'getterr'"


def closed_loopback_port():
    """A TCP port on 127.0.0.1 that nothing listens on: bound, then let go."""
    import socket
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Reasons(unittest.TestCase):
    """Each port that does not open raises VovidiError holding the
    library's own reason, whatever its kind; no serial port is tried in
    another kind's stead."""

    def test_each_refusal_carries_the_librarys_reason(self):
        library = vovidi.load(str(LIBRARY_FILE))
        instrument_end, terminal = os.openpty()
        pty = os.ttyname(terminal)
        os.close(terminal)
        self.addCleanup(os.close, instrument_end)
        closed = closed_loopback_port()
        with tempfile.TemporaryDirectory() as folder:
            refused = Path(folder) / "bad1.yaml"
            refused.write_text(REFUSED_DEVICE_FILE)
            absent = Path(folder) / "absent.yaml"
            cases = [
                # (what, port, line keywords, the library's reason)
                ("a refused mode string", "sim:", {"baud": 12},
                 "mode: bad value '12' for baud (50 to 4000000)"),
                ("a setting the port refuses", pty, {"frame": "7E1"},
                 "frame 7E1 not taken: the port keeps 8N1"),
                ("a refused connection", f"socket://127.0.0.1:{closed}", {},
                 "connection refused"),
                ("a malformed device file", f"sim:{refused}", {},
                 f"{refused}:{REFUSED_KEY}"),
                ("a device file that is not there", f"sim:{absent}", {},
                 f"{absent}: cannot be read: No such file or directory"),
                ("a network port with no port number", "rfc2217://nohost", {},
                 "port name: no port after the host"),
                ("no such serial port", "/dev/ttyVOVIDI-absent", {},
                 "no such port"),
                ("what is no serial port", "/dev/null", {}, "not a serial port"),
            ]
            for what, port, keywords, reason in cases:
                with self.subTest(what):
                    with self.assertRaises(vovidi.VovidiError) as raised:
                        vovidi.Instrument(port, library=library, **keywords)
                    self.assertEqual(str(raised.exception),
                                     f"cannot open {port}: {reason}")
                    self.assertIn(reason, raised.exception.reason)
        # The terminal that refused 7E1 was let go: it opens with its line.
        with vovidi.Instrument(pty, library=library) as meter:
            self.assertGreater(meter.handle, 0)

    def test_a_library_without_the_module_beside_it_says_so(self):
        script = (
            "import sys, vovidi\n"
            "try:\n"
            "    vovidi.Instrument(sys.argv[2], library=vovidi.load(sys.argv[1]))\n"
            "except vovidi.VovidiError as error:\n"
            "    print(error)\n"
        )
        with tempfile.TemporaryDirectory() as folder:
            alone = Path(folder) / LIBRARY_FILE.name
            shutil.copy(LIBRARY_FILE, alone)
            refused = Path(folder) / "bad1.yaml"
            refused.write_text(REFUSED_DEVICE_FILE)
            host = subprocess.run(
                [sys.executable, "-c", script, str(alone), f"sim:{refused}"],
                capture_output=True, text=True, timeout=60)
        self.assertEqual((host.returncode, host.stderr), (0, ""))
        self.assertTrue(host.stdout.startswith(
            f"cannot open sim:{refused}: cannot load "
            f"{Path(folder) / 'libVOVIDI01sim.so.1'}: "), host.stdout)


class SilentDevice(unittest.TestCase):
    """A terminal nobody answers on, or that answers what is no number."""

    def test_each_failed_reply_names_its_command_and_the_reason(self):
        library = vovidi.load(str(LIBRARY_FILE))
        instrument_end, terminal = os.openpty()
        path = os.ttyname(terminal)
        os.close(terminal)
        try:
            with vovidi.Instrument(path, library=library, wait=0.5) as meter:
                for method in (meter.query, meter.query_number):
                    with self.subTest(method.__name__):
                        with self.assertRaisesRegex(
                                vovidi.VovidiError,
                                r"^the reply to MEAS:VOLT\?: timed out$"):
                            method("MEAS:VOLT?")
                os.write(instrument_end, b"OVERLOAD\r\n")
                with self.assertRaisesRegex(
                        vovidi.VovidiError,
                        r'^the reply to MEAS:VOLT\?: no number: "OVERLOAD"$'):
                    meter.query_number("MEAS:VOLT?")
                os.write(instrument_end, b"PART")
                with self.assertRaises(vovidi.VovidiError) as raised:
                    meter.read_line()
                self.assertEqual((raised.exception.reason,
                                  raised.exception.received), ("timed out", b"PART"))
                os.write(instrument_end, b"IAL\r\n")
                self.assertEqual(meter.read_line(), "IAL")
        finally:
            os.close(instrument_end)


class SilentSimulatedInstrument(unittest.TestCase):
    def test_a_reply_that_never_comes_is_only_that(self):
        library = vovidi.load(str(LIBRARY_FILE))
        with vovidi.Instrument("sim:", library=library, wait=1) as meter:
            with self.assertRaisesRegex(vovidi.VovidiError,
                                        r"^the reply to NO:SUCH\?: timed out$"):
                meter.query("NO:SUCH?")
            self.assertEqual(meter.query("*IDN?"), IDENTITY)


def read_until_pause(fd):
    """What has reached the instrument's end fd, read until a pause of 0.2 s
    (at most 50 reads)."""
    data = b""
    for _ in range(50):
        ready, _, _ = select.select([fd], [], [], 0.2)
        if not ready:
            break
        data += os.read(fd, 1024)
    return data


class Commands(unittest.TestCase):
    """What send, query and query_number take as the command, on a
    pseudo-terminal whose other end the test holds."""

    @classmethod
    def setUpClass(cls):
        cls.library = vovidi.load(str(LIBRARY_FILE))

    def setUp(self):
        self.instrument_end, terminal = os.openpty()
        self.path = os.ttyname(terminal)
        os.close(terminal)
        self.meter = vovidi.Instrument(self.path, library=self.library)

    def tearDown(self):
        self.meter.close()
        os.close(self.instrument_end)

    def sent(self):
        return read_until_pause(self.instrument_end)

    def test_text_goes_as_latin_1_and_bytes_as_they_are(self):
        cases = [
            ("*RST", b"*RST\r\n"),
            ("VOLT \u00e9\x7f", b"VOLT \xe9\x7f\r\n"),
            (b"*IDN?", b"*IDN?\r\n"),
            (b"\xff\x01\r\n", b"\xff\x01\r\n\r\n"),
            (bytearray(b"MEAS:VOLT?"), b"MEAS:VOLT?\r\n"),
            (memoryview(b"xxSYST:ERR?")[2:], b"SYST:ERR?\r\n"),
            (b"", b"\r\n"),
        ]
        for command, wire in cases:
            with self.subTest(command=command):
                self.meter.send(command)
                self.assertEqual(self.sent(), wire)

    def test_query_and_query_number_take_bytes_too(self):
        os.write(self.instrument_end, b"METER\r\n")
        self.assertEqual(self.meter.query(b"*IDN?"), "METER")
        os.write(self.instrument_end, b"+1.5E+00\r\n")
        self.assertEqual(self.meter.query_number(bytearray(b"MEAS?")), 1.5)
        self.assertEqual(self.sent(), b"*IDN?\r\nMEAS?\r\n")

    def test_a_nul_anywhere_raises_and_nothing_is_sent(self):
        for command, at in [("A\0B", 1), (b"\0", 0), (b"*RST\0", 4),
                            (bytearray(b"\0\0"), 0)]:
            for method in (self.meter.send, self.meter.query,
                           self.meter.query_number):
                with self.subTest(command=command, method=method.__name__):
                    with self.assertRaisesRegex(
                            ValueError, f"NUL at byte {at}.*nothing was sent"):
                        method(command)
                    self.assertEqual(self.sent(), b"")
        self.meter.send("*CLS")
        self.assertEqual(self.sent(), b"*CLS\r\n")

    def test_what_is_no_command_raises_type_error(self):
        for command in (5, None, ["*RST"]):
            with self.subTest(command=command):
                with self.assertRaises(TypeError):
                    self.meter.send(command)
        self.assertEqual(self.sent(), b"")

    def test_a_long_command_is_cut_in_messages_with_its_length(self):
        with self.assertRaises(ValueError) as raised:
            self.meter.send("D" * 100000 + "\0")
        self.assertEqual(str(raised.exception),
                         "the command '" + "D" * 60 + "... (100001 bytes)' holds "
                         "a NUL at byte 100000, where the library would end "
                         "it: nothing was sent")
        self.meter.close()
        cases = [
            ("*IDN?" + "A" * 99995, "*IDN?" + "A" * 55 + "... (100000 bytes)"),
            (b"B" * 61, "B" * 60 + "... (61 bytes)"),
            ("C" * 60, "C" * 60),
        ]
        for command, shown in cases:
            for method in (self.meter.send, self.meter.query,
                           self.meter.query_number):
                with self.subTest(shown=shown, method=method.__name__):
                    with self.assertRaises(vovidi.VovidiError) as raised:
                        method(command)
                    self.assertEqual(str(raised.exception),
                                     f"cannot send {shown}: {self.path} is closed")


class CtrlC(unittest.TestCase):
    """Ctrl-C (SIGINT) sent to a process of its own, waiting in the library
    with a wait of 60 s for a device that never answers: a pseudo-terminal
    nobody writes to. The package promises the call ends within
    CANCEL_BOUND of the signal; a thread of the same process makes plain
    sleeps of that length meanwhile, and how late the latest ended is the
    margin this machine adds."""

    CANCEL_BOUND = 0.1

    SCRIPT = (
        "import os, sys, threading, time, vovidi\n"
        "lateness, waiting = [0.0], threading.Event()\n"
        "def sleep_beside():\n"
        "    for _ in range(600):\n"
        "        started = time.monotonic()\n"
        "        time.sleep({bound})\n"
        "        lateness.append(time.monotonic() - started - {bound})\n"
        "        if not waiting.is_set():\n"
        "            return\n"
        "instrument_end, terminal = os.openpty()\n"
        "path = os.ttyname(terminal)\n"
        "os.close(terminal)\n"
        "meter = vovidi.Instrument(path)\n"
        "waiting.set()\n"
        "beside = threading.Thread(target=sleep_beside)\n"
        "beside.start()\n"
        "print('waiting', flush=True)\n"
        "try:\n"
        "    {call}\n"
        "except KeyboardInterrupt:\n"
        "    caught = time.monotonic()\n"
        "    waiting.clear()\n"
        "    beside.join()\n"
        "    meter.close()\n"
        "    started = time.monotonic()\n"
        "    again = vovidi.Instrument(path)\n"
        "    opened = time.monotonic() - started\n"
        "    os.write(instrument_end, b'NEXT\\r\\n')\n"
        "    print(caught, max(lateness), opened, again.read_line(), flush=True)\n"
        "    raise\n"
    )

    def start(self, call):
        environment = {k: v for k, v in os.environ.items()
                       if k not in (vovidi.TRACE_VARIABLE, vovidi.BOXES_VARIABLE)}
        if not FROM_WHEEL:
            environment["VOVIDI01_LIBRARY"] = str(LIBRARY_FILE)
        script = self.SCRIPT.format(call=call, bound=self.CANCEL_BOUND)
        host = subprocess.Popen([sys.executable, "-c", script], env=environment,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                text=True)
        self.addCleanup(host.wait, 30)
        self.addCleanup(host.kill)
        self.addCleanup(host.stderr.close)
        self.addCleanup(host.stdout.close)
        self.assertEqual(host.stdout.readline(), "waiting\n", host.stderr)
        # Well inside the call's wait.
        time.sleep(1)
        return host

    def test_ctrl_c_cancels_the_wait_and_the_next_open_is_not_held(self):
        for call in ("meter.read_line(wait=60)", "meter.query('MEAS:VOLT?', wait=60)",
                     "meter.query_number(b'MEAS:VOLT?', wait=60)",
                     "meter.read_block(wait=60)", "meter.read_bytes(10, wait=60)"):
            with self.subTest(call):
                host = self.start(call)
                signalled = time.monotonic()
                host.send_signal(signal.SIGINT)
                output, errors = host.communicate(timeout=30)
                self.assertEqual(host.returncode, -signal.SIGINT, errors)
                caught, late, opened, line = output.split()
                margin = float(late)
                self.assertLessEqual(float(caught) - signalled,
                                     self.CANCEL_BOUND + margin)
                self.assertLessEqual(float(opened), self.CANCEL_BOUND + margin,
                                     "the next open waited")
                self.assertEqual(line, "NEXT")
                self.assertTrue(errors.rstrip().endswith("KeyboardInterrupt"),
                                errors)
                self.assertNotIn("VovidiError", errors)

    def test_cancel_from_another_thread_ends_the_call_with_its_reason(self):
        library = vovidi.load(str(LIBRARY_FILE))
        instrument_end, terminal = os.openpty()
        path = os.ttyname(terminal)
        os.close(terminal)
        self.addCleanup(os.close, instrument_end)
        outcome = {}

        def wait_in_the_call(meter):
            started = time.monotonic()
            try:
                meter.query("MEAS:VOLT?", wait=60)
            except vovidi.VovidiError as error:
                outcome["error"] = error
            outcome["ended"] = time.monotonic()
            outcome["took"] = time.monotonic() - started

        with vovidi.Instrument(path, library=library) as meter:
            meter.cancel()  # with no call under way: nothing happens
            caller = threading.Thread(target=wait_in_the_call, args=(meter,))
            caller.start()
            time.sleep(0.5)
            cancelled = time.monotonic()
            meter.cancel()
            returned = time.monotonic()
            late = sleep_lateness(self.CANCEL_BOUND)
            caller.join(timeout=60)
            self.assertIn("ended", outcome)
            self.assertLessEqual(outcome["ended"], returned,
                                 "cancel() returned before the call")
            self.assertLessEqual(outcome["ended"] - cancelled,
                                 self.CANCEL_BOUND + late)
            self.assertEqual(str(outcome["error"]), "the reply to MEAS:VOLT?: cancelled")
            self.assertEqual(outcome["error"].reason, "cancelled")
            os.write(instrument_end, b"READY\r\n")
            self.assertEqual(meter.query("*OPC?"), "READY")


def sleep_lateness(seconds=0.1):
    """How late a plain sleep of that many seconds ends in this process."""
    started = time.monotonic()
    time.sleep(seconds)
    return time.monotonic() - started - seconds


class DeviceThatGoes(unittest.TestCase):
    def test_a_device_that_has_gone_is_refused_with_the_librarys_reason(self):
        library = vovidi.load(str(LIBRARY_FILE))
        with tempfile.TemporaryDirectory() as folder:
            link = os.path.join(folder, "ttyGONE")
            sim = subprocess.Popen([os.environ["VOVIDI_SIM"], "--link", link],
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                   text=True)
            sim.stdout.readline()
            with vovidi.Instrument(link, library=library, wait=1) as meter:
                self.assertEqual(meter.query("*IDN?"), IDENTITY)
                # As an adapter pulled out: the device stops, its name goes.
                sim.terminate()
                sim.wait(timeout=5)
                sim.stdout.close()
                if os.path.lexists(link):
                    os.unlink(link)
                # The terminal's other end is gone: the write fails.
                with self.assertRaisesRegex(vovidi.VovidiError,
                                            r"^cannot send \*IDN\?: the line did "
                                            "not go out whole"):
                    meter.query("*IDN?")


class ChosenLine(unittest.TestCase):
    """Instrument(port, baud=..., frame=..., handshake=..., wait=...,
    eol=...): the mode string each builds, and the line it gives the port,
    as the terminal's settings show it from the end the test holds."""

    @classmethod
    def setUpClass(cls):
        cls.library = vovidi.load(str(LIBRARY_FILE))

    def setUp(self):
        self.instrument_end, terminal = os.openpty()
        self.path = os.ttyname(terminal)
        os.close(terminal)

    def tearDown(self):
        os.close(self.instrument_end)

    def sent(self):
        return read_until_pause(self.instrument_end)

    def test_each_keyword_reaches_the_mode_string_and_the_port(self):
        # (keywords, mode string, speed, data bits, parity, odd, two stop
        # bits, RTS/CTS, what follows a command)
        cases = [
            ({}, b"x", termios.B9600, termios.CS8, False, False, False, False,
             b"\r\n"),
            ({"baud": 115200}, b"x baud=115200", termios.B115200, termios.CS8,
             False, False, False, False, b"\r\n"),
            ({"baud": 115200, "frame": "8N2", "handshake": "none", "wait": 2.5,
              "eol": "lf"},
             b"x baud=115200 frame=8N2 handshake=none wait=2.5 eol=lf",
             termios.B115200, termios.CS8, False, False, True, False, b"\n"),
            ({"rtscts": True, "baud": 19200, "frame": "8N1", "eol": "none"},
             b"R baud=19200 frame=8N1 eol=none", termios.B19200, termios.CS8,
             False, False, False, True, b""),
            ({"handshake": "cts", "wait": 1, "eol": "cr"},
             b"x handshake=cts wait=1 eol=cr", termios.B9600, termios.CS8,
             False, False, False, True, b"\r"),
        ]
        for (keywords, mode, speed, size, parity, odd, two_stop, rtscts,
             eol) in cases:
            with self.subTest(mode.decode()):
                with vovidi.Instrument(self.path, library=self.library,
                                       **keywords) as meter:
                    self.assertEqual(meter.mode, mode)
                    flags = termios.tcgetattr(self.instrument_end)[2]
                    speeds = termios.tcgetattr(self.instrument_end)[4:6]
                    meter.send("*RST")
                    self.assertEqual(self.sent(), b"*RST" + eol)
                self.assertEqual(speeds, [speed, speed])
                self.assertEqual(
                    (flags & termios.CSIZE, bool(flags & termios.PARENB),
                     bool(flags & termios.PARODD), bool(flags & termios.CSTOPB),
                     bool(flags & termios.CRTSCTS)),
                    (size, parity, odd, two_stop, rtscts))

    def test_set_line_changes_the_open_port_and_only_what_it_names(self):
        with vovidi.Instrument(self.path, library=self.library,
                               handshake="none") as meter:
            meter.set_line(baud=115200, eol="lf")
            speeds = termios.tcgetattr(self.instrument_end)[4:6]
            meter.send("*RST")
            self.assertEqual(self.sent(), b"*RST\n")
            meter.set_line(wait=0.25)
            self.assertEqual(meter.wait, 0.25)
            with self.assertRaises(vovidi.VovidiError) as refused:
                meter.set_line(frame="7E1")
            self.assertIn("frame 7E1 not taken: the port keeps 8N1",
                          str(refused.exception))
            with self.assertRaises(ValueError):
                meter.set_line()
        self.assertEqual(speeds, [termios.B115200, termios.B115200])

    def test_read_some_takes_what_came_and_silence_is_no_error(self):
        with vovidi.Instrument(self.path, library=self.library) as meter:
            self.assertEqual(meter.read_some(wait=0.1), b"")
            os.write(self.instrument_end, b"TRIG\r\n\x00\xff")
            came = b""
            for _ in range(50):
                came += meter.read_some(wait=0.1)
                if len(came) >= 8:
                    break
            self.assertEqual(came, b"TRIG\r\n\x00\xff")
            with self.assertRaises(ValueError):
                meter.read_some(0)

    def test_a_pseudo_terminal_has_no_lines_to_set(self):
        with vovidi.Instrument(self.path, library=self.library,
                               handshake="none") as meter:
            for call in (lambda: meter.set_dtr(False),
                         lambda: meter.set_rts(True),
                         lambda: meter.send_break(0.1)):
                with self.assertRaises(vovidi.VovidiError) as refused:
                    call()
                self.assertEqual(refused.exception.reason,
                                 "the port has no modem lines")

    def test_a_value_of_the_wrong_type_or_that_the_library_refuses_raises(self):
        wrong = [
            (TypeError, {"baud": "115200"}),
            (TypeError, {"baud": True}),
            (TypeError, {"baud": 9600.0}),
            (TypeError, {"wait": "2.5"}),
            (TypeError, {"frame": 7}),
            (TypeError, {"eol": b"lf"}),
            (ValueError, {"rtscts": True, "handshake": "none"}),
            (ValueError, {"frame": "8N1 eol=lf"}),
            (ValueError, {"handshake": ""}),
        ]
        for error, keywords in wrong:
            with self.subTest(keywords):
                with self.assertRaises(error):
                    vovidi.Instrument(self.path, library=self.library, **keywords)
        refused = [{"baud": 12}, {"baud": 4000001}, {"frame": "9N1"},
                   {"frame": "8N1.5"}, {"handshake": "rts"}, {"wait": 0.05},
                   {"wait": 3601}, {"eol": "crcr"}]
        for keywords in refused:
            with self.subTest(keywords):
                with self.assertRaisesRegex(vovidi.VovidiError,
                                            "^cannot open " + re.escape(self.path)
                                            + ": mode: bad value "):
                    vovidi.Instrument(self.path, library=self.library, **keywords)

    def test_a_wait_for_one_call_is_that_calls_alone(self):
        # A wait lasts at least as long as it was chosen; the one after a
        # call that chose its own is the instrument's again, which ends
        # before the longer one could have.
        with vovidi.Instrument(self.path, library=self.library, wait=0.2) as meter:
            self.assertEqual(meter.wait, 0.2)
            calls = [
                (1.5, lambda: meter.query("MEAS?", wait=1.5)),
                (0.2, meter.read_line),
                (1.5, lambda: meter.query_number("MEAS?", wait=1.5)),
                (0.2, meter.read_number),
                (1.5, lambda: meter.read_bytes(4, wait=1.5)),
                (0.2, meter.read_block),
            ]
            for wait, call in calls:
                started = time.monotonic()
                with self.assertRaisesRegex(vovidi.VovidiError, ": timed out$"):
                    call()
                took = time.monotonic() - started
                self.assertGreaterEqual(took, wait)
                if wait < 1.5:
                    self.assertLess(took, 1.5, "the chosen wait stayed")
            with self.assertRaisesRegex(vovidi.VovidiError,
                                        r"^cannot wait 0\.05 s: wait: 50 ms is not "
                                        "within 100 to 3600000$"):
                meter.query("MEAS?", wait=0.05)
            with self.assertRaises(TypeError):
                meter.read_line(wait="1")
            self.assertEqual(meter.wait, 0.2)
            meter.wait = 0.3
            self.assertEqual(meter.wait, 0.3)

    def test_the_simulator_answers_at_the_line_it_is_given(self):
        sim = subprocess.Popen(
            [os.environ["VOVIDI_SIM"], "--baud", "115200", "--frame", "8N2"],
            stdout=subprocess.PIPE, text=True)
        try:
            device = sim.stdout.readline().strip()
            with vovidi.Instrument(device, library=self.library, baud=115200,
                                   frame="8N2", eol="lf") as meter:
                self.assertEqual(meter.query("*IDN?"), IDENTITY)
        finally:
            sim.terminate()
            sim.wait(timeout=5)
            sim.stdout.close()

    def test_the_trace_shows_the_mode_the_simulated_port_is_opened_with(self):
        script = (
            "import sys, vovidi\n"
            "with vovidi.Instrument('sim:', trace=sys.argv[1], baud=115200,\n"
            "                       frame='7E1', wait=2.5, eol='lf') as meter:\n"
            "    print(meter.query('*IDN?'))\n"
        )
        environment = {k: v for k, v in os.environ.items()
                       if k != vovidi.TRACE_VARIABLE}
        if not FROM_WHEEL:
            environment["VOVIDI01_LIBRARY"] = str(LIBRARY_FILE)
        with tempfile.TemporaryDirectory() as folder:
            trace = Path(folder) / "trace.log"
            host = subprocess.run([sys.executable, "-c", script, str(trace)],
                                  env=environment, capture_output=True,
                                  text=True, timeout=60)
            lines = trace.read_text().splitlines()
        self.assertEqual((host.returncode, host.stdout.strip()), (0, IDENTITY),
                         host.stderr)
        self.assertRegex(
            lines[0], r' pid=\d+ instrument=1 VdiOpen port="sim:" '
            r'mode="x baud=115200 frame=7E1 wait=2\.5 eol=lf" '
            r'-> line="baud=115200 frame=7E1 wait=2\.5 eol=lf" instrument=1 status=1 ')


# Two resources of one supply, which answer at once: each open of one is an
# instrument of its own, with its own voltage.
BENCH_FILE = (
    'spec: "1.1"\n'
    "devices:\n"
    "  psu:\n"
    "    eom:\n"
    '      ASRL INSTR: {q: "\\r\\n", r: "\\n"}\n'
    "    dialogues:\n"
    '      - {q: "*IDN?", r: "PSU"}\n'
    "    properties:\n"
    "      voltage:\n"
    "        default: 0.0\n"
    '        getter: {q: "VOLT?", r: "{:.3f}"}\n'
    '        setter: {q: "VOLT {:f}"}\n'
    "    vovidi: {pace: false}\n"
    "resources:\n"
    "  ASRL1::INSTR: {device: psu}\n"
)


class ManyAtOnce(SimulatorPerCase):
    """Two simulated instruments and one on a pseudo-terminal (the
    simulator, answering *IDN? with PTY), open at once in this process and
    used from three threads."""

    @classmethod
    def setUpClass(cls):
        cls.library = vovidi.load(str(LIBRARY_FILE))
        cls.folder = tempfile.TemporaryDirectory()
        cls.bench = Path(cls.folder.name) / "bench.yaml"
        cls.bench.write_text(BENCH_FILE)
        cls.table = Path(cls.folder.name) / "pty.tsv"
        cls.table.write_text("*IDN?\tPTY\n")

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def simulator_arguments(self):
        return ["--no-pace", "--table", str(self.table)]

    def setUp(self):
        super().setUp()
        self.instruments = []
        for port, volts in ((f"sim:{self.bench}#ASRL1::INSTR", 1.25),
                            (f"sim:{self.bench}#ASRL1::INSTR", 2.5)):
            supply = vovidi.Instrument(port, library=self.library)
            self.addCleanup(supply.close)
            supply.send(f"VOLT {volts}")
            self.instruments.append((supply, "VOLT?", f"{volts:.3f}"))
        meter = vovidi.Instrument(self.device, library=self.library)
        self.addCleanup(meter.close)
        self.instruments.append((meter, "*IDN?", "PTY"))

    def test_three_threads_interleave_queries_each_answered_by_its_own(self):
        per_thread = [334, 333, 333]
        wrong, done = [], [0] * 3

        def run(thread):
            for step in range(per_thread[thread]):
                instrument, command, reply = self.instruments[(step + thread) % 3]
                got = instrument.query(command)
                if got != reply:
                    wrong.append((instrument.port, command, got, reply))
                done[thread] += 1

        threads = [threading.Thread(target=run, args=(t,)) for t in range(3)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(timeout=120)
        self.assertEqual((wrong, sum(done)), ([], 1000))

    def test_a_long_wait_on_one_leaves_the_others_working(self):
        silent, _, _ = self.instruments[0]
        others = self.instruments[1:]

        def round_trips(seconds=None, until=None):
            count, started = 0, time.monotonic()
            while (until is not None and not until.is_set()) or (
                    seconds is not None and time.monotonic() - started < seconds):
                for instrument, command, reply in others:
                    self.assertEqual(instrument.query(command), reply)
                count += 1
                if count >= 100000:
                    break
            return count

        alone = round_trips(seconds=1)
        ended = threading.Event()
        outcome = {}

        def wait_silently():
            started = time.monotonic()
            try:
                silent.query("NO:SUCH?", wait=10)
            except vovidi.VovidiError as error:
                outcome["error"] = error
            outcome["took"] = time.monotonic() - started
            ended.set()

        waiter = threading.Thread(target=wait_silently)
        waiter.start()
        during = round_trips(until=ended)
        waiter.join(timeout=60)
        self.assertEqual(outcome["error"].reason, "timed out")
        self.assertGreaterEqual(outcome["took"], 10)
        # Ten seconds beside the wait give at least what one second alone does.
        self.assertGreaterEqual(during, alone)


class Blocks(unittest.TestCase):
    """read_block, query_block, read_bytes and query_values on a
    pseudo-terminal whose other end a small server in the test answers."""

    @classmethod
    def setUpClass(cls):
        cls.library = vovidi.load(str(LIBRARY_FILE))

    def setUp(self):
        self.instrument_end, terminal = os.openpty()
        path = os.ttyname(terminal)
        os.close(terminal)
        # Raw, so that the terminal passes every byte value as it is.
        import tty
        tty.setraw(self.instrument_end)
        self.meter = vovidi.Instrument(path, library=self.library, wait=1)
        self.addCleanup(os.close, self.instrument_end)
        self.addCleanup(self.meter.close)

    def serve(self, reply):
        """Answers the next command with reply, from a thread of its own:
        the terminal holds only a few kilobytes until the library reads."""
        def answer():
            read_until_pause(self.instrument_end)
            view = memoryview(reply)
            while view:
                view = view[os.write(self.instrument_end, view):]

        server = threading.Thread(target=answer)
        server.start()
        self.addCleanup(server.join, 30)

    def test_a_block_of_every_byte_value_comes_back_exact(self):
        data = bytes(range(256)) * 390 + bytes(range(160))
        self.assertEqual(len(data), 100000)
        self.serve(b"#6100000" + data + b"\n")
        self.assertEqual(self.meter.query_block("CURV?", wait=10), data)
        # The LF after the block is skipped by the next line's read.
        self.serve(b"READY\r\n")
        self.assertEqual(self.meter.query("*OPC?"), "READY")

    def test_values_unpack_as_each_struct_format_and_byte_order(self):
        import struct
        cases = [("f", False, [1.5, -2.0]), ("d", True, [0.25]),
                 ("h", True, [-2, 300]), ("B", False, [0, 255, 7])]
        for datatype, big_endian, values in cases:
            with self.subTest(datatype=datatype, big_endian=big_endian):
                packed = struct.pack(("<", ">")[big_endian] + datatype * len(values),
                                     *values)
                self.serve(b"#%d%d" % (len(str(len(packed))), len(packed)) + packed)
                self.assertEqual(self.meter.query_values("CURV?", datatype, big_endian),
                                 values)
        self.assertEqual(vovidi.unpack_block(b"\x00\x01\x00\x02", "H", True,
                                             container=tuple), (1, 2))
        with self.assertRaisesRegex(ValueError, "no whole number"):
            vovidi.unpack_block(b"\x00\x01\x00", "h")

    def test_a_block_that_lies_or_overflows_fails_with_the_reason(self):
        cases = [
            # (what comes, max_size, the reason, what it received)
            (b"#210abc", 100, "block: 3 of 10 bytes came within the wait", b"abc"),
            (b"#2x1\r\n", 100, "block: the length holds x, not a digit", b""),
            (b"DATA\r\n", 100, "block: begins with D, not #", b""),
            (b"#220" + b"z" * 20 + b"\r\n", 16, "block: 20 bytes do not fit a buffer of 16", b""),
        ]
        for reply, max_size, reason, received in cases:
            with self.subTest(reply=reply):
                self.serve(reply)
                with self.assertRaises(vovidi.VovidiError) as raised:
                    self.meter.query_block("CURV?", max_size=max_size)
                self.assertEqual(str(raised.exception),
                                 "the reply to CURV?: " + reason)
                self.assertEqual(raised.exception.reason, reason)
                self.assertEqual(raised.exception.received, received)
                self.drain()

    def drain(self):
        """Reads what a case left until the line falls silent."""
        try:
            for _ in range(100):
                self.meter.read_line(wait=0.1)
        except vovidi.VovidiError:
            pass

    def test_read_bytes_takes_exactly_that_many_skipping_none(self):
        self.serve(b"\r\n\x00AB\xffCD")
        self.meter.send("GO")
        self.assertEqual(self.meter.read_bytes(5), b"\r\n\x00AB")
        with self.assertRaises(vovidi.VovidiError) as raised:
            self.meter.read_bytes(4)
        self.assertEqual((raised.exception.reason, raised.exception.received),
                         ("timed out", b"\xffCD"))


if __name__ == "__main__":
    unittest.main()
