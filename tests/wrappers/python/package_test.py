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
    after a call that succeeded and once after one that failed: SerGet sets
    the status only on a time-out, so an earlier failure must not make a
    line that came look lost. A second's wait is plenty for the bytes that
    come, and short to wait out where none come."""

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
        self.assertEqual(self.library.SerOK(), 0)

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
            ("nothing", b"", "no reply", b""),
            ("a line that stops before its end", b"PART", "no reply", b""),
        ]
        for before in ("success", "failure"):
            for what, data, expected, after in rows:
                with self.subTest(what, before=before):
                    self.meter.send("GO")
                    if before == "failure":
                        self.fail_a_call()
                    self.answer(data + after)
                    if expected in (over, "no reply"):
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
        r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} pid=(\d+) (.*) "
        r"status=1 took=\d+\.\d{3}ms"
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
        self.assertEqual([m[2] for m in matches], [
            f'SerOpen port="{device}" mode="x"',
            'SerPut text="*IDN?" -> sent=7 "*IDN?\\r\\n"',
            f'SerGet size={vovidi.MAX_LINE + 2} -> line={len(IDENTITY)} '
            f'"{IDENTITY}" end="\\r"',
            "SerClose",
        ])


class Boxes(unittest.TestCase):
    """Instrument(..., boxes=POLICY) in a process of its own: the library
    reads the policy at its first call. On Linux every box is a line on
    standard error in every mode, so what shows that the policy arrived is
    the library's own word on a value that names none."""

    SCRIPT = (
        "import sys, vovidi\n"
        "try:\n"
        "    vovidi.Instrument('/dev/ttyVOVIDI-absent', boxes=sys.argv[1])\n"
        "except vovidi.VovidiError as error:\n"
        "    print(error)\n"
    )

    def run_with(self, policy):
        environment = {k: v for k, v in os.environ.items()
                       if k != vovidi.BOXES_VARIABLE}
        if not FROM_WHEEL:
            environment["VOVIDI01_LIBRARY"] = str(LIBRARY_FILE)
        host = subprocess.run([sys.executable, "-c", self.SCRIPT, policy],
                              env=environment, capture_output=True, text=True,
                              timeout=60)
        self.assertEqual(host.returncode, 0, host.stderr)
        self.assertTrue(host.stdout.startswith(
            "cannot open /dev/ttyVOVIDI-absent"), host.stdout)
        return host.stderr.splitlines()

    def test_the_policy_reaches_the_library_and_errors_raise_in_every_mode(self):
        boxes = ["VOVIDI01: /dev/ttyVOVIDI-absent: Can't open comm port",
                 "VOVIDI01: /dev/ttyVOVIDI-absent: Bad parameters for port"]
        for policy in ("show", "timeout=2", "off"):
            with self.subTest(policy):
                self.assertEqual(self.run_with(policy), boxes)
        self.assertEqual(self.run_with("sometimes"), [
            'VOVIDI01 boxes: VOVIDI01_BOXES="sometimes" is none of show, '
            "timeout=N (N seconds, at most 86400) or off; the boxes are shown",
        ] + boxes)


class WithoutDevice(unittest.TestCase):
    def test_a_port_that_does_not_open_raises_saying_why(self):
        library = vovidi.load(str(LIBRARY_FILE))
        for port, reason in [("/dev/ttyVOVIDI-absent", "no such port"),
                             ("/dev/null", "not a serial port")]:
            with self.subTest(port):
                with self.assertRaisesRegex(vovidi.VovidiError,
                                            f"^cannot open {port}: {reason}$"):
                    vovidi.Instrument(port, library=library)
                self.assertEqual(library.SerOK(), 0)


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


class PortsOfOtherKinds(unittest.TestCase):
    """A simulated instrument or a network port that does not open: no
    serial port is tried in its name's stead, and a device file the
    simulation module refuses is named with its line and key."""

    def test_each_says_what_its_kind_can_tell(self):
        library = vovidi.load(str(LIBRARY_FILE))
        with tempfile.TemporaryDirectory() as folder:
            refused = Path(folder) / "bad1.yaml"
            refused.write_text(REFUSED_DEVICE_FILE)
            absent = Path(folder) / "absent.yaml"
            cases = [
                # (port, line keywords, the whole message)
                (f"sim:{refused}", {},
                 f"cannot open sim:{refused}: {refused}:{REFUSED_KEY}"),
                (f"sim:{absent}", {},
                 f"cannot open sim:{absent}: {absent}: cannot be read: "
                 "No such file or directory"),
                # The module takes the description, the library the mode not.
                ("sim:", {"baud": 12}, "cannot open sim:"),
                ("socket://nohost", {}, "cannot open socket://nohost"),
                ("rfc2217://nohost", {}, "cannot open rfc2217://nohost"),
            ]
            for port, keywords, message in cases:
                with self.subTest(port):
                    with self.assertRaises(vovidi.VovidiError) as raised:
                        vovidi.Instrument(port, library=library, **keywords)
                    self.assertEqual(str(raised.exception), message)
                    self.assertEqual(library.SerOK(), 0)

    def test_a_library_without_the_module_beside_it_names_the_port_alone(self):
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
        self.assertEqual(host.returncode, 0, host.stderr)
        self.assertEqual(host.stdout, f"cannot open sim:{refused}\n")
        # The library could not load it either, and said so in its box.
        self.assertIn(f"sim:{refused}: Can't open comm port", host.stderr)


