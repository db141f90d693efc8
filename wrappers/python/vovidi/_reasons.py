"""Why a port did not open, or why a call on an open one failed, found by
trying the port the way the library does (the library itself only shows a
box and sets its status)."""
from __future__ import annotations

import ctypes
import errno
import os
import sys

_WINDOWS = sys.platform == "win32"
_IN_USE = "in use by another program"


def why_port_cannot_open(port: str) -> str:
    """One reason ("no such port", "not a serial port", "in use by another
    program", "permission denied", or the system's words), or "" when the
    system gives none. Called once the library has let the port go."""
    return _why_windows(port) if _WINDOWS else _why_posix(port)


# The names of the ports that are not serial ports, by their prefix, matched
# exactly as the library matches them: a simulated instrument, a network port.
_OTHER_KINDS = ("sim:", "socket://", "rfc2217://")


def has_gone(port: str) -> bool:
    """Whether the device behind an open port is no longer there (a USB
    adapter pulled out). Known on Linux only, where a serial port's name goes
    with it; no other kind of port is named by a device file."""
    return (not _WINDOWS and not port.startswith(_OTHER_KINDS)
            and not os.path.exists(port))


def _why_posix(port: str) -> str:
    import fcntl

    try:
        fd = os.open(port, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    except OSError as error:
        if error.errno in (errno.ENOENT, errno.ENXIO, errno.ENODEV):
            return "no such port"
        if error.errno == errno.EBUSY:
            return _IN_USE
        if error.errno in (errno.EACCES, errno.EPERM):
            return "permission denied"
        return error.strerror or ""
    try:
        if not os.isatty(fd):
            return "not a serial port"
        # The library locks the device it holds; so may another program.
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            return _IN_USE
        return ""
    finally:
        os.close(fd)


def _why_windows(port: str) -> str:
    kernel32 = ctypes.WinDLL("kernel32", use_last_error=True)  # type: ignore[attr-defined]
    kernel32.CreateFileA.restype = ctypes.c_void_p
    kernel32.CreateFileA.argtypes = [ctypes.c_char_p, ctypes.c_uint32,
                                     ctypes.c_uint32, ctypes.c_void_p,
                                     ctypes.c_uint32, ctypes.c_uint32,
                                     ctypes.c_void_p]
    kernel32.GetFileType.argtypes = [ctypes.c_void_p]
    kernel32.GetCommState.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
    kernel32.CloseHandle.argtypes = [ctypes.c_void_p]
    name = port
    if name.upper().startswith("COM") and name[3:].isdigit():
        name = "\\\\.\\" + name
    generic_read_write, open_existing, invalid = 0xC0000000, 3, ctypes.c_void_p(-1).value
    handle = kernel32.CreateFileA(name.encode("mbcs"), generic_read_write, 0,
                                  None, open_existing, 0, None)
    if handle == invalid:
        code = ctypes.get_last_error()
        if code in (2, 3):  # file or path not found
            return "no such port"
        if code in (5, 32):  # access denied, sharing violation
            return _IN_USE if name.startswith("\\\\.\\COM") else "not a serial port"
        return ctypes.FormatError(code).strip()  # type: ignore[attr-defined]
    try:
        settings = (ctypes.c_uint32 * 8)(28)  # a DCB: its length first
        char_device = 2
        serial = (kernel32.GetFileType(handle) == char_device
                  and kernel32.GetCommState(handle, settings) != 0)
        return "" if serial else "not a serial port"
    finally:
        kernel32.CloseHandle(handle)
