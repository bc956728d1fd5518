/* Interface-index ranges, as the shell's interface-range facility builds them. */
#ifndef OLK_DEFS_H
#define OLK_DEFS_H

#include "types.h"

/* Ranges a range list can hold. */
#define OLK_INTF_RANGE_MAX 64

/* One range of interface indices. */
typedef struct olk_intf_mono_range_ {
    if_index_t lower_if_index;
    if_index_t upper_if_index;
} olk_intf_mono_range_t;
typedef olk_intf_mono_range_t intf_mono_range_t;

/*
 * A list of interface-index ranges. The meaning of `size` and `mask`, and whether the
 * bounds are inclusive, belong to the interface-range facility and to the daemon; the
 * role configuration library copies the list whole and interprets none of it.
 */
typedef struct olk_intf_range_t_ {
    uint32 size;        /* size word of the list */
    uint32 range_count; /* ranges in use */
    int mask;           /* mask word of the list */
    intf_mono_range_t range[OLK_INTF_RANGE_MAX];
} olk_intf_range_t;
typedef olk_intf_range_t intf_range_t;

OLK_CHECK_SIZE(olk_intf_mono_range_t, 8, intf_mono_range);
OLK_CHECK_OFFSET(olk_intf_mono_range_t, lower_if_index, 0, mono_lower);
OLK_CHECK_OFFSET(olk_intf_mono_range_t, upper_if_index, 4, mono_upper);
OLK_CHECK_SIZE(olk_intf_range_t, 524, intf_range);
OLK_CHECK_OFFSET(olk_intf_range_t, size, 0, intf_range_size);
OLK_CHECK_OFFSET(olk_intf_range_t, range_count, 4, intf_range_count);
OLK_CHECK_OFFSET(olk_intf_range_t, mask, 8, intf_range_mask);
OLK_CHECK_OFFSET(olk_intf_range_t, range, 12, intf_range_range);

#endif /* OLK_DEFS_H */
