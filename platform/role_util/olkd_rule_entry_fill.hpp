// The rule-entry filler's one behaviour, which the role utility stand-in and the
// testkit's double of it both fill an entry with: the four numbers as given, and the
// access entity's first 192 characters at most, read no further than that, the rest of
// its field zero (so its last byte always is). Not installed: only the two libraries'
// sources include it.
#ifndef OLKD_RULE_ENTRY_FILL_HPP
#define OLKD_RULE_ENTRY_FILL_HPP

#include "olkd_role_util.h"

#include <cstring>

namespace olkd_platform
{

inline void fill_rule_entry(role_rule_entry_msg_wrapper_t &entry, int32 rule_id,
                            role_rule_permission_t perm, role_rule_access_type_t access_type,
                            role_rule_access_scope_t access_scope, const char *access_entity)
{
    static_assert(sizeof entry.access_entity == ROLE_RULE_ACCESS_ENTITY_MAX_LEN + 1);
    entry.id = static_cast<uint32>(rule_id);
    entry.perms = static_cast<uint32>(perm);
    entry.access_type = static_cast<uint32>(access_type);
    entry.access_scope = static_cast<uint32>(access_scope);
    std::memset(entry.access_entity, 0, sizeof entry.access_entity);
    if (access_entity != nullptr)
        std::memcpy(entry.access_entity, access_entity,
                    strnlen(access_entity, ROLE_RULE_ACCESS_ENTITY_MAX_LEN));
}

} // namespace olkd_platform

#endif // OLKD_RULE_ENTRY_FILL_HPP
