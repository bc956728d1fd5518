// The configuration read of olkd-sim (olkd_config_read.h): one role or component group,
// or a whole list, each read in one read transaction that sees one committed state.
//
// Reads do not wait for the writer: each takes a reader of the store, and only while the
// store has none to give does a read go through the writer's connection under its lock.
// A read of a whole list is kept with the state's version it was read at and sent to
// every read of that list until the next commit; after a commit only the entries the
// commits since may have changed are read again (kept_reads).
#ifndef OLKD_SIM_READS_H
#define OLKD_SIM_READS_H

#include "olkd_sim_answer.h"
#include "olkd_sim_frame.h"
#include "olkd_sim_kept_reads.h"
#include "olkd_sim_store.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace olkd_sim {

// What a read answers from: the store, through a reader of its own or else on the
// store's connection under `store_mu` (the writer's); the state's version and the reads
// kept for it.
struct read_sources {
    store &db;
    std::mutex &store_mu;
    const std::atomic<uint64_t> &version;
    kept_reads &kept;
};

// Answers a configuration read whose payload is an olkd_config_get_req_t. Throws
// storage_error or std::bad_alloc as the store does.
answer config_read(const read_sources &s, const request &req);

} // namespace olkd_sim

#endif // OLKD_SIM_READS_H
