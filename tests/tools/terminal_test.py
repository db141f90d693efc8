"""vovidi at a terminal, as a person types at it: queries and setters, the
history kept across sessions, what the instrument sends unasked shown
above the line being typed, the terminal's own commands (\\hex, \\dtr,
\\rts, \\baud, \\break, \\wait, \\log, \\\\), Ctrl-C during a wait and at
the prompt, a blank line, keys typed at once taken at once, and each way
out.

    terminal_test.py VOVIDI DEVICE_FILE MODEM_LINES_SHIM

The instrument is the built-in one, or a pseudo-terminal this test answers
on; the shim gives that one modem lines and records what DTR and RTS were
asked to do. Each time bound is the library's or vovidi's own, and is
allowed a round trip measured beside it the same way: a command of the
terminal's own that sends nothing, typed and answered with a prompt.
"""
import ctypes
import datetime
import os
import pty
import re
import select
import signal
import sys
import tempfile
import termios
import time
import tty
import unittest

VOVIDI, FILE, SHIM = sys.argv[1], sys.argv[2], sys.argv[3]
IDENTITY = "VOVIDI,Simulated Multimeter SIM-1,0001,1.0"
PROMPT = "vovidi> "


def libedit_installed():
    try:
        ctypes.CDLL("libedit.so.2")
        return True
    except OSError:
        return False


TERMS = ("xterm", "dumb") if libedit_installed() else ("dumb",)


class Instrument:
    """A pseudo-terminal that vovidi opens as its port, answered here."""

    def __init__(self):
        self.fd, self.port_fd = pty.openpty()
        tty.setraw(self.port_fd)
        self.port = os.ttyname(self.port_fd)
        self.got = b""

    def read_until(self, expected, seconds=15):
        deadline = time.monotonic() + seconds
        while expected not in self.got:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.fd], [], [], left)[0]:
                raise AssertionError("%r did not come; the instrument got %r"
                                     % (expected, self.got))
            self.got += os.read(self.fd, 4096)
        return self.got

    def quiet_for(self, seconds):
        """Whether nothing came for that long."""
        if select.select([self.fd], [], [], seconds)[0]:
            self.got += os.read(self.fd, 4096)
            return False
        return True

    def send(self, data):
        os.write(self.fd, data)

    def close(self):
        os.close(self.fd)
        os.close(self.port_fd)


