/*
 * The fault-injection build of the transport stand-in: the library olkd_transport_faults,
 * the same transport with one more setting, for tests only (never installed).
 *
 * OLKD_TRANSPORT_FAULT, read at the start of every cmi_req_resp:
 *   "call=N,errno=E"  the call's Nth system call fails with errno E (decimal, or hex
 *                     after 0x) without being made;
 *   "call=N,short"    the call's Nth system call, if it is a send or a receive that
 *                     moves a message, comes back short: a send sends only the first half
 *                     of the request message and returns that length; a receive returns
 *                     half the length of the message it took (the rest of it is lost);
 *   "call=N+,..."     the same for the Nth system call and for every later one of the
 *                     same kind (a socket that stays not ready until the deadline);
 *   up to OLKD_TRANSPORT_MAX_FAULTS of these, separated by ';': a fault on each call
 *   they name (a first one takes a call that two name).
 * The system calls are counted from 1 in each cmi_req_resp, in the order the transport
 * makes them: socket, connect, sendmsg, recvmsg and poll (also the poll that checks a kept
 * connection and the pause between connect attempts). Unset or empty: no fault. Any other
 * text: no fault, and one line on stderr.
 */
#ifndef OLKD_TRANSPORT_FAULTS_H
#define OLKD_TRANSPORT_FAULTS_H

#include "olkd_export.h"
#include "types.h"

#define OLKD_TRANSPORT_FAULT_ENV "OLKD_TRANSPORT_FAULT"
#define OLKD_TRANSPORT_MAX_FAULTS 4

/* The system call a fault took effect in. */
typedef enum olkd_transport_call_ OLK_ENUM32 {
    OLKD_TRANSPORT_CALL_NONE = 0,
    OLKD_TRANSPORT_CALL_SOCKET = 1,
    OLKD_TRANSPORT_CALL_CONNECT = 2,
    OLKD_TRANSPORT_CALL_SEND = 3,
    OLKD_TRANSPORT_CALL_RECEIVE = 4,
    OLKD_TRANSPORT_CALL_POLL = 5
} olkd_transport_call_t;

/* What the calling thread's latest cmi_req_resp did. */
typedef struct olkd_transport_fault_trace_ {
    uint32 calls; /* system calls it made, the failed one included */
    /* Where each fault of the setting, in its order, first took effect, or NONE. */
    olkd_transport_call_t faulted[OLKD_TRANSPORT_MAX_FAULTS];
} olkd_transport_fault_trace_t;

#ifdef __cplusplus
extern "C" {
#endif

OLKD_EXPORT olkd_transport_fault_trace_t olkd_transport_fault_trace(void);

#ifdef __cplusplus
}
#endif

#endif /* OLKD_TRANSPORT_FAULTS_H */
