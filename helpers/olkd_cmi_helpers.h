/*
 * libolkd_cmi_helpers: what a caller of libolkd_cmi would otherwise write by hand, in a
 * shared library of its own (libolkd_cmi.so.1 keeps exactly its operations): a result
 * code in words.
 *
 * Include it as <olkd_cmi/olkd_cmi_helpers.h>. Every link set of the package links it
 * (olkd_cmi::olkd_cmi, olkd_cmi::host, olkd_cmi::testkit; olkd_cmi.pc,
 * olkd_cmi_host.pc, olkd_cmi_testkit.pc), and it needs nothing of the platform, so it
 * serves on the switch as on a Linux host.
 *
 * Threads: the helpers keep no state and allocate nothing; each touches only the
 * buffer it is handed, so every helper may be called from several threads at once.
 */
#ifndef OLKD_CMI_HELPERS_H
#define OLKD_CMI_HELPERS_H

#include "olkd_export.h"
#include "syserr_defs.h"
#include "types.h"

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

#ifdef __cplusplus
}
#endif

#endif /* OLKD_CMI_HELPERS_H */
