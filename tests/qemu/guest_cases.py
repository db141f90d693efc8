"""The cases on real kernel drivers, run inside the test guest (guest.py).

    guest_cases.py --target linux|win32|win64 --device uart|adapter
                   --host TEST_HOST --library LIBRARY --port NAME --tty PATH

The library is driven through the project's test host (tests/test_host), loaded
by name, natively or under Wine; the test holds a second descriptor on the
same device (PATH) to read the settings back and to switch the modem lines.

uart:    ttyS1, Linux's 8250 driver, in the UART's loopback mode: what goes
         out comes back in, DTR shows as DSR and RTS as CTS.
adapter: ttyUSB0, Linux's ftdi_sio on QEMU's usb-serial, whose far end is
         the instrument on the host side (run_guest.py); "@@ unplug" and
         "@@ replug" on standard output ask the host side to pull it out
         and plug it in again through the QEMU monitor.

Lines starting with "@@ " are for the host side; the exit status is the
result.
"""
import argparse
import contextlib
import fcntl
import os
import queue
import struct
import subprocess
import sys
import termios
import threading
import time
import unittest

import port_list_cases

TIOCM_LOOP = 0x8000
TIOCGICOUNT = 0x545D
# The kernel's own settings record (struct termios2 on x86: four flag words,
# the line discipline, 19 control characters, then the two rates as
# numbers), and the 8250's own view of its clock (struct serial_struct).
TCGETS2 = 0x802C542A
TERMIOS2_SIZE = 44
TERMIOS2_RATES_AT = 36
SERIAL_STRUCT_SIZE = 72
# ASYNC_SPD_MASK: the old way of asking for another rate than the settings'.
ASYNC_SPD_MASK = 0x1030
WRITE_FAILED = "VOVIDI01: Problem writing to serial port"
TIMED_OUT = "VOVIDI01: Timed out waiting for serial input"
CLOSE_FAILED = "VOVIDI01: Problem closing serial port"
WAIT_SECONDS = 10
# What a case opens with when the wait is not what it tries: DTR/DSR
# handshake as mode "x", but a wait of a second, so that a byte that does
# not come fails the case without its ten seconds.
SHORT_WAIT_MODE = "x wait=1"
# A call that waits gives up after more than 9 and at most 10 seconds of its
# own. The test host times it from its call into the library to the box
# (the library's request for it) or the return, with a plain sleep as long
# beside it in the same process, in this guest or emulator: started with the
# call, timed from the same moment on the same clock, and made as the
# library makes its waits. How late that sleep ended is what the machine
# added to any wait just then, and is all the margin the bound gets (with,
# for a Windows build, how long the library takes to ask for a box, the
# longer of two measured in the same process just before and just after).

options = None


def is_rts_cts(mode):
    return mode[:1] in ("r", "R")


def mark(text):
    print("@@ " + text, flush=True)


def hexed(data):
    return data.hex() if data else "-"


class Reply:
    def __init__(self, status, results, boxes, seconds):
        self.status, self.results, self.boxes = status, results, boxes
        self.seconds = seconds
        # From "beside": the library's own time, and the machine's lateness.
        self.waited = self.late = self.box_seconds = None

    def margin(self):
        """What the machine added to this wait, as measured beside it."""
        return self.late + self.box_seconds

    def text(self):
        """The line a get call stored."""
        return bytes.fromhex(self.results[0]) if self.results[0] != "-" else b""

    def __repr__(self):
        timed = ""
        if self.waited is not None:
            timed = ", waited %.3f s, sleep late %.3f s, box %.3f s" % (
                self.waited, self.late, self.box_seconds)
        return "Reply(status=%d, results=%r, boxes=%r, %.2f s%s)" % (
            self.status, self.results, self.boxes, self.seconds, timed)


