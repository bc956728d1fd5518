// Pieces of the tests of olkd-sim as a service: a daemon in a folder of its own started
// with the test's options, olkd-role run against it, state files filled through the
// store, and what /proc tells of the daemon process.
#ifndef SERVICE_FIXTURE_H
#define SERVICE_FIXTURE_H

#include "olkd_e2e_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace service_test {

using namespace olkd_e2e;

// The second and third uids of the tests that need them, and their groups.
constexpr uid_t kNobody = 65534;
constexpr uid_t kOther = 65533;
constexpr uid_t kThird = 65532;

bool is_root();
// The statuses the tests expect, written out.
constexpr int32_t kMalformed = 1, kBadName = 3, kNotPermitted = 13, kStorage = 14, kBusy = 18;

struct outcome {
    int status = -1; // exit status, or -1 when it did not exit
    std::string out, err;
};

// A program started with standard input empty, its standard output and error in the
// files `out` and `err` (made anew), the environment variables `env` ("NAME=VALUE")
// added to the test's: its pid, or -1.
pid_t start_program(std::vector<std::string> argv, const std::string &out,
                    const std::string &err, const std::vector<std::string> &env = {});
// A program run to its end as start_program starts it.
outcome run_program(std::vector<std::string> argv, const std::vector<std::string> &env = {});
// olkd-role with `args` against `socket`.
outcome olkd_role(const std::string &socket, const std::vector<std::string> &args,
                  const std::vector<std::string> &env = {});

// Fills the state file at `path` (made when missing) with `count` roles named PREFIXn,
// each with a description of 127 characters: about 290 bytes each in the answer of a
// read of all roles.
void fill_roles(const std::string &path, size_t count, const std::string &prefix = "role-");

// A field of /proc/PID/status in kB ("VmRSS"), or -1.
long status_kb(pid_t pid, const std::string &field);
// The processor time the process has used, in clock ticks.
long cpu_ticks(pid_t pid);
// The lowest descriptor number it has not open: the one its next open gets.
int lowest_free_descriptor(pid_t pid);

bool exists(const std::string &path);
mode_t mode_of(const std::string &path);

// A daemon in a temporary folder: socket DIR/run/olkd.sock, state DIR/state.db, log
// DIR/olkd-sim.log; started by start() with the options given there.
class service : public ::testing::Test {
  protected:
    service();
    void TearDown() override;

    // Starts the daemon; the test fails when it does not come up.
    void start(std::vector<std::string> options = {});
    int32_t create_role(const std::string &name);
    std::string log_text() const { return sim_ ? sim_->log_text() : read_file(log_); }

    temp_dir dir_;
    std::string socket_, state_, log_;
    std::unique_ptr<daemon_process> sim_;
};

// The same for the tests that run clients under other uids: skipped unless root, the
// temporary folder open for others to pass.
class service_as_root : public service {
  protected:
    void SetUp() override;
};

} // namespace service_test

#endif // SERVICE_FIXTURE_H
