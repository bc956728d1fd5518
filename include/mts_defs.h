/* The message-queue handle of a caller, passed through to the transport unchanged. */
#ifndef MTS_DEFS_H
#define MTS_DEFS_H

#include "types.h"

typedef int32 mts_q_handle_t;

OLK_CHECK_SIZE(mts_q_handle_t, 4, mts_q_handle);

#endif /* MTS_DEFS_H */
