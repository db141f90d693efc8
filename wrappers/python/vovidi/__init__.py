"""Talk to one instrument over one RS-232 port through the VOVIDI01 library.

    from vovidi import Instrument
    with Instrument("COM3") as meter:          # "/dev/ttyUSB0" on Linux
        print(meter.query("*IDN?"))
        volts = meter.query_number("MEAS:VOLT?")

Every failure the library reports (it also shows its message box, or on
Linux writes a line to standard error) raises VovidiError here, and so does a
reply line longer than MAX_LINE bytes; its message names the command and
the reason ("cannot open COM9: no such port", "no reply to MEAS:VOLT?").
load() gives the nine functions of VOVIDI01.h themselves.
Instrument(port, trace="trace.log") has the library append a line for each
call to the file; Instrument(port, boxes="off") sets how its message boxes
behave. The line is 9600 baud, 8N1, DTR/DSR handshake, a 10-second wait for
each byte and CR LF after each command unless chosen:
Instrument("COM3", baud=115200, frame="7E1", handshake="none", wait=2.5,
eol="lf") (the mode string's grammar is in the reference manual).

The library holds one port per process, so one Instrument at a time holds
it: opening another closes the one open before, whose next call raises
VovidiError naming the instrument that took the port over. No Instrument
ever sends to another device than its own.

A command is a str, sent as Latin-1, or bytes (bytearray, memoryview) sent
as they are; one with a NUL raises ValueError and nothing is sent.
Messages quote at most 60 characters of a command, then its length.
Ctrl-C raises KeyboardInterrupt at once, also while the library waits for
a reply (its calls run in a thread of their own while the main thread
waits); the call goes on in the background, so the Instrument then only
closes: open it again.
"""
from __future__ import annotations

import ctypes
import ctypes.util
import importlib.metadata
import os
import queue
import signal
import sys
import threading
import time
from pathlib import Path
from types import TracebackType
from typing import Any, Callable, Dict, List, Optional, Tuple, Type, TypeVar, Union

from ._reasons import has_gone, why_port_cannot_open

__all__ = [
    "BOXES_VARIABLE",
    "ENVIRONMENT_VARIABLE",
    "Instrument",
    "LibraryNotFound",
    "MAX_LINE",
    "SIGNATURES",
    "TRACE_VARIABLE",
    "VovidiError",
    "load",
]

try:
    __version__ = importlib.metadata.version("vovidi")
except importlib.metadata.PackageNotFoundError:  # imported from a source tree
    __version__ = "0+unknown"

# The file to load, when set; looked at first.
ENVIRONMENT_VARIABLE = "VOVIDI01_LIBRARY"

# The file the library appends a line to for each call ("-": standard
# error), when it is set at the library's first call in the process.
TRACE_VARIABLE = "VOVIDI01_TRACE"

# How the library's message boxes behave ("show", "timeout=N" to close each
# after N seconds, "off"), read at the library's first call in the process.
BOXES_VARIABLE = "VOVIDI01_BOXES"

_WINDOWS = sys.platform == "win32"
_FILE_NAMES = ["VOVIDI01.dll"] if _WINDOWS else ["libVOVIDI01.so.1", "libVOVIDI01.so"]

_c_char_p = ctypes.c_char_p
_c_int32 = ctypes.c_int32

