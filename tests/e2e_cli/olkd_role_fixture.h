// The fixture of the olkd-role tests: olkd-role run as a process, with its exit status
// and what it printed, against an olkd-sim of the test's own, in a temporary folder.
#ifndef OLKD_ROLE_FIXTURE_H
#define OLKD_ROLE_FIXTURE_H

#include "olkd_e2e_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace olkd_role_test
{

using olkd_e2e::read_file;
using olkd_e2e::write_file;

struct outcome {
    int status = -1; // exit status, or -1 when killed by a signal
    std::string out;
    std::string err;
};

class OlkdRole : public testing::Test
{
  protected:
    void SetUp() override { ASSERT_TRUE(daemon_.start()) << daemon_.log_text(); }
    void TearDown() override { EXPECT_EQ(daemon_.stop(), 0) << daemon_.log_text(); }

    // olkd-role with `args` against the test's daemon (or against `socket`), standard
    // input from `input`, with the settings of session_.
    outcome cli(std::vector<std::string> args, const std::string &input = "",
                const std::string &socket = "")
    {
        args.insert(args.begin(), {"--socket", socket.empty() ? socket_ : socket});
        return run(std::move(args), input, session_);
    }

    // The runs of cli() in the session "s1", and how the daemon names their user as the
    // holder of the pending change: the first 12 hex digits of SHA-256("s1").
    void in_session_s1() { session_ = {"OLKD_SESSION=s1"}; }
    static std::string held_by_s1()
    {
        return "held by " + user_name() + " (uid " + std::to_string(geteuid()) +
               ", session e8bc163c82ee)";
    }
    static std::string user_name()
    {
        const passwd *pw = getpwuid(geteuid());
        return pw != nullptr ? pw->pw_name : std::to_string(geteuid());
    }

    // olkd-role with exactly `args`, with the settings `env` ("NAME=VALUE") added to the
    // test's environment and OLKD_SOCKET removed from it unless `env` names it.
    outcome run(std::vector<std::string> args, const std::string &input = "",
                const std::vector<std::string> &env = {})
    {
        args.insert(args.begin(), OLKD_ROLE_EXECUTABLE);
        return run_program(std::move(args), input, env);
    }

    // The program args[0] with the rest of `args`, as run() runs olkd-role.
    outcome run_program(std::vector<std::string> args, const std::string &input,
                        const std::vector<std::string> &env)
    {
        std::vector<std::string> vars;
        for (char **e = environ; *e != nullptr; ++e) {
            if (std::strncmp(*e, "OLKD_SOCKET=", 12) != 0)
                vars.emplace_back(*e);
        }
        vars.insert(vars.end(), env.begin(), env.end());
        // Files of this run alone: runs may go on at once.
        const std::string n = std::to_string(runs_++);
        const std::string in = dir_.path() + "/in" + n, out = dir_.path() + "/out" + n,
                          err = dir_.path() + "/err" + n;
        write_file(in, input);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<char *> envp;
        for (std::string &v : vars)
            envp.push_back(v.data());
        envp.push_back(nullptr);
        pid_t pid = -1;
        outcome o;
        if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) == 0) {
            int status = 0;
            waitpid(pid, &status, 0);
            o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        posix_spawn_file_actions_destroy(&fa);
        o.out = read_file(out);
        o.err = read_file(err);
        return o;
    }

    std::string script(const std::string &text)
    {
        const std::string path = dir_.path() + "/script.conf";
        write_file(path, text);
        return path;
    }

    // The configuration as the daemon answers its read, bypassing olkd-role.
    std::string raw_config()
    {
        return olkd_e2e::roles_text(socket_) + olkd_e2e::groups_text(socket_);
    }

    // The changes the daemon has made, by the lines of its change log.
    static size_t changes_in(const olkd_e2e::daemon_process &daemon)
    {
        const std::string log = daemon.log_text();
        size_t n = 0;
        for (size_t at = 0; (at = log.find("olkd-sim: change by ", at)) != std::string::npos; ++at)
            ++n;
        return n;
    }
    size_t changes() const { return changes_in(daemon_); }

    void apply_sample()
    {
        const outcome o = cli({"-f", OLKD_EXAMPLES_DIR "/roles.conf"});
        ASSERT_EQ(o.status, 0) << o.err;
        ASSERT_EQ(o.err, "");
    }

    std::vector<std::string> session_; // the settings cli() adds
    std::atomic<unsigned> runs_{0};
    olkd_e2e::temp_dir dir_;
    std::string socket_ = dir_.path() + "/run/olkd.sock";
    olkd_e2e::daemon_process daemon_{socket_, dir_.path() + "/roles.db", dir_.path() + "/log"};
};

} // namespace olkd_role_test

#endif // OLKD_ROLE_FIXTURE_H