class Library:
    """The test host with the library loaded, one call at a time: a thin
    reader of the protocol that tests/test_host/protocol.h writes down."""

    def __init__(self, wrapper=()):
        host, library = options.host, options.library
        if options.target == "linux":
            command = [host, os.path.basename(library)]
            env = dict(os.environ,
                       LD_LIBRARY_PATH=os.path.dirname(library))
        else:
            command = ["wine", host, "VOVIDI01.dll"]
            env = dict(os.environ)
        self.process = subprocess.Popen(
            list(wrapper) + command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, env=env)
        os.set_blocking(self.process.stderr.fileno(), False)
        # Read by a thread of its own: a select() on the pipe cannot see the
        # lines a buffered reader has already taken in.
        self.answers = queue.Queue()
        threading.Thread(target=self._read_answers, daemon=True).start()
        line = (self._answer(120) or "").strip()
        if line != "ready":
            raise RuntimeError("test host did not start: %r %r" % (
                line, self.process.stderr.read()))
        if options.target != "linux":
            # The first box a process shows loads the window machinery,
            # seconds in an emulated machine: not part of any wait measured.
            self.call("message %s -" % hexed(b"ready"))

    def _read_answers(self):
        for line in self.process.stdout:
            self.answers.put(line.decode("utf-8", "replace"))
        self.answers.put("")

    def _answer(self, timeout):
        try:
            return self.answers.get(timeout=timeout)
        except queue.Empty:
            return None

    def call(self, line, timeout=120):
        start = time.monotonic()
        self.process.stdin.write(line.encode() + b"\n")
        self.process.stdin.flush()
        boxes = []
        timed = None
        while True:
            answer = self._answer(timeout)
            if answer is None:
                raise RuntimeError("no answer to %r" % line)
            answer = answer.rstrip("\r\n")
            if not answer:
                raise RuntimeError("test host ended during %r" % line)
            if answer.startswith("box "):
                boxes.append(answer[4:])
            elif answer.startswith("timed "):
                timed = [float(word) for word in answer.split()[1:]]
            elif answer.startswith("done "):
                break
            else:
                raise RuntimeError("test host said: " + answer)
        ended = time.monotonic()
        seconds = ended - start
        # The Linux build writes its boxes to standard error, before the
        # answer: they are in the pipe by now.
        errors = self.process.stderr.read() or b""
        for text in errors.decode("utf-8", "replace").splitlines():
            if text.startswith("VOVIDI01: "):
                boxes.append(text)
        words = answer[5:].split()
        reply = Reply(int(words[0]), words[1:], boxes, seconds)
        reply.started, reply.ended = start, ended
        if timed:
            reply.waited, reply.late = timed
        return reply

    def timed(self, line, seconds=WAIT_SECONDS, box_before=None):
        """The call, timed by the test host with a plain sleep of seconds
        beside it (and the box timed just before, unless given)."""
        before = self.box_seconds() if box_before is None else box_before
        reply = self.call("beside %g %s" % (seconds, line))
        reply.box_seconds = max(before, self.box_seconds()) if reply.boxes \
            else 0.0
        return reply

    def box_seconds(self):
        """How long the library takes to ask the system for a box in this
        process now: nothing for the Linux build, which writes it to
        standard error."""
        if options.target == "linux":
            return 0.0
        reply = self.call("beside 0 message %s -" % hexed(b"how long"))
        return reply.waited

    def open(self, port, mode="x"):
        return self.call("open %s %s" % (hexed(port.encode()),
                                         hexed(mode.encode())))

    def close(self, timed=False):
        return (self.timed if timed else self.call)("close")

    def put(self, text, timed=False):
        return (self.timed if timed else self.call)("put " + hexed(text))

    def get(self, size=80, timed=False):
        return (self.timed if timed else self.call)("get %d" % size)

    def getchar(self, timed=False, seconds=WAIT_SECONDS):
        if timed:
            return self.timed("getchar -", seconds)
        return self.call("getchar -")

    def getnum(self, timed=False):
        return (self.timed if timed else self.call)("getnum")

    def quit(self):
        try:
            self.process.stdin.write(b"quit\n")
            self.process.stdin.close()
            self.process.wait(timeout=30)
        except (OSError, subprocess.TimeoutExpired):
            self.process.kill()
            self.process.wait()


