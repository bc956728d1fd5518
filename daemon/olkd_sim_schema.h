// The schema of olkd-sim's state file, and the steps that bring a file of an earlier
// version up to the current one.
//
// A state file's schema is version 1 followed by every step of a table of steps, each
// from version N to N + 1: a new file is made so, and a file of an earlier version is
// brought up to date at open by the steps it lacks, each in one transaction that also
// writes the version it reaches. The program's table is schema_steps(); a test may
// open a store with a table of its own.
#ifndef OLKD_SIM_SCHEMA_H
#define OLKD_SIM_SCHEMA_H

#include <cstdint>
#include <span>
#include <string>

struct sqlite3;

namespace olkd_sim {

// Marks a database as a state file of olkd-sim: the header's application id ("OLKS").
constexpr uint32_t kApplicationId = 0x4F4C4B53u;

// One step of the schema: the statements that bring a file from the version before it
// to the next. The step of index i brings version i + 1 to i + 2.
struct schema_step {
    const char *sql;
};
using schema_steps = std::span<const schema_step>;

// The steps of this program, in order.
schema_steps program_schema_steps();

// The version a file holds once every step of `steps` is applied.
int64_t schema_version(schema_steps steps);

// The statements that make the tables of a new state file of the last version of
// `steps`: version 1, then every step, then the version reached.
std::string new_schema(schema_steps steps);

// The schema version `db` holds; -1 when it holds none that can be read.
int64_t stored_schema_version(sqlite3 *db);

// Brings `db`, of version `from`, up to the last version of `steps`: each step and the
// version it reaches in one transaction, synced. False with `error` (naming the step)
// when one fails: the file then holds the version before it.
bool migrate(sqlite3 *db, int64_t from, schema_steps steps, std::string &error);

// Whether the schema of `db` is the one a new file of `version` gets from `steps`:
// empty, or what differs.
std::string schema_difference(sqlite3 *db, schema_steps steps, int64_t version);

} // namespace olkd_sim

#endif // OLKD_SIM_SCHEMA_H