# name: (argument types, result type), as declared in VOVIDI01.h
SIGNATURES: Dict[str, Tuple[List[Any], Any]] = {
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

# The longest reply line that read_line and query yield, in bytes: a
# reading, an identity or a whole waveform dump fits; a longer line raises
# VovidiError.
MAX_LINE = 1 << 20

# A line must start within one wait for a byte, as the library's SerGet
# requires; only the package's own byte-by-byte reading needs to know it.
# This is the wait when the Instrument chooses none.
_WAIT_SECONDS = 10
_CR, _LF = 13, 10

# A failed wait for a reply of its own lasts more than this (whole seconds
# of the calendar clock): SerGetNum that fails sooner got a line that was
# no number. A chosen wait is counted on a clock that never goes back, so a
# failed wait lasts all of it, give or take the two clocks' ticks.
_SHORTEST_TIMEOUT = _WAIT_SECONDS - 1
_CLOCK_TICKS = 0.05


def _shortest_timeout(wait: Optional[float]) -> float:
    if wait is None:
        return _SHORTEST_TIMEOUT
    return wait - min(_CLOCK_TICKS, wait / 2)

# The settings a mode string may carry, in the order it names them, with
# the type each keyword takes.
_LINE_SETTINGS: Tuple[Tuple[str, Tuple[type, ...]], ...] = (
    ("baud", (int,)),
    ("frame", (str,)),
    ("handshake", (str,)),
    ("wait", (int, float)),
    ("eol", (str,)),
)
_SEPARATORS = " ,;="


def _mode_string(rtscts: bool, settings: Dict[str, Any]) -> bytes:
    """The mode string SerOpen is given: b"R" or b"x" as always, then each
    setting chosen as key=value. The library judges the values; a value of
    the wrong type, or one that would carry a further setting, raises here."""
    items = ["R" if rtscts else "x"]
    if rtscts and settings.get("handshake") is not None:
        raise ValueError("rtscts and handshake both choose the handshake")
    for key, types in _LINE_SETTINGS:
        value = settings.get(key)
        if value is None:
            continue
        if isinstance(value, bool) or not isinstance(value, types):
            raise TypeError(
                f"{key} must be {' or '.join(t.__name__ for t in types)}, "
                f"not {type(value).__name__}"
            )
        if key == "wait":
            # Decimals as the library reads them, to the microsecond.
            text = f"{value:.6f}".rstrip("0").rstrip(".")
        else:
            text = str(value)
        if not text or any(c in _SEPARATORS for c in text):
            raise ValueError(f"{key}={value!r} is not one value")
        items.append(f"{key}={text}")
    return " ".join(items).encode("ascii", "replace")


# What a command may be: text, sent as Latin-1, or its bytes as they are.
Command = Union[str, bytes, bytearray, memoryview]

# A command or reply quoted in a message is cut to this many characters.
_SHOWN_LENGTH = 60


def _command_bytes(command: Command) -> bytes:
    """The bytes SerPut is given. The library takes a string that a NUL
    ends, so a NUL inside would cut the command short without a word."""
    if isinstance(command, str):
        data = command.encode("latin-1")
    elif isinstance(command, (bytes, bytearray, memoryview)):
        data = bytes(command)
    else:
        raise TypeError("a command is str or bytes, not " + type(command).__name__)
    nul = data.find(b"\0")
    if nul >= 0:
        raise ValueError(f"the command {_shown(data)!r} holds a NUL at byte {nul}, "
                         "where the library would end it: nothing was sent")
    return data


def _shown(data: bytes) -> str:
    """A command or reply as a message quotes it: a long one cut, with its
    whole length."""
    text = data.decode("latin-1")
    if len(text) <= _SHOWN_LENGTH:
        return text
    return f"{text[:_SHOWN_LENGTH]}... ({len(data)} bytes)"


_Result = TypeVar("_Result")

# How long the caller's thread waits for a call at a time: where a signal
# does not cut a wait short (Windows), Ctrl-C takes effect after at most this.
_WAIT_SLICE = 0.1


def _ctrl_c_waits_for_the_call() -> bool:
    """Whether a call the library blocks in would hold up Ctrl-C: Python
    runs its SIGINT handler (KeyboardInterrupt, or the program's own) in
    the main thread only, and only between bytecodes. With the system's
    handler, or none, or in another thread, nothing waits for the call."""
    return (threading.current_thread() is threading.main_thread()
            and callable(signal.getsignal(signal.SIGINT)))


class _Call:
    """One call given to the thread: its job, then its outcome."""

    __slots__ = ("job", "arguments", "ended", "result", "error", "started",
                 "cancelled", "has_ended")

    def __init__(self, job: Callable[..., Any], arguments: Tuple[Any, ...]) -> None:
        self.job, self.arguments = job, arguments
        self.ended = threading.Lock()  # released when it has ended
        self.ended.acquire()
        self.result: Any = None
        self.error: Optional[BaseException] = None
        self.started = self.cancelled = self.has_ended = False


class _Calls:
    """The thread that makes one library's calls that may block, while the
    main thread waits in slices that Ctrl-C cuts short: the main thread
    would otherwise hear of Ctrl-C only when the library's wait ends. One
    thread, started at the first such call and fed through a queue, keeps
    each call's cost to two thread switches; a daemon, so that a process
    that ends on Ctrl-C ends at once, the call under way with it."""

    def __init__(self) -> None:
        self._jobs: "queue.SimpleQueue[Any]" = queue.SimpleQueue()
        self._thread: Optional[threading.Thread] = None
        self._starting = threading.Lock()
        # Whether a call starts or is cancelled is decided under this.
        self._turn = threading.Lock()
        # The last call under way that its caller stopped waiting for.
        self.abandoned: Optional[_Call] = None

    def run(self, job: Callable[..., _Result], *arguments: Any) -> _Result:
        """job(*arguments), its result or its exception. Ctrl-C, or any
        exception that a signal handler raises during the call, is raised
        at once and leaves the call to end in the background; a later call
        waits for it, as the library serves one call at a time."""
        if not _ctrl_c_waits_for_the_call():
            return job(*arguments)
        call = self.start(job, *arguments)
        try:
            while not call.ended.acquire(timeout=_WAIT_SLICE):
                pass
        except BaseException:
            with self._turn:
                # One still queued never starts: nothing half-done follows.
                call.cancelled = not call.started
                if call.started and not call.has_ended:
                    self.abandoned = call
            raise
        if call.error is not None:
            raise call.error
        return call.result  # type: ignore[no-any-return]

    def start(self, job: Callable[..., Any], *arguments: Any) -> _Call:
        """Queues job(*arguments) and returns at once."""
        with self._starting:
            if self._thread is None or not self._thread.is_alive():
                self._thread = threading.Thread(target=self._serve, daemon=True,
                                                name="vovidi calls")
                self._thread.start()
        call = _Call(job, arguments)
        self._jobs.put(call)
        return call

    def busy_with_abandoned_call(self) -> bool:
        return self.abandoned is not None and not self.abandoned.has_ended

    def _serve(self) -> None:
        while True:
            call = self._jobs.get()
            with self._turn:
                call.started = not call.cancelled
            if call.started:
                try:
                    call.result = call.job(*call.arguments)
                except BaseException as error:  # raised in the caller's thread
                    call.error = error
            call.has_ended = True
            call.ended.release()
            del call


# The Instrument that holds the port, and the thread that makes the calls,
# for each loaded library (loading one file twice gives one library, with
# one port).
_holders: Dict[int, "Instrument"] = {}
_calls: Dict[int, _Calls] = {}
_holders_lock = threading.Lock()


def _skipped_before_line(byte: int) -> bool:
    return byte < 0x20 or byte > 0x7F


class VovidiError(Exception):
    """The library reported a failure: the status value is 0."""


class LibraryNotFound(OSError):
    """No place the library is looked for has it; the message says, for
    each place tried, why not."""


def _places() -> List[Tuple[str, str]]:
    """(what to load, where it came from), in the order they are tried."""
    places = []
    named = os.environ.get(ENVIRONMENT_VARIABLE)
    if named:
        places.append((named, ENVIRONMENT_VARIABLE))
    here = Path(__file__).resolve().parent
    places += [(str(here / name), "beside the package") for name in _FILE_NAMES]
    if _WINDOWS:
        # Python 3.8 and later no longer search PATH for a DLL given by
        # name; find_library does, and yields the full path.
        found = ctypes.util.find_library("VOVIDI01")
        if found:
            places.append((found, "on PATH"))
        else:
            places.append(("VOVIDI01.dll", "on PATH"))
    else:
        places += [(name, "the system's library search") for name in _FILE_NAMES]
    return places


def _open(path: str) -> ctypes.CDLL:
    if not _WINDOWS:
        return ctypes.CDLL(path)
    # The DLL's own folder joins the search for what it needs, and WinDLL
    # gives its functions the __stdcall convention of the 32-bit build.
    folder = os.path.dirname(os.path.abspath(path))
    if os.path.isdir(folder):
        with os.add_dll_directory(folder):  # type: ignore[attr-defined]
            return ctypes.WinDLL(path)  # type: ignore[attr-defined]
    return ctypes.WinDLL(path)  # type: ignore[attr-defined]


def load(path: Optional[str] = None) -> ctypes.CDLL:
    """Loads the library from path, or from the first place that has it
    (VOVIDI01_LIBRARY, beside the package, the system's search), and
    declares the nine functions. Raises LibraryNotFound listing each place
    tried and the system's reason."""
    places = [(path, "as given")] if path is not None else _places()
    tried = []
    for candidate, origin in places:
        if os.path.isabs(candidate) and not os.path.exists(candidate):
            tried.append(f"{candidate} ({origin}): no such file")
            continue
        try:
            library = _open(candidate)
        except OSError as error:
            tried.append(f"{candidate} ({origin}): {error}")
            continue
        for name, (arguments, result) in SIGNATURES.items():
            function = getattr(library, name)
            function.argtypes = arguments
            function.restype = result
        return library
    raise LibraryNotFound(
        "cannot load the VOVIDI01 library; tried:\n  " + "\n  ".join(tried)
    )


class Instrument:
    """One instrument on one port, closed when the with block ends.

    The library holds one port per process. Opening an Instrument while
    another holds the port closes that one first: its next call raises
    VovidiError ("COM3 was closed when COM4 was opened"), so that nothing
    meant for it reaches the new device. Closing an Instrument that no
    longer holds the port leaves the port alone.

    With trace, a file name ("-" for standard error), the library appends
    one line to that file for each call: what it was given, what it gave
    back, the bytes on the wire, its boxes, the status and how long it
    took. With boxes ("show", "timeout=N", "off") the library shows its
    message boxes, closes each after N seconds, or shows none. Each sets
    its environment variable (TRACE_VARIABLE, BOXES_VARIABLE), which the
    library reads at its first call in the process, so it counts only
    before that: for the first Instrument, or before anything else in the
    process calls the library. The trace file holds the commands and
    replies as they are.

    The line is 9600 baud, 8N1, with DTR/DSR handshake (rtscts adds
    RTS/CTS), a 10-second wait for each byte and CR LF after each command,
    unless these keywords choose otherwise: baud (50 to 4000000), frame
    ("8N1", "7E1", "8N2", "5N1.5"), handshake ("dsr", "dsr+cts", "cts",
    "xon", "none"; not with rtscts), wait (seconds, 0.1 to 3600, for each
    byte) and eol ("crlf", "cr", "lf", "none"). A value of the wrong type
    raises TypeError; one the library refuses raises VovidiError, as any
    port that does not open. The mode attribute holds the mode string
    given to SerOpen.

    Ctrl-C during a call raises KeyboardInterrupt within a tenth of a
    second and leaves the library's call to end in the background (within
    its wait). Every later call of this Instrument raises VovidiError,
    as what was sent or read meanwhile is not known; close() returns at
    once, the port released when that call ends, and a new Instrument opens
    once it has."""

    def __init__(
        self,
        port: str,
        rtscts: bool = False,
        library: Optional[ctypes.CDLL] = None,
        trace: Optional[Union[str, "os.PathLike[str]"]] = None,
        boxes: Optional[str] = None,
        *,
        baud: Optional[int] = None,
        frame: Optional[str] = None,
        handshake: Optional[str] = None,
        wait: Optional[float] = None,
        eol: Optional[str] = None,
    ) -> None:
        self.mode = _mode_string(
            rtscts,
            {"baud": baud, "frame": frame, "handshake": handshake,
             "wait": wait, "eol": eol},
        )
        # How long one byte is waited for, on which clock, and the least a
        # wait that ran out lasts.
        self._wait_seconds = float(_WAIT_SECONDS if wait is None else wait)
        self._clock = time.time if wait is None else time.monotonic
        self._shortest_timeout = _shortest_timeout(wait)
        if trace is not None:
            os.environ[TRACE_VARIABLE] = os.fspath(trace)
        if boxes is not None:
            os.environ[BOXES_VARIABLE] = boxes
        self.port = port
        self._lib = library if library is not None else load()
        self._open = False
        self._closed_why = port + " is closed"
        self._line: Optional[ctypes.Array[ctypes.c_char]] = None
        self._char = ctypes.c_char()
        self._count = ctypes.c_int32()
        self._char_pointer = ctypes.pointer(self._char)
        self._count_pointer = ctypes.pointer(self._count)
        # What was under way when a call was interrupted, once one was.
        self._interrupted: Optional[str] = None
        with _holders_lock:
            self._calls = _calls.setdefault(self._library_key(), _Calls())
            earlier = _holders.pop(self._library_key(), None)
            if earlier is not None:
                earlier._give_up(port)
            self._run("opening " + port, self._lib.SerOpen, port.encode(), self.mode)
            if self._lib.SerOK() != 1:
                reason = why_port_cannot_open(port, self._lib._name)
                raise VovidiError(f"cannot open {port}: {reason}" if reason
                                  else f"cannot open {port}")
            self._open = True
            _holders[self._library_key()] = self

    def _library_key(self) -> int:
        return self._lib._handle

    def _give_up(self, taker: str) -> None:
        """Closes the port for the Instrument of taker, which opens next."""
        self._open = False
        self._closed_why = f"{self.port} was closed when {taker} was opened"
        self._run("closing " + self.port, self._lib.SerClose)

    def _run(self, doing: str, job: Callable[..., _Result], *arguments: Any) -> _Result:
        """job(*arguments) as _Calls.run makes it; an interruption that
        leaves it under way makes every later call of this Instrument
        raise, as what it did on the line is not known."""
        abandoned = self._calls.abandoned
        try:
            return self._calls.run(job, *arguments)
        except BaseException:
            if self._calls.abandoned is not abandoned:
                self._interrupted = doing
            raise

    def _ensure_open(self, what: str) -> None:
        if not self._open:
            raise VovidiError(f"{what}: {self._closed_why}")
        if self._interrupted is not None:
            raise VovidiError(f"{what}: {self._interrupted} was interrupted; "
                              f"close {self.port} and open it again")

    def _fail(self, what: str) -> VovidiError:
        """The error for a call the library failed, with what it was."""
        if has_gone(self.port):
            return VovidiError(f"{what}: {self.port} has gone")
        return VovidiError(what)

    def send(self, command: Command) -> None:
        """Sends one command line; the library adds CR LF, or the eol
        chosen. A str goes as Latin-1, bytes (bytearray, memoryview) as
        they are; a NUL in it raises ValueError and sends nothing."""
        self._send(_command_bytes(command))

    def _send(self, data: bytes) -> None:
        what = "cannot send " + _shown(data)
        self._ensure_open(what)
        self._run("sending " + _shown(data), self._lib.SerPut, data)
        if self._lib.SerOK() != 1:
            raise self._fail(what)

    def read_line(self) -> str:
        """Receives one whole line of at most MAX_LINE bytes, as SerGet
        reads it: leading bytes below 0x20 or above 0x7F skipped, CR or LF
        ends it; a NUL ends what is yielded. A longer line raises
        VovidiError once its rest has been read and dropped, so that the
        next read yields the next line. Raises VovidiError when this call's
        wait for a byte ran out, whatever an earlier call left."""
        return self._read_reply("")

    def _read_reply(self, command: str) -> str:
        """read_line, its errors naming command (as shown) when there is one."""
        what = "no reply" + (" to " + command if command else "")
        self._ensure_open(what)
        doing = "reading " + ("the reply to " + command if command else "a line")
        # SerGet sets the status only when its wait runs out, so the status
        # after it speaks for this call only when it was 1 before. After an
        # earlier failure each byte is read with SerGetChar instead, whose
        # count says whether its own wait ran out.
        if self._lib.SerOK() == 1:
            line, fits = self._run(doing, self._receive_in_one_call)
        else:
            line, fits = self._run(doing, self._receive_byte_by_byte)
        if line is None:
            raise self._fail(what)
        if not fits:
            self._run(doing, self._drop_rest_of_line)
            raise VovidiError(
                ("the reply to " + command if command else "a reply")
                + f" is longer than {MAX_LINE} bytes: read to its end and dropped"
            )
        return line.decode("latin-1")

    def _receive_in_one_call(self) -> Tuple[Optional[bytes], bool]:
        """(the line, or None on a time-out; whether it fits)."""
        if self._line is None:
            self._line = ctypes.create_string_buffer(MAX_LINE + 2)
        # SerGet writes nothing past the NUL that ends what it stored, so
        # the last byte turns NUL only when MAX_LINE + 1 bytes came.
        self._line[MAX_LINE + 1] = b"\x01"
        self._lib.SerGet(self._line, MAX_LINE + 2)
        if self._lib.SerOK() != 1:
            return None, True
        return self._line.value, self._line[MAX_LINE + 1] != b"\x00"

    def _receive_byte_by_byte(self) -> Tuple[Optional[bytes], bool]:
        """The same as _receive_in_one_call, through SerGetChar."""
        # The library's own wait, counted the same way: whole seconds of the
        # calendar clock, or a chosen wait on a clock that never goes back.
        deadline = self._clock() + self._wait_seconds
        byte = self._byte()
        while byte is not None and _skipped_before_line(byte):
            if self._clock() >= deadline:
                return None, True
            byte = self._byte()
        line = bytearray()
        while byte is not None and byte not in (_CR, _LF):
            line.append(byte)
            if len(line) > MAX_LINE:
                return bytes(line), False
            byte = self._byte()
        if byte is None:
            return None, True
        return bytes(line).split(b"\0", 1)[0], True

    def _byte(self) -> Optional[int]:
        """One byte, or None when its wait ran out (the library reported it)."""
        self._lib.SerGetChar(self._char_pointer, self._count_pointer)
        return self._char.value[0] if self._count.value == 1 else None

    def _drop_rest_of_line(self) -> None:
        # After one SerGet, a line of exactly MAX_LINE + 1 bytes has already
        # lost its CR or LF, and SerGet tells it from a longer one in no
        # way: then the LF of its CR LF ends the dropping (after a lone CR
        # or LF, the next line goes with it).
        byte = self._byte()
        while byte is not None and byte not in (_CR, _LF):
            byte = self._byte()

    def query(self, command: Command) -> str:
        """Sends a command, taken as send takes it, and yields the reply
        line as text."""
        data = _command_bytes(command)
        self._send(data)
        return self._read_reply(_shown(data))

    def query_number(self, command: Command) -> float:
        """Sends a command, taken as send takes it, and yields the reply
        read as a number."""
        data = _command_bytes(command)
        self._send(data)
        shown = _shown(data)
        value = ctypes.c_double()
        started = time.monotonic()
        self._run("reading the reply to " + shown, self._lib.SerGetNum,
                  ctypes.byref(value))
        if self._lib.SerOK() != 1:
            # The library reports a line that is no number and one that did
            # not come alike; only the latter takes a whole wait.
            if time.monotonic() - started > self._shortest_timeout:
                raise self._fail("no reply to " + shown)
            raise VovidiError("the reply to " + shown + " is not a number")
        return value.value

    def close(self) -> None:
        """Releases the port; a second close does nothing, nor does closing
        an Instrument whose port another one has taken over. After Ctrl-C
        interrupted a call that is still under way, the port is released
        once that call has ended, and close returns at once."""
        with _holders_lock:
            if not self._open:
                return
            self._open = False
            _holders.pop(self._library_key(), None)
            if self._interrupted is not None and self._calls.busy_with_abandoned_call():
                # Waiting would hold up the program Ctrl-C is ending.
                self._calls.start(self._lib.SerClose)
                return
            self._run("closing " + self.port, self._lib.SerClose)
            if self._lib.SerOK() != 1:
                raise VovidiError("cannot close " + self.port)

    def __enter__(self) -> "Instrument":
        return self

    def __exit__(
        self,
        kind: Optional[Type[BaseException]],
        error: Optional[BaseException],
        trace: Optional[TracebackType],
    ) -> None:
        self.close()
