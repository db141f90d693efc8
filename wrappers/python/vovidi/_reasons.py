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


# The names of the ports that are not serial ports, by their prefix, matched
# exactly as the library matches them: a simulated instrument, a network port.
_SIMULATED = "sim:"
_OTHER_KINDS = (_SIMULATED, "socket://", "rfc2217://")

# The simulation engine's module, which the library loads from its own
# folder at the first open of a simulated instrument.
_SIMULATION_MODULE = "VOVIDI01sim.dll" if _WINDOWS else "libVOVIDI01sim.so.1"

# Room for the module's reason: a device file's path, its line and key path.
_REASON_ROOM = 4096


def why_port_cannot_open(port: str, library_path: str) -> str:
    """One reason, or "" when none can be told. Called once the library has
    let the port go. A serial port is tried as the library tries it ("no
    such port", "not a serial port", "in use by another program",
    "permission denied", or the system's words); a simulated instrument's
    description is read by the simulation module beside library_path, the
    library's file (the file, line and key that it refuses); a network port
    tells nothing here (the library's trace does)."""
    if port.startswith(_SIMULATED):
        return _why_description_refused(port[len(_SIMULATED):], library_path)
    if port.startswith(_OTHER_KINDS):
        return ""
    return _why_windows(port) if _WINDOWS else _why_posix(port)


def _why_description_refused(description: str, library_path: str) -> str:
    """What the simulation module says of description, or "" when it takes
    it (the file was mended since) or cannot be loaded. For a library
    loaded by its bare name the module is found the same way, by its own
    bare name: the system first gives the module of that name the library
    itself has loaded."""
    module_path = os.path.join(os.path.dirname(library_path), _SIMULATION_MODULE)
    try:
        # The module's functions use the C convention on every platform.
        module = ctypes.CDLL(module_path)
        sim_open, sim_close = module.vovidi_sim_open, module.vovidi_sim_close
    except (OSError, AttributeError):
        return ""
    sim_open.argtypes = [ctypes.c_char_p, ctypes.c_int64, ctypes.c_char_p,
                         ctypes.c_size_t]
    sim_open.restype = ctypes.c_void_p
    sim_close.argtypes = [ctypes.c_void_p]
    sim_close.restype = None
    why = ctypes.create_string_buffer(_REASON_ROOM)
    instrument = sim_open(description.encode(), 0, why, _REASON_ROOM)
    if instrument:
        sim_close(instrument)
        return ""
    return why.value.decode(errors="replace")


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
