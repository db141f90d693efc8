"""vovidi at a terminal: a query and its reply, a setter and a query, a
reply still due read by Enter alone, the history's up arrow where libedit
is installed, plain reading where the terminal is dumb, and each way out:
Ctrl-D, quit, Ctrl-C at the prompt.

    terminal_test.py VOVIDI DEVICE_FILE
"""
import ctypes
import os
import pty
import re
import select
import signal
import sys
import tempfile
import time
import unittest

VOVIDI, FILE = sys.argv[1], sys.argv[2]
IDENTITY = "VOVIDI,Simulated Multimeter SIM-1,0001,1.0"


def libedit_installed():
    try:
        ctypes.CDLL("libedit.so.2")
        return True
    except OSError:
        return False


class Session:
    """vovidi on a pseudo-terminal of its own, as a user's shell starts it."""

    def __init__(self, port, term="xterm", options=()):
        environment = dict(os.environ, TERM=term)
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.execve(VOVIDI, [VOVIDI, *options, port], environment)
        self.seen = ""  # everything the terminal showed
        self.status = None

    def read_until(self, pattern, seconds=15):
        """What the terminal shows until pattern matches it; fails after
        the given time or when vovidi ends first."""
        deadline = time.monotonic() + seconds
        while not re.search(pattern, self.seen):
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
        self.read_until(r"vovidi> ")
        shown, self.seen = self.seen, self.seen[self.seen.rindex("vovidi> ")
                                                + len("vovidi> "):]
        return shown

    def type(self, keys):
        os.write(self.fd, keys.encode())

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


class Terminal(unittest.TestCase):
    def test_a_query_a_setter_and_the_history_then_ctrl_d(self):
        session = Session("sim:")
        banner = session.prompt()
        self.assertIn("Enter alone reads a reply still due", banner)
        session.type("*IDN?\r")
        self.assertIn(IDENTITY, reply_lines(session.prompt()))
        session.type("VOLT:RANGE 100\r")
        session.prompt()
        session.type("VOLT:RANGE?\r")
        self.assertIn("100", reply_lines(session.prompt()))
        if libedit_installed():
            session.type("VOLT:RANGE 1\r")
            session.prompt()
            # The up arrow twice: the query before the setter, once more.
            session.type("\x1b[A\x1b[A\r")
            self.assertIn("1", reply_lines(session.prompt()))
        session.type("\x04")
        self.assertEqual(session.finish(), 0, session.seen)
        self.assertNotIn("no reply", session.seen)

    def test_enter_alone_reads_the_reply_a_setter_left_and_quit_ends(self):
        session = Session("sim:" + FILE)
        session.prompt()
        session.type("FREQ 250\r")
        self.assertNotIn("OK", reply_lines(session.prompt()))
        session.type("\r")
        self.assertIn("OK", reply_lines(session.prompt()))
        session.type("FREQ?\r")
        self.assertIn("250.00", reply_lines(session.prompt()))
        session.type("quit\r")
        self.assertEqual(session.finish(), 0, session.seen)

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

    def test_ctrl_c_at_the_prompt_ends_vovidi(self):
        for term in ("xterm", "dumb"):
            with self.subTest(term=term):
                session = Session("sim:", term=term)
                session.prompt()
                session.type("\x03")
                self.assertEqual(session.finish(), -signal.SIGINT,
                                 session.seen)

    def test_ctrl_c_during_a_wait_cancels_it_and_closes_the_port(self):
        with tempfile.TemporaryDirectory() as work:
            trace = os.path.join(work, "trace.log")
            session = Session("sim:", options=("--wait", "60",
                                               "--trace", trace))
            session.prompt()
            session.type("NO:SUCH?\r")
            # Once the command is out, vovidi waits for the reply, or is
            # about to: there the library's cancel ends the wait.
            deadline = time.monotonic() + 30
            while time.monotonic() < deadline and not (
                    os.path.exists(trace) and "VdiPut" in open(trace).read()):
                time.sleep(0.05)
            session.type("\x03")
            self.assertEqual(session.finish(), 130, session.seen)
            self.assertIn("vovidi: no reply to NO:SUCH?: cancelled",
                          session.seen)
            self.assertIn("VdiClose status=1", open(trace).read())


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
