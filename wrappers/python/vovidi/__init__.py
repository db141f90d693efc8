"""Talk to instruments over RS-232 ports, network ports or the simulated
instrument, through the VOVIDI01 library: each Instrument its own.

    from vovidi import Instrument
    with Instrument("COM3") as supply, Instrument("COM4") as meter:
        supply.send("VOLT 5")
        volts = meter.query_number("MEAS:VOLT?")
        wave = meter.query_values("CURV?", datatype="h", big_endian=True)

Each Instrument has a handle of the library's own (VdiOpen): any number
may be open at once, and used from several threads; calls on different
instruments run side by side, so a long wait on one never holds up
another. A serial device opens once per process ("already open in this
process"); "sim:" any number of times, each its own simulated instrument.

Every failure raises VovidiError, whose message names what was done and
the library's own reason ("cannot open COM9: no such port", "the reply to
MEAS:VOLT?: timed out"); its reason attribute holds the reason alone. A
reply line longer than MAX_LINE bytes, or a block larger than the
max_size of its read, raises VovidiError too. load() gives the library with
its functions declared (the nine of VOVIDI01.h and the handle interface of
VOVIDI01_instruments.h).

Instrument(port, trace="trace.log") has the library append a line for each
call to the file. The line is 9600 baud, 8N1, DTR/DSR handshake, a
10-second wait for each byte and CR LF after each command unless chosen:
Instrument("COM3", baud=115200, frame="7E1", handshake="none", wait=2.5,
eol="lf") (the mode string's grammar is in the reference manual). Each
reading call takes wait= (seconds) for itself alone: query("*TST?",
wait=60).

A command is a str, sent as Latin-1, or bytes (bytearray, memoryview) sent
as they are; one with a NUL raises ValueError and nothing is sent.
Messages quote at most 60 characters of a command, then its length.

Ctrl-C during a call of the main thread cancels the library's wait
(VdiCancel) within a tenth of a second and raises KeyboardInterrupt; the
Instrument stays open and usable. Instrument.cancel() ends another
thread's call on the instrument the same way.
"""
from __future__ import annotations

import ctypes
import ctypes.util
import importlib.metadata
import mmap
import os
import struct
import sys
import threading
from pathlib import Path
from types import TracebackType
from typing import Any, Callable, Dict, List, Optional, Tuple, Type, TypeVar, Union

from ._ctrl_c import CtrlC, Guarded, cancel_until_returned

