"""A relay on 127.0.0.1 between the library and an RFC 2217 server, which
notes each modem state the server reports as it passes.

The library keeps what the server reported to itself; a test that times a
write held by a modem line must know that the report of the line's change
has reached the library before it starts the clock (ser2net looks at the
lines only now and then). The relay hands each chunk on first and notes its
reports after, so a report noted here is already in the library's socket.
Everything else passes untouched; what the library sent is kept, to show
what did or did not reach the server.
"""
import selectors
import socket
import threading
import time

IAC, SB, SE, WILL = 255, 250, 240, 251
COM_PORT_OPTION = 44
# NOTIFY-MODEMSTATE, as the server sends it (the client's code plus 100).
NOTIFY_MODEMSTATE = 107
MODEM_DSR = 0x20
MODEM_CTS = 0x10
# How long one connection may last at most, and one look at the sockets.
CONNECTION_SECONDS = 600
LOOK_SECONDS = 0.2


class TelnetScanner:
    """Picks the com port option's sub-negotiations out of a telnet stream
    from the server, fed in chunks cut anywhere."""

    def __init__(self, on_subnegotiation):
        self.on_subnegotiation = on_subnegotiation
        self.state = "data"
        self.body = bytearray()

    def feed(self, data):
        for byte in data:
            if self.state == "data":
                if byte == IAC:
                    self.state = "iac"
            elif self.state == "iac":
                if byte == SB:
                    self.state, self.body = "sb", bytearray()
                elif byte >= WILL:
                    self.state = "option"
                else:
                    self.state = "data"  # IAC IAC, or a two-byte command
            elif self.state == "option":
                self.state = "data"
            elif self.state == "sb":
                if byte == IAC:
                    self.state = "sb-iac"
                else:
                    self.body.append(byte)
            elif self.state == "sb-iac":
                if byte == SE:
                    self.on_subnegotiation(bytes(self.body))
                    self.state = "data"
                else:
                    self.body.append(byte)  # IAC IAC inside: one 0xFF
                    self.state = "sb"


class ModemStateRelay:
    """with ModemStateRelay(server_port) as relay: the library opens
    rfc2217://127.0.0.1:relay.port; one connection at a time."""

    def __init__(self, server_port):
        self.server_port = server_port
        self.reports = []  # (monotonic time, modem state)
        self.sent = bytearray()
        self._changed = threading.Condition()
        self._stopping = threading.Event()
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.listener.settimeout(LOOK_SECONDS)
        self.port = self.listener.getsockname()[1]

    def __enter__(self):
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()
        return self

    def __exit__(self, *exception):
        self._stopping.set()
        self._thread.join(CONNECTION_SECONDS)
        self.listener.close()
        return False

    def report_count(self):
        with self._changed:
            return len(self.reports)

    def wait_for(self, line, on, after, timeout):
        """Waits until a report from number `after` on shows `line` (a
        MODEM_ bit) on or off; that report's (time, state), or None when
        none came within timeout seconds."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while True:
                for at, state in self.reports[after:]:
                    if bool(state & line) == on:
                        return at, state
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self._changed.wait(left)

    def _note(self, body):
        if len(body) == 3 and body[0] == COM_PORT_OPTION and \
                body[1] == NOTIFY_MODEMSTATE:
            with self._changed:
                self.reports.append((time.monotonic(), body[2]))
                self._changed.notify_all()

    def _serve(self):
        while not self._stopping.is_set():
            try:
                library, _ = self.listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            with library:
                try:
                    server = socket.create_connection(
                        ("127.0.0.1", self.server_port), timeout=10)
                except OSError:
                    continue
                with server:
                    self._relay(library, server)

    def _relay(self, library, server):
        for s in (library, server):
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            s.settimeout(10)
        scanner = TelnetScanner(self._note)
        deadline = time.monotonic() + CONNECTION_SECONDS
        with selectors.DefaultSelector() as selector:
            selector.register(library, selectors.EVENT_READ)
            selector.register(server, selectors.EVENT_READ)
            while not self._stopping.is_set() and time.monotonic() < deadline:
                for key, _ in selector.select(LOOK_SECONDS):
                    # Either side gone ends the connection, as a server
                    # or a library that goes would.
                    try:
                        chunk = key.fileobj.recv(4096)
                        if not chunk:
                            return
                        if key.fileobj is library:
                            self.sent += chunk
                            server.sendall(chunk)
                        else:
                            library.sendall(chunk)
                            scanner.feed(chunk)
                    except OSError:
                        return
