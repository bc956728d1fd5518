// The writer's seams: the check before a change, which runs outside every transaction
// and may refuse the change; and the batches no client sent, which go through the same
// queue as the clients' changes, so that the reads kept follow them.
#include "sim_fixture.h"

#include "olkd_sim_status.h"
#include "olkd_sim_writer.h"

#include <sqlite3.h>

#include <atomic>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace sim_test;

bytes descr_frame(const std::string &role, const std::string &text)
{
    bytes b = perm_group(kOpRoleDesc, 0, role);
    put_text(b, kDescr, text);
    return request(kOpcRoleDescr, b);
}

// Whether another connection can take the state file's write lock at once: no
// transaction of the writer is open.
bool state_file_free(const std::string &path)
{
    sqlite3 *db = nullptr;
    bool free = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
                sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return free;
}

TEST_F(handler_test, the_check_before_a_change_runs_outside_every_transaction_and_may_refuse_it)
{
    std::vector<uint32_t> checked;
    std::vector<bool> free;
    std::vector<std::string> lines;
    olkd_sim::service svc(
        *db_, olkd_sim::default_features(), [&](const std::string &l) { lines.push_back(l); },
        [&](const olkd_sim::queued_change &c) {
            checked.push_back(c.opcode);
            free.push_back(state_file_free(state_path()));
            return c.opcode == kOpcRoleDescr ? OLKD_SIM_ERR_PENDING : OLKD_SIM_OK;
        });
    const auto ask = [&](const bytes &f) {
        return svc.handle_frame(f.data(), f.size(), {1000, 4242}).status;
    };
    EXPECT_EQ(ask(request(kOpcRoleName, perm_group(kOpRoleName, 0, "r1"))), OLKD_SIM_OK);
    EXPECT_EQ(ask(descr_frame("r1", "refused by the check")), OLKD_SIM_ERR_PENDING);
    EXPECT_EQ(ask(request(kOpcConfigGet, config_get(kOpRoleListGet, 0, "r1"))), OLKD_SIM_OK);
    EXPECT_EQ(checked, (std::vector<uint32_t>{kOpcRoleName, kOpcRoleDescr})) << "reads go unchecked";
    EXPECT_EQ(free, (std::vector<bool>{true, true}));
    EXPECT_EQ(role_lines("r1"), "role r1 user\n" + restrictions_off("r1"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(lines[0].find("]: ")), "]: role r1 created");
}

// A change no client sent: a role made by a replica in the running configuration.
class replica_role final : public olkd_sim::queued_change {
  public:
    explicit replica_role(std::string name)
        : queued_change(kOpcRoleName, {"replica", "", 0}), name_(std::move(name))
    {
    }
    int32_t apply(olkd_sim::store &db) override
    {
        if (db.role(olkd_sim::view::running, name_))
            return OLKD_SIM_ERR_ROLE_EXISTS;
        olkd_sim::role_row row;
        row.name = name_;
        db.put_role(olkd_sim::view::running, row);
        what = "role " + name_ + " created";
        entry = {olkd_sim::list_kind::roles, name_};
        return OLKD_SIM_OK;
    }

  private:
    std::string name_;
};

TEST_F(handler_test, a_batch_no_client_sent_goes_through_the_queue_and_the_reads_kept_follow_it)
{
    ASSERT_EQ(create_role("kept"), OLKD_SIM_OK);
    const std::string predefined =
        "role auditor predefined\n" + restrictions_off("auditor") + "role kept user\n" +
        restrictions_off("kept") + "role platform-admin predefined\n" +
        restrictions_off("platform-admin") + "role platform-operator predefined\n" +
        restrictions_off("platform-operator");
    const std::string head = "distribution off pending no\n";
    ASSERT_EQ(read(kOpRoleListGet), head + predefined) << "the list is now kept";
    log_.clear();

    replica_role a("r-a"), again("kept"), b("r-b");
    olkd_sim::queued_change *const batch[] = {&a, &again, &b};
    svc_->change_writer().run_batch(batch);
    EXPECT_EQ(a.status, OLKD_SIM_OK);
    EXPECT_EQ(again.status, OLKD_SIM_ERR_ROLE_EXISTS) << "a refusal rolls back alone";
    EXPECT_EQ(b.status, OLKD_SIM_OK);
    EXPECT_EQ(read(kOpRoleListGet), head + predefined + "role r-a user\n" + restrictions_off("r-a") +
                                        "role r-b user\n" + restrictions_off("r-b"));
    EXPECT_EQ(log_, (std::vector<std::string>{
                        "change by replica (peer uid 0) [session none]: role r-a created",
                        "change by replica (peer uid 0) [session none]: role r-b created"}));
}

// A change whose client hung up before it was applied (it timed out waiting, say) is not
// applied: nobody hears of it, and the client took it as not done. It is logged as
// dropped. A client still there has its change applied.
TEST_F(handler_test, a_change_whose_client_hung_up_before_it_was_applied_is_dropped)
{
    const struct {
        const char *role;
        bool hung_up;
    } kCases[] = {{"kept", false}, {"dropped", true}};
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.role);
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
        if (c.hung_up)
            ::close(pair[1]);
        log_.clear();
        const bytes f = request(kOpcRoleName, perm_group(kOpRoleName, 0, c.role));
        const int32_t status = svc_->handle_frame(f.data(), f.size(), {1000, 4242, pair[0]}).status;
        if (c.hung_up) {
            EXPECT_EQ(status, OLKD_SIM_ERR_BUSY);
            EXPECT_EQ(role_lines(c.role), "status 4");
            EXPECT_EQ(log_, (std::vector<std::string>{
                                "<4>request 919 of uid 1000 dropped: its client hung up before "
                                "it was applied"}));
        } else {
            EXPECT_EQ(status, OLKD_SIM_OK);
            EXPECT_EQ(role_lines(c.role), "role kept user\n" + restrictions_off("kept"));
            ::close(pair[1]);
        }
        ::close(pair[0]);
    }
}

} // namespace
