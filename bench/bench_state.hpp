// The state files the benchmarks start olkd-sim on.
#ifndef BENCH_STATE_HPP
#define BENCH_STATE_HPP

#include "olkd_sim_store.h"

#include "olkd.h"

#include <string>

inline std::string role_name(int i)
{
    return "bench-role-" + std::to_string(i);
}

// A state file of `roles` roles (role_name(0) on), each with a description of
// `descr_len` characters and `rules` rules, written in one transaction.
inline bool make_state(const std::string &file, int roles, int rules, size_t descr_len)
{
    std::string error;
    auto db = olkd_sim::store::open(file, {}, error);
    if (!db)
        return false;
    olkd_sim::store::transaction t(*db);
    for (int i = 0; i < roles; ++i) {
        olkd_sim::role_row row;
        row.name = role_name(i);
        row.descr = std::string(descr_len, static_cast<char>('a' + i % 26));
        db->put_role(olkd_sim::view::running, row);
        for (int r = 1; r <= rules; ++r) {
            db->put_rule(olkd_sim::view::running, row.name,
                         {static_cast<uint32>(r), RULE_PERMISSION_PERMIT, RULE_ACCESS_TYPE_READ,
                          RULE_ACCESS_SCOPE_FEATURE, "interface"});
        }
    }
    t.commit();
    return true;
}

#endif // BENCH_STATE_HPP