class Session:
    """vovidi on a pseudo-terminal of its own, as a user's shell starts it."""

    def __init__(self, port, term="xterm", options=(), state=None,
                 environment=()):
        self.state = state or tempfile.mkdtemp()
        env = dict(os.environ, TERM=term, XDG_STATE_HOME=self.state,
                   **dict(environment))
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.execve(VOVIDI, [VOVIDI, *options, port], env)
        self.seen = ""  # everything the terminal showed since the last prompt
        self.status = None

    def read_until(self, pattern, seconds=15):
        """What the terminal shows until pattern matches it; fails after
        the given time or when vovidi ends first."""
        deadline = time.monotonic() + seconds
        while not re.search(pattern, self.seen, re.S):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.fd], [], [], left)[0]:
                raise AssertionError("%r did not show; the terminal has:\n%s"
                                     % (pattern, self.seen))
            try:
                chunk = os.read(self.fd, 4096)
            except OSError:  # the terminal closed with vovidi
                chunk = b""
            if not chunk:
                raise AssertionError("vovidi ended before %r showed:\n%s"
                                     % (pattern, self.seen))
            self.seen += chunk.decode("utf-8", "replace")
        return self.seen

    def prompt(self):
        """Waits for the next prompt, and forgets what came before it."""
        self.read_until(re.escape(PROMPT) + "$")
        shown, self.seen = self.seen, ""
        return shown

    def type(self, keys):
        os.write(self.fd, keys.encode())

    def timed(self, keys, pattern):
        """Seconds from typing keys until pattern shows."""
        start = time.monotonic()
        self.type(keys)
        self.read_until(pattern)
        return time.monotonic() - start

    def round_trip(self):
        """A line typed and a prompt back, with nothing sent: the margin
        every time bound is allowed."""
        return self.timed("\\hex off\r", "hex is off.*" + re.escape(PROMPT))

    def finish(self, seconds=15):
        """vovidi's exit status, or minus the signal that ended it."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            try:  # drain, so that vovidi never blocks on a full terminal
                if select.select([self.fd], [], [], 0.1)[0]:
                    self.seen += os.read(self.fd, 4096).decode("utf-8",
                                                               "replace")
            except OSError:
                pass
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                os.close(self.fd)
                if os.WIFSIGNALED(status):
                    return -os.WTERMSIG(status)
                return os.WEXITSTATUS(status)
        os.kill(self.pid, signal.SIGKILL)
        os.waitpid(self.pid, 0)
        os.close(self.fd)
        raise AssertionError("vovidi did not end:\n" + self.seen)


def reply_lines(shown):
    """The lines the terminal showed, without the line ends."""
    return [line.strip("\r") for line in shown.split("\n")]


def on_an_instrument(term="xterm"):
    """An instrument the test answers, and a terminal session on it with no
    handshake, so that the lines a pseudo-terminal lacks hold nothing."""
    instrument = Instrument()
    return instrument, Session(instrument.port, term=term,
                               options=("--handshake", "none"))


class Terminal(unittest.TestCase):
    def test_queries_setters_and_the_history_of_the_last_session(self):
        first = Session("sim:")
        banner = first.prompt()
        self.assertIn("\\help for the terminal's own", banner)
        first.type("*IDN?\r")
        self.assertIn(IDENTITY, reply_lines(first.prompt()))
        first.type("VOLT:RANGE 100\r")
        first.prompt()
        first.type("VOLT:RANGE?\r")
        self.assertIn("100", reply_lines(first.prompt()))
        first.type("\x04")
        self.assertEqual(first.finish(), 0, first.seen)
        with open(os.path.join(first.state, "vovidi", "history")) as kept:
            self.assertEqual(kept.read().splitlines(),
                             ["*IDN?", "VOLT:RANGE 100", "VOLT:RANGE?"])
        if "xterm" in TERMS:
            # The up arrow in the next session: its last line, then the
            # setter before it, changed to another range.
            second = Session("sim:", state=first.state)
            second.prompt()
            second.type("\x1b[A\x1b[A\x7f\x7f\x7f10\r")
            second.prompt()
            second.type("\x1b[A\x1b[A\r")
            self.assertIn("10", reply_lines(second.prompt()))
            second.type("quit\r")
            self.assertEqual(second.finish(), 0, second.seen)

    @unittest.skipUnless("xterm" in TERMS, "the editor needs libedit")
    def test_keys_typed_at_once_are_taken_before_the_port_is_looked_at(self):
        # Each look at the port is a VdiReadSome of the trace. Idle, the
        # prompt looks once a slice of keys' wait (50 ms) and once after
        # each burst of keys; a look for every key of a pasted line would
        # be a thousand more.
        trace = os.path.join(tempfile.mkdtemp(), "trace.log")
        session = Session("sim:", options=("--trace", trace))
        session.prompt()
        keys = 1000
        session.type("#" + "x" * (keys - 1) + "\r")
        session.prompt()
        session.type("quit\r")
        self.assertEqual(session.finish(), 0, session.seen)
        with open(trace) as lines:
            calls = lines.read().splitlines()
        stamps = [datetime.datetime.strptime(line[:23], "%Y-%m-%d %H:%M:%S.%f")
                  for line in (calls[0], calls[-1])]
        seconds = (stamps[1] - stamps[0]).total_seconds()
        looks = sum(" VdiReadSome " in line for line in calls)
        self.assertLess(looks, seconds / 0.05 + 20, (looks, seconds))

    def test_a_dumb_terminal_reads_plain_lines(self):
        session = Session("sim:", term="dumb")
        session.prompt()
        session.type("*IDN?\r")
        self.assertIn(IDENTITY, reply_lines(session.prompt()))
        # The terminal's own erase key, as its line discipline edits.
        session.type("*IDX\x7fN?\r")
        self.assertIn(IDENTITY, reply_lines(session.prompt()))
        session.type("\x04")
        self.assertEqual(session.finish(), 0, session.seen)

    def test_what_comes_unasked_shows_above_the_line_being_typed(self):
        for term in TERMS:
            with self.subTest(term=term):
                instrument, session = on_an_instrument(term)
                session.prompt()
                margin = session.round_trip()
                session.prompt()
                session.type("MEAS")
                session.read_until("MEAS")
                start = time.monotonic()
                instrument.send(b"ALARM: over temperature\r\n")
                session.read_until("ALARM: over temperature")
                self.assertLess(time.monotonic() - start, 0.5 + margin)
                if term == "xterm":
                    # The line under way is drawn again below, as it was.
                    session.read_until("ALARM: over temperature\r\n"
                                       + re.escape(PROMPT) + "MEAS")
                session.seen = ""
                session.type(":VOLT?\r")
                instrument.read_until(b"\r\n")
                self.assertEqual(instrument.got, b"MEAS:VOLT?\r\n")
                instrument.send(b"1.5\r\n")
                self.assertIn("1.5", reply_lines(session.prompt()))
                session.type("quit\r")
                self.assertEqual(session.finish(), 0, session.seen)
                instrument.close()

    def test_a_blank_line_and_quit_in_capitals_send_nothing(self):
        instrument = Instrument()
        session = Session(instrument.port, options=("--wait", "60",
                                                    "--handshake", "none"))
        session.prompt()
        margin = session.round_trip()
        session.prompt()
        # The wait is a minute: a blank line that waited for a reply, or
        # for anything, would not give the prompt back within the margin.
        self.assertLess(session.timed("\r", re.escape(PROMPT) + "$"),
                        margin + 0.1)
        session.type("QUIT\r")
        self.assertEqual(session.finish(), 0, session.seen)
        self.assertTrue(instrument.quiet_for(0.2), instrument.got)
        self.assertEqual(instrument.got, b"")
        instrument.close()

    def test_hex_shows_the_bytes_of_a_reply_with_its_line_end(self):
        instrument, session = on_an_instrument()
        session.prompt()
        session.type("\\hex on\r")
        self.assertIn("vovidi: hex is on", session.prompt())
        session.type("VAL?\r")
        instrument.read_until(b"VAL?\r\n")
        instrument.send(b"1.5\r\n")
        self.assertIn("1.5\\r\\n  31 2e 35 0d 0a", reply_lines(session.prompt()))
        # A lone CR ends a line too, and an escape byte is shown as one.
        session.type("VAL?\r")
        instrument.read_until(b"VAL?\r\nVAL?\r\n")
        instrument.send(b"\x1b2\r")
        self.assertIn("\\x1b2\\r  1b 32 0d", reply_lines(session.prompt()))
        session.type("\\hex off\r")
        session.prompt()
        session.type("VAL?\r")
        instrument.read_until(b"VAL?\r\n" * 3)
        instrument.send(b"2.5\r\n")
        self.assertIn("2.5", reply_lines(session.prompt()))
        session.type("\x04")
        self.assertEqual(session.finish(), 0, session.seen)
        instrument.close()

    def test_dtr_and_rts_are_asked_of_the_port_or_refused_with_why(self):
        with tempfile.TemporaryDirectory() as work:
            requests = os.path.join(work, "lines")
            instrument = Instrument()
            session = Session(
                instrument.port, options=("--handshake", "none"),
                environment={"LD_PRELOAD": SHIM, "VOVIDI_TEST_LINES": "dsr,cts",
                             "VOVIDI_TEST_LINE_REQUESTS": requests})
            session.prompt()
            for typed, shown, asked in [
                    ("\\dtr off", "DTR is off", "DTR off"),
                    ("\\rts off", "RTS is off", "RTS off"),
                    ("\\dtr on", "DTR is on", "DTR on"),
                    ("\\break", "a break of 250 ms was sent", None),
                    ("\\dtr maybe", "'maybe' is neither on nor off", None)]:
                with open(requests, "w"):
                    pass
                session.type(typed + "\r")
                self.assertIn(shown, session.prompt())
                with open(requests) as lines:
                    self.assertEqual(lines.read().splitlines(),
                                     [asked] if asked else [])
            session.type("quit\r")
            self.assertEqual(session.finish(), 0, session.seen)
            instrument.close()
        # The handshake's own line, and a port with no modem lines.
        shim = {"LD_PRELOAD": SHIM, "VOVIDI_TEST_LINES": "dsr,cts"}
        for options, environment, why in [
                ((), shim, "DTR belongs to the handshake (dsr)"),
                (("--handshake", "none"), {}, "the port has no modem lines")]:
            with self.subTest(options=options):
                instrument = Instrument()
                session = Session(instrument.port, options=options,
                                  environment=environment)
                session.prompt()
                session.type("\\dtr off\r")
                self.assertIn("vovidi: \\dtr off: " + why, session.prompt())
                session.type("quit\r")
                self.assertEqual(session.finish(), 1, session.seen)
                instrument.close()

    def test_the_line_changes_in_place(self):
        instrument, session = on_an_instrument()
        session.prompt()
        session.type("\\baud 19200\r")
        self.assertIn("the line is now baud=19200", session.prompt())
        attributes = termios.tcgetattr(instrument.port_fd)
        self.assertEqual(attributes[5], termios.B19200)
        self.assertEqual(attributes[4], termios.B19200)
        # The port is not opened again: what came before the change is
        # there after it.
        instrument.send(b"kept\r\n")
        self.assertIn("kept", session.prompt())
        for typed, shown in [
                ("\\baud 12", "mode: bad value '12' for baud (50 to 4000000)"),
                ("\\baud 9600 frame=7E1", "give one value"),
                ("\\frame 7E1", "frame"),
                ("\\break", "\\break: the port has no modem lines"),
                ("\\break 20000", "'20000' is not a whole number"),
                ("\\nonsense", "unknown command \\nonsense: \\help lists them")]:
            session.type(typed + "\r")
            self.assertIn(shown, session.prompt())
        session.type("\\help\r")
        listed = session.prompt()
        for command in ("\\dtr on|off", "\\rts on|off", "\\break [MS]",
                        "\\baud N", "\\frame DPS", "\\handshake H",
                        "\\wait SECONDS", "\\hex on|off", "\\log [FILE]"):
            self.assertIn(command, listed)
        session.type("quit\r")
        session.finish()
        instrument.close()

    def test_ctrl_c_during_a_wait_returns_to_the_prompt(self):
        instrument, session = on_an_instrument()
        session.prompt()
        margin = session.round_trip()
        session.prompt()
        session.type("SLOW?\r")
        instrument.read_until(b"SLOW?\r\n")
        # The default wait is 10 seconds: Ctrl-C ends it within 0.2 s.
        elapsed = session.timed("\x03", "cancelled.*" + re.escape(PROMPT))
        self.assertLess(elapsed, 0.2 + margin)
        self.assertIn("vovidi: no reply to SLOW?: cancelled", session.seen)
        session.prompt()
        session.type("FAST?\r")
        instrument.read_until(b"FAST?\r\n")
        instrument.send(b"42\r\n")
        self.assertIn("42", reply_lines(session.prompt()))
        session.type("\x04")
        self.assertEqual(session.finish(), 0, session.seen)
        instrument.close()

    def test_ctrl_c_while_the_port_holds_a_command_back_returns_too(self):
        # DSR off under the default DTR/DSR handshake: the command waits
        # to go out, as long as the wait.
        instrument = Instrument()
        session = Session(instrument.port,
                          environment={"LD_PRELOAD": SHIM,
                                       "VOVIDI_TEST_LINES": "cts"})
        session.prompt()
        margin = session.round_trip()
        session.prompt()
        session.type("*RST\r")
        session.read_until(r"RST\r\n")
        elapsed = session.timed("\x03", "cannot send \\*RST: cancelled.*"
                                + re.escape(PROMPT))
        self.assertLess(elapsed, 0.2 + margin)
        session.prompt()
        session.type("\\hex on\r")
        self.assertIn("hex is on", session.prompt())
        session.type("quit\r")
        self.assertEqual(session.finish(), 0, session.seen)
        instrument.close()

    def test_a_shorter_wait_times_out_and_names_the_command(self):
        session = Session("sim:")
        session.prompt()
        session.type("\\wait 0.2\r")
        self.assertIn("the line is now wait=0.2", session.prompt())
        start = time.monotonic()
        session.type("NO:SUCH?\r")
        self.assertIn("vovidi: no reply to NO:SUCH?: timed out",
                      session.prompt())
        self.assertLess(time.monotonic() - start, 10)
        session.type("quit\r")
        self.assertEqual(session.finish(), 1, session.seen)

    def test_ctrl_c_at_an_empty_prompt_ends_and_with_text_drops_it(self):
        for term in TERMS:
            with self.subTest(term=term):
                instrument, session = on_an_instrument(term)
                session.prompt()
                if term == "xterm":
                    session.type("*RST")
                    session.read_until("RST")
                    session.type("\x03")
                    session.prompt()
                    session.type("*CLS\r")
                    session.prompt()
                    instrument.read_until(b"\r\n")
                    self.assertEqual(instrument.got, b"*CLS\r\n")
                session.type("\x03")
                self.assertEqual(session.finish(), 130, session.seen)
                self.assertTrue(session.seen.endswith("\n"), session.seen)
                instrument.close()

    def test_log_keeps_what_was_sent_and_received_with_times(self):
        with tempfile.TemporaryDirectory() as work:
            log = os.path.join(work, "session.log")
            session = Session("sim:")
            session.prompt()
            session.type("\\log %s\r" % log)
            self.assertIn("logging the session to", session.prompt())
            session.type("*IDN?\r")
            session.prompt()
            session.type("\\log\r")
            session.prompt()
            session.type("*IDN?\r")
            session.prompt()
            session.type("quit\r")
            self.assertEqual(session.finish(), 0, session.seen)
            stamp = r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d "
            with open(log) as kept:
                lines = kept.read().splitlines()
            self.assertEqual(len(lines), 2, lines)
            self.assertRegex(lines[0], "^" + stamp + re.escape("> *IDN?") + "$")
            self.assertRegex(lines[1], "^" + stamp
                             + re.escape("< " + IDENTITY + "\\r\\n") + "$")

    def test_a_double_backslash_sends_a_line_that_begins_with_one(self):
        instrument, session = on_an_instrument()
        session.prompt()
        session.type("\\\\dtr off\r")
        session.prompt()
        instrument.read_until(b"\r\n")
        self.assertEqual(instrument.got, b"\\dtr off\r\n")
        session.type("exit\r")
        self.assertEqual(session.finish(), 0, session.seen)
        instrument.close()


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
