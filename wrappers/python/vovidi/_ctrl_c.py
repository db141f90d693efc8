"""Ctrl-C during a call that waits in the library: the main thread is
inside ctypes then, where Python's own SIGINT handler cannot run until the
call returns, so the wait is cancelled (VdiCancel) from another thread and
Python's KeyboardInterrupt follows once the call has returned.

On POSIX the signal is heard through signal.set_wakeup_fd, set only while
a call of the main thread is under way, and read by one daemon thread; on
Windows through a console control handler, which the system runs on a
thread of its own. Either cancels the call under way every CANCEL_PERIOD
until it has returned: a cancel that comes before the call reached its
wait would otherwise be forgotten."""
from __future__ import annotations

import os
import signal
import socket
import sys
import threading
import time
from typing import Any, Callable, Optional

_WINDOWS = sys.platform == "win32"

# How often the call under way is cancelled until it has returned.
CANCEL_PERIOD = 0.01

# How long the main thread lets Windows deliver Ctrl-C to Python after a
# call it cancelled: a sleep the SIGINT cuts short, as it comes a moment
# after the console handler that cancelled the call returned.
_WINDOWS_DELIVERY = 0.25


def cancel_until_returned(cancel: Callable[[], Any],
                          returned: Callable[[], bool]) -> None:
    """cancel() every CANCEL_PERIOD until returned() holds; the call the
    cancels end returns within the library's cancel slice."""
    while not returned():
        cancel()
        time.sleep(CANCEL_PERIOD)


class Guarded:
    """One call of the main thread under way: what cancels it, whether it
    has returned, whether Ctrl-C cancelled it."""

    __slots__ = ("cancel", "returned", "by_ctrl_c")

    def __init__(self, cancel: Callable[[], Any], returned: Callable[[], bool]) -> None:
        self.cancel, self.returned = cancel, returned
        self.by_ctrl_c = False


class CtrlC:
    """The process's Ctrl-C watch: enter() before a main-thread call that
    may wait, leave() once it has returned."""

    def __init__(self) -> None:
        self._current: Optional[Guarded] = None
        self._starting = threading.Lock()
        self._reader: Optional[socket.socket] = None
        self._writer: Optional[socket.socket] = None
        self._previous_fd = -1
        self._console_handler: Any = None
        if hasattr(os, "register_at_fork"):
            # A child has no watcher thread: it starts one of its own.
            os.register_at_fork(after_in_child=self._forget_watcher)

    @staticmethod
    def needed() -> bool:
        """Whether a call the library blocks in would hold up Ctrl-C:
        Python runs its SIGINT handler (KeyboardInterrupt, or the
        program's own) in the main thread only, between bytecodes. With
        the system's handler, or none, or in another thread, nothing
        waits for the call."""
        return (threading.current_thread() is threading.main_thread()
                and callable(signal.getsignal(signal.SIGINT)))

    def enter(self, call: Guarded) -> None:
        if _WINDOWS:
            self._ensure_console_handler()
            self._current = call
            return
        writer = self._ensure_watcher()
        self._current = call
        self._previous_fd = signal.set_wakeup_fd(writer.fileno(),
                                                 warn_on_full_buffer=False)

    def leave(self, call: Guarded) -> None:
        self._current = None
        if _WINDOWS:
            if call.by_ctrl_c:
                # Cut short by the SIGINT, which then raises as usual.
                time.sleep(_WINDOWS_DELIVERY)
            return
        signal.set_wakeup_fd(self._previous_fd)
        self._previous_fd = -1

    def _cancel_current(self) -> None:
        call = self._current
        if call is not None:
            call.by_ctrl_c = True
            cancel_until_returned(call.cancel, call.returned)

    # POSIX: the wakeup socket and the thread that reads it.

    def _ensure_watcher(self) -> socket.socket:
        writer = self._writer
        if writer is not None:
            return writer
        with self._starting:
            if self._writer is None:
                reader, writer = socket.socketpair()
                writer.setblocking(False)
                self._reader = reader
                threading.Thread(target=self._watch, args=(reader,),
                                 name="vovidi Ctrl-C", daemon=True).start()
                self._writer = writer
            return self._writer

    def _watch(self, reader: socket.socket) -> None:
        while True:
            try:
                signals = reader.recv(256)
            except OSError:
                return
            if not signals:
                return
            previous = self._previous_fd
            if previous >= 0:
                # Whoever listened before (an event loop) hears it too.
                try:
                    os.write(previous, signals)
                except OSError:
                    pass
            if signal.SIGINT in signals:
                self._cancel_current()

    def _forget_watcher(self) -> None:
        self._reader = self._writer = None
        self._current = None
        self._previous_fd = -1
        self._starting = threading.Lock()

    # Windows: a console control handler, registered once.

    def _ensure_console_handler(self) -> None:
        if self._console_handler is not None:
            return
        import ctypes
        from ctypes import wintypes

        ctrl_c_event = 0

        def on_console_event(kind: int) -> bool:
            if kind == ctrl_c_event:
                self._cancel_current()
            return False  # Python's own handler raises KeyboardInterrupt

        handler_type = ctypes.WINFUNCTYPE(wintypes.BOOL, wintypes.DWORD)  # type: ignore[attr-defined]
        handler = handler_type(on_console_event)
        kernel32 = ctypes.WinDLL("kernel32", use_last_error=True)  # type: ignore[attr-defined]
        kernel32.SetConsoleCtrlHandler.argtypes = [handler_type, wintypes.BOOL]
        kernel32.SetConsoleCtrlHandler.restype = wintypes.BOOL
        # Kept alive while registered; without a console there is no
        # Ctrl-C to hear, and no second try either.
        kernel32.SetConsoleCtrlHandler(handler, True)
        self._console_handler = handler
