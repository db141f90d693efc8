/* VOVIDI01: talk to an instrument over an RS-232 serial port, local or on
 * a device server.
 *
 * These nine functions drive one instrument. For several at once, each on
 * a handle of its own that reports a reason instead of a box, see
 * VOVIDI01_instruments.h; docs/reference.md documents both. Strings are NUL-terminated
 * bytes in the system's ANSI code page and are never converted. No function
 * returns an error: every failure is shown to the user as a message box
 * (on Linux, one line on standard error, see SerMessage) and sets the status
 * value that SerOK yields to 0. A reported failure never cuts an operation
 * short; the remaining steps run and fail or do nothing in their turn.
 *
 * The line is by default 9600 baud, 8 data bits, no parity, one stop bit,
 * DTR/DSR handshake, and RTS/CTS handshake on request, and every wait for a
 * byte is bounded by 10 seconds of the calendar clock. A mode string that
 * holds an '=' chooses the baud rate, frame, handshake, wait and line end
 * instead ("baud=115200 frame=7E1 handshake=none wait=2 eol=lf"). Beside
 * serial devices, a port's name may be "sim:" or "sim:FILE.yaml" (a
 * simulated instrument inside the library), "socket://HOST:PORT" (raw TCP)
 * or "rfc2217://HOST:PORT" (a device server that carries the line's
 * settings).
 *
 * A null string counts as the empty string in every function. A null result
 * pointer is never written through: a call given one reads nothing, shows
 * nothing and leaves the status as it was.
 *
 * Threads: the library starts none of its own, but a host may call it from
 * any thread. The calls are served one at a time: a call made while another
 * thread's call is under way waits until that one is done, message boxes
 * and 10-second waits included. SerOK never waits: it answers at once, also
 * while another thread waits for a byte. Unloading the library (FreeLibrary,
 * dlclose) with a port open releases the port as SerClose does, showing
 * nothing; the host unloads it only when no call of its own is under way.
 *
 * Trace: when the environment variable VOVIDI01_TRACE names a file at the
 * library's first call ("-" or "stderr": standard error), every call but
 * SerOK appends one line to it: the local time, the process id, the
 * function, its arguments, what it gave back, the bytes as they went to or
 * came from the wire, its boxes, the status after it and how long it took.
 * The library reads the variable from the process's own environment, so a
 * host may set it for itself (SetEnvironmentVariableA, setenv) before its
 * first call. The trace never changes what a call does: a file that cannot
 * be opened or written, or that is no regular file (a FIFO, a device), is
 * given up after one line on standard error (on Windows one
 * OutputDebugString), without a box. Before a line would take the file past
 * 16 MiB, or VOVIDI01_TRACE_MAX bytes, it is renamed to NAME.1 and a new one
 * begun. Unset, it costs nothing.
 *
 * Boxes: the environment variable VOVIDI01_BOXES, read at the same first
 * call in the same way, says how every box (SerMessage) is shown:
 *   show        the default (also unset or empty): it waits for its OK;
 *   timeout=N   each box closes itself after N seconds (0 to 86400) on the
 *               screen, as if OK had been clicked, for runs that nobody
 *               watches;
 *   off         no box: its line, as on Linux, goes to standard error and
 *               on Windows also to OutputDebugString.
 * Words in any case, blanks around them ignored. A box the system cannot
 * show (no desktop, a service), or one that closes itself whose window has
 * not appeared within 10 seconds, is told as its line, as with off. The status is set the same
 * way in every mode, once the box is gone, and the trace holds every box.
 * On Linux all three give the line on standard error. A value that names
 * none is told once, on standard error (on Windows also OutputDebugString),
 * and the boxes are shown.
 */
#ifndef VOVIDI01_H
#define VOVIDI01_H

#include <stdint.h>

/* The Windows builds use the convention of the Windows API, which VBA
 * Declare, LabVIEW's stdcall setting, Delphi's stdcall and ctypes.WinDLL
 * expect. On 64-bit Windows and on Linux there is only one convention. */