class Lines:
    """The test's own descriptor on the device: the settings the driver
    holds, the modem lines, and the UART's loopback switch."""

    def __init__(self, path):
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)

    def close(self):
        os.close(self.fd)

    def _bits(self, request, bits):
        fcntl.ioctl(self.fd, request, struct.pack("i", bits))

    def raise_(self, bits):
        self._bits(termios.TIOCMBIS, bits)

    def drop(self, bits):
        self._bits(termios.TIOCMBIC, bits)

    def get(self):
        return struct.unpack("i", fcntl.ioctl(self.fd, termios.TIOCMGET,
                                              struct.pack("i", 0)))[0]

    def settings(self):
        return termios.tcgetattr(self.fd)

    def rates(self):
        """The input and output rates the driver holds, as numbers."""
        record = fcntl.ioctl(self.fd, TCGETS2, bytes(TERMIOS2_SIZE))
        return struct.unpack_from("II", record, TERMIOS2_RATES_AT)

    def serial_clock(self):
        """The UART driver's baud_base, custom_divisor and the flags that
        could put another rate in the settings' place."""
        record = fcntl.ioctl(self.fd, termios.TIOCGSERIAL,
                             bytes(SERIAL_STRUCT_SIZE))
        flags, _, custom_divisor, baud_base = struct.unpack_from(
            "iiii", record, 16)
        return baud_base, custom_divisor, flags & ASYNC_SPD_MASK

    def queued_input(self):
        return struct.unpack("i", fcntl.ioctl(self.fd, termios.FIONREAD,
                                              struct.pack("i", 0)))[0]

    def flush_input(self):
        termios.tcflush(self.fd, termios.TCIFLUSH)

    def write(self, data):
        os.write(self.fd, data)
        termios.tcdrain(self.fd)


def assert_took_at_most(case, seconds, due, reply, what=""):
    """seconds of a timed call (reply) no more than due of its own: what the
    machine added to the plain sleep beside it is all the margin, so that a
    busy machine cannot fail the case and a wrong wait still does."""
    case.assertLessEqual(seconds, due + reply.margin(),
                         "%s took %.3f s, %g s due + %.3f s the machine "
                         "added: %r" % (what or "the call", seconds, due,
                                        reply.margin(), reply))


def assert_waited_out(case, reply, box, longer_by=0):
    """A call (made timed) that waited its whole time for the device, and
    longer_by seconds more, and then failed."""
    case.assertEqual(reply.boxes, [box], reply)
    case.assertGreater(reply.waited, WAIT_SECONDS - 1 + longer_by, reply)
    assert_took_at_most(case, reply.waited, WAIT_SECONDS + longer_by, reply)


class Vanishing:
    """Notes when a device node goes away (the kernel removes it as soon as
    the driver lets the device go)."""

    def __init__(self, path):
        self.at = None
        self._thread = threading.Thread(target=self._watch, args=(path,),
                                        daemon=True)
        self._thread.start()

    def _watch(self, path):
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            if not os.path.exists(path):
                self.at = time.monotonic()
                return
            time.sleep(0.01)


