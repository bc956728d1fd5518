// The role utility library as it stands in on a Linux host. What each call does is
// written down in olkd_role_util.h, "The stand-in on a Linux host".
#include "olkd_role_util.h"
#include "olkd_role_util_standin.h"
#include "olkd_rule_entry_fill.hpp"

#include "bmp_template.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace
{

// The predefined roles: the static-role test protects them, the stand-in daemon creates
// them.
constexpr const char *kPredefinedRoles[] = {"platform-admin", "platform-operator", "auditor"};
// Counted here rather than with std::size, whose instance an unoptimised build would
// export from this library.
constexpr size_t kPredefinedCount = sizeof kPredefinedRoles / sizeof kPredefinedRoles[0];

bool is_predefined(const char *name)
{
    for (const char *role : kPredefinedRoles) {
        if (std::strcmp(name, role) == 0)
            return true;
    }
    return false;
}

// ASCII only: the result must not depend on the caller's locale.
bool is_letter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool is_well_formed(const char *name)
{
    const size_t len = strnlen(name, OLKD_ROLE_NAME_MAX_LEN + 1);
    if (len == 0 || len > OLKD_ROLE_NAME_MAX_LEN || !is_letter(name[0]))
        return false;
    for (size_t i = 1; i < len; ++i) {
        const char c = name[i];
        if (!is_letter(c) && !is_digit(c) && c != '-' && c != '_' && c != '.')
            return false;
    }
    return true;
}

struct command_scope {
    olkd_perm_group_command_type_t command_type;
    role_rule_access_scope_t scope;
};

// The scope of rules on a feature, by the feature's command type.
#define OLKD_RU_SCOPE(name, value, word, scope) {name, scope},
constexpr command_scope kAccessScopes[] = {OLKD_PERM_GROUP_COMMAND_TYPES(OLKD_RU_SCOPE)};
#undef OLKD_RU_SCOPE

// Both request records: all zero, no operation, neither set nor delete.
template <typename Record> void initialise(Record *r)
{
    if (r == nullptr)
        return;
    std::memset(r, 0, sizeof *r);
    r->operation = 0;
    r->no_flag = OLKD_NO_FLAG_UNSET;
}

// ---- the dump ----------------------------------------------------------------------

struct operation_name {
    uint32_t operation;
    const char *name;
};

#define OLKD_RU_OPERATION(name, value) {name, #name},
constexpr operation_name kOperationNames[] = {OLKD_CONFIG_OPERATIONS(OLKD_RU_OPERATION)};
#undef OLKD_RU_OPERATION

const char *name_of_operation(uint32_t operation)
{
    if (operation == 0)
        return "none";
    for (const operation_name &o : kOperationNames) {
        if (o.operation == operation)
            return o.name;
    }
    return "unknown";
}

const char *name_of_no_flag(uint32_t no_flag)
{
    switch (no_flag) {
    case 0:
        return "set";
    case 1:
        return "delete";
    case OLKD_NO_FLAG_UNSET:
        return "unset";
    default:
        return "unknown";
    }
}

// A text field up to its terminator or its size, with unprintable bytes escaped.
void print_text(FILE *out, const char *label, const char *field, size_t size)
{
    std::fprintf(out, "  %-12s \"", label);
    const size_t len = strnlen(field, size);
    for (size_t i = 0; i < len; ++i) {
        const auto c = static_cast<unsigned char>(field[i]);
        if (c == '"' || c == '\\')
            std::fprintf(out, "\\%c", c);
        else if (c < 0x20 || c >= 0x7F)
            std::fprintf(out, "\\x%02x", c);
        else
            std::fputc(c, out);
    }
    std::fputs(len == size ? "\" (no terminator)\n" : "\"\n", out);
}

bool has_bit(const unsigned char *bits, unsigned n)
{
    return (bits[n / 8] & (1u << (n % 8))) != 0;
}

// The identifiers of a set as ranges, "1-3,10,4095".
void print_set(FILE *out, const char *label, int size, const unsigned char *bits)
{
    std::fprintf(out, "  %-12s size %d, ids", label, size);
    const char *separator = " ";
    for (unsigned n = 0; n < BMP_TEMPLATE_BITS; ++n) {
        if (!has_bit(bits, n))
            continue;
        const unsigned first = n;
        while (n + 1 < BMP_TEMPLATE_BITS && has_bit(bits, n + 1))
            ++n;
        std::fprintf(out, "%s%u", separator, first);
        if (n > first)
            std::fprintf(out, "-%u", n);
        separator = ",";
    }
    std::fputs(*separator == ' ' ? " none\n" : "\n", out);
}

void print_intf(FILE *out, const intf_range_t &intf)
{
    std::fprintf(out, "  %-12s size %u, range_count %u, mask 0x%08x\n", "intf_entry", intf.size,
                 intf.range_count, static_cast<unsigned>(intf.mask));
    const uint32 shown =
        intf.range_count < OLK_INTF_RANGE_MAX ? intf.range_count : OLK_INTF_RANGE_MAX;
    for (uint32 i = 0; i < shown; ++i) {
        std::fprintf(out, "    range %2u: 0x%08x-0x%08x\n", i, intf.range[i].lower_if_index,
                     intf.range[i].upper_if_index);
    }
    if (intf.range_count > OLK_INTF_RANGE_MAX)
        std::fprintf(out, "    (only %d ranges fit in the list)\n", OLK_INTF_RANGE_MAX);
}

void dump(FILE *out, const olkd_perm_group_conf_cli_wrapper_t &w)
{
    std::fputs("olkd_perm_group_conf_cli_wrapper_t:\n", out);
    std::fprintf(out, "  %-12s 0x%04x %s\n", "operation", w.operation,
                 name_of_operation(w.operation));
    std::fprintf(out, "  %-12s 0x%08x %s\n", "no_flag", w.no_flag, name_of_no_flag(w.no_flag));
    print_text(out, "entry_name", w.entry_name, sizeof w.entry_name);
    print_text(out, "description", w.description, sizeof w.description);
    print_set(out, "vsan_entry", w.vsan_entry.vsan_mask.size, w.vsan_entry.vsan_mask.bits);
    print_set(out, "vlan_entry", w.vlan_entry.vlan_mask.size, w.vlan_entry.vlan_mask.bits);
    print_intf(out, w.intf_entry);
    print_text(out, "vrf_entry", w.vrf_entry, sizeof w.vrf_entry);
    const role_rule_entry_msg_wrapper_t &r = w.rule_entry;
    std::fprintf(out, "  %-12s id %u, perms %u, access_type %u, access_scope %u\n", "rule_entry",
                 r.id, r.perms, r.access_type, r.access_scope);
    print_text(out, "rule entity", r.access_entity, sizeof r.access_entity);
}

} // namespace