#if defined(_WIN32)
#define VOVIDI_CALL __stdcall
#else
#define VOVIDI_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Opens portName ("COM1", "COM12", "\\\\.\\COM12", "/dev/ttyUSB0") for
 * exclusive reading and writing and applies the fixed line settings; on
 * Windows a bare COMn of any n is opened as \\.\COMn. RTS/CTS handshake
 * is chosen when the first byte of mode is 'r' or 'R'; otherwise RTS stays
 * raised (also for a null mode). A port that is still open (a macro stopped
 * before its SerClose) is released first, showing nothing. Input that
 * arrived before the open is discarded. Boxes, captioned with portName:
 *   "Can't open comm port"    the device is absent, in use, or no serial
 *                             device at all (a file, a pipe, the null
 *                             device), which is then not kept open;
 *   "Bad parameters for port" the settings were refused or did not take
 *                             (on Linux they are read back). It follows the
 *                             first box when nothing opened. Alone, the
 *                             device opened but refused them: it stays open,
 *                             with every wait still bounded, or is released
 *                             when it took neither its settings nor the
 *                             time-outs that bound its reads and writes. To
 *                             recover, call SerOpen again (it releases the
 *                             port first) or SerClose.
 * Status: 1 when the settings were applied, else 0. */
void VOVIDI_CALL SerOpen(const char *portName, const char *mode);

/* Releases the open port (on Linux, giving the terminal back the settings it
 * had). Box "Problem closing serial port" (empty caption) when no port is
 * open: never opened, failed to open, or already closed.
 * Status: 1 when released, else 0. */
void VOVIDI_CALL SerClose(void);

/* Writes the bytes of text and then CR LF, unchanged; a line of up to 4096
 * bytes with its CR LF in one write request. Box "Problem writing to serial
 * port" (empty caption), once, when a write fails, when no port is open, or
 * when the device takes no byte for 10 seconds (DSR off, CTS off in RTS/CTS
 * mode, a full line), at the start or mid-way. CR LF goes out only after the
 * whole text: once the text has not gone out whole, nothing more of that
 * line is sent. Status: 1 when the whole line went out, else 0. */
void VOVIDI_CALL SerPut(const char *text);

/* Waits up to 10 seconds for one byte, asleep in the system until it comes
 * (with no port open, for the whole wait). *count becomes 1 and *ch the byte,
 * or *count becomes 0 with *ch unchanged after the box "Timed out waiting for
 * serial input" (empty caption), which sets the status to 0. A byte that
 * arrives leaves the status as it was. */
void VOVIDI_CALL SerGetChar(char *ch, int32_t *count);

/* Receives one line into buffer, which holds size bytes: leading bytes below
 * 0x20 or above 0x7F are skipped, then bytes are stored until CR or LF (which
 * is consumed, not stored) or until size - 1 are stored. buffer is always
 * NUL-terminated. The line must start within 10 seconds, however many bytes
 * are skipped; then each byte has its own 10-second wait. A time-out ends the
 * line with the box of SerGetChar. With size below 1 nothing is read or
 * written. Leaves the status as it was unless a time-out is reported.
 * A line longer than size - 1 bytes goes on in the next receive call
 * (SerGetChar, SerGet or SerGetNum), which starts with the byte after the
 * stored ones and skips nothing until the line's CR or LF: read in pieces, a
 * line comes back byte for byte. SerOpen and SerClose forget a cut line.
 * A line that fills the buffer exactly and one that was cut both give
 * size - 1 bytes: to read lines of any length, give a buffer larger than the
 * longest line expected, or call SerGet again while it returns size - 1
 * bytes (a line that filled the buffer exactly then waits for the next). */
void VOVIDI_CALL SerGet(char *buffer, int32_t size);

/* Receives a line of at most 19 bytes as SerGet does and reads a decimal
 * number from its start ("." is the decimal point whatever the locale).
 * Box "Problem converting string to number", captioned with the received
 * text, when it does not start with a number, or when the reply is longer
 * than 19 bytes (its rest is then read and dropped up to and with its CR or
 * LF, so the next call reads the next reply); *value then becomes +0.0.
 * Status: 1 when a number was read, else 0. */
void VOVIDI_CALL SerGetNum(double *value);

/* Yields the status value: 1 when the last operation that sets it succeeded,
 * 0 after load and after every reported failure. */
int32_t VOVIDI_CALL SerOK(void);

/* Shows a box with one OK button and returns once it is dismissed (or has
 * closed itself, or was not shown: see VOVIDI01_BOXES above). Leaves the
 * status as it was. On Linux there is no standard box: the line
 * "VOVIDI01: <caption>: <text>" (without "<caption>: " when the caption is
 * empty) goes to standard error and the call returns at once. */
void VOVIDI_CALL SerMessage(const char *text, const char *caption);

/* Reports a failure as the library does: SerMessage, then status 0. */
void VOVIDI_CALL SerCrash(const char *text, const char *caption);

#ifdef __cplusplus
}
#endif

#endif /* VOVIDI01_H */
