/* serlib: the serial library the driver reaches by name at run time.
 *
 * Port n ("COMn") is the device named by the environment variable
 * SERLIB_COMn, else by a line "COMn=/path" in
 * ${XDG_CONFIG_HOME:-$HOME/.config}/serlib/ports, else /dev/ttyS<n-1>.
 * The same file may hold "gap_ms=N" (SERLIB_GAP_MS overrides it): how long
 * as_CharReady waits for a character before answering false. By default it
 * is the time of 10 characters at the port's speed, at least 20 ms. */
#ifndef SERLIB_SERLIB_H
#define SERLIB_SERLIB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SERLIB_EXPORT __attribute__((visibility("default")))

/* Opens port ComPort (1 is the first) with the line settings: BaudRate in
 * bits per second (any speed the system has), DataBits 5..8, StopBits 1 or
 * 2, Parity 0 none, 1 odd, 2 even, 3 mark, 4 space, FlowControl 0 none,
 * 1 software (XON/XOFF), 2 hardware (RTS/CTS). Returns a handle, or 0 when
 * the port cannot be opened or a value is out of range (as_OpenError tells
 * why). A device that another process of this user has open already is
 * refused as busy: both would get part of every scan. The device is held
 * exclusively until as_Close: in exclusive terminal mode and under an
 * flock(2) lock, which other programs that lock serial ports the same way
 * respect. Exclusive mode is cleared again before the device is closed. */
SERLIB_EXPORT int32_t as_Open(int32_t ComPort, int32_t BaudRate, int32_t DataBits, int32_t StopBits,
                              int32_t Parity, int32_t FlowControl);

/* Optional for callers, who look it up by name. As as_Open, but a device
 * that is missing, or that this user may not open, gives a handle all the
 * same (as_OpenError still tells why it is not open): the device is then
 * opened once it appears or may be opened, as one that went away while
 * open would be. 0 for the other failures. */
SERLIB_EXPORT int32_t as_OpenPending(int32_t ComPort, int32_t BaudRate, int32_t DataBits, int32_t StopBits,
                                     int32_t Parity, int32_t FlowControl);

/* Optional: SERLIB_OPEN_OK while Handle's device is open, else the code of
 * the last try to open it (SERLIB_OPEN_MISSING once it went away), with the
 * system's error number in *SystemError (may be null). Does not wait for a
 * call in progress; safe from any thread. */
SERLIB_EXPORT int32_t as_PortState(int32_t Handle, int32_t* SystemError);

/* Optional: for a process about to end without as_Close. Clears exclusive
 * mode on every open device, as as_Close would, without waiting for a call
 * in progress; the handles stay usable. */
SERLIB_EXPORT void as_Release(void);

/* Releases the port. An unknown handle is ignored. */
SERLIB_EXPORT void as_Close(int32_t Handle);

/* Nonzero at once while a received character waits. Otherwise, inside a
 * burst (a character was received since this call last answered 0), waits
 * up to the inter-character gap for one and answers 0 if none came, which
 * ends the burst. Outside a burst, waits for the first character for as
 * long as it takes, without waking, until as_Interrupt, and answers 0 when
 * the device goes away or comes back (as_PortState tells which). A device
 * that hung up or vanished is reopened with the same settings, under the
 * same handle, once it is back: inside a burst once per call (answering 0
 * after the gap); outside one a second after it went, then whenever its
 * node or a link or folder on the way to it appears or changes its owner,
 * mode or ACL, without a timer; a device that is there but cannot be
 * opened for another reason is tried once a second. */
SERLIB_EXPORT uint8_t as_CharReady(int32_t Handle);

/* The next received character, taken out of the waiting input; 0 when none
 * waits (without waiting). */
SERLIB_EXPORT char as_GetChar(int32_t Handle);

/* Optional for callers, who look it up by name: ends the wait of
 * as_CharReady for the first character of a burst on Handle, now or the
 * next time it starts, with 0. Waits inside a burst are not cut short. Safe
 * from any thread while another waits; an unknown handle is ignored. */
SERLIB_EXPORT void as_Interrupt(int32_t Handle);

/* Why the last as_Open on the calling thread gave 0: one of the codes
 * below. The device path it tried is copied into Device (at most
 * DeviceSize - 1 bytes and a NUL; empty when no device was tried) and the
 * system's error number into *SystemError (0 when none); either may be
 * null. SERLIB_OPEN_OK after a successful open. Optional: callers look it
 * up by name and do without it when it is missing. */
#define SERLIB_OPEN_OK 0
#define SERLIB_OPEN_MISSING 1    /* no such device */
#define SERLIB_OPEN_NO_ACCESS 2  /* this user may not open it */
#define SERLIB_OPEN_BUSY 3       /* another program holds it */
#define SERLIB_OPEN_NOT_TTY 4    /* it is not a terminal (serial) device */
#define SERLIB_OPEN_SETTINGS 5   /* a port number or line setting out of range */
#define SERLIB_OPEN_OTHER 6      /* anything else: see SystemError */
SERLIB_EXPORT int32_t as_OpenError(char* Device, int32_t DeviceSize, int32_t* SystemError);

#ifdef __cplusplus
}
#endif

#endif
