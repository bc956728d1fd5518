/*
 * Test doubles of the platform libraries that libolkd_cmi calls: a recording,
 * scriptable configuration transport (cmi_req_resp, olk_print_mts_error_message) and
 * a recording, scriptable role utility library (olkd_role_util.h, bitset_copy).
 *
 * Link libolkd_testkit instead of the transport and role utility stand-ins; the
 * library under test then calls these doubles. Everything they record or are told is
 * kept per thread: each thread sees its own calls and its own script, so calls may be
 * run from several threads at once. olkd_tk_reset() clears the calling thread's state.
 *
 * Recorded pointers are the caller's pointers, kept only for comparison; recorded
 * texts and payloads are copies.
 */
#ifndef OLKD_TESTKIT_H
#define OLKD_TESTKIT_H

#include "cmi.h"
#include "olkd.h"
#include "olkd_export.h"
#include "olkd_role_util.h"
#include "types.h"

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Clears the calling thread's recordings and scripts of both doubles. */
OLKD_EXPORT void olkd_tk_reset(void);

/* ---- The transport double ----------------------------------------------------- */

#define OLKD_TK_MAX_TEXT 256

/* One recorded cmi_req_resp call: all ten arguments, and a copy of the payload. */
typedef struct olkd_tk_call_ {
    uint32 opcode;
    cmi_msg_t msg_type;
    const void *payload;        /* the caller's pointer */
    int32 size_in;              /* *data_size on entry */
    void **recv_data;           /* the caller's pointers */
    int32 *data_size;
    const char *username;       /* the caller's pointers ... */
    const char *session_id;
    char username_text[OLKD_TK_MAX_TEXT];   /* ... and copies of their texts ("" for null) */
    char session_id_text[OLKD_TK_MAX_TEXT];
    int32 service;              /* the 8th value */
    mts_q_handle_t q;
    int32 options;              /* the 10th value */
    const unsigned char *payload_copy; /* size_in bytes copied from payload (null when none) */
} olkd_tk_call_t;

/*
 * How the next call is answered. Answers are used in the order they were scripted;
 * once they run out, a call answers status 0 with no response and data_size 0.
 *
 *   status         returned by cmi_req_resp
 *   err            errno set before returning when status is negative
 *   response,
 *   response_len   with status >= 0 and response non-null: a fresh malloc() buffer
 *                  holding these bytes is handed back, and the caller owns it
 *                  (release with free()); with response null, *recv_data is null
 *   data_size      written to *data_size (independent of response_len, so a test can
 *                  script a size that does not match the buffer)
 *
 * With a negative status the double sets *recv_data to a pointer the caller must not
 * use or release (it points into the double's own static storage) and *data_size to
 * data_size, so that a library that looks at them after a failure is caught.
 */
typedef struct olkd_tk_answer_ {
    int32 status;
    int err;
    const void *response;
    size_t response_len;
    int32 data_size;
} olkd_tk_answer_t;

OLKD_EXPORT void olkd_tk_script_answer(const olkd_tk_answer_t *answer);
/* Shorthands: a status with no response; a transport failure with errno `err`. */
OLKD_EXPORT void olkd_tk_script_status(int32 status);
OLKD_EXPORT void olkd_tk_script_failure(int err);

OLKD_EXPORT size_t olkd_tk_call_count(void);
/* The i-th recorded call, or null. Valid until the next reset. */
OLKD_EXPORT const olkd_tk_call_t *olkd_tk_call(size_t i);

/*
 * The response buffers the double handed out, and how many of them were released.
 * A release is seen when the code under test is linked with -Wl,--wrap=free, as the
 * project's test build of the library (libolkd_cmi_testlog) is: its calls of free()
 * then reach the double's __wrap_free, which counts the release of a buffer that the
 * calling thread's double handed out (each buffer once) and passes every pointer on
 * to the system library's free(). Releases by code not so linked (a test freeing a
 * feature list it was handed) are not counted.
 */
OLKD_EXPORT size_t olkd_tk_response_count(void);
OLKD_EXPORT size_t olkd_tk_release_count(void);
/* The double's free(), reached as free() from code linked with -Wl,--wrap=free. */
OLKD_EXPORT void __wrap_free(void *ptr);

/* One recorded olk_print_mts_error_message call. */
typedef struct olkd_tk_print_ {
    int32 level;
    int32 err;
} olkd_tk_print_t;

