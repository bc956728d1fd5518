// Internal helpers of libolkd_cmi, shared by its sources and never exported: the one
// request exchange, the one bounded text copy, the message-type rule of no_flag, and
// the soft check with its assertion record.
#ifndef OLKD_CMI_IMPL_H
#define OLKD_CMI_IMPL_H

#include "olkd_cmi_intf.h"
#include "olkd_role_util.h"

#include <cstddef>

namespace olkd_cmi_impl {

// One row of the exchange table: everything cmi_req_resp is called with, and the
// print level of the failure path.
struct request {
    uint32 opcode;
    cmi_msg_t msg_type;
    const void *payload; // only read during the call; null when there is none
    int32 size;          // the payload's size in bytes
    const char *username;
    const char *session_id;
    mts_q_handle_t q;
    int32 service = OLKD_CMI_SERVICE_ROLE;
    int32 options = OLKD_CMI_OPTIONS_ROLE;
    int32 print_level = 2;
};

// A response handed over by the exchange instead of being released.
struct response {
    void *data = nullptr;
    int32 size = 0;
};

// Runs one request. A negative transport status is printed once at the row's level
// and returned as OLKD_ERR_TRANSPORT(errno); the response is not looked at. Otherwise
// the response is released and the status returned unchanged, except that with
// `keep` and a status of 0 the response passes to *keep instead.
syserr_t exchange(const request &req, response *keep = nullptr) noexcept;

// A request of the role configuration service (service 37, options 15, print level
// 2) carrying a whole record.
template <typename Record>
request record_request(uint32 opcode, cmi_msg_t msg_type, const Record &record,
                       const char *username, const char *session_id, mts_q_handle_t q)
{
    return request{opcode, msg_type, &record, static_cast<int32>(sizeof record),
                   username, session_id, q};
}

// Writes exactly `span` bytes of a fixed text field: the first `max_chars` characters
// of `src` at most (max_chars <= span), then zero bytes. Bytes from dst[span] on are
// never written, so a field whose last byte the initialiser zeroed stays terminated.
void copy_text(char *dst, std::size_t span, const char *src, std::size_t max_chars) noexcept;

// The same for a whole field but its last byte, with `max_chars` characters at most.
template <std::size_t N>
void copy_text(char (&field)[N], const char *src, std::size_t max_chars = N - 1) noexcept
{
    static_assert(N > 1);
    copy_text(field, N - 1, src, max_chars);
}

// Sets a record's no_flag from the caller's message type: SET_REQ 0, DELETE_REQ 1.
// Any other type leaves no_flag as it is and gives false.
inline bool set_no_flag(uint32 &no_flag, cmi_msg_t msg_type) noexcept
{
    switch (msg_type) {
    case SET_REQ:
        no_flag = 0;
        return true;
    case DELETE_REQ:
        no_flag = 1;
        return true;
    default:
        return false;
    }
}

// The role-name test of the operations that refuse an unusable role: false for a
// missing name (the verification is then not called) and for a name the role utility
// library's verification refuses (a negative result).
inline bool role_name_verified(mts_q_handle_t q, const char *role_name) noexcept
{
    return role_name != nullptr &&
           olkd_perm_group_role_name_verify2(q, role_name, OLKD_ROLE_NAME_VERIFY_CONFIG) >= 0;
}

} // namespace olkd_cmi_impl

// Appends the assertion record of a failed check (file, function and line of the
// check) to the assertion log and announces it in the system log. The stack trace
// starts in the function that holds the check. Never fails the caller. Internal to the
// library (not exported).
extern "C" void log_assert_backtrace(const char *file, const char *function, int line) noexcept;

// The soft check: when `cond` does not hold, write the assertion record for the
// enclosing function and go on. `cond` is evaluated once; the check yields whether it
// held, so a step that cannot go on without a missing value can say so:
//     if (!OLKD_CMI_SOFT_CHECK(info->vsan_mask != nullptr))
//         return 0;
#define OLKD_CMI_SOFT_CHECK(cond)                                                          \
    ((cond) ? true                                                                         \
            : (::log_assert_backtrace(__FILE__, __func__, __LINE__), false))

#endif // OLKD_CMI_IMPL_H
