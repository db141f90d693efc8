"""The library PyVISA talks to: each session a Session, each failure
PyVISA's VisaIOError with the library's reason in its message."""
import itertools
import os
import sys
from typing import Any, Dict, Iterable, Optional, Tuple

from pyvisa import constants, errors, highlevel, rname
from pyvisa.constants import StatusCode
from pyvisa.util import LibraryPath

import vovidi

from . import names
from .session import Refused, Session

# ResourceManager("@vovidi") gives this path; any other is a device file.
_NO_FILE = "unset"


class VovidiVisaLibrary(highlevel.VisaLibraryBase):
    """PyVISA's backend @vovidi: serial ports, socket:// ports and the
    simulated instrument of a device file ("bench.yaml@vovidi"), through
    the VOVIDI01 library's handle interface."""

    @staticmethod
    def get_library_paths() -> Iterable[LibraryPath]:
        return (LibraryPath(_NO_FILE),)

    @staticmethod
    def get_debug_info() -> Dict[str, str]:
        try:
            library = vovidi.load()._name
        except vovidi.LibraryNotFound as error:
            library = str(error)
        return {"Version": vovidi.__version__, "Library": library}

    def _init(self) -> None:
        path = str(self.library_path)
        # The file as named now, whatever the working folder is later.
        self.device_file: Optional[str] = (
            None if path == _NO_FILE else os.path.abspath(path))
        self.sessions: Dict[int, Any] = {}
        self._numbers = itertools.count(1)

    # A failure's end: its status kept as handle_return_value keeps it,
    # and the library's reason in the error's message.

    def _refused(self, session: Optional[int], refusal: Refused) -> errors.VisaIOError:
        self._last_status = refusal.code
        if session is not None:
            self._last_status_in_session[session] = refusal.code
        error = errors.VisaIOError(refusal.code)
        error.args = ("%s (%s)" % (error.args[0], refusal),)
        error.reason = str(refusal)  # type: ignore[attr-defined]
        return error

    def _session(self, session: int) -> Session:
        found = self.sessions.get(session)
        if not isinstance(found, Session):
            raise self._refused(session, Refused(StatusCode.error_invalid_object,
                                                 "no such session"))
        return found

    def _on(self, session: int, step):
        resource = self._session(session)
        try:
            return step(resource)
        except Refused as refusal:
            raise self._refused(session, refusal) from None

    # The resource manager.

    def open_default_resource_manager(self) -> Tuple[int, StatusCode]:
        number = next(self._numbers)
        self.sessions[number] = self
        return number, self.handle_return_value(None, StatusCode.success)

    def list_resources(self, session: int, query: str = "?*::INSTR") -> Tuple[str, ...]:
        if self.device_file is not None:
            try:
                found = names.file_resources(self.device_file)
            except (OSError, UnicodeDecodeError) as error:
                raise self._refused(session, Refused(
                    StatusCode.error_resource_not_found,
                    "cannot read %s: %s" % (self.device_file, error))) from None
        elif sys.platform == "win32":
            found = names.serial_resources(names.windows_serial_ports())
        else:
            found = names.serial_resources(names.linux_serial_ports())
        return rname.filter(found, query)

    def open(self, session: int, resource_name: str,
             access_mode: constants.AccessModes = constants.AccessModes.no_lock,
             open_timeout: int = constants.VI_TMO_IMMEDIATE) -> Tuple[int, StatusCode]:
        try:
            port = names.port_for(resource_name, self.device_file)
        except rname.InvalidResourceName as error:
            raise self._refused(None, Refused(
                StatusCode.error_invalid_resource_name, str(error))) from None
        except names.NoPort as error:
            raise self._refused(None, Refused(
                StatusCode.error_resource_not_found, str(error))) from None
        number = next(self._numbers)
        self.sessions[number] = Session(resource_name, port,
                                        names.is_serial(resource_name))
        return number, self.handle_return_value(number, StatusCode.success)

    def close(self, session: int) -> StatusCode:
        found = self.sessions.pop(session, None)
        if isinstance(found, Session):
            try:
                found.close()
            except Refused as refusal:
                raise self._refused(session, refusal) from None
        elif found is None:
            return self.handle_return_value(session, StatusCode.error_invalid_object)
        return self.handle_return_value(session, StatusCode.success)

    # A resource.

    def read(self, session: int, count: int) -> Tuple[bytes, StatusCode]:
        data, status = self._on(session, lambda s: s.read(count))
        return data, self.handle_return_value(session, status)

    def write(self, session: int, data: bytes) -> Tuple[int, StatusCode]:
        written = self._on(session, lambda s: s.write(bytes(data)))
        return written, self.handle_return_value(session, StatusCode.success)

    def get_attribute(self, session: int, attribute) -> Tuple[Any, StatusCode]:
        value = self._on(session, lambda s: s.get_attribute(int(attribute)))
        return value, self.handle_return_value(session, StatusCode.success)

    def set_attribute(self, session: int, attribute, attribute_state: Any) -> StatusCode:
        self._on(session, lambda s: s.set_attribute(int(attribute), attribute_state))
        return self.handle_return_value(session, StatusCode.success)

    def clear(self, session: int) -> StatusCode:
        self._on(session, lambda s: s.discard_input())
        return self.handle_return_value(session, StatusCode.success)

    def flush(self, session: int, mask) -> StatusCode:
        self._on(session, lambda s: s.flush(int(mask)))
        return self.handle_return_value(session, StatusCode.success)

    # No events come from a serial line: there are none to switch off.

    def disable_event(self, session: int, event_type, mechanism) -> StatusCode:
        return self.handle_return_value(session, StatusCode.success)

    def discard_events(self, session: int, event_type, mechanism) -> StatusCode:
        return self.handle_return_value(session, StatusCode.success)
