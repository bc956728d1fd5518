// The text answer of the configuration read (grammar in olkd_config_read.h) and the
// rows it carries: the one encoder, which olkd-sim writes its answers with, and the one
// decoder, which olkd-role reads them with. Pure: no I/O.
#ifndef OLKD_CONFIG_TEXT_HPP
#define OLKD_CONFIG_TEXT_HPP

#include "bmp_template.h"
#include "olk_defs.h"
#include "olkd_config_read.h"
#include "olkd.h"
#include "types.h"

#include <bit>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace olkd_proto {

// The longest role or group name a configuration read can name: its entry_name field
// less the terminating byte. Roles have names up to 32 characters; groups made by
// olkd-sim up to 31, one kept from before up to 32. An answer naming a longer one is
// refused.
inline constexpr size_t kEntryNameMax = sizeof olkd_config_get_req_t::entry_name - 1;
static_assert(kEntryNameMax == OLKD_ROLE_NAME_MAX_LEN && kEntryNameMax > OLKD_COMP_NAME_MAX_LEN);

// 4096 bits, bit n is identifier n: bits[n / 8] & (1 << (n % 8)). Empty: no set.
using id_set = std::vector<unsigned char>;

// A role as olkd-sim keeps it and its answer carries it.
struct role_row {
    std::string name;
    bool predefined = false;
    std::string descr;
    bool restrict_vsan = false;
    bool restrict_vlan = false;
    bool restrict_intf = false;
    bool restrict_vrf = false;
    id_set vsans;
    id_set vlans;
    bool has_intf = false; // an interface list was set: its words and ranges follow
    uint32 intf_size = 0;
    int32 intf_mask = 0;
    std::vector<intf_mono_range_t> intf_ranges;
    std::string vrf; // empty: none
};

// The four restrictions of a role, once each: X(the operation code that turns it on or
// off, its field of role_row, its word in the answer's "restrict" lines and in
// olkd-role's commands, its name in prose as olkd-sim's log writes it).
#define OLKD_ROLE_RESTRICTIONS(X)                                                                  \
    X(OLKD_CONFIG_OPERATION_ROLE_VSAN_RESTRICTION, restrict_vsan, "vsan", "vsan")                  \
    X(OLKD_CONFIG_OPERATION_ROLE_VLAN_RESTRICTION, restrict_vlan, "vlan", "vlan")                  \
    X(OLKD_CONFIG_OPERATION_ROLE_INTF_RESTRICTION, restrict_intf, "intf", "interface")             \
    X(OLKD_CONFIG_OPERATION_ROLE_VRF_RESTRICTION, restrict_vrf, "vrf", "vrf")

struct restriction {
    uint32 operation;
    bool role_row::*field;
    const char *word;
    const char *noun;
};

#define OLKD_PROTO_RESTRICTION(operation, field, word, noun)                                       \
    {operation, &role_row::field, word, noun},
inline constexpr restriction kRestrictions[] = {OLKD_ROLE_RESTRICTIONS(OLKD_PROTO_RESTRICTION)};
#undef OLKD_PROTO_RESTRICTION

// The restriction `operation` turns on or off, or null.
const restriction *restriction_of(uint32 operation);

// A role's attributes after its name, once each, in the order of the answer's lines:
// a text (the description, the VRF) has a line when it is not empty; the switches are
// the four restrictions, a line each; an allowed set (VSANs, VLANs) has a line when it
// holds an identifier; the interface list has one when it was set. Its kind tells how
// each is read and written, `word` names its lines, and `text` or `ids` is the field of
// role_row that holds a text or a set. A client that changes them adds the columns of
// its own commands in a table of its own, row for row.
enum class attribute_kind { text, switches, allowed_set, interfaces };

struct role_attribute {
    attribute_kind kind;
    std::string_view word;
    std::string role_row::*text = nullptr;
    id_set role_row::*ids = nullptr;
};

inline constexpr role_attribute kRoleAttributes[] = {
    {attribute_kind::text, "descr", &role_row::descr},
    {attribute_kind::switches, "restrict"},
    {attribute_kind::allowed_set, "vsans", nullptr, &role_row::vsans},
    {attribute_kind::allowed_set, "vlans", nullptr, &role_row::vlans},
    {attribute_kind::interfaces, "intf"},
    {attribute_kind::text, "vrf", &role_row::vrf},
};

// The word of a switch, a restriction's or distribution's: in the answer's lines, in
// olkd-role's commands and output, and in olkd-sim's log.
constexpr const char *on_off(bool on)
{
    return on ? "on" : "off";
}

// One rule of a role.
struct rule_row {
    uint32 id = 0;
    uint32 perms = 0;        // a role_rule_permission_t
    uint32 access_type = 0;  // a role_rule_access_type_t
    uint32 access_scope = 0; // a role_rule_access_scope_t
    std::string entity;
};

// An inclusive range of identifiers or interface indices.
struct id_range {
    uint32 lo = 0;
    uint32 hi = 0;
    bool operator==(const id_range &) const = default;
};

// The identifiers of an id_set are 0 to BMP_TEMPLATE_BITS - 1; a set of any length
// but BMP_TEMPLATE_BYTES holds none.

// Whether the set holds identifier n.
inline bool has_id(const id_set &set, uint32 n)
{
    return set.size() == BMP_TEMPLATE_BYTES && n < BMP_TEMPLATE_BITS &&
           (set[n / 8] & (1u << (n % 8))) != 0;
}

// Adds, or removes, each identifier of the ranges that a set can hold; a set left with
// none is empty: no set.
void add_ids(id_set &set, const std::vector<id_range> &ranges);
void remove_ids(id_set &set, const std::vector<id_range> &ranges);

