// olkd-sim on a full disk: a file-size limit (RLIMIT_FSIZE) put on the running daemon
// stops its state file from growing, as a full file system would. Changes then fail
// with the storage status while reads go on; nothing acknowledged is lost. Space comes
// back either way: the limit raised on the running daemon (the next change simply
// succeeds, nothing to restart), or the daemon killed while full and started again
// without the limit.
#include "state_check.h"

#include "olkd_e2e_support.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

using namespace olkd_e2e;
using crash_test::config_seen;

namespace {

constexpr int32_t kStorage = 14; // the daemon could not store the change

off_t size_of(const std::string &path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

bool set_file_size_limit(pid_t pid, rlim_t bytes)
{
    rlimit now{};
    if (::prlimit(pid, RLIMIT_FSIZE, nullptr, &now) != 0)
        return false;
    const rlimit limit = {bytes, now.rlim_max};
    return ::prlimit(pid, RLIMIT_FSIZE, &limit, nullptr) == 0;
}

class full_disk : public ::testing::Test {
  protected:
    full_disk()
        : socket_(dir_.path() + "/run/olkd.sock"), state_(dir_.path() + "/state.db"),
          sim_(socket_, state_, dir_.path() + "/olkd-sim.log")
    {
    }
    void SetUp() override { ASSERT_TRUE(sim_.start()) << sim_.log_text(); }
    void TearDown() override
    {
        if (sim_.running()) {
            EXPECT_EQ(sim_.stop(), 0) << sim_.log_text();
        }
    }

    int32_t create_role(const std::string &name)
    {
        return ask(socket_, request(kOpcRoleName, perm_group(kOpRoleName, 0, name)));
    }

    // From now on the write-ahead log may grow by `room` bytes only. (The database
    // file itself grows only when the log is checkpointed, which these few changes
    // never reach.)
    bool limit_log_growth(off_t room)
    {
        return set_file_size_limit(sim_.pid(),
                                   static_cast<rlim_t>(size_of(state_ + "-wal") + room));
    }

    // Creates a role; its name is kept as acknowledged or refused. The status.
    int32_t create_kept_role(const std::string &name)
    {
        const int32_t status = create_role(name);
        (status == 0 ? acknowledged_roles_ : refused_roles_).push_back(name);
        return status;
    }

    // Every change is refused with the storage status and changes nothing; reads are
    // answered.
    void expect_full()
    {
        const struct {
            const char *what;
            bytes frame;
        } kChanges[] = {
            {"role create", request(kOpcRoleName, perm_group(kOpRoleName, 0, "late"))},
            {"role delete", request(kOpcRoleName, perm_group(kOpRoleName, 1, "base0"))},
            {"rule add",
             request(kOpcRoleConfig, rule_record(0, "base0", 9, 1, 1, 1, "interface"))},
            {"description set", [] {
                 bytes b = perm_group(kOpRoleDesc, 0, "base0");
                 put_text(b, kDescr, "after the disk filled");
                 return request(kOpcRoleDescr, b);
             }()},
            {"vlans add", request(kOpcRoleConfig, id_set_record(kOpPermitVlan, 0, "base0", {7}))},
            {"group create", request(kOpcCompGroup, comp_group(kOpCompGroup, 0, "late-group"))},
            {"distribution on", request(kOpcDistribute, u32_payload(1))},
        };
        const std::string before = roles_text(socket_) + groups_text(socket_);
        for (const auto &c : kChanges)
            EXPECT_EQ(ask(socket_, c.frame), kStorage) << c.what;
        EXPECT_EQ(roles_text(socket_) + groups_text(socket_), before);

        std::string features;
        EXPECT_EQ(ask(socket_, request(kOpcFeatureNames, u32_payload(0), "", ""), &features), 0);
        EXPECT_FALSE(features.empty());
        expect_kept(crash_test::read_config(socket_));
        EXPECT_EQ(crash_test::read_config(socket_).roles.count("late"), 0u);
    }

    // Every acknowledged role is there with its rule; no refused one.
    void expect_kept(const config_seen &seen)
    {
        ASSERT_EQ(seen.error, "");
        for (const std::string &name : acknowledged_roles_)
            EXPECT_EQ(seen.roles.count(name), 1u) << "acknowledged but missing: " << name;
        for (const std::string &name : refused_roles_)
            EXPECT_EQ(seen.roles.count(name), 0u) << "refused but present: " << name;
        ASSERT_EQ(seen.roles.count("base0"), 1u);
        EXPECT_EQ(seen.roles.at("base0").rules, std::set<unsigned>{1});
        EXPECT_EQ(seen.roles.at("base0").descr, "");
        EXPECT_EQ(seen.groups.count("late-group"), 0u);
    }

    // A few changes made while there is room.
    void make_base()
    {
        for (const char *name : {"base0", "base1", "base2"})
            ASSERT_EQ(create_kept_role(name), 0);
        ASSERT_EQ(ask(socket_, request(kOpcRoleConfig,
                                       rule_record(0, "base0", 1, 1, 1, 1, "interface"))),
                  0);
    }

    temp_dir dir_;
    std::string socket_, state_;
    daemon_process sim_;
    std::vector<std::string> acknowledged_roles_, refused_roles_;
};

TEST_F(full_disk, changes_fail_with_the_storage_status_while_reads_go_on_until_space_returns)
{
    make_base();
    ASSERT_TRUE(limit_log_growth(0));
    expect_full();
    EXPECT_NE(sim_.log_text().find("failed"), std::string::npos) << sim_.log_text();

    // Space is back: the running daemon takes changes again.
    ASSERT_TRUE(set_file_size_limit(sim_.pid(), RLIM_INFINITY));
    ASSERT_EQ(create_kept_role("after"), 0);
    expect_kept(crash_test::read_config(socket_));

    // And everything is in the state file.
    sim_.kill9();
    ASSERT_EQ(crash_test::integrity_of(state_), "ok");
    ASSERT_TRUE(sim_.start()) << sim_.log_text();
    expect_kept(crash_test::read_config(socket_));
}

// The disk fills in the middle of a change: the change is refused, and the space its
// half-written log took may still take a smaller change. Each change is where its
// answer put it after a kill and a start without the limit.
TEST_F(full_disk, a_daemon_killed_while_full_starts_again_with_everything_acknowledged)
{
    make_base();
    ASSERT_TRUE(limit_log_growth(64 * 1024));
    int32_t status = 0;
    for (int i = 0; i < 1000 && status == 0; ++i)
        status = create_kept_role("fill" + std::to_string(i));
    ASSERT_EQ(status, kStorage);
    ASSERT_FALSE(acknowledged_roles_.empty());
    for (int i = 0; i < 20; ++i) {
        status = create_kept_role("more" + std::to_string(i));
        EXPECT_TRUE(status == 0 || status == kStorage) << status;
    }
    expect_kept(crash_test::read_config(socket_));

    sim_.kill9();
    ASSERT_EQ(crash_test::integrity_of(state_), "ok");
    ASSERT_TRUE(sim_.start()) << sim_.log_text(); // a new process: no limit
    expect_kept(crash_test::read_config(socket_));
    EXPECT_EQ(create_kept_role("after"), 0);
    expect_kept(crash_test::read_config(socket_));
}

// Several changes in one batch on a full disk: the commit finds no room, so the whole
// batch is refused with the storage status, each change answered, none applied. (The
// state file is held by another connection while they queue, so that they form one
// batch.)
TEST_F(full_disk, a_batch_that_finds_no_room_is_refused_whole_and_changes_nothing)
{
    make_base();
    const std::string before = roles_text(socket_) + groups_text(socket_);
    sqlite3 *holder = nullptr;
    ASSERT_EQ(sqlite3_open(state_.c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    std::vector<std::unique_ptr<raw_client>> waiting;
    for (int i = 0; i < 8; ++i) {
        waiting.push_back(std::make_unique<raw_client>(socket_));
        const std::string name = "batch" + std::to_string(i);
        ASSERT_TRUE(waiting.back()->send(request(kOpcRoleName, perm_group(kOpRoleName, 0, name))));
        refused_roles_.push_back(name);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(limit_log_growth(0));
    ASSERT_EQ(sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(holder);
    for (auto &c : waiting) {
        int32_t status = -1;
        std::string data;
        ASSERT_TRUE(c->receive(status, data, 20000));
        EXPECT_EQ(status, kStorage);
    }
    EXPECT_EQ(roles_text(socket_) + groups_text(socket_), before);

    ASSERT_TRUE(set_file_size_limit(sim_.pid(), RLIM_INFINITY));
    ASSERT_EQ(create_kept_role("after"), 0);
    sim_.kill9();
    ASSERT_EQ(crash_test::integrity_of(state_), "ok");
    ASSERT_TRUE(sim_.start()) << sim_.log_text();
    expect_kept(crash_test::read_config(socket_));
}

} // namespace
