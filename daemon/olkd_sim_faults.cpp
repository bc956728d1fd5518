// The statement fault of the test build (olkd_sim_faults.h).
#include "olkd_sim_faults.h"

#include "olkd_sim_store.h"

#include <sqlite3.h>

#include <atomic>
#include <new>

namespace olkd_sim::faults {

namespace {

std::atomic<unsigned> named{0};
std::atomic<unsigned> counted{0};
std::atomic<bool> hit{false};
std::atomic<failure> kind{failure::storage};
std::atomic<bool> with_transaction{false};

} // namespace

void fail_step(unsigned n, failure f, bool whole)
{
    named = 0;
    counted = 0;
    hit = false;
    kind = f;
    with_transaction = whole;
    named = n;
}

unsigned steps()
{
    return counted;
}

bool struck()
{
    return hit;
}

void before_step(sqlite3 *db)
{
    if (++counted != named)
        return;
    hit = true;
    if (with_transaction && sqlite3_get_autocommit(db) == 0)
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    if (kind == failure::memory)
        throw std::bad_alloc();
    throw storage_error("database step: a fault of the test build");
}

} // namespace olkd_sim::faults
