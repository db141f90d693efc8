"""The cases of an RFC 2217 port on real modem lines, run on the host side
by run_device_server.py: the test host (tests/test_host, driven as
guest_cases.py drives it) opens rfc2217://127.0.0.1:PORT, a relay
(modem_state_relay.py) in front of ser2net in a guest, whose connector is
the guest's 16550 UART in loopback mode: what goes out comes back in, DTR
shows as DSR and RTS as CTS. The keeper in the guest (uart_keeper.py)
switches DTR and RTS on the UART and reads back what the driver holds.

What a pseudo-terminal behind ser2net cannot show: DTR up on a UART after
the open and back as DSR, DSR and CTS as the server reports them holding
output, and a frame of 7 data bits with parity.
"""
import contextlib
import socket
import termios
import time
import types
import unittest

import guest_cases
from guest_cases import Library, WRITE_FAILED, hexed
from modem_state_relay import MODEM_CTS, MODEM_DSR

TIOCM_LOOP = guest_cases.TIOCM_LOOP
# A wait the cases let run out: long enough beside the machine's lateness
# to tell apart from no wait at all, short enough not to slow the run.
HELD_WAIT_SECONDS = 2
# What a call that waits out a steady wait may take beyond it, of its own.
OWN_WORK_SECONDS = 0.2
# The wait of a case whose bytes are meant to come.
SHORT_WAIT = "wait=1"
# How long the server may take to report a change of its lines: it looks
# at them now and then, not at each change. A bound on a wait for an
# event, not a timed result.
REPORT_SECONDS = 15

context = None


def configure(target, host, library, relay, keeper):
    """What the cases run against; guest_cases' Library reads its build
    from guest_cases.options."""
    global context
    guest_cases.options = types.SimpleNamespace(
        target=target, host=host, library=library)
    context = types.SimpleNamespace(
        port="rfc2217://127.0.0.1:%d" % relay.port, relay=relay,
        keeper=keeper)


def record(text):
    print("record " + text, flush=True)


class Keeper:
    """The keeper's control port, one request and one answer a line."""

    def __init__(self, port):
        self.port = port
        self.sock = None
        self.pending = b""

    def _connect(self):
        # QEMU accepts on the forwarded port whether or not the guest
        # listens yet; a connection the guest refused ends at once.
        deadline = time.monotonic() + 30
        while True:
            self.sock = socket.create_connection(("127.0.0.1", self.port),
                                                 timeout=30)
            self.pending = b""
            try:
                if self._ask("lines").startswith("ok "):
                    return
            except (OSError, EOFError):
                pass
            self.sock.close()
            self.sock = None
            if time.monotonic() > deadline:
                raise RuntimeError("the keeper does not answer")
            time.sleep(0.2)

    def _ask(self, request):
        self.sock.sendall(request.encode() + b"\n")
        while b"\n" not in self.pending:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise EOFError("the keeper closed its control port")
            self.pending += chunk
        line, self.pending = self.pending.split(b"\n", 1)
        return line.decode("ascii", "replace")

    def ask(self, request):
        if self.sock is None:
            self._connect()
        answer = self._ask(request)
        if not answer.startswith("ok"):
            raise RuntimeError("keeper: %r: %s" % (request, answer))
        return [int(word) for word in answer.split()[1:]]

    def lines(self):
        return self.ask("lines")[0]

    def drop(self, names):
        return self.ask("drop " + names)[0]

    def raise_(self, names):
        return self.ask("raise " + names)[0]

    def settings(self):
        """(input speed, output speed, cflag) as the driver holds them."""
        return tuple(self.ask("settings"))

    def quit(self):
        try:
            self.ask("quit")
        except (OSError, EOFError, RuntimeError):
            pass
        if self.sock:
            self.sock.close()


def assert_waited_out(case, reply, box, seconds):
    """A call (made timed with seconds beside it) that waited out the wait
    of seconds the mode string chose, and then failed. Bounded as the
    end-to-end tests bound such a wait: never less (but for the millisecond
    a Windows wait counts in), and within a fifth of a second over it, the
    call's own work before and after the wait, beyond what the machine
    added to a plain sleep beside it and to a box."""
    system_wait_unit = 0.0 if guest_cases.options.target == "linux" else 0.001
    case.assertEqual(reply.boxes, [box], reply)
    case.assertGreaterEqual(reply.waited, seconds - system_wait_unit, reply)
    guest_cases.assert_took_at_most(case, reply.waited,
                                    seconds + OWN_WORK_SECONDS, reply)


