// The reads of a whole list that olkd-sim keeps for the state's version they were read
// at, and the entries each commit may have changed, so that a list read after a commit
// reads again only what may have changed.
#ifndef OLKD_SIM_KEPT_READS_H
#define OLKD_SIM_KEPT_READS_H

#include "olkd_sim_answer.h"
#include "olkd_sim_store.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace olkd_sim {

// A read of a list: every entry whole, or the names alone.
enum class list_extent { whole, names };

// Which read of a whole list: the list, the view it is read through, and how much of
// each entry it holds.
struct list_key {
    list_kind kind = list_kind::roles;
    view v = view::running;
    list_extent extent = list_extent::whole;
};

// A role or component group a change may have changed, by name; no name: it may have
// changed anything (distribution, commit, abort).
struct changed_entry {
    list_kind list = list_kind::roles;
    std::string name;
};

// The reads of a whole list kept for the state's version they were read at, one for
// each list_key. Each is kept whole, to be sent again, and entry by entry: after a
// commit, a list read again reads only the entries the commits since may have changed
// and takes the rest from what is kept.
struct kept_reads {
    // One role or group of a list, with its lines of the answer.
    struct entry {
        std::string name;
        std::string lines;
    };
    using entries = std::vector<std::shared_ptr<const entry>>; // by name, in binary order
    struct read {
        uint64_t version = 0;
        std::shared_ptr<const answer_data::blocks> data; // null: none kept
        std::shared_ptr<const entries> each;             // the same data, entry by entry
    };
    // The entries a commit may have changed, with the version that commit makes.
    struct commit_entry {
        uint64_t version;
        changed_entry entry;
    };
    // The entries changed are noted for at most this many of the last changes.
    static constexpr size_t kNotedMax = 4096;

    // Notes what the commit that makes `version` may change: called before that commit,
    // so that a read whose state holds the commit finds it noted.
    void note(uint64_t version, const std::vector<changed_entry> &changes) noexcept;
    // Notes that the commit that makes `version` may have changed anything.
    void forget(uint64_t version) noexcept;
    // The names of the entries of `list` that the commits after `version` may have
    // changed, as noted so far; none when they are not all known.
    std::optional<std::vector<std::string>> changed_since(uint64_t version, list_kind list);

    // The read kept for `key`; only under `mu`.
    read &of(const list_key &key);

    std::mutex mu;
    // What the commits after `known` changed, entry by entry: a read kept at a version
    // before `known` cannot be brought up to date from it.
    uint64_t known = 0;
    std::deque<commit_entry> changed;

  private:
    static constexpr size_t kKeys = 2 * 2 * 2; // lists, views, extents
    std::array<read, kKeys> reads_;
};

} // namespace olkd_sim

#endif // OLKD_SIM_KEPT_READS_H