__all__ = [
    "BOXES_VARIABLE",
    "ENVIRONMENT_VARIABLE",
    "Instrument",
    "LibraryNotFound",
    "MAX_BLOCK",
    "MAX_LINE",
    "SIGNATURES",
    "TRACE_VARIABLE",
    "VovidiError",
    "load",
    "unpack_block",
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
# Only the nine functions show boxes; an Instrument never does.
BOXES_VARIABLE = "VOVIDI01_BOXES"

_WINDOWS = sys.platform == "win32"
_FILE_NAMES = ["VOVIDI01.dll"] if _WINDOWS else ["libVOVIDI01.so.1", "libVOVIDI01.so"]

_c_char_p = ctypes.c_char_p
_c_int32 = ctypes.c_int32
_int32_p = ctypes.POINTER(_c_int32)

# name: (argument types, result type), as declared in VOVIDI01.h and
# VOVIDI01_instruments.h
SIGNATURES: Dict[str, Tuple[List[Any], Any]] = {
    "SerOpen": ([_c_char_p, _c_char_p], None),
    "SerClose": ([], None),
    "SerPut": ([_c_char_p], None),
    "SerGetChar": ([ctypes.POINTER(ctypes.c_char), _int32_p], None),
    "SerGet": ([ctypes.c_char_p, _c_int32], None),
    "SerGetNum": ([ctypes.POINTER(ctypes.c_double)], None),
    "SerOK": ([], _c_int32),
    "SerMessage": ([_c_char_p, _c_char_p], None),
    "SerCrash": ([_c_char_p, _c_char_p], None),
    "VdiOpen": ([_c_char_p, _c_char_p], _c_int32),
    "VdiClose": ([_c_int32], _c_int32),
    "VdiPut": ([_c_int32, _c_char_p], _c_int32),
    "VdiGetChar": ([_c_int32, ctypes.POINTER(ctypes.c_char)], _c_int32),
    "VdiGetLine": ([_c_int32, ctypes.c_void_p, _c_int32, _int32_p], _c_int32),
    "VdiGetNum": ([_c_int32, ctypes.POINTER(ctypes.c_double)], _c_int32),
    "VdiRead": ([_c_int32, ctypes.c_void_p, _c_int32, _int32_p], _c_int32),
    "VdiReadBlock": ([_c_int32, ctypes.c_void_p, _c_int32, _int32_p], _c_int32),
    "VdiStatus": ([_c_int32], _c_int32),
    "VdiReason": ([_c_int32, ctypes.c_char_p, _c_int32], _c_int32),
    "VdiSetWait": ([_c_int32, _c_int32], _c_int32),
    "VdiCancel": ([_c_int32], _c_int32),
    "VdiVersion": ([ctypes.c_char_p, _c_int32], _c_int32),
    "VdiReadSome": ([_c_int32, ctypes.c_void_p, _c_int32, _c_int32, _int32_p],
                    _c_int32),
    "VdiSetDtr": ([_c_int32, _c_int32], _c_int32),
    "VdiSetRts": ([_c_int32, _c_int32], _c_int32),
    "VdiBreak": ([_c_int32, _c_int32], _c_int32),
    "VdiSetLine": ([_c_int32, _c_char_p], _c_int32),
}

# The longest reply line that read_line and query yield, in bytes: a
# reading, an identity or a whole waveform dump fits; a longer line raises
# VovidiError.
MAX_LINE = 1 << 20

# The largest block read_block, query_block and query_values take unless
# their max_size chooses another (at most 2**31 - 1): a screenshot or a
# waveform of millions of points fits. Only the bytes that come are
# memory; the rest of the room is reserved, never touched.
MAX_BLOCK = 1 << 26

_CR, _LF = 13, 10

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
    """The mode string VdiOpen is given: b"R" or b"x" as always, then each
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


class VovidiError(Exception):
    """The library reported a failure, or a reply was larger than its
    bound. reason is the library's own reason ("timed out", "cancelled",
    "no such port"), or the package's where the library was not asked;
    received holds the bytes a line, bytes or block read got before it
    failed."""

    def __init__(self, message: str, reason: str = "",
                 received: bytes = b"") -> None:
        super().__init__(message)
        self.reason = reason or message
        self.received = received


class LibraryNotFound(OSError):
    """No place the library is looked for has it; the message says, for
    each place tried, why not."""


def unpack_block(data: Union[bytes, bytearray, memoryview], datatype: str = "f",
                 big_endian: bool = False,
                 container: Callable[[Any], Any] = list) -> Any:
    """The values a block's data holds, as PyVISA's query_binary_values
    reads them: datatype is one struct format character ("b", "B", "h",
    "H", "i", "I", "q", "Q", "e", "f", "d"; the default "f" is a 4-byte
    float), little-endian unless big_endian, given to container (list,
    tuple, numpy.array, or any callable that takes a tuple). Data
    whose length is no whole number of values raises ValueError."""
    if not isinstance(datatype, str) or len(datatype) != 1 or datatype in "xsp":
        raise ValueError(f"datatype {datatype!r} is not one struct format of a number")
    size = struct.calcsize("<" + datatype)
    if len(data) % size:
        raise ValueError(f"a block of {len(data)} bytes holds no whole number "
                         f"of {size}-byte values ({datatype!r})")
    values = struct.unpack(f"{'>' if big_endian else '<'}{len(data) // size}{datatype}",
                           data)
    return values if container is tuple else container(values)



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
    declares its functions (SIGNATURES). Raises LibraryNotFound listing each place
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


_Result = TypeVar("_Result")

# The process's watch for Ctrl-C during the main thread's calls.
_ctrl_c = CtrlC()

# Room for a reason; a longer one is copied again into the room it needs.
_REASON_ROOM = 256

if _WINDOWS:
    def _port_bytes(port: str) -> bytes:
        return port.encode("mbcs")

    def _text(data: bytes) -> str:
        return data.decode("mbcs", "replace")
else:
    _port_bytes = os.fsencode

    def _text(data: bytes) -> str:
        return os.fsdecode(data)


def _reason(lib: ctypes.CDLL, handle: int) -> str:
    """Why the instrument's last call failed, or for 0 this thread's last
    open, in the library's words."""
    room = ctypes.create_string_buffer(_REASON_ROOM)
    needed = lib.VdiReason(handle, room, _REASON_ROOM)
    if needed > _REASON_ROOM:
        room = ctypes.create_string_buffer(needed)
        lib.VdiReason(handle, room, needed)
    return _text(room.value)


