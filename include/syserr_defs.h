/* The 32-bit result code of every configuration request. */
#ifndef SYSERR_DEFS_H
#define SYSERR_DEFS_H

#include "types.h"

/*
 * 0 is success; 1 to 0x7FFFFFFF is a daemon's status, passed on unchanged; codes with
 * a high bit set belong to the library that returns them (see olkd_cmi_intf.h).
 */
typedef uint32 syserr_t;

OLK_CHECK_SIZE(syserr_t, 4, syserr);

#endif /* SYSERR_DEFS_H */
