/* VOVIDI01 instruments: many instruments at once, each behind a handle.
 *
 * Beside the nine Ser functions of VOVIDI01.h, which drive one instrument,
 * these drive any number of them at once (at least 64 in a process): a
 * supply, a meter and a scope on one bench. Each instrument has its own
 * port, line, wait, status, reason for its last failure, and turn: calls on
 * different instruments run side by side, from any threads, so a long wait
 * on one never delays another; calls on one instrument are served one at a
 * time. The Ser functions work on an instrument of their own, which no
 * handle reaches.
 *
 * No box is ever shown. Every function but VdiStatus, VdiReason, VdiCancel
 * and VdiVersion returns 1 when it succeeded and 0 when it failed; the
 * instrument's status is then the same, and VdiReason gives why, as a line
 * of plain English ("timed out", "cancelled", "already open in this
 * process"). The trace (VOVIDI01_TRACE, see VOVIDI01.h) records every call
 * but those four, its line naming the instrument ("instrument=N") and, on
 * a failure, its reason.
 *
 * Handles are positive numbers. 0, a negative number, one never given and
 * one already closed are refused with the reason "no such instrument";
 * a closed handle's number is not given again by the same process until
 * the handles have counted up to 2147483647 and begun again from 1.
 * Strings are NUL-terminated bytes in the system's ANSI code page, never
 * converted; a null string counts as empty, and a null result pointer
 * makes the call fail with a reason.
 *
 * On 32-bit Windows every function is __stdcall and exported undecorated,
 * as the Ser functions are, so that VBA Declare, LabVIEW's stdcall setting,
 * Delphi's stdcall and ctypes.WinDLL call them by their plain names.
 */
#ifndef VOVIDI01_INSTRUMENTS_H
#define VOVIDI01_INSTRUMENTS_H

#include <stdint.h>

#include "VOVIDI01.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Opens portName with the line that mode chooses, exactly as SerOpen reads
 * both (docs/reference.md: the port's name, the mode string): a serial
 * device, "sim:" or "sim:FILE.yaml#RESOURCE", "socket://HOST:PORT" or
 * "rfc2217://HOST:PORT". Returns the new instrument's handle, or 0, with
 * VdiReason(0, ...) giving why on this thread. A serial device already open
 * in this process, by a handle or by SerOpen, is refused as "already open
 * in this process"; "sim:" ports may be opened any number of times, each a
 * simulated instrument with its own state. At most 1024 instruments are
 * open at once; another open fails as "too many instruments open in this
 * process". The wait is the mode's, else 10 seconds (of the steady
 * clock). */
int32_t VOVIDI_CALL VdiOpen(const char *portName, const char *mode);

/* Releases the instrument's port and its handle. A call on it that another
 * thread is waiting in is cancelled first. Returns 1 when the port was
 * released, else 0 (the handle is gone all the same). */
int32_t VOVIDI_CALL VdiClose(int32_t instrument);

/* Writes text and then the mode's line end (CR LF unless eol= chose
 * another), as SerPut does: the line end only after the whole text. */
int32_t VOVIDI_CALL VdiPut(int32_t instrument, const char *text);

/* Waits for one byte, skipping nothing; *byte becomes it. */
int32_t VOVIDI_CALL VdiGetChar(int32_t instrument, char *byte);

/* Receives one line into buffer, which holds size bytes, as SerGet does:
 * leading bytes below 0x20 or above 0x7F skipped, then bytes stored until CR
 * or LF or until size - 1 are stored; the line goes on in the next call when
 * it was cut. buffer is NUL-terminated and *length (may be null) is the
 * count stored. Fails on a time-out, with what came stored; size below 1
 * fails without reading. */
int32_t VOVIDI_CALL VdiGetLine(int32_t instrument, char *buffer, int32_t size,
                               int32_t *length);

/* Receives a line of at most 19 bytes and reads a decimal number from its
 * start, as SerGetNum does; *value is +0.0 when it fails. */
int32_t VOVIDI_CALL VdiGetNum(int32_t instrument, double *value);

/* Reads exactly count bytes into buffer, skipping none and adding no NUL.
 * Each byte has the whole wait to come, as in a line. *received (may be
 * null) is the count that came: fewer on a time-out or a cancel, when the
 * call fails. */
int32_t VOVIDI_CALL VdiRead(int32_t instrument, char *buffer, int32_t count,
                            int32_t *received);