class OnDevice(unittest.TestCase):
    """A fresh host process per class; each case opens and closes."""

    @classmethod
    def setUpClass(cls):
        cls.library = Library()

    @classmethod
    def tearDownClass(cls):
        cls.library.quit()

    def setUp(self):
        self.lines = Lines(options.tty)
        self.opened = False

    def tearDown(self):
        if self.opened:
            self.library.close()
        if self.lines:
            self.lines.close()

    def open(self, mode=SHORT_WAIT_MODE):
        reply = self.library.open(options.port, mode)
        self.opened = reply.status == 1
        self.assertEqual((reply.status, reply.boxes), (1, []), reply)
        return reply

    def close(self, timed=False):
        self.opened = False
        self.last_close = self.library.close(timed)
        return self.last_close

    @contextlib.contextmanager
    def opened_in(self, mode):
        """Open for the block, closed after it whatever happens."""
        self.open(mode)
        try:
            yield
        finally:
            self.close()

    def check_settings(self, mode, rate=9600, frame="8N1"):
        """The driver's settings, read back: the rate (as the speed code and
        as the number the driver took), frame as "7E1", CRTSCTS as mode
        chooses it."""
        attributes = self.lines.settings()
        iflag, oflag, cflag, lflag, ispeed, ospeed = attributes[:6]
        speed = getattr(termios, "B%d" % rate)
        self.assertEqual((ispeed, ospeed), (speed, speed), mode)
        self.assertEqual(self.lines.rates(), (rate, rate), mode)
        data_bits, parity, stop_bits = int(frame[0]), frame[1], frame[2:]
        self.assertEqual(cflag & termios.CSIZE,
                         getattr(termios, "CS%d" % data_bits), mode)
        self.assertEqual(bool(cflag & termios.PARENB), parity != "N",
                         "parity in mode %r" % mode)
        self.assertEqual(bool(cflag & termios.PARODD), parity == "O",
                         "odd parity in mode %r" % mode)
        self.assertEqual(bool(cflag & termios.CSTOPB), stop_bits == "2",
                         "two stop bits in mode %r" % mode)
        self.assertEqual(bool(cflag & termios.CRTSCTS), is_rts_cts(mode),
                         "CRTSCTS in mode %r" % mode)
        self.assertTrue(cflag & termios.CREAD)
        if options.device == "uart":
            # The 8250 divides its clock by a whole number for the rate,
            # with nothing of the old custom-divisor way in its place.
            baud_base, custom_divisor, spd_flags = self.lines.serial_clock()
            self.assertEqual((custom_divisor, spd_flags), (0, 0), mode)
            self.assertEqual(baud_base % rate, 0,
                             "baud_base %d for %d baud" % (baud_base, rate))
        return attributes


class SettingsTests(OnDevice):
    """Settings reach the driver, read back from a second descriptor."""

    def test_line_settings_and_raised_lines(self):
        for mode in ("x", "r", "R", ""):
            with self.subTest(mode=mode):
                self.lines.drop(termios.TIOCM_DTR | termios.TIOCM_RTS)
                with self.opened_in(mode):
                    self.check_settings(mode)
                    lines = self.lines.get()
                    self.assertTrue(lines & termios.TIOCM_DTR, "DTR raised")
                    if not is_rts_cts(mode):
                        self.assertTrue(lines & termios.TIOCM_RTS,
                                        "RTS raised")
                reply = self.last_close
                self.assertEqual((reply.status, reply.boxes), (1, []), reply)

    def test_chosen_line_reaches_the_driver(self):
        # DTR/DSR handshake, as in the cases below; 7 data bits and parity
        # are what a pseudo-terminal cannot show.
        for mode, rate, frame in (
                ("x baud=19200 frame=7E1 wait=1", 19200, "7E1"),
                ("x baud=115200 frame=8N1 wait=1", 115200, "8N1"),
                ("x baud=38400 frame=8O2 wait=1", 38400, "8O2")):
            with self.subTest(mode=mode):
                self.lines.drop(termios.TIOCM_DTR)
                with self.opened_in(mode):
                    self.check_settings(mode, rate, frame)
                    self.assertTrue(self.lines.get() & termios.TIOCM_DTR,
                                    "DTR raised")
                reply = self.last_close
                self.assertEqual((reply.status, reply.boxes), (1, []), reply)

    def test_driver_drops_dtr_when_the_port_is_released(self):
        # Linux drops DTR on the last close of the device when HUPCL is
        # set, as Windows does when the port's handle is closed; the test's
        # own descriptor keeps the device open, so the flag is what shows.
        self.open()
        cflag = self.lines.settings()[2]
        mark("record %s hupcl %s" % (options.device, bool(cflag & termios.HUPCL)))
        if options.target == "linux":
            self.assertTrue(cflag & termios.HUPCL)