// f(n) for each identifier of the set, ascending.
template <typename F> void each_id(const id_set &set, F &&f)
{
    if (set.size() != BMP_TEMPLATE_BYTES)
        return;
    for (uint32 i = 0; i < BMP_TEMPLATE_BYTES; ++i) {
        for (unsigned bits = set[i]; bits != 0; bits &= bits - 1)
            f(i * 8 + static_cast<uint32>(std::countr_zero(bits)));
    }
}

// The identifiers of a set as ascending ranges, each as long as it can be.
std::vector<id_range> id_ranges(const id_set &set);
// A role's interface list as ranges of indices.
std::vector<id_range> intf_ranges(const role_row &r);
// Ranges as text: "1-10,20" (a range of one identifier as that identifier).
std::string range_list(const std::vector<id_range> &ranges);
// The identifiers of a set as text: range_list(id_ranges(set)).
std::string id_list(const id_set &set);

// The whole text as a number of type T in `base`, into `out`: digits only, with no
// blank, prefix or '+'; a '-' only for a signed T. False when the text is no such
// number (`out` is then of no use).
template <typename T> bool read_number(std::string_view text, T &out, int base = 10)
{
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, base);
    return ec == std::errc() && end == text.data() + text.size();
}

// The same number, or none.
template <typename T> std::optional<T> number_of(std::string_view text, int base = 10)
{
    T value{};
    if (!read_number(text, value, base))
        return std::nullopt;
    return value;
}

// f(piece) for each piece of `text` between the separators `sep`, in order: "a|b" is "a"
// then "b", an empty text one empty piece. An f that returns a bool stops at the first
// false; whether none was.
template <typename F> bool each_piece(std::string_view text, char sep, F &&f)
{
    for (size_t start = 0;;) {
        const size_t end = text.find(sep, start);
        const std::string_view piece =
            text.substr(start, end == std::string_view::npos ? end : end - start);
        if constexpr (std::is_same_v<std::invoke_result_t<F &, std::string_view>, bool>) {
            if (!f(piece))
                return false;
        } else {
            f(piece);
        }
        if (end == std::string_view::npos)
            return true;
        start = end + 1;
    }
}

// The items of a list of identifiers and ranges, "1-10,20": split at each ',', each
// item's bounds at its first '-' (a lone identifier is both bounds). f(item, lo, hi)
// for each item in order, until f returns false; whether it never did. An empty list
// is one empty item: the answer reads it as no range, olkd-role refuses it.
template <typename F> bool each_range_text(std::string_view list, F &&f)
{
    return each_piece(list, ',', [&f](std::string_view item) -> bool {
        const size_t dash = item.find('-');
        return f(item, item.substr(0, dash),
                 dash == std::string_view::npos ? item : item.substr(dash + 1));
    });
}

// A field: blank, '%' and bytes below 0x21 or above 0x7E as %XX; empty as "%". The
// result is printable ASCII whatever the text holds.
std::string encode_field(std::string_view text);
// The text of a field so encoded ("%" alone is the empty text); false when it is not one.
bool decode_field(std::string_view field, std::string &out);

// ---- the encoder (olkd-sim) ---------------------------------------------------------

// Who holds the pending change, as the distribution line tells it: the user name its
// first change sent, the peer's uid, and the first digits of its session's digest
// (never the session id).
struct holder_row {
    std::string user;
    uint32 uid = 0;
    std::string session;
    bool operator==(const holder_row &) const = default;
};

// The first line of a role list.
void append_distribution(std::string &out, bool on, bool pending,
                         const std::optional<holder_row> &holder = std::nullopt);
// The role's lines: role, then its attributes (kRoleAttributes), then its rules (by id,
// as given).
void append_role(std::string &out, const role_row &role, const std::vector<rule_row> &rules);
// The role's line alone, as a names read answers it.
void append_role_name(std::string &out, const role_row &role);
// The group's line and its members' lines (as given; none for a names read).
void append_group(std::string &out, const std::string &group,
                  const std::vector<std::string> &members);

// ---- the decoder (olkd-role) --------------------------------------------------------

struct role_entry {
    role_row role;
    std::vector<rule_row> rules;
};

struct group_entry {
    std::string name;
    std::vector<std::string> members;
};

// What one or more answers held.
struct config_answer {
    bool distribution = false;
    bool pending = false;
    std::optional<holder_row> holder;
    std::vector<role_entry> roles;
    bool has_groups = false; // a component-group line was read
    std::vector<group_entry> groups;
};

// What the decoder hands on as it reads an answer, in the answer's order: the
// distribution line, each role once all its lines are read, each group once all its
// members are.
class config_visitor {
  public:
    virtual ~config_visitor() = default;
    virtual void distribution(bool on, bool pending, const std::optional<holder_row> &holder) = 0;
    virtual void role(const role_entry &entry) = 0;
    virtual void group(const group_entry &entry) = 0;
};

// Reads one answer straight from its text, as decode_answer below, and hands on each
// role and group as soon as it is whole, keeping only the one being read. On a fault
// some have been handed on already: to act on none of a faulty answer, read it once
// without acting first.
std::string decode_answer(uint32 operation, std::string_view text, config_visitor &out);

// Adds the lines of one answer to `out`: the answer to a read of `operation`,
// OLKD_CONFIG_OPERATION_ROLE_ROLE_LIST_GET (a role list: the distribution line first,
// then roles) or OLKD_CONFIG_OPERATION_ROLE_COMP_GROUP_LIST_GET (only groups and their
// members). Empty on success, else what is wrong with the answer ("line 3: ..."); the
// fields it names are shown encoded, so the message is printable.
std::string decode_answer(uint32 operation, std::string_view text, config_answer &out);

} // namespace olkd_proto

#endif // OLKD_CONFIG_TEXT_HPP
