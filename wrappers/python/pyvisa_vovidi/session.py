"""One PyVISA resource: one instrument of the library, its line chosen by
the attributes, opened at its first read or write."""
import time
from typing import Any, Dict, Optional, Tuple

import vovidi
from pyvisa import constants
from pyvisa.constants import StatusCode

# VISA's own default: a PyVISA program that never sets timeout expects it.
DEFAULT_TIMEOUT_MS = 2000
# timeout=None (VI_TMO_INFINITE) waits as long as the library's wait may.
LONGEST_WAIT_MS = 3_600_000
# The library's shortest wait, with which clear() sees that no more comes.
SHORTEST_WAIT_MS = 100
# The most a read takes from the line in one call of the library: what has
# come, a reply or several, kept until read.
READ_CHUNK = 65536

_PARITY_LETTERS = {constants.Parity.none: "N", constants.Parity.odd: "O",
                   constants.Parity.even: "E", constants.Parity.mark: "M",
                   constants.Parity.space: "S"}
_STOP_BITS = {constants.StopBits.one: "1", constants.StopBits.one_and_a_half: "1.5",
              constants.StopBits.two: "2"}
_HANDSHAKES = {
    constants.VI_ASRL_FLOW_NONE: "none",
    constants.VI_ASRL_FLOW_XON_XOFF: "xon",
    constants.VI_ASRL_FLOW_RTS_CTS: "cts",
    constants.VI_ASRL_FLOW_DTR_DSR: "dsr",
    constants.VI_ASRL_FLOW_DTR_DSR | constants.VI_ASRL_FLOW_RTS_CTS: "dsr+cts",
}

# The attributes that make the line: set when the port opens.
LINE_ATTRIBUTES = (constants.VI_ATTR_ASRL_BAUD, constants.VI_ATTR_ASRL_DATA_BITS,
                   constants.VI_ATTR_ASRL_PARITY, constants.VI_ATTR_ASRL_STOP_BITS,
                   constants.VI_ATTR_ASRL_FLOW_CNTRL)

_INPUT_BUFFERS = (constants.VI_READ_BUF | constants.VI_READ_BUF_DISCARD
                  | constants.VI_IO_IN_BUF | constants.VI_IO_IN_BUF_DISCARD)


class Refused(Exception):
    """A call refused with a VISA status and why."""

    def __init__(self, code: StatusCode, why: str) -> None:
        super().__init__(why)
        self.code = code


# The library's reasons that have a VISA status of their own, by a part of
# their text; any other is VI_ERROR_RSRC_NFOUND at the open and
# VI_ERROR_IO after it.
_STATUS_OF_REASON = (
    ("timed out", StatusCode.error_timeout),
    ("within the wait", StatusCode.error_timeout),
    ("cancelled", StatusCode.error_abort),
    ("already open in this process", StatusCode.error_resource_busy),
    ("in use by another program", StatusCode.error_resource_busy),
    ("mode:", StatusCode.error_nonsupported_attribute_state),
    ("refused the settings", StatusCode.error_nonsupported_attribute_state),
    ("not taken: the port keeps", StatusCode.error_nonsupported_attribute_state),
    ("connection lost", StatusCode.error_connection_lost),
)


def refused(error: vovidi.VovidiError, opening: bool) -> Refused:
    for text, code in _STATUS_OF_REASON:
        if text in error.reason:
            return Refused(code, str(error))
    return Refused(StatusCode.error_resource_not_found if opening
                   else StatusCode.error_io, str(error))