class UartTests(OnDevice):
    """The 8250 in loopback mode: DTR drives DSR, RTS drives CTS."""

    def setUp(self):
        super().setUp()
        self.lines.raise_(TIOCM_LOOP | termios.TIOCM_DTR | termios.TIOCM_RTS)
        termios.tcflush(self.lines.fd, termios.TCIOFLUSH)

    def tearDown(self):
        self.lines.drop(TIOCM_LOOP)
        super().tearDown()

    def test_loopback_shows_dtr_as_dsr_and_rts_as_cts(self):
        for bits, seen in ((termios.TIOCM_DTR, termios.TIOCM_DSR),
                           (termios.TIOCM_RTS, termios.TIOCM_CTS)):
            self.lines.drop(bits)
            self.assertFalse(self.lines.get() & seen)
            self.lines.raise_(bits)
            self.assertTrue(self.lines.get() & seen)

    def test_every_byte_value_crosses_the_loopback_at_115200(self):
        mode = "x baud=115200 frame=8N1 wait=1"
        self.open(mode)
        self.check_settings(mode, 115200)
        every = bytes(range(256))
        # SerPut takes a C string: it sends every value but NUL, the test's
        # own descriptor the whole range; each comes back into the library.
        for sender, sent in (("SerPut", every[1:] + b"\r\n"),
                             ("the test's descriptor", every)):
            with self.subTest(sender=sender):
                if sender == "SerPut":
                    reply = self.library.put(every[1:])
                    self.assertEqual((reply.status, reply.boxes), (1, []),
                                     reply)
                else:
                    self.lines.write(every)
                self.assertEqual(self.received(len(sent)), sent)
                self.assertEqual(self.lines.queued_input(), 0, "nothing more")

    def received(self, count):
        """What count calls of SerGetChar give, up to the first that gets
        nothing."""
        data = b""
        for _ in range(count):
            reply = self.library.getchar()
            if reply.results[0] != "1":
                self.assertEqual(reply.boxes, [TIMED_OUT], reply)
                break
            self.assertEqual(reply.boxes, [], reply)
            data += bytes.fromhex(reply.results[1])
        return data

    def test_dsr_off_holds_output(self):
        self.open("x")
        self.lines.drop(termios.TIOCM_DTR)
        self.lines.flush_input()
        reply = self.library.put(b"held back", timed=True)
        assert_waited_out(self, reply, WRITE_FAILED)
        self.assertEqual(reply.status, 0)
        self.assertEqual(self.lines.queued_input(), 0, "nothing on the wire")
        self.lines.raise_(termios.TIOCM_DTR)
        reply = self.library.put(b"goes out")
        self.assertEqual((reply.status, reply.boxes), (1, []), reply)
        self.assertEqual(self.library.get().text(), b"goes out")

    def test_cts_holds_output_in_rts_cts_mode_only(self):
        for mode, held in (("r", True), ("x", False)):
            with self.subTest(mode=mode), self.opened_in(mode):
                try:
                    self.lines.drop(termios.TIOCM_RTS)
                    self.check_cts_off(mode, held)
                finally:
                    self.lines.raise_(termios.TIOCM_RTS)

    def check_cts_off(self, mode, held):
        self.lines.flush_input()
        reply = self.library.put(b"cts " + mode.encode(), timed=held)
        if not held:
            self.assertEqual((reply.status, reply.boxes), (1, []), reply)
            self.assertLess(reply.seconds, 2, reply)
            self.assertEqual(self.library.get().text(), b"cts " + mode.encode())
            return
        assert_waited_out(self, reply, WRITE_FAILED)
        self.assertEqual(reply.status, 0)
        self.assertEqual(self.lines.queued_input(), 0, "nothing on the wire")
        self.lines.raise_(termios.TIOCM_RTS)
        reply = self.library.put(b"after " + mode.encode())
        self.assertEqual((reply.status, reply.boxes), (1, []), reply)
        self.assertEqual(self.library.get().text(), b"after " + mode.encode())

    def test_bytes_that_arrive_while_dsr_is_off(self):
        # Bytes come in while DSR is off, the library looks (and waits out
        # a read), more come in, DSR comes on again, and the next line is
        # the first one sent after that.
        self.open("x")
        self.lines.drop(termios.TIOCM_DTR)
        self.lines.write(b"stale one\r\n")
        seen_off = self.library.getchar(timed=options.target == "linux")
        self.lines.write(b"stale two\r\n")
        self.lines.raise_(termios.TIOCM_DTR)
        first = self.library.get()
        mark("record uart dsr-off-bytes getchar=%s first-line=%r" % (
            seen_off.results[0], first.text()))
        if options.target == "linux":
            assert_waited_out(self, seen_off, TIMED_OUT)
            self.assertEqual(first.text(), b"", first)
            self.library.put(b"fresh")
            self.assertEqual(self.library.get().text(), b"fresh")
        else:
            # Recorded: Wine hands the bytes on whatever DSR did.
            self.assertEqual(seen_off.results[0], "1", seen_off)
            self.assertEqual(first.text(), b"tale one", first)


