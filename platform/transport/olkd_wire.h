/*
 * The wire format between the transport stand-in (cmi_req_resp) and the stand-in
 * daemon olkd-sim: one request and one answer over a Unix SOCK_SEQPACKET socket.
 * Shared by both sides; all words are in the host's byte order (both ends run on the
 * same host).
 *
 * Request: one message, a olkd_wire_request_t header followed directly by user_len
 * bytes of user name, session_len bytes of session id and payload_len bytes of
 * payload. The message is exactly that long.
 *
 * Answer: a olkd_wire_answer_t header and data_len bytes of response data. The first
 * message holds the header followed by the first 0 to OLKD_WIRE_CHUNK bytes of the
 * data; the rest of the data follows in further messages of 1 to OLKD_WIRE_CHUNK bytes
 * each. olkd-sim sends the header with all the data in one message when data_len is at
 * most OLKD_WIRE_CHUNK, else the header alone, then messages of OLKD_WIRE_CHUNK bytes
 * (the last one shorter); the transport takes any split of the data as above. A peer
 * that sees anything else closes the connection.
 *
 * Several requests may follow one another on one connection; each gets its answer
 * before the next is sent.
 */
#ifndef OLKD_WIRE_H
#define OLKD_WIRE_H

#include "types.h"

#define OLKD_WIRE_MAGIC 0x4F4C4B57u /* "OLKW" */
#define OLKD_WIRE_VERSION 1u

/* Limits, enforced by both sides. */
#define OLKD_WIRE_MAX_TEXT 256             /* user name, session id */
#define OLKD_WIRE_MAX_PAYLOAD 65536        /* request payload */
#define OLKD_WIRE_MAX_RESPONSE (8u << 20)  /* response data */
#define OLKD_WIRE_CHUNK 65536              /* one message of response data */

typedef struct olkd_wire_request_ {
    uint32 magic;
    uint32 version;
    uint32 opcode;
    uint32 msg_type;   /* a cmi_msg_t */
    int32 service;     /* the transport's 8th value */
    int32 q;           /* the caller's queue */
    int32 options;     /* the transport's 10th value */
    uint32 user_len;
    uint32 session_len;
    uint32 payload_len;
} olkd_wire_request_t;

typedef struct olkd_wire_answer_ {
    uint32 magic;
    uint32 version;
    int32 status;      /* the daemon's status, 0 or positive */
    uint32 data_len;   /* response data that follows */
} olkd_wire_answer_t;

OLK_CHECK_SIZE(olkd_wire_request_t, 40, wire_request);
OLK_CHECK_SIZE(olkd_wire_answer_t, 16, wire_answer);

/* Settings of the transport (environment variables) and their defaults. */
#define OLKD_SOCKET_ENV "OLKD_SOCKET"
#define OLKD_SOCKET_DEFAULT "/run/olkd/olkd.sock"
#define OLKD_TIMEOUT_ENV "OLKD_TIMEOUT_MS"
#define OLKD_TIMEOUT_DEFAULT_MS 5000
/* The uid a daemon may run as besides root and the caller's own (decimal). */
#define OLKD_DAEMON_UID_ENV "OLKD_DAEMON_UID"

#endif /* OLKD_WIRE_H */
