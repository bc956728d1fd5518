// A change that fails half-way inside a batch leaves nothing. Over the test build's
// statement fault (olkd_sim_faults.h), a batch of changes that each write more than one
// row is applied with its Nth statement failing, for every N of the batch: a storage
// error or out of memory alone, or a storage error that takes the transaction with it.
// Afterwards every change answered as made is there, and every change answered as failed
// left nothing.
#include "sim_fixture.h"

#include "olkd_sim_faults.h"
#include "olkd_sim_status.h"

#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace sim_test;
using namespace std::chrono_literals;
namespace faults = olkd_sim::faults;

bytes descr_frame(const std::string &role, const std::string &text)
{
    bytes b = perm_group(kOpRoleDesc, 0, role);
    put_text(b, kDescr, text);
    return request(kOpcRoleDescr, b);
}

// The changes of the batch, each on an entry of its own, with that entry as a read shows
// it before and after the change.
struct batch_change {
    const char *what;
    bytes frame;
    bool group; // the entry is a component group
    const char *entry;
    std::string before;
    std::string after;
};

std::vector<batch_change> batch_changes()
{
    const std::string gone = "status 4";
    const std::string no_group = "status 8";
    return {
        {"a role created", request(kOpcRoleName, perm_group(kOpRoleName, 0, "fresh")), false,
         "fresh", gone, "role fresh user\n" + restrictions_off("fresh")},
        {"a role with two rules deleted", request(kOpcRoleName, perm_group(kOpRoleName, 1, "doomed")),
         false, "doomed",
         "role doomed user\n" + restrictions_off("doomed") +
             "rule doomed 1 permit 1 1 one\nrule doomed 2 permit 1 1 two\n",
         gone},
        {"a rule deleted", request(kOpcRoleConfig, rule_record(1, "keep", 1, 1, 1, 1, "")), false,
         "keep", "role keep user\n" + restrictions_off("keep") + "rule keep 1 permit 1 1 kept\n",
         "role keep user\n" + restrictions_off("keep")},
        {"a description set", descr_frame("plain", "now described"), false, "plain",
         "role plain user\n" + restrictions_off("plain"),
         "role plain user\ndescr plain now%20described\n" + restrictions_off("plain")},
        {"a group with two members deleted", request(kOpcCompGroup, comp_group(kOpCompGroup, 1, "gone")),
         true, "gone", "group gone\nmember gone m1\nmember gone m2\n", no_group},
        {"a member removed", request(kOpcCompGroup, comp_group(kOpCompGroupComp, 1, "grp", "m")), true,
         "grp", "group grp\nmember grp m\n", "group grp\n"},
    };
}

class statement_faults : public handler_test {
  protected:
    // A new state file with the entries the batch changes, as `before` shows them.
    void fresh_state()
    {
        svc_.reset();
        db_.reset();
        unlink(state_path().c_str());
        for (const char *suffix : {"-wal", "-shm"})
            unlink((state_path() + suffix).c_str());
        open();
        for (const bytes &f : {
                 request(kOpcRoleName, perm_group(kOpRoleName, 0, "doomed")),
                 request(kOpcRoleConfig, rule_record(0, "doomed", 1, 1, 1, 1, "one")),
                 request(kOpcRoleConfig, rule_record(0, "doomed", 2, 1, 1, 1, "two")),
                 request(kOpcRoleName, perm_group(kOpRoleName, 0, "keep")),
                 request(kOpcRoleConfig, rule_record(0, "keep", 1, 1, 1, 1, "kept")),
                 request(kOpcRoleName, perm_group(kOpRoleName, 0, "plain")),
                 request(kOpcCompGroup, comp_group(kOpCompGroup, 0, "gone")),
                 request(kOpcCompGroup, comp_group(kOpCompGroupComp, 0, "gone", "m1")),
                 request(kOpcCompGroup, comp_group(kOpCompGroupComp, 0, "gone", "m2")),
                 request(kOpcCompGroup, comp_group(kOpCompGroup, 0, "grp")),
                 request(kOpcCompGroup, comp_group(kOpCompGroupComp, 0, "grp", "m")),
             })
            ASSERT_EQ(handle(f).status, OLKD_SIM_OK);
    }

    std::string entry(const batch_change &c)
    {
        if (!c.group)
            return role_lines(c.entry);
        return read(kOpCompGroupListGet, 0, c.entry);
    }

    // The batch, its changes queued while the state file is held, so that they are
    // applied together once it is free: the status of each.
    std::vector<int32_t> run_batch(const std::vector<batch_change> &changes)
    {
        held_file held(state_path());
        std::vector<int32_t> got(changes.size(), -1);
        std::vector<std::thread> threads;
        for (size_t i = 0; i < changes.size(); ++i) {
            threads.emplace_back([&, i] { got[i] = handle(changes[i].frame).status; });
            std::this_thread::sleep_for(1ms); // queued in this order
        }
        std::this_thread::sleep_for(10ms);
        held.release();
        for (auto &t : threads)
            t.join();
        return got;
    }
};

TEST_F(statement_faults, a_change_failing_half_way_in_a_batch_leaves_nothing)
{
    const std::vector<batch_change> changes = batch_changes();
    fresh_state();
    for (const batch_change &c : changes)
        ASSERT_EQ(entry(c), c.before) << c.what;
    faults::fail_step(0, faults::failure::storage, false);
    for (const int32_t status : run_batch(changes))
        ASSERT_EQ(status, OLKD_SIM_OK);
    const unsigned steps = faults::steps();
    // Each change writes several rows: the hook sees more steps than changes, or it is
    // not in the statement wrapper at all.
    ASSERT_GT(steps, changes.size());
    for (const batch_change &c : changes)
        ASSERT_EQ(entry(c), c.after) << c.what;

    const struct {
        const char *name;
        faults::failure failure;
        bool whole;
    } kinds[] = {
        {"a storage error", faults::failure::storage, false},
        {"out of memory", faults::failure::memory, false},
        {"a storage error that ends the transaction", faults::failure::storage, true},
    };
    for (unsigned n = 1; n <= steps; ++n) {
        for (const auto &k : kinds) {
            SCOPED_TRACE(std::string(k.name) + " at step " + std::to_string(n));
            fresh_state();
            faults::fail_step(n, k.failure, k.whole);
            const std::vector<int32_t> got = run_batch(changes);
            const bool struck = faults::struck();
            faults::fail_step(0, faults::failure::storage, false);
            bool failed = false;
            for (size_t i = 0; i < changes.size(); ++i) {
                SCOPED_TRACE(changes[i].what);
                if (got[i] == OLKD_SIM_OK) {
                    EXPECT_EQ(entry(changes[i]), changes[i].after);
                } else {
                    failed = true;
                    EXPECT_TRUE(got[i] == OLKD_SIM_ERR_STORAGE || got[i] == OLKD_SIM_ERR_BUSY)
                        << got[i];
                    EXPECT_EQ(entry(changes[i]), changes[i].before);
                }
            }
            EXPECT_EQ(failed, struck) << "a change fails only of the fault";
        }
    }
}

} // namespace