def step_the_clock(seconds):
    """Sets the guest's calendar clock forward (or back) by seconds; the
    moment it did so, on the monotonic clock."""
    time.clock_settime(time.CLOCK_REALTIME,
                       time.clock_gettime(time.CLOCK_REALTIME) + seconds)
    return time.monotonic()


class ClockTests(OnDevice):
    """The guest's own calendar clock set while SerGetChar waits for a byte
    that does not come: the wait's end moves by the step, within a second.
    The clock is set back as it was once the call has answered."""

    STEP_AFTER_SECONDS = 3

    def setUp(self):
        super().setUp()
        if options.device == "uart":
            # DSR on and nothing from outside: the UART talks to itself.
            self.lines.raise_(TIOCM_LOOP | termios.TIOCM_DTR)
        self.open("x")

    def tearDown(self):
        if options.device == "uart":
            self.lines.drop(TIOCM_LOOP)
        super().tearDown()

    def getchar_with_the_clock_stepped(self, step):
        answer = {}
        waits = WAIT_SECONDS + max(-step, 0)
        waiter = threading.Thread(target=lambda: answer.update(
            reply=self.library.getchar(timed=True, seconds=waits)))
        waiter.start()
        time.sleep(self.STEP_AFTER_SECONDS)
        stepped_at = step_the_clock(step)
        try:
            waiter.join(waits + 30)
        finally:
            step_the_clock(-step)
        self.assertIn("reply", answer, "SerGetChar never answered")
        reply = answer["reply"]
        # The host's own time from its call to the box, less the step's
        # time after this side's call: the command's way to the host only
        # makes it smaller.
        after_step = reply.waited - (stepped_at - reply.started)
        mark("record clock step %+d s: SerGetChar gave up %.2f s after the "
             "step, %.2f s after its start (a plain sleep beside it ended "
             "%.3f s late, a box took %.3f s)" % (
                 step, after_step, reply.waited, reply.late,
                 reply.box_seconds))
        self.assertEqual(reply.results[0], "0", reply)
        self.assertEqual(reply.boxes, [TIMED_OUT], reply)
        return reply, after_step

    def test_clock_set_forward_during_a_wait_ends_it(self):
        reply, after_step = self.getchar_with_the_clock_stepped(3600)
        assert_took_at_most(self, after_step, 1, reply, "the wait after the step")

    def test_clock_set_back_during_a_wait_lengthens_it_by_the_step(self):
        step = 5
        reply, _ = self.getchar_with_the_clock_stepped(-step)
        assert_waited_out(self, reply, TIMED_OUT, longer_by=step)