void olkd_perm_group_conf_cli_wrapper_init(olkd_perm_group_conf_cli_wrapper_t *w)
{
    initialise(w);
}

void olkd_role_comp_group_conf_cli_wrapper_init(olkd_role_comp_group_conf_cli_wrapper_t *w)
{
    initialise(w);
}

// The dump is built in memory and written with one call, so that it is not interleaved
// with what other threads print meanwhile.
void olkd_perm_group_conf_cli_wrapper_show(const olkd_perm_group_conf_cli_wrapper_t *w)
{
    if (w == nullptr) {
        std::fputs("olkd_perm_group_conf_cli_wrapper_t: (null)\n", stderr);
        return;
    }
    char *text = nullptr;
    size_t len = 0;
    FILE *mem = open_memstream(&text, &len);
    if (mem != nullptr) {
        dump(mem, *w);
        if (std::fclose(mem) == 0)
            std::fwrite(text, 1, len, stderr);
        else
            dump(stderr, *w);
        std::free(text);
    } else {
        dump(stderr, *w);
    }
}

int olkd_perm_group_role_name_verify2(mts_q_handle_t /*q*/, const char *role_name, int flags)
{
    if (role_name == nullptr)
        return -1;
    if ((flags & OLKD_ROLE_VERIFY_SYNTAX) != 0 && !is_well_formed(role_name))
        return -1;
    // OLKD_ROLE_VERIFY_EXISTS would need the daemon, which the stand-in cannot ask.
    if ((flags & OLKD_ROLE_VERIFY_NOT_PREDEFINED) != 0 && is_predefined(role_name))
        return -1;
    return 0;
}

int role_is_static_role(const char *role_name)
{
    return role_name != nullptr && is_predefined(role_name) ? 1 : 0;
}

size_t olkd_role_util_predefined_count(void)
{
    return kPredefinedCount;
}

const char *olkd_role_util_predefined_role(size_t i)
{
    return i < kPredefinedCount ? kPredefinedRoles[i] : nullptr;
}

void olkd_role_rule_entry_msg_populate(role_rule_entry_msg_wrapper_t *entry, int32 rule_id,
                                       role_rule_permission_t perm,
                                       role_rule_access_type_t access_type,
                                       role_rule_access_scope_t access_scope,
                                       const char *access_entity,
                                       uint32 /*rule_info_bitset: no field for it*/)
{
    if (entry != nullptr)
        olkd_platform::fill_rule_entry(*entry, rule_id, perm, access_type, access_scope,
                                       access_entity);
}

role_rule_access_scope_t role_get_wk7_access_scope(olkd_perm_group_command_type_t command_type)
{
    for (const command_scope &c : kAccessScopes) {
        if (c.command_type == command_type)
            return c.scope;
    }
    return RULE_ACCESS_SCOPE_UNKNOWN;
}

void bitset_copy(void *dst, const void *src)
{
    if (dst == nullptr || src == nullptr)
        return;
    // Sets may be the same object; every set made from the template has one size.
    std::memmove(dst, src, sizeof(vsan_bitset_t));
}
