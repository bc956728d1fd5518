/*
 * The bit-set template: a 4096-bit set type and its copy operation, made once per
 * kind of identifier (VSANs, VLANs). Every set made from it has the same layout:
 *
 *   offset 0  int size        size word, kept by the bit-set facility
 *   offset 4  bits[512]       4096 bits
 *
 * Bit n stands for identifier n: bits[n / 8] & (1 << (n % 8)). A set made by the
 * bit-set facility holds BMP_TEMPLATE_BITS in its size word. The role configuration
 * library interprets neither; it copies sets whole.
 *
 * The copy of each type hands both sets to the generic bitset_copy() of the role
 * utility library.
 */
#ifndef BMP_TEMPLATE_H
#define BMP_TEMPLATE_H

#include "olkd_export.h"
#include "types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define BMP_TEMPLATE_BITS 4096
#define BMP_TEMPLATE_BYTES (BMP_TEMPLATE_BITS / 8)

/*
 * Copies the whole set `src` into `dst` (both made from this template): the size word
 * and all 4096 bits. Provided by the role utility library.
 */
OLKD_EXPORT void bitset_copy(void *dst, const void *src);

/* Declares the set type NAME##_t (without a tag) and its copy NAME##_copy(dst, src). */
#define BMP_TEMPLATE_DECLARE(NAME)                                                         \
    typedef struct {                                                                       \
        int size;                                                                          \
        unsigned char bits[BMP_TEMPLATE_BYTES];                                            \
    } NAME##_t;                                                                            \
    static inline void NAME##_copy(NAME##_t *dst, const NAME##_t *src)                     \
    {                                                                                      \
        bitset_copy(dst, src);                                                             \
    }

BMP_TEMPLATE_DECLARE(vsan_bitset)
BMP_TEMPLATE_DECLARE(vlan_bitset)

OLK_CHECK_SIZE(vsan_bitset_t, 516, vsan_bitset);
OLK_CHECK_OFFSET(vsan_bitset_t, size, 0, vsan_bitset_size);
OLK_CHECK_OFFSET(vsan_bitset_t, bits, 4, vsan_bitset_bits);
OLK_CHECK_SIZE(vlan_bitset_t, 516, vlan_bitset);
OLK_CHECK_OFFSET(vlan_bitset_t, size, 0, vlan_bitset_size);
OLK_CHECK_OFFSET(vlan_bitset_t, bits, 4, vlan_bitset_bits);

#ifdef __cplusplus
}
#endif

#endif /* BMP_TEMPLATE_H */
