// Changes applied together: while the state file is held by another connection, the
// first change waits to begin its transaction and the changes sent meanwhile queue up;
// once it is free they are applied in one transaction, each in a savepoint of its own,
// and each is answered with its own status.
#include "sim_fixture.h"

#include "olkd_sim_status.h"

#include <sqlite3.h>

#include <chrono>
#include <new>
#include <future>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace sim_test;
using namespace std::chrono_literals;

bytes descr_frame(const std::string &role, const std::string &text)
{
    bytes b = perm_group(kOpRoleDesc, 0, role);
    put_text(b, kDescr, text);
    return request(kOpcRoleDescr, b);
}

TEST_F(handler_test, changes_queued_while_one_waits_are_applied_together_each_with_its_own_status)
{
    ASSERT_EQ(create_role("old"), OLKD_SIM_OK);
    const struct {
        const char *what;
        bytes frame;
        int32_t status;
    } kLater[] = {
        {"the same role again", request(kOpcRoleName, perm_group(kOpRoleName, 0, "new")),
         OLKD_SIM_ERR_ROLE_EXISTS},
        {"a description of the new role", descr_frame("new", "made in a batch"), OLKD_SIM_OK},
        {"a description of no role", descr_frame("missing", "never"), OLKD_SIM_ERR_UNKNOWN_ROLE},
        {"a rule id out of range",
         request(kOpcRoleConfig, rule_record(0, "new", 300, 1, 1, 1, "interface")),
         OLKD_SIM_ERR_BAD_VALUE},
        {"a rule", request(kOpcRoleConfig, rule_record(0, "new", 7, 1, 1, 1, "interface")),
         OLKD_SIM_OK},
        {"the old role deleted", request(kOpcRoleName, perm_group(kOpRoleName, 1, "old")),
         OLKD_SIM_OK},
        {"a second role", request(kOpcRoleName, perm_group(kOpRoleName, 0, "second")),
         OLKD_SIM_OK},
    };
    held_file held(state_path());
    int32_t first = -1;
    std::vector<int32_t> got(std::size(kLater), -1);
    std::vector<std::thread> threads;
    // The first change: applied first, before every change queued behind it.
    threads.emplace_back([&] { first = create_role("new"); });
    std::this_thread::sleep_for(200ms);
    for (size_t i = 0; i < std::size(kLater); ++i)
        threads.emplace_back([&, i] { got[i] = handle(kLater[i].frame).status; });
    std::this_thread::sleep_for(300ms);
    held.release();
    for (auto &t : threads)
        t.join();

    EXPECT_EQ(first, OLKD_SIM_OK);
    for (size_t i = 0; i < std::size(kLater); ++i)
        EXPECT_EQ(got[i], kLater[i].status) << kLater[i].what;
    EXPECT_EQ(role_lines("new"), "role new user\ndescr new made%20in%20a%20batch\n" +
                                     restrictions_off("new") + "rule new 7 permit 1 1 interface\n");
    EXPECT_EQ(role_lines("old"), "status 4");
    EXPECT_EQ(role_lines("missing"), "status 4");
    EXPECT_EQ(role_lines("second"), "role second user\n" + restrictions_off("second"));

    // And all of it is in the file: read again after the store is opened anew.
    open();
    EXPECT_EQ(role_lines("new"), "role new user\ndescr new made%20in%20a%20batch\n" +
                                     restrictions_off("new") + "rule new 7 permit 1 1 interface\n");
    EXPECT_EQ(role_lines("old"), "status 4");
    EXPECT_EQ(role_lines("second"), "role second user\n" + restrictions_off("second"));
}

// A batch of refusals alone commits nothing and leaves the state as it was; the next
// change goes on as usual.
TEST_F(handler_test, a_batch_of_refusals_changes_nothing)
{
    ASSERT_EQ(create_role("only"), OLKD_SIM_OK);
    const std::string before = everything();
    held_file held(state_path());
    std::vector<int32_t> got(6, -1);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < got.size(); ++i) {
        threads.emplace_back([&, i] {
            got[i] = i % 2 == 0 ? create_role("only")
                                : handle(descr_frame("gone-" + std::to_string(i), "x")).status;
        });
    }
    std::this_thread::sleep_for(300ms);
    held.release();
    for (auto &t : threads)
        t.join();
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i], i % 2 == 0 ? OLKD_SIM_ERR_ROLE_EXISTS : OLKD_SIM_ERR_UNKNOWN_ROLE) << i;
    EXPECT_EQ(everything(), before);
    EXPECT_EQ(create_role("after"), OLKD_SIM_OK);
}

