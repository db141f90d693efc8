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
behave.

The library holds one port per process, so one Instrument at a time holds
it: opening another closes the one open before, whose next call raises
VovidiError naming the instrument that took the port over. No Instrument
ever sends to another device than its own.
"""
from __future__ import annotations

import ctypes
import ctypes.util
import importlib.metadata
import os
import sys
import threading
import time
from pathlib import Path
from types import TracebackType
from typing import Any, Dict, List, Optional, Tuple, Type, Union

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
_WAIT_SECONDS = 10
_CR, _LF = 13, 10

# A failed wait for a reply lasts more than this (whole seconds of the
# calendar clock): SerGetNum that fails sooner got a line that was no number.
_SHORTEST_TIMEOUT = _WAIT_SECONDS - 1

# The Instrument that holds the port, for each loaded library (loading one
# file twice gives one library, with one port).
_holders: Dict[int, "Instrument"] = {}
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
    replies as they are."""

    def __init__(
        self,
        port: str,
        rtscts: bool = False,
        library: Optional[ctypes.CDLL] = None,
        trace: Optional[Union[str, "os.PathLike[str]"]] = None,
        boxes: Optional[str] = None,
    ) -> None:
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
        with _holders_lock:
            earlier = _holders.pop(self._library_key(), None)
            if earlier is not None:
                earlier._give_up(port)
            self._lib.SerOpen(port.encode(), b"R" if rtscts else b"x")
            if self._lib.SerOK() != 1:
                reason = why_port_cannot_open(port)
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
        self._lib.SerClose()

    def _ensure_open(self, what: str) -> None:
        if not self._open:
            raise VovidiError(f"{what}: {self._closed_why}")

    def _fail(self, what: str) -> VovidiError:
        """The error for a call the library failed, with what it was."""
        if has_gone(self.port):
            return VovidiError(f"{what}: {self.port} has gone")
        return VovidiError(what)

    def send(self, text: str) -> None:
        """Sends one command line; the library adds CR LF."""
        what = "cannot send " + text
        self._ensure_open(what)
        self._lib.SerPut(text.encode("latin-1"))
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
        """read_line, its errors naming command when there is one."""
        what = "no reply" + (" to " + command if command else "")
        self._ensure_open(what)
        # SerGet sets the status only when its wait runs out, so the status
        # after it speaks for this call only when it was 1 before. After an
        # earlier failure each byte is read with SerGetChar instead, whose
        # count says whether its own wait ran out.
        if self._lib.SerOK() == 1:
            line, fits = self._receive_in_one_call()
        else:
            line, fits = self._receive_byte_by_byte()
        if line is None:
            raise self._fail(what)
        if not fits:
            self._drop_rest_of_line()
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
        deadline = time.time() + _WAIT_SECONDS
        byte = self._byte()
        while byte is not None and _skipped_before_line(byte):
            if time.time() >= deadline:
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

    def query(self, text: str) -> str:
        """Sends a command and yields the reply line as text."""
        self.send(text)
        return self._read_reply(text)

    def query_number(self, text: str) -> float:
        """Sends a command and yields the reply read as a number."""
        self.send(text)
        value = ctypes.c_double()
        started = time.monotonic()
        self._lib.SerGetNum(ctypes.byref(value))
        if self._lib.SerOK() != 1:
            # The library reports a line that is no number and one that did
            # not come alike; only the latter takes a whole wait.
            if time.monotonic() - started > _SHORTEST_TIMEOUT:
                raise self._fail("no reply to " + text)
            raise VovidiError("the reply to " + text + " is not a number")
        return value.value

    def close(self) -> None:
        """Releases the port; a second close does nothing, nor does closing
        an Instrument whose port another one has taken over."""
        with _holders_lock:
            if not self._open:
                return
            self._open = False
            _holders.pop(self._library_key(), None)
            self._lib.SerClose()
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
