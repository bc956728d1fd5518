// The lists olkd-sim keeps: a whole list read after changes reads again only the entries
// the changes may have touched, and must answer exactly what a list read anew answers.
#include "sim_fixture.h"

#include "olkd_sim_status.h"

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace {

using namespace sim_test;

bytes descr_frame(const std::string &role, const std::string &text, uint32_t no_flag = 0)
{
    bytes b = perm_group(kOpRoleDesc, no_flag, role);
    put_text(b, kDescr, text);
    return request(kOpcRoleDescr, b);
}

class kept_reads : public handler_test {
  protected:
    // The eight whole lists (roles and groups, running and pending, whole and names
    // alone) as `svc` answers them.
    static std::vector<std::string> lists(olkd_sim::service &svc)
    {
        std::vector<std::string> out;
        olkd_sim::peer who;
        who.uid = 1000;
        for (const uint32_t op : {kOpRoleListGet, kOpCompGroupListGet}) {
            for (const uint32_t pending : {0u, 1u}) {
                for (const int names : {0, 1}) {
                    const bytes f = request(kOpcConfigGet, config_get(op, pending, "", static_cast<unsigned char>(names)));
                    const auto a = svc.handle_frame(f.data(), f.size(), who);
                    out.push_back(a.status == 0 ? std::string(a.data)
                                                : "status " + std::to_string(a.status));
                }
            }
        }
        return out;
    }
    // The same lists read by a service that has kept nothing.
    std::vector<std::string> lists_anew()
    {
        olkd_sim::service fresh(*db_, olkd_sim::default_features(), [](const std::string &) {});
        return lists(fresh);
    }
};

// Every kind of change, chosen at random over a few names so that entries come, change
// and go again, with distribution turned on and off, commits and aborts; after each,
// every list is compared with the list read anew.
TEST_F(kept_reads, a_list_read_after_any_change_is_the_list_read_anew)
{
    std::mt19937 rng(20261224);
    const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const auto role = [&] { return "r" + std::to_string(pick(8)); };
    const auto group = [&] { return "g" + std::to_string(pick(4)); };
    int applied = 0;
    for (int step = 0; step < 400; ++step) {
        bytes f;
        switch (pick(14)) {
        case 0:
        case 1:
            f = request(kOpcRoleName, perm_group(kOpRoleName, 0, role()));
            break;
        case 2:
            f = request(kOpcRoleName, perm_group(kOpRoleName, 1, role()));
            break;
        case 3:
            f = descr_frame(role(), "text " + std::to_string(step), pick(4) == 0 ? 1 : 0);
            break;
        case 4:
            f = request(kOpcRoleConfig, rule_record(0, role(), 1 + pick(3), 1 + pick(2), 1, 5,
                                                    "e" + std::to_string(step)));
            break;
        case 5:
            f = request(kOpcRoleConfig, rule_record(1, role(), 1 + pick(3), 1, 1, 5, ""));
            break;
        case 6:
            f = request(kOpcRoleConfig, perm_group(kOpVlanRestriction, pick(2), role()));
            break;
        case 7:
            f = request(kOpcRoleConfig, id_set_record(kOpPermitVsan, 0, role(),
                                                      {static_cast<unsigned>(1 + pick(9))}));
            break;
        case 8:
            f = request(kOpcCompGroup, comp_group(kOpCompGroup, pick(3) == 0 ? 1 : 0, group()));
            break;
        case 9:
            f = request(kOpcCompGroup, comp_group(kOpCompGroupComp, pick(2), group(),
                                                  "c" + std::to_string(pick(3))));
            break;
        case 10:
            f = request(kOpcDistribute, u32_payload(static_cast<uint32_t>(pick(2))));
            break;
        case 11:
            f = request(kOpcCommit, {});
            break;
        case 12:
            f = request(kOpcAbort, {});
            break;
        default: // a predefined role, changed in vain
            f = descr_frame("auditor", "never");
            break;
        }
        applied += handle(f).status == OLKD_SIM_OK ? 1 : 0;
        // Read first by the kept lists, then anew.
        const std::vector<std::string> kept = lists(*svc_);
        ASSERT_EQ(kept, lists_anew()) << "after step " << step;
    }
    EXPECT_GT(applied, 150) << "the sequence changes too little to show anything";
}

// Writers change their own roles while readers read the whole list: no read shows a
// role older than any read that ended before it began showed it (by the same reader or
// another), and once the writers are done, the list kept is the list read anew.
TEST_F(kept_reads, reads_beside_commits_never_go_back_and_end_at_the_state)
{
    constexpr int kWriters = 4, kChanges = 150, kReaders = 4;
    for (int w = 0; w < kWriters; ++w) {
        ASSERT_EQ(create_role("w" + std::to_string(w)), OLKD_SIM_OK);
    }
    std::atomic<int> writing{kWriters};
    std::atomic<bool> failed{false};
    std::atomic<int> shown[kWriters] = {}; // the newest description a read that ended showed
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&, w] {
            for (int i = 1; i <= kChanges; ++i) {
                if (handle(descr_frame("w" + std::to_string(w), std::to_string(i))).status != 0)
                    failed = true;
            }
            --writing;
        });
    }
    for (int r = 0; r < kReaders; ++r) {
        threads.emplace_back([&] {
            while (writing > 0) {
                int floor[kWriters];
                for (int w = 0; w < kWriters; ++w)
                    floor[w] = shown[w].load();
                const std::string list = read(kOpRoleListGet);
                for (int w = 0; w < kWriters; ++w) {
                    const std::string key = "descr w" + std::to_string(w) + " ";
                    const auto at = list.find(key);
                    const int n = at == std::string::npos ? 0 : std::stoi(list.substr(at + key.size()));
                    if (n < floor[w])
                        failed = true;
                    for (int was = shown[w].load(); was < n && !shown[w].compare_exchange_weak(was, n);) {
                    }
                }
                // Lets the writers on: under valgrind, which runs one thread at a time, a
                // reader would otherwise hold the processor for long stretches.
                std::this_thread::yield();
            }
        });
    }
    for (auto &t : threads)
        t.join();
    EXPECT_FALSE(failed);
    EXPECT_EQ(lists(*svc_), lists_anew());
    EXPECT_NE(read(kOpRoleListGet).find("descr w0 150\n"), std::string::npos);
}

} // namespace

