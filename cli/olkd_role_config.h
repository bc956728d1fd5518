// The role configuration as the daemon's configuration read answers it (the text
// format of OLKD_OPC_CONFIG_GET in olkd_wire.h), and its two renderings for `show`:
// readable text and one JSON object. Pure: no I/O.
#ifndef OLKD_ROLE_CONFIG_H
#define OLKD_ROLE_CONFIG_H

#include "olkd_role_parse.h"

#include <string>
#include <string_view>
#include <vector>

namespace olkd_role {

struct rule_view {
    uint32 id = 0;
    bool deny = false;
    uint32 access_type = 0;
    uint32 access_scope = 0;
    std::string entity;
};

struct role_view {
    std::string name;
    bool predefined = false;
    std::string descr;
    bool restrict_vsan = false;
    bool restrict_vlan = false;
    bool restrict_intf = false;
    bool restrict_vrf = false;
    std::vector<id_range> vsans;
    std::vector<id_range> vlans;
    bool has_intf = false; // an interface list was set
    uint32 intf_size = 0;
    int32 intf_mask = 0;
    std::vector<id_range> intf;
    std::string vrf;
    std::vector<rule_view> rules;
};

struct group_view {
    std::string name;
    std::vector<std::string> members;
};

struct config_view {
    bool distribution = false;
    bool pending = false;
    std::vector<role_view> roles;
    bool has_groups = false; // the component groups were read
    std::vector<group_view> groups;
};

// Adds the lines of one answer to `out`. Empty on success, else what is wrong with
// the answer ("line 3: ...").
std::string parse_answer(std::string_view text, config_view &out);

// `show` as text: the distribution line, each role, each component group.
std::string render_text(const config_view &config);

// `show --json`: one JSON object with "distribution", "pending", "roles" and, when
// they were read, "component_groups"; ends with a line end.
std::string render_json(const config_view &config);

// A word as the command language reads it back: quoted when it is empty or holds
// blanks, quotes, backslashes or '#'; unprintable bytes shown as \xNN.
std::string quote_word(std::string_view word);

} // namespace olkd_role

#endif // OLKD_ROLE_CONFIG_H