class ThroughTheServer(unittest.TestCase):
    """A fresh host process per class; each case opens and closes, and
    leaves DTR and RTS raised on the UART and its loopback on."""

    @classmethod
    def setUpClass(cls):
        cls.library = Library()

    @classmethod
    def tearDownClass(cls):
        cls.library.quit()

    def setUp(self):
        self.keeper = context.keeper
        self.relay = context.relay
        self.opened = False
        self.keeper.raise_("dtr,rts")
        self.assert_loopback("before the case")

    def tearDown(self):
        if self.opened:
            self.close()
        self.keeper.raise_("dtr,rts")
        self.assert_loopback("after the case")

    def assert_loopback(self, when):
        # ser2net opens and closes the device for each connection, and
        # sets its line: none of it may clear the UART's loopback.
        self.assertTrue(self.keeper.lines() & TIOCM_LOOP, "loopback " + when)

    def open(self, mode):
        reply = self.library.open(context.port, mode)
        self.opened = reply.status == 1
        self.assertEqual((reply.status, reply.boxes), (1, []), reply)
        return reply

    def close(self):
        self.opened = False
        reply = self.library.close()
        self.assertEqual((reply.status, reply.boxes), (1, []), reply)
        self.assert_loopback("after SerClose")

    @contextlib.contextmanager
    def opened_in(self, mode):
        """Open for the block, closed after it whatever happens: a port
        left open would keep the next case's connection waiting."""
        self.open(mode)
        try:
            yield
        finally:
            self.close()

    def switch(self, names, on, seen):
        """Drops (or raises) lines on the UART and waits until the server
        has reported the modem line seen go off (or on): from then on the
        library knows. The report's delay after the switch is recorded."""
        after = self.relay.report_count()
        switched_at = time.monotonic()
        (self.keeper.raise_ if on else self.keeper.drop)(names)
        report = self.relay.wait_for(seen, on, after, REPORT_SECONDS)
        self.assertIsNotNone(report, "the server did not report %s %s "
                             "within %d s" % (names, "on" if on else "off",
                                              REPORT_SECONDS))
        record("%s %s reported after %.2f s (state 0x%02x)" % (
            names, "on" if on else "off", report[0] - switched_at, report[1]))

    def assert_crosses(self, text):
        """SerPut sends text, and SerGet takes it back off the loopback."""
        sent = self.library.put(text)
        self.assertEqual((sent.status, sent.boxes), (1, []), sent)
        got = self.library.get()
        self.assertEqual((got.status, got.boxes), (1, []), got)
        self.assertEqual(got.text(), text)

    def assert_held(self, text):
        """SerPut of text waits out its wait, fails with the writing box and
        status 0, and none of text reaches the server."""
        before = len(self.relay.sent)
        reply = self.library.timed("put " + hexed(text), HELD_WAIT_SECONDS)
        assert_waited_out(self, reply, WRITE_FAILED, HELD_WAIT_SECONDS)
        self.assertEqual(reply.status, 0, reply)
        self.assertNotIn(text, bytes(self.relay.sent[before:]))
        return before


class LineTests(ThroughTheServer):
    """The library's line reaches the UART through the server."""

    def test_dtr_is_up_after_the_open_and_comes_back_as_dsr(self):
        # DTR dropped before the open is up once the port is open: Linux
        # raises it as ser2net opens the device, and the library asks for
        # it. With DSR on, a DTR/DSR port sends.
        for mode in ("x " + SHORT_WAIT, "x handshake=dsr " + SHORT_WAIT):
            with self.subTest(mode=mode):
                dropped = self.keeper.drop("dtr")
                self.assertFalse(dropped & termios.TIOCM_DSR,
                                 "DSR with DTR dropped: lines 0x%x" % dropped)
                with self.opened_in(mode):
                    lines = self.keeper.lines()
                    self.assertTrue(lines & termios.TIOCM_DTR, "DTR raised")
                    self.assertTrue(lines & termios.TIOCM_DSR, "DSR on")
                    self.assert_crosses(b"loop " + mode.encode())

    def test_seven_data_bits_and_even_parity_reach_the_uart(self):
        # What a pseudo-terminal behind the server cannot show: it keeps 8
        # bits and no parity whatever it is set to.
        self.open("x baud=19200 frame=7E1 " + SHORT_WAIT)
        ispeed, ospeed, cflag = self.keeper.settings()
        self.assertEqual((ispeed, ospeed), (termios.B19200, termios.B19200))
        self.assertEqual(cflag & termios.CSIZE, termios.CS7)
        self.assertTrue(cflag & termios.PARENB, "parity")
        self.assertFalse(cflag & termios.PARODD, "even parity")
        self.assertFalse(cflag & termios.CSTOPB, "one stop bit")
        self.assert_crosses(b"seven bits, even parity")


class HeldOutputTests(ThroughTheServer):
    """DSR and CTS as the server reports them hold SerPut."""

    def test_dsr_off_holds_output_until_dtr_is_raised_again(self):
        self.open("x wait=%d" % HELD_WAIT_SECONDS)
        self.assert_crosses(b"before")
        self.switch("dtr", False, MODEM_DSR)
        before = self.assert_held(b"held back")
        self.switch("dtr", True, MODEM_DSR)
        self.assert_crosses(b"goes out")
        self.assertNotIn(b"held back", bytes(self.relay.sent[before:]),
                         "the held text was sent late")

    def test_cts_off_holds_output_in_rts_cts_modes_only(self):
        for mode, held in (("R", True), ("x handshake=dsr+cts", True),
                           ("x", False)):
            mode += " wait=%d" % HELD_WAIT_SECONDS
            with self.subTest(mode=mode), self.opened_in(mode):
                cflag = self.keeper.settings()[2]
                self.assertEqual(bool(cflag & termios.CRTSCTS), held,
                                 "CRTSCTS on the UART")
                self.switch("rts", False, MODEM_CTS)
                try:
                    if held:
                        self.assert_held(b"held " + mode.encode())
                    else:
                        self.assert_crosses(b"cts off " + mode.encode())
                finally:
                    self.switch("rts", True, MODEM_CTS)
                if held:
                    self.assert_crosses(b"after " + mode.encode())
