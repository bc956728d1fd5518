/*
 * What the role utility stand-in offers beyond the operating system's interface
 * (olkd_role_util.h): the list of predefined roles behind role_is_static_role(), so
 * that the stand-in daemon creates exactly the roles the static-role test protects.
 */
#ifndef OLKD_ROLE_UTIL_STANDIN_H
#define OLKD_ROLE_UTIL_STANDIN_H

#include "olkd_export.h"

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Number of predefined roles. */
OLKD_EXPORT size_t olkd_role_util_predefined_count(void);

/*
 * The name of predefined role `i` (0 to count - 1), a static string; null when `i` is
 * out of range.
 */
OLKD_EXPORT const char *olkd_role_util_predefined_role(size_t i);

#ifdef __cplusplus
}
#endif

#endif /* OLKD_ROLE_UTIL_STANDIN_H */
