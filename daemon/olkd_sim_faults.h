// The statement fault of olkd-sim's test build, the library olkd_sim_core_faults: the
// same daemon with one more hook, for tests only (never installed, nothing of it in the
// olkd-sim program). Every time the store steps a prepared statement, on any of its
// connections, it asks before_step first; the step a test names fails there without
// being made, as a database failing that statement would.
#ifndef OLKD_SIM_FAULTS_H
#define OLKD_SIM_FAULTS_H

struct sqlite3;

namespace olkd_sim::faults {

enum class failure {
    storage, // a storage error (storage_error)
    memory,  // out of memory (std::bad_alloc)
};

// From now on, the Nth step of a statement (counted from 1) fails; with `whole`, the
// connection's transaction is rolled back first, as SQLite does after some failures.
// N = 0: no fault, the steps are still counted.
void fail_step(unsigned n, failure f, bool whole);
// The steps made since fail_step, and whether its fault took effect.
unsigned steps();
bool struck();

// The store's hook, before each step on `db`: throws when this is the step named.
void before_step(sqlite3 *db);

} // namespace olkd_sim::faults

#endif // OLKD_SIM_FAULTS_H
