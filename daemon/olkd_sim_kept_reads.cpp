// The reads kept, and the entries noted of each commit.
#include "olkd_sim_kept_reads.h"

#include <algorithm>
#include <new>

namespace olkd_sim {

kept_reads::read &kept_reads::of(const list_key &key)
{
    const size_t at = (key.kind == list_kind::groups ? 4 : 0) + (key.v == view::pending ? 2 : 0) +
                      (key.extent == list_extent::names ? 1 : 0);
    return reads_[at];
}

void kept_reads::note(uint64_t version, const std::vector<changed_entry> &changes) noexcept
{
    std::lock_guard<std::mutex> lock(mu);
    try {
        for (const changed_entry &e : changes) {
            if (e.name.empty()) { // anything: nothing noted before helps
                known = version;
                changed.clear();
                continue;
            }
            changed.push_back({version, e});
        }
    } catch (const std::bad_alloc &) {
        known = version; // out of memory: what was not noted is not known
        changed.clear();
    }
    while (changed.size() > kNotedMax) {
        known = std::max(known, changed.front().version);
        changed.pop_front();
    }
}

void kept_reads::forget(uint64_t version) noexcept
{
    std::lock_guard<std::mutex> lock(mu);
    known = version;
    changed.clear();
}

std::optional<std::vector<std::string>> kept_reads::changed_since(uint64_t version,
                                                                  list_kind list)
{
    std::lock_guard<std::mutex> lock(mu);
    if (version < known)
        return std::nullopt;
    std::vector<std::string> names;
    for (const commit_entry &c : changed) {
        if (c.version > version && c.entry.list == list)
            names.push_back(c.entry.name);
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

} // namespace olkd_sim