namespace {

// The number after `key` in `text`, or -1.
int number_after(const std::string &text, const std::string &key)
{
    const auto at = text.find(key);
    return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + key.size());
}

// What one state shows of the roles (a, b or both), in the order the writer pends them:
// a role's description, then its rule 1, each the number of the commit that set it. The
// running configuration, each commit having set them all at once, shows one number. The
// pending one shows the writer's changes pended so far over the last commit: a number,
// then at most one less; and while nothing is pending, one number.
::testing::AssertionResult one_state(const std::string &text, const std::vector<std::string> &roles,
                                     bool pending)
{
    std::vector<int> v;
    for (const std::string &role : roles) {
        v.push_back(number_after(text, "\ndescr " + role + " "));
        v.push_back(number_after(text, "\nrule " + role + " 1 permit 1 1 "));
    }
    const bool nothing_pending = text.rfind("distribution on pending no\n", 0) == 0;
    bool ok = text.rfind("distribution on pending ", 0) == 0 && v.front() >= 0;
    for (size_t i = 1; i < v.size(); ++i)
        ok = ok && v[i] >= 0 && v[i] <= v[i - 1];
    ok = ok && v.front() - v.back() <= (pending && !nothing_pending ? 1 : 0);
    if (ok)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "not one state:\n" << text;
}

} // namespace

// One writer, distribution on, pends a new description and rule 1 for role a, then for
// role b, and commits them at once, again and again. Readers beside it read a role with
// its rules, and the whole list with its distribution line (whether anything is
// pending), running and pending; the pending list is kept and brought up to date entry
// by entry after each change pended. Every answer shows one state.
TEST_F(kept_reads, every_read_beside_commits_shows_one_state)
{
    constexpr int kCommits = 300;
    const auto descr = [](const std::string &role, int k) {
        return descr_frame(role, std::to_string(k));
    };
    const auto rule = [](const std::string &role, int k) {
        return request(kOpcRoleConfig, rule_record(0, role, 1, 1, 1, 1, std::to_string(k)));
    };
    for (const std::string role : {"a", "b"}) {
        ASSERT_EQ(create_role(role), OLKD_SIM_OK);
        ASSERT_EQ(handle(descr(role, 0)).status, OLKD_SIM_OK);
        ASSERT_EQ(handle(rule(role, 0)).status, OLKD_SIM_OK);
    }
    ASSERT_EQ(send(kOpcDistribute, u32_payload(1)), OLKD_SIM_OK);
    std::atomic<bool> writing{true};
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (int k = 1; k <= kCommits; ++k) {
            for (const bytes &f : {descr("a", k), rule("a", k), descr("b", k), rule("b", k),
                                   request(kOpcCommit, {})}) {
                if (handle(f).status != OLKD_SIM_OK)
                    ++failed;
            }
        }
        writing = false;
    });
    const struct {
        const char *role; // empty: the whole list
        bool pending;
    } kReaders[] = {{"a", false}, {"b", true}, {"", false}, {"", true}};
    std::vector<std::string> shown; // each reader's first answer not of one state
    std::mutex shown_mu;
    for (const auto &reader : kReaders) {
        threads.emplace_back([&] {
            const std::vector<std::string> roles =
                reader.role[0] == '\0' ? std::vector<std::string>{"a", "b"}
                                       : std::vector<std::string>{reader.role};
            while (writing) {
                const std::string text = read(kOpRoleListGet, reader.pending, reader.role);
                if (!one_state(text, roles, reader.pending)) {
                    std::lock_guard<std::mutex> lock(shown_mu);
                    shown.push_back(text);
                    return;
                }
                // Lets the writer on under valgrind, which runs one thread at a time.
                std::this_thread::yield();
            }
        });
    }
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(shown, std::vector<std::string>());
    const std::string last = read(kOpRoleListGet);
    EXPECT_NE(last.find("\ndescr a 300\n"), std::string::npos) << last;
    EXPECT_NE(last.find("\nrule b 1 permit 1 1 300\n"), std::string::npos) << last;
}
