"""Inside the device-server guest: ser2net serving the UART over RFC 2217,
and the UART kept in its loopback mode, its lines switched on request.

    uart_keeper.py --tty PATH --serial-port N --control-port N

The keeper opens the UART first and holds it open for the whole run, with
TIOCM_LOOP set: ser2net opens and closes the device for each connection,
and a descriptor that stays open keeps the driver from shutting the port
down (and clearing the loopback) at ser2net's close. It never reads: what
comes back over the loopback is ser2net's to read.

The control port takes one line per request and answers one line:

    lines                    "ok BITS", the modem lines (TIOCMGET) in decimal
    drop dtr|rts|dtr,rts     drops them on the UART; "ok BITS" after
    raise dtr|rts|dtr,rts    raises them; "ok BITS" after
    settings                 "ok ISPEED OSPEED CFLAG", the termios the
                             driver holds now (speed codes, in decimal)
    quit                     "ok", then ser2net and the keeper stop

anything else "error WHAT". Once ser2net listens and the control port is
open, "@@ serving" on standard output tells the host side; the exit status
is 0 when ser2net ran until "quit".
"""
import argparse
import fcntl
import os
import signal
import socket
import struct
import subprocess
import sys
import termios
import time

TIOCM_LOOP = 0x8000
LINE_BITS = {"dtr": termios.TIOCM_DTR, "rts": termios.TIOCM_RTS}
# The keeper's whole life, and how long ser2net has to start listening.
RUN_SECONDS = 900
LISTEN_SECONDS = 30
TCP_LISTEN_STATE = "0A"


def mark(text):
    print("@@ " + text, flush=True)


class Uart:
    def __init__(self, path):
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        self.change(termios.TIOCMBIS, TIOCM_LOOP | termios.TIOCM_DTR |
                    termios.TIOCM_RTS)

    def change(self, request, bits):
        fcntl.ioctl(self.fd, request, struct.pack("i", bits))

    def lines(self):
        return struct.unpack("i", fcntl.ioctl(self.fd, termios.TIOCMGET,
                                              struct.pack("i", 0)))[0]

    def settings(self):
        attributes = termios.tcgetattr(self.fd)
        return attributes[4], attributes[5], attributes[2]


def listening(port):
    """Whether a socket of this system listens on TCP port (v4 or v6)."""
    wanted = ":%04X" % port
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                next(f)
                for row in f:
                    fields = row.split()
                    if fields[1].endswith(wanted) and \
                            fields[3] == TCP_LISTEN_STATE:
                        return True
        except OSError:
            pass
    return False


def start_ser2net(tty, port, log_path):
    # No "local": ser2net then watches the modem lines and reports them.
    # It takes a UUCP lock on the device, where the guest's empty /run has
    # no folder for it yet.
    os.makedirs("/run/lock", exist_ok=True)
    config = "/tmp/ser2net.yaml"
    with open(config, "w") as f:
        f.write("connection: &uart\n"
                "  accepter: telnet(rfc2217),tcp,%d\n"
                "  connector: serialdev,%s,9600n81\n" % (port, tty))
    log = open(log_path, "w")
    process = subprocess.Popen(["/usr/sbin/ser2net", "-n", "-d", "-c", config],
                               stdin=subprocess.DEVNULL, stdout=log,
                               stderr=subprocess.STDOUT)
    deadline = time.monotonic() + LISTEN_SECONDS
    while not listening(port):
        if process.poll() is not None or time.monotonic() > deadline:
            raise RuntimeError("ser2net did not listen on %d (status %s)" % (
                port, process.poll()))
        time.sleep(0.05)
    return process


def answer(uart, request):
    words = request.split()
    if words == ["lines"]:
        return "ok %d" % uart.lines()
    if words == ["settings"]:
        return "ok %d %d %d" % uart.settings()
    if len(words) == 2 and words[0] in ("drop", "raise"):
        names = words[1].split(",")
        if not all(name in LINE_BITS for name in names):
            return "error no such line: " + words[1]
        bits = 0
        for name in names:
            bits |= LINE_BITS[name]
        uart.change(termios.TIOCMBIC if words[0] == "drop"
                    else termios.TIOCMBIS, bits)
        return "ok %d" % uart.lines()
    return "error unknown request: " + request


def serve(uart, listener, deadline):
    """Answers one connection after another until "quit" (True) or the
    deadline (False)."""
    while time.monotonic() < deadline:
        listener.settimeout(max(deadline - time.monotonic(), 0.1))
        try:
            connection, _ = listener.accept()
        except socket.timeout:
            return False
        with connection:
            connection.settimeout(max(deadline - time.monotonic(), 0.1))
            pending = b""
            while True:
                try:
                    chunk = connection.recv(4096)
                except (socket.timeout, OSError):
                    break
                if not chunk:
                    break
                pending += chunk
                while b"\n" in pending:
                    line, pending = pending.split(b"\n", 1)
                    request = line.decode("ascii", "replace").strip()
                    try:
                        reply = answer(uart, request) if request != "quit" \
                            else "ok"
                    except OSError as e:
                        reply = "error %s" % e
                    connection.sendall(reply.encode() + b"\n")
                    if request == "quit":
                        return True
    return False


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tty", required=True)
    parser.add_argument("--serial-port", type=int, required=True)
    parser.add_argument("--control-port", type=int, required=True)
    parser.add_argument("--log", default="/tmp/share/ser2net.log")
    args = parser.parse_args()
    deadline = time.monotonic() + RUN_SECONDS
    uart = Uart(args.tty)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("0.0.0.0", args.control_port))
    listener.listen(1)
    server = start_ser2net(args.tty, args.serial_port, args.log)
    try:
        mark("serving")
        quit_asked = serve(uart, listener, deadline)
        alive = server.poll() is None
    finally:
        if server.poll() is None:
            server.send_signal(signal.SIGTERM)
            try:
                server.wait(timeout=5)
            except subprocess.TimeoutExpired:
                server.kill()
                server.wait()
    if not alive:
        mark("record ser2net ended early, status %s" % server.returncode)
    return 0 if quit_asked and alive else 1


if __name__ == "__main__":
    sys.exit(main())
