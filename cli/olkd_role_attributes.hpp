// A role's attributes as olkd-role shows and changes them: the protocol's table of them
// (olkd_proto::kRoleAttributes), row for row, with olkd-role's own columns. Show's text
// and JSON, the script form of the changes, the configuration a script describes and
// the plan of changes are all made from these rows. Pure: no I/O.
#ifndef OLKD_ROLE_ATTRIBUTES_HPP
#define OLKD_ROLE_ATTRIBUTES_HPP

#include "olkd_role_parse.h"

#include "olkd_cmi_intf.h"
#include "olkd_config_text.hpp"

#include <iterator>
#include <span>
#include <string>
#include <string_view>

namespace olkd_role
{

struct attribute {
    const olkd_proto::role_attribute &of; // the protocol's row
    const char *label;                    // in show's text ("allowed vsans")
    const char *key;                      // in show --json
    bool null_unset;                      // not set: null in JSON (else "" or [])
    const char *object;                   // the object of the commands that change it
    int attr_type;                        // the library's type of its allowed-value
                                          // changes (OLKD_CMI_ATTR_TYPE_*); 0 for none
    // A text's change: set (or cleared, with `set` false) on the role.
    command (*text_change)(bool set, const std::string &role, const std::string &text);
};

namespace attribute_changes
{
inline command description(bool set, const std::string &role, const std::string &text)
{
    return description_cmd{set, role, text};
}
inline command vrf(bool set, const std::string &role, const std::string &text)
{
    return vrf_cmd{set, role, text};
}
} // namespace attribute_changes

inline constexpr attribute kAttributes[] = {
    {olkd_proto::kRoleAttributes[0], "description", "description", false, "description", 0,
     attribute_changes::description},
    {olkd_proto::kRoleAttributes[1], "restrictions", "restrictions", false, "restriction", 0,
     nullptr},
    {olkd_proto::kRoleAttributes[2], "allowed vsans", "vsans", false, "vsans",
     OLKD_CMI_ATTR_TYPE_VSAN, nullptr},
    {olkd_proto::kRoleAttributes[3], "allowed vlans", "vlans", false, "vlans",
     OLKD_CMI_ATTR_TYPE_VLAN, nullptr},
    {olkd_proto::kRoleAttributes[4], "allowed interfaces", "interfaces", true, "interfaces",
     OLKD_CMI_ATTR_TYPE_INTF, nullptr},
    {olkd_proto::kRoleAttributes[5], "allowed vrf", "vrf", true, "vrf", OLKD_CMI_ATTR_TYPE_VRF,
     attribute_changes::vrf},
};

// Row for row: a row of the protocol's table without its columns here does not build.
static_assert(std::size(kAttributes) == std::size(olkd_proto::kRoleAttributes));
static_assert(kAttributes[0].of.word == "descr" && kAttributes[1].of.word == "restrict" &&
              kAttributes[2].of.word == "vsans" && kAttributes[3].of.word == "vlans" &&
              kAttributes[4].of.word == "intf" && kAttributes[5].of.word == "vrf");

// The attribute that changes of the library's `attr_type` change, or null.
constexpr const attribute *attribute_of_type(int attr_type)
{
    for (const attribute &a : kAttributes) {
        if (a.attr_type == attr_type)
            return &a;
    }
    return nullptr;
}

} // namespace olkd_role

#endif // OLKD_ROLE_ATTRIBUTES_HPP