class Session:
    """The resource's attributes, and its instrument once it is open."""

    def __init__(self, resource_name: str, port: str, serial: bool) -> None:
        self.resource_name = resource_name
        self.port = port
        # A serial resource has a line to set (the simulated instrument's
        # too, whose pace follows it); a socket has none.
        self.serial = serial
        self.attributes: Dict[int, Any] = {
            constants.VI_ATTR_TMO_VALUE: DEFAULT_TIMEOUT_MS,
            constants.VI_ATTR_TERMCHAR: 0x0A,
            constants.VI_ATTR_TERMCHAR_EN: False,
        }
        if serial:
            self.attributes.update({
                constants.VI_ATTR_ASRL_BAUD: 9600,
                constants.VI_ATTR_ASRL_DATA_BITS: 8,
                constants.VI_ATTR_ASRL_PARITY: constants.Parity.none,
                constants.VI_ATTR_ASRL_STOP_BITS: constants.StopBits.one,
                constants.VI_ATTR_ASRL_FLOW_CNTRL: constants.VI_ASRL_FLOW_NONE,
                constants.VI_ATTR_ASRL_END_IN: constants.SerialTermination.termination_char,
                constants.VI_ATTR_ASRL_END_OUT: constants.SerialTermination.none,
            })
        self.instrument: Optional[vovidi.Instrument] = None
        # What reads took from the line and gave no read yet: the rest of a
        # reply longer than the count asked for (a block is read whole),
        # the start of the next reply that came with it, or what came
        # before a time-out or a cancel.
        self.pending = bytearray()
        # How many bytes at pending's front are the rest of the reply being
        # read, up to where it ends (0: where it ends is not known yet).
        self.reply_left = 0
        # The next byte begins a reply: a "#" there begins a block.
        self.at_reply_start = True

    # The line and the port.

    def mode(self) -> Dict[str, Any]:
        """Instrument's keywords for the line the attributes chose. PyVISA
        adds write_termination itself, so the library adds no line end."""
        keywords: Dict[str, Any] = {"wait": self._wait_ms() / 1000, "eol": "none"}
        if self.serial:
            a = self.attributes
            handshake = _HANDSHAKES.get(a[constants.VI_ATTR_ASRL_FLOW_CNTRL])
            if handshake is None:
                raise Refused(StatusCode.error_nonsupported_attribute_state,
                              "flow_control %r: the line takes none, xon_xoff, "
                              "rts_cts, dtr_dsr or rts_cts | dtr_dsr"
                              % a[constants.VI_ATTR_ASRL_FLOW_CNTRL])
            keywords.update(
                baud=int(a[constants.VI_ATTR_ASRL_BAUD]),
                frame="%d%s%s" % (a[constants.VI_ATTR_ASRL_DATA_BITS],
                                  _PARITY_LETTERS[a[constants.VI_ATTR_ASRL_PARITY]],
                                  _STOP_BITS[a[constants.VI_ATTR_ASRL_STOP_BITS]]),
                handshake=handshake)
        else:
            keywords["handshake"] = "none"
        return keywords

    def _wait_ms(self) -> int:
        timeout = self.attributes[constants.VI_ATTR_TMO_VALUE]
        return LONGEST_WAIT_MS if timeout == constants.VI_TMO_INFINITE else int(timeout)

    def opened(self) -> vovidi.Instrument:
        """The instrument, opened now if it is not yet: the line is set as
        the port opens, so that it is set once, with no second open (which
        would drop DTR and reset many instruments)."""
        if self.instrument is None:
            try:
                self.instrument = vovidi.Instrument(self.port, **self.mode())
            except vovidi.VovidiError as error:
                raise refused(error, opening=True) from None
        return self.instrument

    def close(self) -> None:
        instrument, self.instrument = self.instrument, None
        if instrument is not None:
            try:
                instrument.close()
            except vovidi.VovidiError as error:
                raise Refused(StatusCode.error_closing_failed, str(error)) from None

    # Attributes.

    def get_attribute(self, attribute: int) -> Any:
        if attribute in self.attributes:
            return self.attributes[attribute]
        if attribute == constants.VI_ATTR_RSRC_NAME:
            return self.resource_name
        raise Refused(StatusCode.error_nonsupported_attribute,
                      "attribute %s: not one @vovidi has" % _name(attribute))

    def set_attribute(self, attribute: int, value: Any) -> None:
        if attribute not in self.attributes:
            raise Refused(StatusCode.error_nonsupported_attribute,
                          "attribute %s: not one @vovidi sets" % _name(attribute))
        if attribute in LINE_ATTRIBUTES:
            self._set_line(attribute, value)
        elif attribute == constants.VI_ATTR_TMO_VALUE:
            self._set_timeout(int(value))
        elif attribute == constants.VI_ATTR_ASRL_END_IN:
            if value not in (constants.SerialTermination.none,
                             constants.SerialTermination.termination_char):
                raise Refused(StatusCode.error_nonsupported_attribute_state,
                              "end_input %r: a read ends at the termination "
                              "character or at its count" % value)
        elif attribute == constants.VI_ATTR_ASRL_END_OUT:
            if value != constants.SerialTermination.none:
                raise Refused(StatusCode.error_nonsupported_attribute_state,
                              "end_output %r: write_termination ends what is "
                              "written" % value)
        self.attributes[attribute] = value

    def _set_line(self, attribute: int, value: Any) -> None:
        """A line attribute changed on an open port changes the line in
        place, without opening the port again (which would drop DTR); a
        value the port does not take leaves the attribute as it was."""
        if self.instrument is None or value == self.attributes[attribute]:
            return
        before = self.attributes[attribute]
        self.attributes[attribute] = value
        try:
            keywords = self.mode()
            self.instrument.set_line(baud=keywords["baud"], frame=keywords["frame"],
                                     handshake=keywords["handshake"])
        except vovidi.VovidiError as error:
            self.attributes[attribute] = before
            raise Refused(StatusCode.error_nonsupported_attribute_state,
                          "attribute %s: %s" % (_name(attribute), error)) from None
        except Refused:
            self.attributes[attribute] = before
            raise

    def _set_timeout(self, milliseconds: int) -> None:
        if self.instrument is None:
            return
        waited = (LONGEST_WAIT_MS if milliseconds == constants.VI_TMO_INFINITE
                  else milliseconds)
        try:
            self.instrument.wait = waited / 1000
        except vovidi.VovidiError as error:
            raise Refused(StatusCode.error_nonsupported_attribute_state,
                          "timeout %r: %s" % (milliseconds, error)) from None

    # Reading and writing.

    def write(self, data: bytes) -> int:
        nul = data.find(b"\0")
        if nul >= 0:
            raise Refused(StatusCode.error_nonsupported_operation,
                          "the library sends text that a NUL ends: %d bytes with "
                          "a NUL at byte %d were not sent" % (len(data), nul))
        self._io(lambda instrument: instrument.send(data))
        self.at_reply_start = True
        return len(data)

    def read(self, count: int) -> Tuple[bytes, StatusCode]:
        """Up to count bytes: to the termination character when a read ends
        at one, else exactly count. A block ("#" at the start of a reply)
        is read by the length its header gives, then to the termination
        character, so that a termination character in its data ends
        nothing. The line is read in chunks of what has come, each within
        the timeout; what a chunk brings beyond the reply stays pending for
        the next read, as do the bytes of a read that timed out or was
        cancelled."""
        if count < 1:
            return b"", StatusCode.success
        end = self._termination()
        if end is None:
            return (self._io(lambda i: self._exactly(i, count)),
                    StatusCode.success_max_count_read)
        if self.reply_left == 0:
            self.reply_left = self._io(lambda i: self._frame(i, end, count))
        return self._take(count, end)

    def _exactly(self, instrument: vovidi.Instrument, count: int) -> bytes:
        taken = bytes(self.pending[:count])
        del self.pending[:count]
        self.reply_left = max(self.reply_left - len(taken), 0)
        self.at_reply_start = False
        if len(taken) == count:
            return taken
        try:
            return taken + instrument.read_bytes(count - len(taken))
        except vovidi.VovidiError as error:
            self.pending[:0] = taken + error.received
            raise

    def _frame(self, instrument: vovidi.Instrument, end: int, count: int) -> int:
        """The length of this read's part of the reply, at the front of
        pending once it has come: to and with the termination character, or
        count bytes of a reply that goes on. A block's header and data come
        first, whatever they hold."""
        start = 0
        if self.at_reply_start:
            self._fill(instrument, 1)
            if self.pending[:1] == b"#":
                start = self._block_end(instrument)
        terminator = bytes([end])
        searched = start
        while True:
            found = self.pending.find(terminator, searched, start + count)
            if found >= 0:
                return found + 1
            if len(self.pending) >= start + count:
                return start + count
            searched = len(self.pending)
            self._read_chunk(instrument)

    def _block_end(self, instrument: vovidi.Instrument) -> int:
        """Where the data of the block at the front of pending ends, once
        it has all come; 0 when its header makes it no block."""
        self._fill(instrument, 2)
        digits = bytes(self.pending[1:2])
        if not b"1" <= digits <= b"9":
            return 0
        header = 2 + int(digits)
        self._fill(instrument, header)
        length = bytes(self.pending[2:header])
        if not length.isdigit():
            return 0
        self._fill(instrument, header + int(length))
        return header + int(length)

    def _fill(self, instrument: vovidi.Instrument, size: int) -> None:
        """Reads until pending holds size bytes: a block's data in one read
        of its exact length, so that nothing after it is read ahead."""
        while len(self.pending) < size:
            missing = size - len(self.pending)
            if missing <= READ_CHUNK:
                self._read_chunk(instrument)
                continue
            try:
                self.pending += instrument.read_bytes(missing)
            except vovidi.VovidiError as error:
                self.pending += error.received
                raise

    def _read_chunk(self, instrument: vovidi.Instrument) -> None:
        came = instrument.read_some(READ_CHUNK, wait=self._wait_ms() / 1000)
        if not came:
            raise vovidi.VovidiError("read: timed out", "timed out")
        self.pending += came

    def _take(self, count: int, end: int) -> Tuple[bytes, StatusCode]:
        # The reply ends where it was framed, if there: a block's data may
        # hold the termination character without ending there, and what
        # is pending after it belongs to the next reply.
        given = min(count, self.reply_left)
        data = bytes(self.pending[:given])
        del self.pending[:given]
        self.reply_left -= given
        ended = self.reply_left == 0 and data[-1:] == bytes([end])
        self.at_reply_start = ended
        if ended:
            return data, StatusCode.success_termination_character_read
        return data, StatusCode.success_max_count_read

    def _termination(self) -> Optional[int]:
        """The byte a read ends at, if one does."""
        a = self.attributes
        ends = a[constants.VI_ATTR_TERMCHAR_EN] or (
            self.serial and a[constants.VI_ATTR_ASRL_END_IN]
            == constants.SerialTermination.termination_char)
        return int(a[constants.VI_ATTR_TERMCHAR]) if ends else None

    def discard_input(self) -> None:
        """Drops what has come and what comes until the line is quiet for
        the library's shortest wait, within one timeout."""
        self.pending = bytearray()
        self.reply_left = 0
        self.at_reply_start = True
        instrument = self.instrument
        if instrument is None:
            return
        limit = time.monotonic() + self._wait_ms() / 1000
        try:
            while time.monotonic() < limit:
                if not instrument.read_some(wait=SHORTEST_WAIT_MS / 1000):
                    return
        except vovidi.VovidiError as error:
            raise refused(error, opening=False) from None

    def flush(self, mask: int) -> None:
        # A write returns once the line has taken all of it: only input waits.
        if mask & _INPUT_BUFFERS:
            self.discard_input()

    def _io(self, step):
        instrument = self.opened()
        try:
            return step(instrument)
        except vovidi.VovidiError as error:
            raise refused(error, opening=False) from None


def _name(attribute: int) -> str:
    try:
        return constants.ResourceAttribute(attribute).name
    except ValueError:
        return str(attribute)
