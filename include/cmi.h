/*
 * The configuration message interface: message types and the synchronous
 * request/response call of the configuration transport with its error printer.
 *
 * The transport is provided by the operating system; on a Linux host the stand-in in
 * platform/transport provides it, and tests link the recording double of
 * platform/testkit instead.
 */
#ifndef CMI_H
#define CMI_H

#include "mts_defs.h"
#include "olkd_export.h"
#include "types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The message types, once each: X(constant, value). */
#define CMI_MSG_TYPES(X)                                                                   \
    X(GET_REQ, 1)                                                                          \
    X(GETNEXT_REQ, 2)                                                                      \
    X(SET_REQ, 3)                                                                          \
    X(DELETE_REQ, 4)                                                                       \
    X(RYB_GET_REQ, 5)                                                                      \
    X(RYB_GETNEXT_REQ, 6)

#define CMI_MSG_TYPE(name, value) name = value,
typedef enum cmi_msg_ OLK_ENUM32 { CMI_MSG_TYPES(CMI_MSG_TYPE) } cmi_msg_t;
#undef CMI_MSG_TYPE

OLK_CHECK_SIZE(cmi_msg_t, 4, cmi_msg);

/*
 * Sends one request and waits for the answer.
 *
 *   opcode      what is asked
 *   msg_type    the message type
 *   payload     the request bytes, only read during the call; null when there are none
 *   recv_data   set to null, or to a response buffer the caller then owns and
 *               releases with free()
 *   data_size   on entry the payload's size in bytes; on return the response's size
 *   username,
 *   session_id  the user at the shell and the session, as texts
 *   service     the 8th value: the daemon service addressed (37 for role
 *               configuration, 296 for the feature catalogue)
 *   q           the caller's message queue
 *   options     the 10th value: request options (15 for role configuration, 0 for
 *               the feature catalogue)
 *
 * Returns the daemon's status (0 or positive), or a negative value when the transport
 * failed, with errno saying why; after a negative value nothing else of the call is
 * valid. The call returns only when the answer arrived or the transport gave up. It may
 * be called from several threads at once; each call blocks only its own thread.
 */
OLKD_EXPORT int32 cmi_req_resp(uint32 opcode, cmi_msg_t msg_type, const void *payload,
                               void **recv_data, int32 *data_size, const char *username,
                               const char *session_id, int32 service, mts_q_handle_t q,
                               int32 options);

/*
 * Reports a transport error `err` (an errno value) at print level `level`
 * (1: detail, 2: error). The result carries no meaning.
 */
OLKD_EXPORT int32 olk_print_mts_error_message(int32 level, int32 err);

#ifdef __cplusplus
}
#endif

#endif /* CMI_H */
