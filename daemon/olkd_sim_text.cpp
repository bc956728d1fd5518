// Rendering of the configuration read's lines.
#include "olkd_sim_text.h"

#include "bmp_template.h"
#include "cli_role_list_util.h"

namespace olkd_sim {

namespace {

// Bit n is bit n % 8, counted from the lowest, of byte n / 8: id 10 is bit 2 of byte 1. The index
// is not checked here, so id_list checks the size of the set first.
bool has_id(const id_set &set, size_t n)
{
    return (set[n / 8] & (1u << (n % 8))) != 0;
}

// Fields must already be encoded, since a blank or newline inside one would split it. The views
// may point at temporaries of the call, which live until it returns.
void line(std::string &out, std::initializer_list<std::string_view> fields)
{
    bool first = true;
    for (std::string_view f : fields) {
        if (!first)
            out += ' ';
        out += f;
        first = false;
    }
    out += '\n';
}

} // namespace

std::string encode_field(std::string_view text)
{
    // A lone "%" cannot be mistaken for encoded text, because a literal '%' comes out as "%25".
    if (text.empty())
        return "%";
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : text) {
        // Where plain char is signed, a byte such as 0xE9 would be negative and its shifted value
        // would index before kHex.
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x21 || c > 0x7E || c == '%') {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else {
            out += ch;
        }
    }
    return out;
}

std::string id_list(const id_set &set)
{
    std::string out;
    // A set of any other size gives the same empty text as a set without ids, and append_role then
    // writes no line for it.
    if (set.size() != BMP_TEMPLATE_BYTES)
        return out;
    for (size_t n = 0; n < BMP_TEMPLATE_BITS; ++n) {
        if (!has_id(set, n))
            continue;
        // With ids 1 to 10 and 20 set, n = 1 extends last to 10 and writes "1-10"; n then jumps to
        // 10, the loop goes on at 11, and 20 stands alone. The bound is tested before has_id so
        // that the last id does not read past the set.
        size_t last = n;
        while (last + 1 < BMP_TEMPLATE_BITS && has_id(set, last + 1))
            ++last;
        if (!out.empty())
            out += ',';
        out += std::to_string(n);
        if (last != n)
            out += '-' + std::to_string(last);
        n = last;
    }
    return out;
}

void append_distribution(std::string &out, bool on, bool pending)
{
    line(out, {"distribution", on ? "on" : "off", "pending", pending ? "yes" : "no"});
}

void append_role(std::string &out, const role_row &role, const std::vector<rule_row> &rules)
{
    const std::string name = encode_field(role.name);
    line(out, {"role", name, role.predefined ? "predefined" : "user"});
    if (!role.descr.empty())
        line(out, {"descr", name, encode_field(role.descr)});
    const std::pair<const char *, bool> restrictions[] = {{"vsan", role.restrict_vsan},
                                                          {"vlan", role.restrict_vlan},
                                                          {"intf", role.restrict_intf},
                                                          {"vrf", role.restrict_vrf}};
    for (const auto &[kind, on] : restrictions)
        line(out, {"restrict", name, kind, on ? "on" : "off"});
    if (const std::string vsans = id_list(role.vsans); !vsans.empty())
        line(out, {"vsans", name, vsans});
    if (const std::string vlans = id_list(role.vlans); !vlans.empty())
        line(out, {"vlans", name, vlans});
    // Without ranges the last field is encoded as "%", so the line still has five fields.
    if (role.has_intf) {
        std::string ranges;
        for (const auto &r : role.intf_ranges) {
            if (!ranges.empty())
                ranges += ',';
            ranges += std::to_string(r.lower_if_index) + '-' + std::to_string(r.upper_if_index);
        }
        line(out, {"intf", name, std::to_string(role.intf_size), std::to_string(role.intf_mask),
                   encode_field(ranges)});
    }
    if (!role.vrf.empty())
        line(out, {"vrf", name, encode_field(role.vrf)});
    for (const auto &r : rules) {
        line(out,
             {"rule", name, std::to_string(r.id),
              r.perms == RULE_PERMISSION_DENY ? "deny" : "permit", std::to_string(r.access_type),
              std::to_string(r.access_scope), encode_field(r.entity)});
    }
}

// A group without members still gets its own line.
void append_group(std::string &out, const std::string &group,
                  const std::vector<std::string> &members)
{
    const std::string name = encode_field(group);
    line(out, {"group", name});
    for (const auto &m : members)
        line(out, {"member", name, encode_field(m)});
}

} // namespace olkd_sim