class AdapterTests(OnDevice):
    """ftdi_sio, with the instrument on the host side of the adapter."""

    def test_query_and_reply_every_byte_exact(self):
        self.open()
        printable = bytes(range(0x20, 0x7F))
        for query, reply in ((b"*IDN?", b"VOVIDI,SIM-DMM,0,1.0"),
                             (b"MEAS:VOLT?", b"+1.23400000E+00"),
                             (b"PRINTABLE?", printable)):
            with self.subTest(query=query):
                sent = self.library.put(query)
                self.assertEqual((sent.status, sent.boxes), (1, []), sent)
                got = self.library.get(200)
                self.assertEqual(got.boxes, [], got)
                self.assertEqual(got.text(), reply)
        self.library.put(b"MEAS:VOLT?")
        number = self.library.getnum()
        self.assertEqual((number.status, number.results[0]), (1, "1.234"),
                         number)

    def test_adapter_pulled_out_mid_line_and_plugged_in_again(self):
        self.open("x")
        self.assertEqual(self.library.put(b"TRICKLE?").status, 1)
        # The instrument sends a line a digit at a time; the adapter goes
        # while it is still coming in. The calls are made first and checked
        # after the replug, so that a failure leaves the adapter plugged in.
        gone = Vanishing(options.tty)
        # The box is timed before the adapter is asked to go: the SerGet
        # must be waiting when it goes, or the bytes go with it.
        box_before = self.library.box_seconds()
        mark("unplug")
        try:
            calls = [("SerGet", self.library.timed(
                         "get 100000", box_before=box_before), TIMED_OUT),
                     ("SerGetChar", self.library.getchar(timed=True),
                      TIMED_OUT),
                     ("SerPut", self.library.put(b"*IDN?", timed=True),
                      WRITE_FAILED),
                     ("SerGetNum", self.library.getnum(timed=True), None)]
            closed = self.close(timed=True)
        finally:
            self.replug()
        self.assertIsNotNone(gone.at, "the adapter never went")
        # The call that was waiting when the adapter went is timed from
        # then on (the host's time less the adapter's on this side, which
        # the command's way to the host only makes smaller); the others
        # from their start.
        first = calls[0][1]
        waits = [("SerGet", first.waited - (gone.at - first.started), first)]
        waits += [(name, reply.waited, reply) for name, reply, _ in calls[1:]]
        waits.append(("SerClose", closed.waited, closed))
        mark("record waits after unplug " + " ".join(
            "%s=%.2f (sleep late %.3f, box %.3f)" % (
                name, seconds, reply.late, reply.box_seconds)
            for name, seconds, reply in waits) +
            " (SerClose status %d)" % closed.status)
        line = calls[0][1].text()
        self.assertRegex(line, rb"^\+1\.23+$", calls[0][1])
        for name, seconds, reply in waits:
            assert_took_at_most(self, seconds, WAIT_SECONDS, reply, name)
        for name, reply, box in calls:
            self.assertEqual(reply.status, 0, (name, reply))
            if box:
                self.assertEqual(reply.boxes, [box], (name, reply))
        self.assertIn(closed.boxes, ([], [CLOSE_FAILED]), closed)
        self.assertEqual(closed.status, 0 if closed.boxes else 1, closed)
        self.open()
        self.library.put(b"*IDN?")
        self.assertEqual(self.library.get().text(), b"VOVIDI,SIM-DMM,0,1.0")

    def replug(self):
        # Replugged while the old device is still held, the adapter would
        # come back under a new name: both descriptors are closed first.
        if self.opened:
            self.close()
        self.lines.close()
        self.lines = None
        mark("replug")
        deadline = time.monotonic() + 30
        while not os.path.exists(options.tty) and time.monotonic() < deadline:
            time.sleep(0.2)
        self.lines = Lines(options.tty)


class TimedResult(unittest.TextTestResult):
    """Records how long each case took, for the run's summary."""

    def startTest(self, test):
        self.case_started = time.monotonic()
        super().startTest(test)

    def stopTest(self, test):
        super().stopTest(test)
        mark("record %5.1f s %s" % (time.monotonic() - self.case_started,
                                    ".".join(test.id().split(".")[-2:])))


def main():
    global options
    parser = argparse.ArgumentParser()
    for name in ("target", "device", "host", "library", "port", "tty"):
        parser.add_argument("--" + name, required=True)
    options, rest = parser.parse_known_args()
    # The guest's kernel runs 32-bit programs; the prefix it was given may
    # still have no 32-bit half (the session says so).
    no_32_bit = os.environ.get("VOVIDI_WINE_NO_32_BIT")
    if options.target == "win32" and no_32_bit:
        print("skipped: the 32-bit DLL under Wine: " + no_32_bit)
        sys.exit(77)  # skipped, through run_guest.py to CTest
    loader = unittest.TestLoader()
    suite = unittest.TestSuite()
    classes = [SettingsTests, ClockTests]
    classes.append(UartTests if options.device == "uart" else AdapterTests)
    classes += port_list_cases.cases(options, OnDevice)
    for cls in classes:
        suite.addTests(loader.loadTestsFromTestCase(cls))
    result = unittest.TextTestRunner(stream=sys.stdout, verbosity=2,
                                     resultclass=TimedResult).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
