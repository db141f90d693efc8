"""Which port a VISA resource name stands for, and the resource names there
are: this machine's serial ports, or those a device file serves."""
import os
import re
import sys
from typing import Iterable, List, Optional

from pyvisa import constants, rname

_WINDOWS = sys.platform == "win32"


class NoPort(Exception):
    """The resource name stands for no port this backend opens."""


def port_for(resource_name: str, device_file: Optional[str]) -> str:
    """The port's name VdiOpen is given. With a device file, every resource
    is the file's, through sim:; otherwise ASRLn::INSTR is COMn on Windows
    and /dev/ttyS(n-1) on Linux (COM1 is ttyS0, as VISA on Linux counts),
    ASRL/dev/ttyUSB0::INSTR is that device, and TCPIP0::HOST::PORT::SOCKET
    is socket://HOST:PORT. Raises rname.InvalidResourceName or NoPort."""
    parsed = rname.parse_resource_name(resource_name)
    if device_file is not None:
        return "sim:%s#%s" % (device_file, parsed)
    kind = (parsed.interface_type_const, parsed.resource_class)
    if kind == (constants.InterfaceType.asrl, "INSTR"):
        board = parsed.board  # type: ignore[attr-defined]
        if board.isdigit():
            return ("COM%s" % board) if _WINDOWS else "/dev/ttyS%d" % (int(board) - 1)
        return board
    if kind == (constants.InterfaceType.tcpip, "SOCKET"):
        host = parsed.host_address  # type: ignore[attr-defined]
        if ":" in host:
            host = "[%s]" % host
        return "socket://%s:%s" % (host, parsed.port)  # type: ignore[attr-defined]
    raise NoPort("%s: @vovidi opens ASRL...::INSTR and TCPIP::HOST::PORT::SOCKET "
                 "resources, or a device file's" % parsed)


def is_serial(resource_name: str) -> bool:
    parsed = rname.parse_resource_name(resource_name)
    return parsed.interface_type_const == constants.InterfaceType.asrl


def _natural(name: str) -> List[object]:
    """ttyS2 before ttyS10, as people count."""
    return [int(part) if part.isdigit() else part
            for part in re.split(r"(\d+)", name)]


def _first_line(path: str) -> str:
    try:
        with open(path) as file:
            return file.readline().strip()
    except OSError:
        return ""


def linux_serial_ports(tty_class: str = "/sys/class/tty",
                       devices: str = "/dev") -> List[str]:
    """The terminals with hardware behind them, by the rule `vovidi --list`
    follows: virtual consoles and pseudo-terminals have no device, and a
    ttyS the kernel made with no UART there has type 0; each by the name
    udev gives its node."""
    try:
        names = sorted(os.listdir(tty_class), key=_natural)
    except OSError:
        return []
    ports = []
    for name in names:
        entry = os.path.join(tty_class, name)
        if not os.path.exists(os.path.join(entry, "device")):
            continue
        uart = _first_line(os.path.join(entry, "type"))
        if uart.isdigit() and int(uart) == 0:
            continue
        node = name
        try:
            with open(os.path.join(entry, "uevent")) as uevent:
                for line in uevent:
                    if line.startswith("DEVNAME="):
                        node = line[len("DEVNAME="):].strip()
        except OSError:
            pass
        ports.append(devices + "/" + node)
    return ports


def windows_serial_ports() -> List[str]:
    """The COM ports the system has named (the registry's SERIALCOMM), as
    `vovidi --list` finds them."""
    import winreg  # type: ignore[import]

    ports = []
    try:
        key = winreg.OpenKey(winreg.HKEY_LOCAL_MACHINE,
                             r"HARDWARE\DEVICEMAP\SERIALCOMM")
    except OSError:
        return []
    with key:
        index = 0
        while True:
            try:
                _, port, _ = winreg.EnumValue(key, index)
            except OSError:
                break
            ports.append(str(port))
            index += 1
    return sorted(ports, key=_natural)


def serial_resources(ports: Iterable[str]) -> List[str]:
    """The resource names of ports: ASRL3::INSTR for COM3, the device's path
    otherwise (ASRL/dev/ttyUSB0::INSTR)."""
    names = []
    for port in ports:
        number = re.fullmatch(r"COM(\d+)", port, re.I)
        names.append("ASRL%s::INSTR" % (number.group(1) if number else port))
    return names


def file_resources(path: str) -> List[str]:
    """The names under the top-level key resources of a device file, in
    block style (one a line, as pyvisa-sim's files write them). Whether the
    file is one the simulation takes, the library says when a resource is
    opened."""
    names = []
    inside = False
    indent = None
    with open(path, encoding="utf-8") as file:
        for raw in file:
            line = raw.rstrip("\r\n")
            text = line.strip()
            if not text or text.startswith("#"):
                continue
            depth = len(line) - len(line.lstrip(" "))
            if depth == 0:
                inside = re.match(r"resources\s*:\s*(#.*)?$", text) is not None
                indent = None
                continue
            if not inside:
                continue
            if indent is None:
                indent = depth
            if depth != indent:
                continue
            key = re.match(r"""("([^"]*)"|'([^']*)'|(\S.*?))\s*:(\s|$)""", text)
            if key:
                names.append(next(g for g in key.groups()[1:4] if g is not None))
    return names
