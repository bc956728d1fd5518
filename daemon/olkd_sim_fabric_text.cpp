// The fabric's texts: a switch's name, the lock's holder and the configuration as the
// config key holds it (see olkd_sim_fabric.h).
#include "olkd_sim_fabric.h"

#include "olkd_fabric_text.hpp"

#include "olkd.h"

#include <utility>
#include <vector>

namespace olkd_sim {

namespace {

// The pieces of a text between single blanks.
std::vector<std::string> words_of(const std::string &text)
{
    std::vector<std::string> words;
    olkd_proto::each_piece(text, ' ', [&](std::string_view w) { words.emplace_back(w); });
    return words;
}

} // namespace

bool valid_switch_name(const std::string &name)
{
    if (name.empty() || name.size() > 64)
        return false;
    for (const char c : name) {
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '-'))
            return false;
    }
    return true;
}

std::string holder_text(const fabric_holder &h)
{
    return "switch " + olkd_proto::encode_field(h.switch_name) + " user " +
           olkd_proto::encode_field(h.who.user) + " uid " + std::to_string(h.who.uid) +
           " session " + olkd_proto::encode_field(h.who.digest);
}

bool read_holder(const std::string &text, fabric_holder &h)
{
    const std::vector<std::string> w = words_of(text);
    unsigned long uid = 0;
    fabric_holder read;
    if (w.size() != 8 || w[0] != "switch" || w[2] != "user" || w[4] != "uid" ||
        w[6] != "session" || !olkd_proto::read_number(w[5], uid) ||
        !olkd_proto::decode_field(w[1], read.switch_name) ||
        !olkd_proto::decode_field(w[3], read.who.user) ||
        !olkd_proto::decode_field(w[7], read.who.digest))
        return false;
    read.who.uid = static_cast<uid_t>(uid);
    h = std::move(read);
    return true;
}

fabric_holder holder_named(const std::string &text)
{
    fabric_holder h;
    if (!read_holder(text, h))
        h = {"?", {0, "?", "?"}};
    return h;
}

std::string fabric_config_text(rows_reader &rows, view v)
{
    std::string out;
    olkd_proto::append_distribution(out, true, false); // the holder is the lock's
    rows.each_role(v, [&](const role_row &r, const std::vector<rule_row> &rules) {
        olkd_proto::append_role(out, r, rules);
        return true;
    });
    out += '\n';
    rows.each_group(v, [&](const std::string &g, const std::vector<std::string> &members) {
        olkd_proto::append_group(out, g, members);
        return true;
    });
    return out;
}

std::string read_fabric_config(const std::string &text, olkd_proto::config_answer &out)
{
    const size_t blank = text.find("\n\n");
    if (blank == std::string::npos)
        return "no empty line after the roles";
    std::string error = olkd_proto::decode_answer(OLKD_CONFIG_OPERATION_ROLE_ROLE_LIST_GET,
                                                  std::string_view(text).substr(0, blank + 1), out);
    if (error.empty())
        error = olkd_proto::decode_answer(OLKD_CONFIG_OPERATION_ROLE_COMP_GROUP_LIST_GET,
                                          std::string_view(text).substr(blank + 2), out);
    return error;
}

} // namespace olkd_sim