// The log's lines of changes come in the order of their commits, and a batch's in the
// order its changes were applied, however long the log takes a line. Eight threads at
// once create (four of them) and delete (the others) two roles: of each role the
// changes that succeed alternate, created, deleted, created..., in the order they were
// applied, and so must its lines.
TEST_F(handler_test, the_log_lines_of_changes_come_in_the_order_of_their_commits)
{
    log_pause_ = 300us;
    constexpr int kThreads = 8, kEach = 60;
    std::vector<int> done(2, 0); // of roles x and y, the changes that succeeded
    std::mutex done_mu;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                const int which = i % 2;
                const int32_t status =
                    send(kOpcRoleName, perm_group(kOpRoleName, t % 2, which == 0 ? "x" : "y"));
                std::lock_guard<std::mutex> lock(done_mu);
                done[which] += status == OLKD_SIM_OK ? 1 : 0;
            }
        });
    }
    for (auto &t : threads)
        t.join();

    for (const int which : {0, 1}) {
        const std::string role = which == 0 ? "x" : "y";
        SCOPED_TRACE(role);
        std::string seen; // 'c' for each line of a creation, 'd' of a deletion
        for (const std::string &line : log_) {
            for (const char *what : {"created", "deleted"}) {
                const std::string end = ": role " + role + " " + what;
                if (line.size() > end.size() &&
                    line.compare(line.size() - end.size(), end.size(), end) == 0)
                    seen += what[0];
            }
        }
        EXPECT_EQ(seen.size(), static_cast<size_t>(done[which])) << "one line per change";
        EXPECT_GE(seen.size(), 4u) << "the threads took turns";
        std::string alternating;
        for (size_t i = 0; i < seen.size(); ++i)
            alternating += i % 2 == 0 ? 'c' : 'd';
        EXPECT_EQ(seen, alternating);
        EXPECT_EQ(role_lines(role) == "status 4", seen.size() % 2 == 0) << "the last line holds";
    }
}

// The journal's check of every second (the accepting loop's) never waits for a batch
// being applied: here the batch waits for the state file held by another connection.
TEST_F(handler_test, the_journal_check_of_every_second_does_not_wait_for_a_batch)
{
    held_file held(state_path());
    int32_t status = -1;
    std::thread change([&] { status = create_role("waiting"); });
    std::this_thread::sleep_for(200ms);
    auto watched = std::async(std::launch::async, [&] { svc_->watch_storage(); });
    const bool returned = watched.wait_for(500ms) == std::future_status::ready;
    held.release();
    change.join();
    watched.wait();
    EXPECT_TRUE(returned) << "the check waited for the batch";
    EXPECT_EQ(status, OLKD_SIM_OK);
    EXPECT_EQ(role_lines("waiting"), "role waiting user\n" + restrictions_off("waiting"));
}

// Out of memory when the journal's check of every second logs what it mended: the check
// returns all the same (it runs on the daemon's thread of periodic duties, which an
// exception would end, and the daemon with it), and changes go on.
TEST_F(handler_test, a_journal_check_whose_log_line_finds_no_memory_returns_all_the_same)
{
    ASSERT_EQ(create_role("before"), OLKD_SIM_OK);
    olkd_sim::service svc(*db_, olkd_sim::default_features(),
                          [](const std::string &) { throw std::bad_alloc(); });
    ASSERT_EQ(::unlink((state_path() + "-wal").c_str()), 0);
    EXPECT_NO_THROW(svc.watch_storage());
    EXPECT_EQ(create_role("after"), OLKD_SIM_OK);
    EXPECT_EQ(role_lines("after"), "role after user\n" + restrictions_off("after"));
}

// Out of memory when a change's line is logged: the change is committed and answered as
// such, and the changes after it are applied.
TEST_F(handler_test, a_change_whose_log_line_finds_no_memory_is_still_answered_as_made)
{
    bool fail = true;
    olkd_sim::service svc(*db_, olkd_sim::default_features(), [&](const std::string &) {
        if (fail)
            throw std::bad_alloc();
    });
    olkd_sim::peer who;
    who.uid = 1000;
    const auto ask = [&](const bytes &f) {
        return svc.handle_frame(f.data(), f.size(), who).status;
    };
    EXPECT_EQ(ask(request(kOpcRoleName, perm_group(kOpRoleName, 0, "r1"))), OLKD_SIM_OK);
    EXPECT_EQ(ask(request(kOpcRoleName, perm_group(kOpRoleName, 0, "r1"))),
              OLKD_SIM_ERR_ROLE_EXISTS);
    fail = false;
    EXPECT_EQ(ask(request(kOpcRoleName, perm_group(kOpRoleName, 0, "r2"))), OLKD_SIM_OK);
    EXPECT_EQ(role_lines("r1"), "role r1 user\n" + restrictions_off("r1"));
    EXPECT_EQ(role_lines("r2"), "role r2 user\n" + restrictions_off("r2"));
}

// Out of memory when the failure of a request is logged: the request is still answered,
// and no exception leaves the service (it would end the connection's thread, and with it
// the daemon). Here a read fails because another program dropped a table of the state
// file under it.
TEST_F(handler_test, a_failed_request_whose_log_line_finds_no_memory_is_still_answered)
{
    ASSERT_EQ(create_role("r1"), OLKD_SIM_OK);
    olkd_sim::service svc(*db_, olkd_sim::default_features(),
                          [](const std::string &) { throw std::bad_alloc(); });
    sqlite3 *other = nullptr;
    ASSERT_EQ(sqlite3_open(state_path().c_str(), &other), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(other, "DROP TABLE rule", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    olkd_sim::peer who;
    who.uid = 1000;
    const bytes f = request(kOpcConfigGet, config_get(kOpRoleListGet, 0, "r1"));
    int32_t status = -1;
    EXPECT_NO_THROW(status = svc.handle_frame(f.data(), f.size(), who).status);
    EXPECT_EQ(status, OLKD_SIM_ERR_STORAGE);
}

} // namespace
