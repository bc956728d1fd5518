// The text answer of the configuration read (OLKD_OPC_CONFIG_GET, see olkd_wire.h):
// lines of blank-separated, percent-encoded fields.
#ifndef OLKD_SIM_TEXT_H
#define OLKD_SIM_TEXT_H

#include "olkd_sim_store.h"

#include <string>
#include <string_view>
#include <vector>

namespace olkd_sim {

// A field: blank, '%' and bytes below 0x21 or above 0x7E as %XX; empty as "%".
std::string encode_field(std::string_view text);

// The identifiers of a set as ascending ranges: "1-10,20".
std::string id_list(const id_set &set);

void append_distribution(std::string &out, bool on, bool pending);
// The role's lines: role, descr, restrict (four), vsans, vlans, intf, vrf, rules.
void append_role(std::string &out, const role_row &role, const std::vector<rule_row> &rules);
// The group's line and its members' lines.
void append_group(std::string &out, const std::string &group,
                  const std::vector<std::string> &members);

} // namespace olkd_sim

#endif // OLKD_SIM_TEXT_H
