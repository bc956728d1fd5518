/*
 * libolkd_cmi_helpers: what a caller of libolkd_cmi would otherwise write by hand, in a
 * shared library of its own (libolkd_cmi.so.1 keeps exactly its operations): a result
 * code in words, and the allowed VSAN and VLAN sets that
 * olkd_cmi_role_allowed_attr_modify sends.
 *
 * Include it as <olkd_cmi/olkd_cmi_helpers.h>. Every link set of the package links it
 * (olkd_cmi::olkd_cmi, olkd_cmi::host, olkd_cmi::testkit; olkd_cmi.pc,
 * olkd_cmi_host.pc, olkd_cmi_testkit.pc), and it needs nothing of the platform, so it
 * serves on the switch as on a Linux host.
 *
 * Threads: the helpers keep no state and allocate nothing; each touches only the
 * buffer or the set it is handed, so every helper may be called from several threads
 * at once (on distinct buffers and sets, or on one set that only olkd_cmi_*_bitset_has
 * reads).
 */
#ifndef OLKD_CMI_HELPERS_H
#define OLKD_CMI_HELPERS_H

#include "bmp_template.h"
#include "olkd_export.h"
#include "syserr_defs.h"
#include "types.h"
#include "vlan_mgr_defs.h"
#include "vsan_defs.h"

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- A result code in words ----------------------------------------------------- */

/*
 * A buffer of this size holds every text olkd_cmi_result_text writes, whole, but for
 * a transport failure whose system text, in the locale's language, is longer than the
 * English one.
 */
#define OLKD_CMI_RESULT_TEXT_SIZE 128

/*
 * Writes the words of `code`, a result of any operation of libolkd_cmi, into `buf`:
 *
 *   0                        "done"
 *   a local refusal          its words from OLKD_CMI_RESULT_CODES
 *                            ("the role name is missing or not valid"); another
 *                            0x4054xxxx: "local refusal 0x4054XXXX"
 *   0x80540000 | (errno & 0xFFF)
 *                            "transport failure: " and the system's words for the error
 *                            number (strerror_r, in the language of the locale's
 *                            LC_MESSAGES: "transport failure: Connection refused")
 *   1 .. 0x7FFFFFFF          a status of the daemon: olkd-sim's words for it
 *                            (OLKD_SIM_STATUSES of olkd_sim_status.h: "no such role"),
 *                            or "daemon status N", N in decimal, for a status olkd-sim
 *                            does not answer
 *   any other code           "unknown result 0xXXXXXXXX"
 *
 * Hexadecimal digits are upper case, eight of them. No code is appended to words; the
 * caller adds it where wanted.
 *
 * The text is cut to size - 1 bytes (a cut may fall inside a character of a
 * translated system text) and always terminated. Returns buf. With a null buf or a
 * size of 0 nothing is written and the result is a constant empty string, never null,
 * so that the result may always be printed. Allocates nothing; may be called from
 * several threads at once.
 */
OLKD_EXPORT const char *olkd_cmi_result_text(syserr_t code, char *buf, size_t size);

/* ---- Allowed VSAN and VLAN sets ------------------------------------------------- */

/*
 * The identifiers a set may hold: 1 to VSAN_MAX_ID (vsan_defs.h) and 1 to VLAN_MAX_ID
 * (vlan_mgr_defs.h), 4094 both. Identifier 0 and 4095 have bits in the 4096-bit set,
 * but no set holds them: the daemon refuses a set that does (olkd-sim: status 15).
 */
#define OLKD_CMI_SET_ID_MIN 1

/*
 * A set as the bit-set facility makes it and as the daemon takes it (bmp_template.h):
 * its size word BMP_TEMPLATE_BITS (4096), bit n for identifier n. The daemon refuses
 * a set with any other size word, and an empty one (olkd-sim: status 15).
 *
 * init:    makes *set the empty set of the full size: size word BMP_TEMPLATE_BITS,
 *          every bit 0. Does nothing for a null set.
 * add:     puts identifiers first to last (both included; one identifier: first ==
 *          last) into the set. Returns 0, or -1 with the set unchanged when the set is
 *          null or its size word is not BMP_TEMPLATE_BITS (not made by init), when
 *          first > last, or when the range holds an identifier outside 1 to 4094.
 * remove:  takes them out, with the same checks and results; removing an identifier
 *          the set does not hold is no error.
 * has:     1 when the set holds `id`, else 0: also for a null set, a set whose size
 *          word is not BMP_TEMPLATE_BITS, and an identifier outside 1 to 4094,
 *          whatever its bit holds.
 *
 * Only the bits of the identifiers named are written: all 512 bytes stay within the
 * set.
 */
OLKD_EXPORT void olkd_cmi_vsan_bitset_init(vsan_bitset_t *set);
OLKD_EXPORT int olkd_cmi_vsan_bitset_add(vsan_bitset_t *set, uint32 first, uint32 last);
OLKD_EXPORT int olkd_cmi_vsan_bitset_remove(vsan_bitset_t *set, uint32 first, uint32 last);
OLKD_EXPORT int olkd_cmi_vsan_bitset_has(const vsan_bitset_t *set, uint32 id);

/* The same for VLAN sets. */
OLKD_EXPORT void olkd_cmi_vlan_bitset_init(vlan_bitset_t *set);
OLKD_EXPORT int olkd_cmi_vlan_bitset_add(vlan_bitset_t *set, uint32 first, uint32 last);
OLKD_EXPORT int olkd_cmi_vlan_bitset_remove(vlan_bitset_t *set, uint32 first, uint32 last);
OLKD_EXPORT int olkd_cmi_vlan_bitset_has(const vlan_bitset_t *set, uint32 id);

#ifdef __cplusplus
}
#endif

#endif /* OLKD_CMI_HELPERS_H */
