/* VLAN sets. */
#ifndef VLAN_MGR_DEFS_H
#define VLAN_MGR_DEFS_H

#include "bmp_template.h"

/* Highest VLAN identifier a set can name. */
#define VLAN_MAX_ID 4094

typedef vlan_bitset_t vlan_bitset;

#endif /* VLAN_MGR_DEFS_H */
