// Inside olkd-role: the client of the daemon's reads. One exchange helper, shaped like the
// library's, sends olkd-role's own requests; on it, the configuration read (one entry,
// every entry, or the names alone; entry by entry when the whole would be over the
// daemon's limit) and, through the library, the feature list. Every failure comes back
// as a result, told by the caller in olkd-role's own words.
#ifndef OLKD_ROLE_CLIENT_HPP
#define OLKD_ROLE_CLIENT_HPP

#include "olkd_role_session.hpp"

#include "olkd_config_text.hpp"
#include "olkd_fabric_text.hpp"
#include "cmi.h"
#include "olkd.h"
#include "syserr_defs.h"
#include "types.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace olkd_role
{

// The queue handed to the transport: a command-line tool has no message queue of its own.
constexpr mts_q_handle_t kQueue = 0;

// While it lives, what the platform's libraries print on the C library's standard
// error stream (the transport's error printer) goes nowhere unless `keep`: every
// failure is then told once, in olkd-role's own words, the same way for every command.
// Only that stream is redirected: olkd-role's messages and any report written to the
// file descriptor itself still reach standard error.
class platform_printer
{
  public:
    explicit platform_printer(bool keep);
    ~platform_printer();
    platform_printer(const platform_printer &) = delete;
    platform_printer &operator=(const platform_printer &) = delete;

  private:
    FILE *null_ = nullptr;
    FILE *saved_ = nullptr;
};

// ---- the exchange ---------------------------------------------------------------------

// One request of olkd-role's own: what cmi_req_resp is called with besides the session's
// user and id, and the print level of its failure.
struct request {
    uint32 opcode;
    cmi_msg_t msg_type;
    const void *payload; // only read during the call
    int32 size;          // the payload's size in bytes
    int32 service;
    int32 options;
    int32 print_level = 2;
};

// An answer's data as the transport handed it over, released with it.
struct answer {
    std::unique_ptr<char, decltype(&std::free)> data{nullptr, &std::free};
    size_t size = 0;
    std::string_view text() const { return {data.get(), size}; }
};

// Runs one request as the library's exchange does: a negative transport status is
// printed once at the request's level and returned as OLKD_ERR_TRANSPORT(errno);
// otherwise the status is returned, and the answer's data passes to `out`.
syserr_t exchange(const request &req, const session &s, answer &out);

// ---- the configuration read -------------------------------------------------------------

// The two lists a configuration read reads.
enum class list_kind { roles, groups };

// One configuration read: of which list, in which view, and of what.
struct config_read {
    list_kind list = list_kind::roles;
    bool pending = false; // the pending configuration of distribution (the running one
                          // while none is pending)
    std::string entry;    // one role or group; empty: every one
    bool names = false;   // the names alone (of every one)
};

// The operation code of a list's read (OLKD_CONFIG_OPERATION_ROLE_*_LIST_GET).
uint32 operation_of(list_kind list);

// One configuration read, its answer as it came.
result fetch(const config_read &what, const session &s, answer &out);

// One configuration read, its answer decoded and added to `out`.
result read(const config_read &what, const session &s, olkd_proto::config_answer &out);

// The result of an answer that could not be read: `error` says why.
result unreadable(const std::string &error);

// A list of one entry, or of all; when all would make an answer over the daemon's limit
// (status 17), their names are read and then each entry by itself. An entry deleted
// in between is left out.
result read_list(list_kind list, const std::string &entry, bool pending, const session &s,
                 olkd_proto::config_answer &out);

// One role, or the whole configuration (roles, then groups).
result read_configuration(const std::string &role, bool pending, const session &s,
                          olkd_proto::config_answer &out);

// The names of a list's entries, as a names read holds them.
std::vector<std::string> names_in(list_kind list, const olkd_proto::config_answer &names);

// A names read of the running list, with the platform's error printer silent unless
// debugging: a failure is for the caller to tell.
struct names_answer {
    result read;
    olkd_proto::config_answer names;
};
names_answer read_names(list_kind list, const session &s);

// The distribution switch and whether a change is pending, from a names read; none when
// it cannot be read.
std::optional<olkd_proto::config_answer> distribution_state(const session &s);

// The fabric's state (olkd_fabric_read.h), read by the daemon from etcd.
result read_fabric(const session &s, olkd_proto::fabric_state &out);

// The role names (or the group names) the daemon has; none when it cannot be asked.
std::vector<std::string> names_of(list_kind list, const session &s);

// ---- the feature list -------------------------------------------------------------------

// The feature list of the daemon (olkd_cmi_role_feature_names_get), released with it.
class feature_list
{
  public:
    explicit feature_list(uint32 mask);
    ~feature_list() { std::free(entries_); }
    feature_list(const feature_list &) = delete;
    feature_list &operator=(const feature_list &) = delete;

    // The library's result: 0 when the list was read.
    syserr_t code() const { return code_; }
    std::span<const olkd_role_feature_name_entry_t> items() const;

  private:
    olkd_role_feature_name_entry_t *entries_ = nullptr;
    int32 count_ = 0;
    syserr_t code_ = 0;
};

// A feature's name, and the scope of rules on it as the library's feature validation
// finds it.
std::string name_of(const olkd_role_feature_name_entry_t &e);
uint32 scope_of(const olkd_role_feature_name_entry_t &e);

} // namespace olkd_role

#endif // OLKD_ROLE_CLIENT_HPP