/* Reads an IEEE 488.2 block: bytes below 0x21 before it are skipped, then
 * "#", one digit N and N digits giving the data's length, then that many
 * bytes, which are stored in buffer (size bytes) and counted in *length.
 * "#0" is a block that runs to the next LF, which is consumed and not
 * stored, nor is a CR just before it. Nothing after the announced data is
 * read. Fails with a reason when the first byte is no "#", the length's
 * field is not digits, the data stops short (a time-out: *length is what
 * came), or the block is larger than size: its data is then read and
 * dropped, so that the next reply is read next, and *length is the size
 * it announced. */
int32_t VOVIDI_CALL VdiReadBlock(int32_t instrument, char *buffer, int32_t size,
                                 int32_t *length);

/* The instrument's status: 1 when its last call succeeded, else 0 (also
 * for a handle that is no instrument). Never waits, also while another
 * thread's call on the instrument waits for a byte. */
int32_t VOVIDI_CALL VdiStatus(int32_t instrument);

/* Copies why the instrument's last call failed (empty after a success) into
 * buffer, cut to size - 1 bytes and NUL-terminated, and returns the size it
 * needs, its NUL included; a null buffer or size below 1 copies nothing.
 * For 0 or a handle that is no instrument: why this thread's last VdiOpen,
 * or its last call on such a handle, failed. Never waits. */
int32_t VOVIDI_CALL VdiReason(int32_t instrument, char *buffer, int32_t size);

/* Sets the wait for each byte (and for the device to take output) from the
 * next call on: 100 to 3600000 milliseconds of the steady clock. */
int32_t VOVIDI_CALL VdiSetWait(int32_t instrument, int32_t milliseconds);

/* Ends a wait on the instrument at once, from any thread: the call under
 * way fails with the reason "cancelled" (a line it was reading keeps what
 * came, for the next call). A cancel that finds no wait under way is
 * forgotten. Returns 1, or 0 for a handle that is no instrument. */
int32_t VOVIDI_CALL VdiCancel(int32_t instrument);

/* Reads what arrives, as a terminal shows it: waits at most milliseconds
 * (0 to 3600000; 0 takes only what is there) for a first byte, then takes
 * whatever else is there already, up to size bytes, without waiting
 * again; nothing is skipped and no NUL added. *count (may be null) is the
 * count stored. Silence is no failure: the call succeeds with *count 0.
 * A port that has gone (a connection lost, a terminal hung up) or is not
 * open fails as "timed out" once the wait is over, as every read does
 * there. A cancel ends the wait and fails; size below 0 fails without
 * reading. Bytes it takes of a line are that line's: a VdiGetLine after
 * it goes on with the line, skipping nothing, unless the last byte taken
 * was a CR or LF. */
int32_t VOVIDI_CALL VdiReadSome(int32_t instrument, char *buffer, int32_t size,
                                int32_t milliseconds, int32_t *count);

/* Raise (on != 0) or drop DTR or RTS on the open port. Refused with a
 * reason where the port has no such line ("the port has no modem lines":
 * a pseudo-terminal; "sim:" and "socket://" ports, whose kind the reason
 * adds) and where the handshake drives it: DTR under handshake=dsr
 * and dsr+cts, RTS under cts and dsr+cts. On "rfc2217://" the server's
 * confirmation is waited for within the wait. */
int32_t VOVIDI_CALL VdiSetDtr(int32_t instrument, int32_t on);
int32_t VOVIDI_CALL VdiSetRts(int32_t instrument, int32_t on);

/* Holds the line in the break state for milliseconds (1 to 10000), then
 * lets it go, also when the start failed or a cancel (VdiCancel, VdiClose)
 * ended it early with the reason "cancelled". Refused where the port cannot
 * send a break. */
int32_t VOVIDI_CALL VdiBreak(int32_t instrument, int32_t milliseconds);

/* Changes the open instrument's line in place, without reopening it: each
 * setting the mode string names (baud=, frame=, handshake=, wait=, eol=)
 * changes and the others stay. Only the line's settings go to the port:
 * nothing received is dropped, and DTR and RTS stay as the host set them,
 * but for the line a handshake newly chosen drives, which it raises.
 * wait= and eol= alone ask nothing of the port. A setting the port does
 * not take fails with a reason naming it and what the port keeps, as
 * VdiOpen's does, and the rest of the line is taken; the instrument then
 * keeps the line the port holds. */
int32_t VOVIDI_CALL VdiSetLine(int32_t instrument, const char *mode);

/* Copies the library's version ("1.0.1.4") into buffer as VdiReason does
 * and returns the size it needs. */
int32_t VOVIDI_CALL VdiVersion(char *buffer, int32_t size);

#ifdef __cplusplus
}
#endif

#endif /* VOVIDI01_INSTRUMENTS_H */
