/* VSAN sets. */
#ifndef VSAN_DEFS_H
#define VSAN_DEFS_H

#include "bmp_template.h"

/* Highest VSAN identifier a set can name. */
#define VSAN_MAX_ID 4094

typedef vsan_bitset_t vsan_bitset;

#endif /* VSAN_DEFS_H */