class SilentDevice(unittest.TestCase):
    """A terminal nobody answers on, or that answers what is no number."""

    def test_each_failed_reply_names_its_command_and_why(self):
        library = vovidi.load(str(LIBRARY_FILE))
        instrument_end, terminal = os.openpty()
        path = os.ttyname(terminal)
        os.close(terminal)
        try:
            with vovidi.Instrument(path, library=library) as meter:
                for method in (meter.query, meter.query_number):
                    with self.subTest(method.__name__):
                        with self.assertRaisesRegex(vovidi.VovidiError,
                                                    r"^no reply to MEAS:VOLT\?$"):
                            method("MEAS:VOLT?")
                os.write(instrument_end, b"OVERLOAD\r\n")
                with self.assertRaisesRegex(
                        vovidi.VovidiError,
                        r"^the reply to MEAS:VOLT\? is not a number$"):
                    meter.query_number("MEAS:VOLT?")
        finally:
            os.close(instrument_end)


class SilentSimulatedInstrument(unittest.TestCase):
    def test_a_reply_that_never_comes_is_only_that(self):
        # A simulated instrument has no device file that could have gone.
        library = vovidi.load(str(LIBRARY_FILE))
        with vovidi.Instrument("sim:", library=library, wait=1) as meter:
            with self.assertRaisesRegex(vovidi.VovidiError,
                                        r"^no reply to NO:SUCH\?$"):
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
    for a device that never answers: a pseudo-terminal nobody writes to."""

    # Prints how late a plain sleep of 0.1 s ends in the process, beside
    # the moment KeyboardInterrupt reached the host: the margin the host's
    # own lateness allows.
    PREAMBLE = (
        "import os, sys, time, vovidi\n"
        "def lateness():\n"
        "    started = time.monotonic()\n"
        "    time.sleep(0.1)\n"
        "    return time.monotonic() - started - 0.1\n"
        "instrument_end, terminal = os.openpty()\n"
        "path = os.ttyname(terminal)\n"
        "os.close(terminal)\n"
        "before = lateness()\n"
    )
    ENDS_WITH_IT = PREAMBLE + (
        "with vovidi.Instrument(path) as meter:\n"
        "    print('waiting', flush=True)\n"
        "    try:\n"
        "        {call}\n"
        "    except KeyboardInterrupt:\n"
        "        caught = time.monotonic()\n"
        "        print(caught, max(before, lateness()), flush=True)\n"
        "        raise\n"
    )
    CARRIES_ON = PREAMBLE + (
        "meter = vovidi.Instrument(path)\n"
        "print('waiting', flush=True)\n"
        "try:\n"
        "    meter.query('MEAS:VOLT?' + 'V' * 100)\n"
        "except KeyboardInterrupt:\n"
        "    print('interrupted', flush=True)\n"
        "for call in (lambda: meter.send('*RST'), meter.read_line):\n"
        "    try:\n"
        "        call()\n"
        "    except vovidi.VovidiError as error:\n"
        "        print(error, flush=True)\n"
        "meter.close()\n"
        "# The line the interrupted read still waits for ends it.\n"
        "os.write(instrument_end, b'LATE\\r\\n')\n"
        "with vovidi.Instrument(path) as again:\n"
        "    os.write(instrument_end, b'NEXT\\r\\n')\n"
        "    print(again.read_line(), flush=True)\n"
    )

    def start(self, script):
        environment = {k: v for k, v in os.environ.items()
                       if k not in (vovidi.TRACE_VARIABLE, vovidi.BOXES_VARIABLE)}
        if not FROM_WHEEL:
            environment["VOVIDI01_LIBRARY"] = str(LIBRARY_FILE)
        host = subprocess.Popen([sys.executable, "-c", script], env=environment,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                text=True)
        self.addCleanup(host.wait, 30)
        self.addCleanup(host.kill)
        self.addCleanup(host.stderr.close)
        self.addCleanup(host.stdout.close)
        self.assertEqual(host.stdout.readline(), "waiting\n", host.stderr)
        # Well inside the library's 10-second wait.
        time.sleep(1)
        return host

    def test_keyboard_interrupt_ends_the_host_at_once_without_the_time_out(self):
        for call in ("meter.read_line()", "meter.query('MEAS:VOLT?')",
                     "meter.query_number(b'MEAS:VOLT?')"):
            with self.subTest(call):
                host = self.start(self.ENDS_WITH_IT.format(call=call))
                signalled = time.monotonic()
                host.send_signal(signal.SIGINT)
                output, errors = host.communicate(timeout=30)
                ended = time.monotonic()
                late_here = sleep_lateness()
                caught, late_there = map(float, output.split())
                margin = 0.5 + late_there
                self.assertLessEqual(caught - signalled, margin)
                self.assertLessEqual(ended - signalled, margin + late_here)
                self.assertEqual(host.returncode, -signal.SIGINT, errors)
                self.assertTrue(errors.rstrip().endswith("KeyboardInterrupt"),
                                errors)
                self.assertNotIn("VOVIDI01", errors)

    def test_the_interrupted_instrument_refuses_and_a_new_one_waits_its_turn(self):
        host = self.start(self.CARRIES_ON)
        host.send_signal(signal.SIGINT)
        output, errors = host.communicate(timeout=30)
        self.assertEqual(host.returncode, 0, errors)
        interrupted = ("reading the reply to MEAS:VOLT?" + "V" * 50
                       + "... (110 bytes) was interrupted; close {} and open "
                       "it again")
        lines = output.splitlines()
        self.assertEqual(len(lines), 4, output)
        path = lines[1].split("close ")[-1].split(" and")[0]
        self.assertEqual(lines, [
            "interrupted",
            "cannot send *RST: " + interrupted.format(path),
            "no reply: " + interrupted.format(path),
            "NEXT",
        ])
        self.assertEqual(errors, "")


def sleep_lateness():
    """How late a plain sleep of 0.1 s ends in this process."""
    started = time.monotonic()
    time.sleep(0.1)
    return time.monotonic() - started - 0.1


class DeviceThatGoes(unittest.TestCase):
    def test_a_device_that_has_gone_is_named_so(self):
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
                with self.assertRaisesRegex(vovidi.VovidiError,
                                            re.escape(link) + " has gone$"):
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
                                            "^cannot open " + re.escape(self.path)):
                    vovidi.Instrument(self.path, library=self.library, **keywords)
                self.assertEqual(self.library.SerOK(), 0)

    def test_a_chosen_wait_tells_no_reply_from_no_number(self):
        with vovidi.Instrument(self.path, library=self.library, wait=0.5) as meter:
            for method in (meter.query, meter.query_number):
                with self.subTest(method.__name__):
                    with self.assertRaisesRegex(vovidi.VovidiError,
                                                r"^no reply to MEAS:VOLT\?$"):
                        method("MEAS:VOLT?")
            os.write(self.instrument_end, b"OVERLOAD\r\n")
            with self.assertRaisesRegex(
                    vovidi.VovidiError,
                    r"^the reply to MEAS:VOLT\? is not a number$"):
                meter.query_number("MEAS:VOLT?")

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
            lines[0], r' pid=\d+ SerOpen port="sim:" '
            r'mode="x baud=115200 frame=7E1 wait=2\.5 eol=lf" '
            r'-> line="baud=115200 frame=7E1 wait=2\.5 eol=lf" status=1 ')


class OneInstrumentAtATime(unittest.TestCase):
    """Two instruments, a meter and a supply, each a simulator answering
    *IDN? with its own name: the library holds one port per process."""

    @classmethod
    def setUpClass(cls):
        cls.library = vovidi.load(str(LIBRARY_FILE))
        cls.folder = tempfile.TemporaryDirectory()

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def setUp(self):
        self.sims, self.devices = [], {}
        for name in ("METER", "SUPPLY"):
            table = Path(self.folder.name) / (name + ".tsv")
            table.write_text(f"*IDN?\t{name}\n")
            sim = subprocess.Popen([os.environ["VOVIDI_SIM"], "--table", str(table)],
                                   stdout=subprocess.PIPE, text=True)
            self.sims.append(sim)
            self.devices[name] = sim.stdout.readline().strip()

    def tearDown(self):
        for sim in self.sims:
            sim.terminate()
            sim.wait(timeout=5)
            sim.stdout.close()

    def open(self, name):
        return vovidi.Instrument(self.devices[name], library=self.library)

    def test_opening_a_second_closes_the_first_which_then_raises(self):
        meter = self.open("METER")
        self.assertEqual(meter.query("*IDN?"), "METER")
        supply = self.open("SUPPLY")
        taken = "%s was closed when %s was opened" % (
            self.devices["METER"], self.devices["SUPPLY"])
        for call in (lambda: meter.query("*IDN?"), meter.read_line,
                     lambda: meter.query_number("MEAS:VOLT?")):
            with self.assertRaisesRegex(vovidi.VovidiError, re.escape(taken)):
                call()
        self.assertEqual(supply.query("*IDN?"), "SUPPLY")
        # Closing the meter, which no longer holds the port, leaves it.
        meter.close()
        self.assertEqual(supply.query("*IDN?"), "SUPPLY")
        supply.close()
        self.assertEqual(self.library.SerOK(), 1)
        # The meter's port was released: it opens again.
        with self.open("METER") as again:
            self.assertEqual(again.query("*IDN?"), "METER")

    def test_an_open_that_fails_leaves_no_instrument_talking(self):
        meter = self.open("METER")
        with self.assertRaises(vovidi.VovidiError):
            vovidi.Instrument("/dev/ttyVOVIDI-absent", library=self.library)
        with self.assertRaisesRegex(vovidi.VovidiError, "was closed when"):
            meter.query("*IDN?")
        # No port is open: a SerClose would fail, and close() would raise.
        meter.close()


if __name__ == "__main__":
    unittest.main()