class _Room:
    """Room the library stores bytes in: an anonymous mapping, so that only
    the pages that bytes reach become memory, whatever the room's size."""

    __slots__ = ("area", "array")

    def __init__(self, size: int) -> None:
        self.area = mmap.mmap(-1, size)
        self.array = (ctypes.c_char * size).from_buffer(self.area)

    def take(self, count: int) -> bytes:
        return self.area[:count]

    def release(self) -> None:
        del self.array
        self.area.close()


def _milliseconds(wait: float) -> int:
    """A wait in seconds as VdiSetWait takes it; the library judges its
    range."""
    if isinstance(wait, bool) or not isinstance(wait, (int, float)):
        raise TypeError(f"wait must be int or float (seconds), not {type(wait).__name__}")
    return int(round(wait * 1000))


class Instrument:
    """One instrument on one port, with a handle of its own, closed when
    the with block ends. Any number may be open at once.

    With trace, a file name ("-" for standard error), the library appends
    one line to that file for each call: what it was given, what it gave
    back, the bytes on the wire, the status and how long it took, each line
    naming its instrument. It sets TRACE_VARIABLE, which the library reads
    at its first call in the process, so it counts only before that: for
    the first Instrument, or before anything else in the process calls the
    library. The trace file holds the commands and replies as they are.
    boxes ("show", "timeout=N", "off") sets BOXES_VARIABLE likewise, for
    the nine functions called directly: an Instrument shows no box.

    The line is 9600 baud, 8N1, with DTR/DSR handshake (rtscts adds
    RTS/CTS), a 10-second wait for each byte and CR LF after each command,
    unless these keywords choose otherwise: baud (50 to 4000000), frame
    ("8N1", "7E1", "8N2", "5N1.5"), handshake ("dsr", "dsr+cts", "cts",
    "xon", "none"; not with rtscts), wait (seconds, 0.1 to 3600, for each
    byte) and eol ("crlf", "cr", "lf", "none"). A value of the wrong type
    raises TypeError; one the library refuses raises VovidiError with its
    reason, as any port that does not open. The mode attribute holds the
    mode string given to VdiOpen, handle the instrument's handle.

    Calls on one Instrument are served one at a time, from any thread: a
    query's command and its reply go together. Each reading call takes
    wait=, the wait for each byte of that call alone, restored after it.
    Ctrl-C during a call of the main thread cancels it within a tenth of a
    second and raises KeyboardInterrupt; cancel() ends another thread's
    call. Either way the Instrument stays open; of a line it was reading,
    what came is in VovidiError's received, and the rest comes with the
    next read."""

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
        self.handle = 0
        self.mode = _mode_string(
            rtscts,
            {"baud": baud, "frame": frame, "handshake": handshake,
             "wait": wait, "eol": eol},
        )
        if trace is not None:
            os.environ[TRACE_VARIABLE] = os.fspath(trace)
        if boxes is not None:
            os.environ[BOXES_VARIABLE] = boxes
        self.port = port
        self._lib = library if library is not None else load()
        # The wait each call goes back to after one that chose its own.
        self._wait_ms = _milliseconds(wait) if wait is not None else 10_000
        # One call of the package at a time: a query's command and reply
        # go together; counted, so that a cancel knows when the call it
        # meant has returned.
        self._turn = threading.Lock()
        self._started = self._returned = 0
        self._line: Optional[_Room] = None
        self._length = _c_int32()
        self._length_pointer = ctypes.byref(self._length)
        self._number = ctypes.c_double()
        self._byte = ctypes.c_char()
        handle = self._lib.VdiOpen(_port_bytes(port), self.mode)
        if handle <= 0:
            reason = _reason(self._lib, 0)
            opening = f"cannot open {port}"
            raise VovidiError(reason if reason.startswith(opening + ":")
                              else f"{opening}: {reason}", reason)
        self.handle = handle

    # How each call goes: its turn, the Ctrl-C watch in the main thread,
    # its own wait.

    def _call(self, what: str, wait: Optional[float],
              body: Callable[..., _Result], *arguments: Any) -> _Result:
        with self._turn:
            if self.handle == 0:
                raise VovidiError(f"{what}: {self.port} is closed",
                                  f"{self.port} is closed")
            self._started += 1
            guarded = None
            if CtrlC.needed():
                guarded = Guarded(self._cancel_once, self._call_returned(self._started))
                _ctrl_c.enter(guarded)
            try:
                if wait is None:
                    return body(what, *arguments)
                self._set_wait(_milliseconds(wait), f"cannot wait {wait!r} s")
                try:
                    return body(what, *arguments)
                finally:
                    if self.handle != 0:
                        self._set_wait(self._wait_ms, "cannot restore the wait")
            finally:
                self._returned = self._started
                if guarded is not None:
                    _ctrl_c.leave(guarded)

    def _call_returned(self, call: int) -> Callable[[], bool]:
        return lambda: self._returned >= call

    def _cancel_once(self) -> None:
        handle = self.handle
        if handle:
            self._lib.VdiCancel(handle)

    def _set_wait(self, milliseconds: int, what: str) -> None:
        if self._lib.VdiSetWait(self.handle, milliseconds) != 1:
            raise self._failure(what)

    def _failure(self, what: str, received: bytes = b"") -> VovidiError:
        """The error for the call the library just failed, with its reason."""
        reason = _reason(self._lib, self.handle)
        return VovidiError(f"{what}: {reason}", reason, received)

    @property
    def wait(self) -> float:
        """The wait for each byte, in seconds; set it for every later call."""
        return self._wait_ms / 1000

    @wait.setter
    def wait(self, seconds: float) -> None:
        milliseconds = _milliseconds(seconds)
        self._call(f"cannot wait {seconds!r} s", None, self._set_wait_body,
                   milliseconds)

    def _set_wait_body(self, what: str, milliseconds: int) -> None:
        self._set_wait(milliseconds, what)
        self._wait_ms = milliseconds

    # Sending.

    def send(self, command: Command, *, wait: Optional[float] = None) -> None:
        """Sends one command line; the library adds CR LF, or the eol
        chosen. A str goes as Latin-1, bytes (bytearray, memoryview) as
        they are; a NUL in it raises ValueError and sends nothing."""
        data = _command_bytes(command)
        self._call("cannot send " + _shown(data), wait, self._put, data)

    def _put(self, what: str, data: bytes) -> None:
        if self._lib.VdiPut(self.handle, data) != 1:
            raise self._failure(what)

    # Lines and numbers.

    def read_line(self, *, wait: Optional[float] = None) -> str:
        """Receives one whole line of at most MAX_LINE bytes: leading bytes
        below 0x20 or above 0x7F skipped, CR or LF ends it; a NUL ends what
        is yielded. A longer line raises VovidiError once its rest has been
        read and dropped, so that the next read yields the next line."""
        return self._call("read_line", wait, self._get_line)

    def query(self, command: Command, *, wait: Optional[float] = None) -> str:
        """Sends a command, taken as send takes it, and yields the reply
        line as text."""
        data = _command_bytes(command)
        shown = _shown(data)
        return self._call("cannot send " + shown, wait, self._query_line, shown, data)

    def _query_line(self, sending: str, shown: str, data: bytes) -> str:
        self._put(sending, data)
        return self._get_line("the reply to " + shown)

    def _get_line(self, what: str) -> str:
        line = self._line
        if line is None:
            line = self._line = _Room(MAX_LINE + 2)
        if self._lib.VdiGetLine(self.handle, line.array, MAX_LINE + 2,
                                self._length_pointer) != 1:
            # What came before the time-out or cancel; the next read goes
            # on from there.
            raise self._failure(what, line.take(self._length.value))
        length = self._length.value
        if length > MAX_LINE:
            self._drop_rest_of_line()
            raise VovidiError(f"{what}: longer than {MAX_LINE} bytes: read to "
                              "its end and dropped",
                              f"longer than {MAX_LINE} bytes")
        data = line.take(length)
        nul = data.find(b"\0")
        return (data if nul < 0 else data[:nul]).decode("latin-1")

    def _drop_rest_of_line(self) -> None:
        # A line of exactly MAX_LINE + 1 bytes has already lost its CR or
        # LF, and VdiGetLine tells it from a longer one in no way: then the
        # LF of its CR LF ends the dropping (after a lone CR or LF, the
        # next line goes with it). Byte by byte, as a line that was cut
        # goes on in the next call and one that ended does not.
        while self._lib.VdiGetChar(self.handle, ctypes.byref(self._byte)) == 1:
            if self._byte.value in (b"\r", b"\n"):
                return

    def read_number(self, *, wait: Optional[float] = None) -> float:
        """Receives a line of at most 19 bytes and yields the decimal
        number it starts with."""
        return self._call("read_number", wait, self._get_number)

    def query_number(self, command: Command, *, wait: Optional[float] = None) -> float:
        """Sends a command, taken as send takes it, and yields the reply
        read as a number."""
        data = _command_bytes(command)
        shown = _shown(data)
        return self._call("cannot send " + shown, wait, self._query_number, shown, data)

    def _query_number(self, sending: str, shown: str, data: bytes) -> float:
        self._put(sending, data)
        return self._get_number("the reply to " + shown)

    def _get_number(self, what: str) -> float:
        if self._lib.VdiGetNum(self.handle, ctypes.byref(self._number)) != 1:
            raise self._failure(what)
        return self._number.value

    # Bytes and blocks.

    def read_bytes(self, count: int, *, wait: Optional[float] = None) -> bytes:
        """Receives exactly count bytes, skipping none, each within the
        wait. When they do not all come, VovidiError's received holds
        those that did."""
        if isinstance(count, bool) or not isinstance(count, int):
            raise TypeError(f"count must be int, not {type(count).__name__}")
        return self._call(f"read_bytes({count})", wait, self._read, count)

    def _read(self, what: str, count: int) -> bytes:
        if count <= 0:
            buffer = ctypes.create_string_buffer(1)
            if self._lib.VdiRead(self.handle, buffer, count, self._length_pointer) != 1:
                raise self._failure(what)
            return b""
        room = _Room(count)
        try:
            whole = self._lib.VdiRead(self.handle, room.array, count,
                                      self._length_pointer) == 1
            data = room.take(self._length.value)
        finally:
            room.release()
        if not whole:
            raise self._failure(what, data)
        return data

    def read_until(self, end: int, limit: int, *,
                   wait: Optional[float] = None) -> bytes:
        """Receives bytes as they come, skipping none, up to and with the
        byte end (0 to 255), or limit bytes when end has not come by then:
        a reply kept byte for byte, its line end included. When the wait
        passes first, VovidiError's received holds those that came."""
        for name, value in (("end", end), ("limit", limit)):
            if isinstance(value, bool) or not isinstance(value, int):
                raise TypeError(f"{name} must be int, not {type(value).__name__}")
        if not 0 <= end <= 255:
            raise ValueError(f"end={end} is no byte (0 to 255)")
        return self._call(f"read_until({end:#04x})", wait, self._read_until,
                          bytes([end]), limit)

    def _read_until(self, what: str, end: bytes, limit: int) -> bytes:
        # Byte by byte: an Instrument keeps no bytes between calls, so it
        # reads none past end, which the next call (a line, a block) must
        # find on the line. PyVISA's backend reads in chunks and keeps what
        # came after a reply for its next read.
        came = bytearray()
        byte = self._byte
        while len(came) < limit:
            if self._lib.VdiGetChar(self.handle, ctypes.byref(byte)) != 1:
                raise self._failure(what, bytes(came))
            came += byte.value
            if byte.value == end:
                break
        return bytes(came)

    def read_block(self, *, max_size: int = MAX_BLOCK,
                   wait: Optional[float] = None) -> bytes:
        """Receives an IEEE 488.2 block ("#800001024" and 1,024 bytes, or
        "#0" and bytes up to LF) and yields its data. Bytes below 0x21
        before it are skipped; nothing after its data is read (the LF an
        instrument sends after a block is skipped by the next read_line or
        read_block). A block larger than max_size bytes raises VovidiError
        once its data has been read and dropped."""
        return self._call("read_block", wait, self._get_block, max_size)

    def query_block(self, command: Command, *, max_size: int = MAX_BLOCK,
                    wait: Optional[float] = None) -> bytes:
        """Sends a command, taken as send takes it, and yields the block
        that answers it, as read_block does."""
        data = _command_bytes(command)
        shown = _shown(data)
        return self._call("cannot send " + shown, wait, self._query_block, shown,
                          data, max_size)

    def _query_block(self, sending: str, shown: str, data: bytes,
                     max_size: int) -> bytes:
        self._put(sending, data)
        return self._get_block("the reply to " + shown, max_size)

    def _get_block(self, what: str, max_size: int) -> bytes:
        if isinstance(max_size, bool) or not isinstance(max_size, int):
            raise TypeError(f"max_size must be int, not {type(max_size).__name__}")
        if not 1 <= max_size <= 0x7FFFFFFF:
            raise ValueError(f"max_size={max_size} is not within 1 to 2147483647")
        room = _Room(max_size)
        try:
            whole = self._lib.VdiReadBlock(self.handle, room.array, max_size,
                                           self._length_pointer) == 1
            # A block too large for the room was read and dropped: its
            # length is the one it announced.
            length = self._length.value
            data = room.take(length) if length <= max_size else b""
        finally:
            room.release()
        if not whole:
            raise self._failure(what, data)
        return data

    def query_values(self, command: Command, datatype: str = "f",
                     big_endian: bool = False,
                     container: Callable[[Any], Any] = list, *,
                     max_size: int = MAX_BLOCK,
                     wait: Optional[float] = None) -> Any:
        """query_block, its data unpacked by unpack_block: the values of a
        waveform, as PyVISA's query_binary_values gives them."""
        return unpack_block(self.query_block(command, max_size=max_size, wait=wait),
                            datatype, big_endian, container)

    # What arrives unasked, and the line.

    def read_some(self, size: int = 4096, wait: float = 0.0) -> bytes:
        """What has come, up to size bytes, skipping none: waits at most
        wait seconds (0 takes only what is there) for a first byte, then
        takes whatever else is there without waiting again. Silence yields
        b"", which is no failure; a port that has gone raises once the wait
        is over, as every read there does."""
        for name, value in (("size", size),):
            if isinstance(value, bool) or not isinstance(value, int):
                raise TypeError(f"{name} must be int, not {type(value).__name__}")
        if size < 1:
            raise ValueError(f"size={size} is below 1")
        milliseconds = round(wait * 1000)
        return self._call("read_some", None, self._read_some, size, milliseconds)

    def _read_some(self, what: str, size: int, milliseconds: int) -> bytes:
        room = _Room(size)
        try:
            read = self._lib.VdiReadSome(self.handle, room.array, size,
                                         milliseconds, self._length_pointer) == 1
            data = room.take(self._length.value)
        finally:
            room.release()
        if not read:
            raise self._failure(what, data)
        return data

    def set_line(self, *, baud: Optional[int] = None,
                 frame: Optional[str] = None, handshake: Optional[str] = None,
                 wait: Optional[float] = None, eol: Optional[str] = None) -> None:
        """Changes the open port's line in place, without reopening it (DTR
        does not drop): only the settings given change, read as Instrument
        reads them. A setting the port does not take raises VovidiError
        naming it and what the port keeps."""
        settings = {"baud": baud, "frame": frame, "handshake": handshake,
                    "wait": wait, "eol": eol}
        if all(value is None for value in settings.values()):
            raise ValueError("set_line: name the settings to change")
        mode = _mode_string(False, settings)
        self._call("cannot set the line " + mode.decode("ascii")[2:], None,
                   self._set_line, mode)
        if wait is not None:
            self._wait_ms = _milliseconds(wait)

    def _set_line(self, what: str, mode: bytes) -> None:
        if self._lib.VdiSetLine(self.handle, mode) != 1:
            raise self._failure(what)

    def set_dtr(self, on: bool) -> None:
        """Raises or drops DTR; refused where the port has no such line or
        the handshake drives it (handshake dsr or dsr+cts)."""
        self._call("cannot set DTR " + ("on" if on else "off"), None,
                   self._line_control, self._lib.VdiSetDtr, 1 if on else 0)

    def set_rts(self, on: bool) -> None:
        """Raises or drops RTS; refused where the port has no such line or
        the handshake drives it (handshake cts or dsr+cts)."""
        self._call("cannot set RTS " + ("on" if on else "off"), None,
                   self._line_control, self._lib.VdiSetRts, 1 if on else 0)

    def send_break(self, seconds: float = 0.25) -> None:
        """Holds the line in the break state for seconds (0.001 to 10)."""
        self._call(f"cannot send a break of {seconds!r} s", None,
                   self._line_control, self._lib.VdiBreak, round(seconds * 1000))

    def _line_control(self, what: str, function: Callable[[int, int], int],
                      value: int) -> None:
        if function(self.handle, value) != 1:
            raise self._failure(what)

    # Ending calls and the instrument.

    def cancel(self) -> None:
        """Ends the call another thread has under way on this instrument,
        which then raises VovidiError with the reason "cancelled", and
        returns once it has returned; with none under way, does nothing."""
        call = self._started
        cancel_until_returned(self._cancel_once, self._call_returned(call))

    def close(self) -> None:
        """Releases the port; a second close does nothing. A call another
        thread has under way on the instrument is cancelled first."""
        handle, self.handle = self.handle, 0
        if handle == 0:
            return
        if self._lib.VdiClose(handle) != 1:
            reason = _reason(self._lib, 0)
            raise VovidiError(f"cannot close {self.port}: {reason}", reason)

    def __enter__(self) -> "Instrument":
        return self

    def __exit__(
        self,
        kind: Optional[Type[BaseException]],
        error: Optional[BaseException],
        trace: Optional[TracebackType],
    ) -> None:
        self.close()

    def __del__(self) -> None:
        # A forgotten Instrument lets its device go, as a closed one does,
        # so that the port opens again in this process.
        try:
            if getattr(self, "handle", 0):
                self._lib.VdiClose(self.handle)
                self.handle = 0
        except Exception:  # the library may be unloaded at the end
            pass
