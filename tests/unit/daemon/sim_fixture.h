// A handler of olkd-sim over a fresh database in a temporary folder, fed one frame at
// a time; the log lines it writes are kept.
#ifndef SIM_FIXTURE_H
#define SIM_FIXTURE_H

#include "olkd_e2e_support.h"
#include "olkd_sim_handler.h"
#include "olkd_sim_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sim_test {

using namespace olkd_e2e;

inline const std::vector<std::string> kPredefined = {"platform-admin", "platform-operator",
                                                     "auditor"};

class handler_test : public ::testing::Test {
  protected:
    void SetUp() override { open(); }

    std::string state_path() const { return dir_.path() + "/state.db"; }

    void open()
    {
        svc_.reset();
        db_.reset();
        std::string error;
        db_ = olkd_sim::store::open(state_path(), kPredefined, error);
        ASSERT_TRUE(db_) << error;
        svc_ = std::make_unique<olkd_sim::service>(*db_, olkd_sim::default_features(),
                                                   [this](const std::string &line) {
                                                       std::this_thread::sleep_for(log_pause_);
                                                       std::lock_guard<std::mutex> lock(log_mu_);
                                                       log_.push_back(line);
                                                   });
    }

    olkd_sim::answer handle(const bytes &frame)
    {
        return svc_->handle_frame(frame.data(), frame.size(), {1000, 4242});
    }

    // The status of a request with its usual message type and service.
    int32_t send(uint32_t opcode, const bytes &payload)
    {
        return handle(request(opcode, payload)).status;
    }

    int32_t create_role(const std::string &name)
    {
        return send(kOpcRoleName, perm_group(kOpRoleName, 0, name));
    }

    // The configuration read's text, or "status N".
    std::string read(uint32_t operation, uint32_t pending = 0, const std::string &name = "")
    {
        const auto a = handle(request(kOpcConfigGet, config_get(operation, pending, name)));
        return a.status == 0 ? a.data : "status " + std::to_string(a.status);
    }
    // One role's lines, without the distribution line.
    std::string role_lines(const std::string &name, uint32_t pending = 0)
    {
        const std::string text = read(kOpRoleListGet, pending, name);
        const auto nl = text.find('\n');
        return text.rfind("status", 0) == 0 || nl == std::string::npos ? text : text.substr(nl + 1);
    }
    std::string everything()
    {
        return read(kOpRoleListGet, 0) + read(kOpRoleListGet, 1) + read(kOpCompGroupListGet, 0) +
               read(kOpCompGroupListGet, 1);
    }

    temp_dir dir_;
    std::unique_ptr<olkd_sim::store> db_;
    std::unique_ptr<olkd_sim::service> svc_;
    // The lines logged, from any thread; each is taken after log_pause_, as a log that
    // is slow to take them, or a thread held up before it logs.
    std::mutex log_mu_;
    std::vector<std::string> log_;
    std::chrono::microseconds log_pause_{0};
};

// The four restriction lines of a role with every restriction off.
inline std::string restrictions_off(const std::string &name)
{
    return "restrict " + name + " vsan off\nrestrict " + name + " vlan off\nrestrict " + name +
           " intf off\nrestrict " + name + " vrf off\n";
}

// The state file held by a write transaction of another connection until release().
class held_file {
  public:
    explicit held_file(const std::string &path)
    {
        EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    ~held_file() { release(); }
    void release()
    {
        if (db_ == nullptr)
            return;
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(db_);
        db_ = nullptr;
    }

  private:
    sqlite3 *db_ = nullptr;
};

} // namespace sim_test

#endif // SIM_FIXTURE_H
