// The client of the daemon's reads: the exchange, the configuration read and the feature
// list.
#include "olkd_role_client.hpp"

#include "olkd_role_progress.hpp"

#include "olkd_role_text.h"

#include "olkd_cmi_intf.h"
#include "olkd_config_read.h"
#include "olkd_fabric_read.h"
#include "olkd_role_util.h"
#include "olkd_sim_status.h"

#include <cerrno>
#include <cstring>

namespace olkd_role
{

using olkd_proto::config_answer;

namespace
{

// The lists a configuration read reads: a row each, with the status of an entry that is
// not there.
struct list_row {
    list_kind list;
    uint32 operation;
    uint32 gone;
};

constexpr list_row kLists[] = {
    {list_kind::roles, OLKD_CONFIG_OPERATION_ROLE_ROLE_LIST_GET, OLKD_SIM_ERR_UNKNOWN_ROLE},
    {list_kind::groups, OLKD_CONFIG_OPERATION_ROLE_COMP_GROUP_LIST_GET, OLKD_SIM_ERR_UNKNOWN_GROUP},
};

const list_row &row_of(list_kind list)
{
    return kLists[list == list_kind::roles ? 0 : 1];
}

static_assert(kLists[0].list == list_kind::roles && kLists[1].list == list_kind::groups);

} // namespace

platform_printer::platform_printer(bool keep)
{
    if (keep || (null_ = std::fopen("/dev/null", "w")) == nullptr)
        return;
    std::fflush(stderr);
    saved_ = stderr;
    stderr = null_;
}

platform_printer::~platform_printer()
{
    if (null_ == nullptr)
        return;
    stderr = saved_;
    std::fclose(null_);
}

syserr_t exchange(const request &req, const session &s, answer &out)
{
    void *data = nullptr;
    int32 size = req.size;
    const int32 status = cmi_req_resp(req.opcode, req.msg_type, req.payload, &data, &size,
                                      s.user.c_str(), s.id.c_str(), req.service, kQueue,
                                      req.options);
    if (status < 0) {
        // Read once: the printer may change errno, and the code returned must be the
        // one printed.
        const int err = errno;
        olk_print_mts_error_message(req.print_level, err);
        return OLKD_ERR_TRANSPORT(static_cast<unsigned>(err));
    }
    out.data.reset(static_cast<char *>(data));
    out.size = data != nullptr && size > 0 ? static_cast<size_t>(size) : 0;
    return static_cast<syserr_t>(status);
}

uint32 operation_of(list_kind list)
{
    return row_of(list).operation;
}

result fetch(const config_read &what, const session &s, answer &out)
{
    if (what.entry.size() > olkd_proto::kEntryNameMax)
        return {kExitFailed, "the name " + quote_word(what.entry) + " is longer than " +
                                 std::to_string(olkd_proto::kEntryNameMax) +
                                 " characters: a read cannot name it (nothing was sent)"};
    olkd_config_get_req_t req{};
    req.operation = operation_of(what.list);
    req.pending = what.pending;
    req.names = what.names ? 1 : 0;
    // Never past the field's last character; its terminating byte stays zero.
    what.entry.copy(req.entry_name, sizeof req.entry_name - 1);
    return result_of(exchange({OLKD_OPC_CONFIG_GET, GET_REQ, &req, sizeof req,
                               OLKD_CMI_SERVICE_ROLE, OLKD_CMI_OPTIONS_ROLE},
                              s, out),
                     s, {});
}

result unreadable(const std::string &error)
{
    return {kExitFailed, "the daemon's answer could not be read: " + error};
}

result read(const config_read &what, const session &s, config_answer &out)
{
    answer text;
    result r = fetch(what, s, text);
    if (r.status != kExitOk)
        return r;
    if (std::string e = olkd_proto::decode_answer(operation_of(what.list), text.text(), out);
        !e.empty())
        return unreadable(e);
    return {};
}

std::vector<std::string> names_in(list_kind list, const config_answer &names)
{
    std::vector<std::string> out;
    if (list == list_kind::roles) {
        for (const olkd_proto::role_entry &r : names.roles)
            out.push_back(r.role.name);
    } else {
        for (const olkd_proto::group_entry &g : names.groups)
            out.push_back(g.name);
    }
    return out;
}

result read_list(list_kind list, const std::string &entry, bool pending, const session &s,
                 config_answer &out)
{
    result r = read({list, pending, entry}, s, out);
    if (r.code != OLKD_SIM_ERR_TOO_LARGE || !entry.empty())
        return r;
    config_answer names;
    r = read({list, pending, "", true}, s, names);
    if (r.status != kExitOk)
        return r;
    out.distribution = names.distribution;
    out.pending = names.pending;
    out.has_groups = out.has_groups || names.has_groups;
    const std::vector<std::string> entries = names_in(list, names);
    progress shown(entries.size(), "entries");
    for (const std::string &name : entries) {
        shown.at(static_cast<size_t>(&name - entries.data()));
        r = read({list, pending, name}, s, out);
        if (r.status != kExitOk && r.code != row_of(list).gone)
            return r;
    }
    return {};
}

result read_configuration(const std::string &role, bool pending, const session &s,
                          config_answer &out)
{
    result r = read_list(list_kind::roles, role, pending, s, out);
    if (r.status == kExitOk && role.empty())
        r = read_list(list_kind::groups, "", pending, s, out);
    return r;
}

names_answer read_names(list_kind list, const session &s)
{
    const platform_printer printer(s.debug != 0);
    names_answer out;
    out.read = read({list, false, "", true}, s, out.names);
    return out;
}

std::optional<config_answer> distribution_state(const session &s)
{
    names_answer state = read_names(list_kind::roles, s);
    if (state.read.status != kExitOk)
        return std::nullopt;
    return std::move(state.names);
}

result read_fabric(const session &s, olkd_proto::fabric_state &out)
{
    answer text;
    const result r = result_of(exchange({OLKD_OPC_FABRIC_GET, GET_REQ, nullptr, 0,
                                         OLKD_CMI_SERVICE_ROLE, OLKD_CMI_OPTIONS_ROLE},
                                        s, text),
                               s, {});
    if (r.status != kExitOk)
        return r;
    if (std::string e = olkd_proto::decode_fabric_state(text.text(), out); !e.empty())
        return unreadable(e);
    return {};
}

std::vector<std::string> names_of(list_kind list, const session &s)
{
    const names_answer names = read_names(list, s);
    if (names.read.status != kExitOk)
        return {};
    return names_in(list, names.names);
}

feature_list::feature_list(uint32 mask)
    : code_(olkd_cmi_role_feature_names_get(kQueue, &entries_, &count_, mask))
{
}

std::span<const olkd_role_feature_name_entry_t> feature_list::items() const
{
    return {entries_, entries_ != nullptr && count_ > 0 ? static_cast<size_t>(count_) : 0};
}

std::string name_of(const olkd_role_feature_name_entry_t &e)
{
    return {e.feature_name, strnlen(e.feature_name, sizeof e.feature_name)};
}

uint32 scope_of(const olkd_role_feature_name_entry_t &e)
{
    return static_cast<uint32>(role_get_wk7_access_scope(e.command_type));
}

} // namespace olkd_role