OLKD_EXPORT size_t olkd_tk_print_count(void);
OLKD_EXPORT const olkd_tk_print_t *olkd_tk_print(size_t i);
/* Makes the printer set errno to `err` before it returns (0: leave errno alone). */
OLKD_EXPORT void olkd_tk_print_clobbers_errno(int err);

/* ---- The role utility double --------------------------------------------------- */

/*
 * The initialisers write byte OLKD_TK_INIT_BYTE(i) at every offset i of a record that
 * is not inside a text field, and zero into every text field:
 *   permission-group record: entry_name, description, vrf_entry, rule_entry.access_entity
 *   component-group record: comp_grp_name, comp_name
 * So `operation` and `no_flag` of a fresh record are not 0 or 1, and every reserved
 * word and alignment byte is distinguishable from one an operation wrote.
 */
#define OLKD_TK_INIT_BYTE(i) ((unsigned char)(0x80u | ((unsigned)(i) & 0x7Fu)))

/* Which role utility call a recording is of. */
typedef enum olkd_tk_util_fn_ {
    OLKD_TK_PERM_GROUP_INIT,
    OLKD_TK_PERM_GROUP_SHOW,
    OLKD_TK_COMP_GROUP_INIT,
    OLKD_TK_NAME_VERIFY,
    OLKD_TK_STATIC_ROLE,
    OLKD_TK_RULE_POPULATE,
    OLKD_TK_ACCESS_SCOPE,
    OLKD_TK_BITSET_COPY,
    OLKD_TK_UTIL_FN_COUNT
} olkd_tk_util_fn_t;

/* One recorded role utility call; fields not used by the call are zero. */
typedef struct olkd_tk_util_call_ {
    olkd_tk_util_fn_t fn;
    const void *record;     /* init, show, populate: the record or entry; bitset_copy: dst */
    const void *source;     /* bitset_copy: src */
    mts_q_handle_t q;       /* name verification */
    const char *name;       /* name verification, static-role test: the caller's pointer */
    char name_text[OLKD_TK_MAX_TEXT]; /* ... and a copy of its text */
    int flags;              /* name verification */
    int32 rule_id;          /* populate */
    role_rule_permission_t perm;
    role_rule_access_type_t access_type;
    role_rule_access_scope_t access_scope;
    const char *access_entity;
    uint32 rule_info_bitset;
    olkd_perm_group_command_type_t command_type; /* access-scope mapping */
    /* show: a copy of the record as it was dumped */
    unsigned char shown[sizeof(olkd_perm_group_conf_cli_wrapper_t)];
} olkd_tk_util_call_t;

OLKD_EXPORT size_t olkd_tk_util_call_count(void);
OLKD_EXPORT const olkd_tk_util_call_t *olkd_tk_util_call(size_t i);
/* How many recorded role utility calls were of `fn`. */
OLKD_EXPORT size_t olkd_tk_util_count(olkd_tk_util_fn_t fn);

/* Results of the name verification and the static-role test (default 0 for both). */
OLKD_EXPORT void olkd_tk_set_name_verify_result(int result);
OLKD_EXPORT void olkd_tk_set_static_role_result(int result);

/*
 * The access-scope mapping answers, until told otherwise and again after
 * olkd_tk_reset(), the system's mapping: the scope of each command type in
 * OLKD_PERM_GROUP_COMMAND_TYPES (common_role_intf.h), as the role utility stand-in
 * does; a command type outside the table answers RULE_ACCESS_SCOPE_UNKNOWN. This call
 * makes it answer `scope` for `command_type` (0 to OLKD_PERM_GROUP_COMMAND_TYPE_COMMAND;
 * any other is ignored) until the next reset.
 */
OLKD_EXPORT void olkd_tk_set_access_scope(olkd_perm_group_command_type_t command_type,
                                          role_rule_access_scope_t scope);

/*
 * What the double's rule-entry filler writes: id, perms, access_type, access_scope
 * from its arguments, and access_entity as the entity's first 192 characters followed
 * by zero bytes through the field's end (a null entity gives an empty field, as the
 * stand-in does); the alignment bytes are not written. The rule-info bit set is
 * recorded only. bitset_copy copies all 516 bytes of the set. A null record, rule
 * entry or set handed to any call of this double (the initialisers, the dump, the
 * filler, the set copy) is recorded and not touched.
 */

#ifdef __cplusplus
}
#endif

#endif /* OLKD_TESTKIT_H */
