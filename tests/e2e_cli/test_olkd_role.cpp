// olkd-role run as a process against a running olkd-sim: the sample configuration
// applied and shown, distribution with commit and abort, and the exit statuses and
// messages of daemon refusals, transport failures, usage errors and scripts.
#include "olkd_e2e_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <regex>
#include <set>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using olkd_e2e::read_file;
using olkd_e2e::write_file;

struct outcome {
    int status = -1; // exit status, or -1 when killed by a signal
    std::string out;
    std::string err;
};

class OlkdRole : public testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(daemon_.start()) << daemon_.log_text(); }
    void TearDown() override { EXPECT_EQ(daemon_.stop(), 0) << daemon_.log_text(); }

    // olkd-role with `args` against the test's daemon (or against `socket`), standard
    // input from `input`.
    outcome cli(std::vector<std::string> args, const std::string &input = "",
                const std::string &socket = "")
    {
        args.insert(args.begin(), {OLKD_ROLE_EXECUTABLE, "--socket", socket.empty() ? socket_ : socket});
        const std::string in = dir_.path() + "/in", out = dir_.path() + "/out",
                          err = dir_.path() + "/err";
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
        pid_t pid = -1;
        outcome o;
        if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0) {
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

    void apply_sample()
    {
        const outcome o = cli({"-f", OLKD_EXAMPLES_DIR "/roles.conf"});
        ASSERT_EQ(o.status, 0) << o.err;
        ASSERT_EQ(o.err, "");
    }

    olkd_e2e::temp_dir dir_;
    std::string socket_ = dir_.path() + "/run/olkd.sock";
    olkd_e2e::daemon_process daemon_{socket_, dir_.path() + "/roles.db", dir_.path() + "/log"};
};

TEST_F(OlkdRole, SampleConfigurationShowsAsExpected)
{
    apply_sample();
    const outcome text = cli({"show"});
    EXPECT_EQ(text.status, 0);
    EXPECT_EQ(text.err, "");
    EXPECT_EQ(text.out, read_file(OLKD_EXPECTED_DIR "/roles.show.txt"));

    const outcome json = cli({"show", "--json"});
    EXPECT_EQ(json.status, 0);
    EXPECT_EQ(json.err, "");
    EXPECT_EQ(json.out, read_file(OLKD_EXPECTED_DIR "/roles.show.json"));
}

TEST_F(OlkdRole, DistributedChangeIsPendingUntilCommitted)
{
    apply_sample();
    ASSERT_EQ(cli({"distribution", "on"}).status, 0);
    ASSERT_EQ(cli({"vsans", "add", "storage-admin", "30-39"}).status, 0);
    ASSERT_EQ(cli({"rule", "remove", "storage-admin", "20"}).status, 0);

    const std::string before = "distribution: on (a change is pending)\n"
                               "\n"
                               "role storage-admin\n"
                               "  description: Storage administrators\n"
                               "  restrictions: vsan on, vlan off, intf off, vrf off\n"
                               "  allowed vsans: 1-10,20\n"
                               "  rule 10: permit read-write component-group storage\n"
                               "  rule 20: permit command-group config interface\n";
    const std::string pending = "distribution: on (a change is pending)\n"
                                "\n"
                                "role storage-admin\n"
                                "  description: Storage administrators\n"
                                "  restrictions: vsan on, vlan off, intf off, vrf off\n"
                                "  allowed vsans: 1-10,20,30-39\n"
                                "  rule 10: permit read-write component-group storage\n";
    EXPECT_EQ(cli({"show", "storage-admin"}).out, before);
    EXPECT_EQ(cli({"show", "--pending", "storage-admin"}).out, pending);

    EXPECT_EQ(cli({"commit"}).status, 0);
    const std::string after = "distribution: on (nothing pending)" + pending.substr(pending.find('\n'));
    EXPECT_EQ(cli({"show", "storage-admin"}).out, after);

    const outcome again = cli({"commit"});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(again.err,
              "olkd-role: commit: there is no pending change to commit or abort (daemon status 12)\n");

    // An aborted change is gone.
    ASSERT_EQ(cli({"role", "create", "scratch"}).status, 0);
    EXPECT_EQ(cli({"abort"}).status, 0);
    EXPECT_EQ(cli({"show", "scratch"}).err,
              "olkd-role: show scratch: no such role (daemon status 4)\n");
    EXPECT_EQ(cli({"distribution", "off"}).status, 0);
}

TEST_F(OlkdRole, RefusalsAreToldInWordsWithExitStatus1)
{
    apply_sample();
    const std::string config = raw_config();
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"role", "delete", "nosuch"}, "role delete nosuch: no such role (daemon status 4)"},
        {{"role", "create", "netops"}, "role create netops: the role already exists (daemon status 5)"},
        {{"role", "delete", "auditor"},
         "role delete auditor: the role is predefined and cannot be changed (0x4054000C)"},
        {{"description", "set", "nosuch", "x"},
         "description set nosuch: no such role (daemon status 4)"},
        {{"rule", "add", "netops", "300", "permit", "read", "all"},
         "rule add netops: a value is out of range, empty or not terminated (daemon status 15)"},
        {{"rule", "add", "netops", "60", "permit", "command-group", "show", "nosuch"},
         "rule add netops: the feature is not known for the rule's scope, or the feature list "
         "could not be read (0x40540012)"},
        {{"rule", "remove", "netops", "99"},
         "rule remove netops: the role has no such rule (daemon status 7)"},
        {{"restriction", "on", "bad name", "vsan"},
         "restriction on bad name: the role name is missing or not valid (0x40540009)"},
        {{"group", "create", "storage"},
         "group create storage: the component group already exists (daemon status 9)"},
        {{"member", "remove", "storage", "nosuch"},
         "member remove storage: the component group has no such component (daemon status 10)"},
        {{"abort"}, "abort: there is no pending change to commit or abort (daemon status 12)"},
        {{"features", "check", "show", "nosuch"},
         "features check show: nosuch is not a feature of scope show (or the feature list "
         "could not be read)"},
    };
    for (const auto &[args, message] : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        const outcome o = cli(args);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, "olkd-role: " + message + "\n");
    }
    EXPECT_EQ(raw_config(), config);
}

// The last line of a text that ends with a line end.
std::string last_line(const std::string &text)
{
    const size_t start = text.rfind('\n', text.size() >= 2 ? text.size() - 2 : 0);
    return start == std::string::npos ? text : text.substr(start + 1);
}

TEST_F(OlkdRole, TransportFailuresAreToldWithTheSystemError)
{
    const std::string missing = dir_.path() + "/none.sock";
    // A socket file nobody listens on: connections are refused.
    const std::string deaf = dir_.path() + "/deaf.sock";
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(deaf.size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, deaf.c_str(), deaf.size());
    ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr), 0);
    close(fd);

    const struct {
        std::vector<std::string> args;
        std::string socket;
        std::string message;
    } cases[] = {
        {{"role", "create", "r"}, missing,
         "olkd-role: role create r: cannot reach the daemon: no such file or directory (0x80540002)\n"},
        {{"commit"}, deaf,
         "olkd-role: commit: cannot reach the daemon: connection refused (0x8054006F)\n"},
        {{"show"}, missing,
         "olkd-role: show: cannot reach the daemon: no such file or directory (0x80540002)\n"},
        {{"show", "--json"}, deaf,
         "olkd-role: show --json: cannot reach the daemon: connection refused (0x8054006F)\n"},
    };
    for (const auto &t : cases) {
        SCOPED_TRACE(testing::PrintToString(t.args));
        const outcome o = cli(t.args, "", t.socket);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.out, "");
        // The library's operations also have the transport's printer report the error.
        EXPECT_EQ(last_line(o.err), t.message);
    }
}

TEST_F(OlkdRole, UsageErrorsExit2AndSendNothing)
{
    apply_sample();
    const std::string config = raw_config();
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"frobnicate"}, "olkd-role: unknown command 'frobnicate' (see olkd-role --help)\n"
                         "Try 'olkd-role --help'.\n"},
        {{"rule", "add", "netops", "ten", "permit", "read", "all"},
         "olkd-role: rule: the rule id 'ten' is not a positive whole number\n"
         "Try 'olkd-role rule --help'.\n"},
        {{"vlans", "add", "netops", "10-1"},
         "olkd-role: vlans: the range 10-1 is out of order (write the lower bound first)\n"
         "Try 'olkd-role vlans --help'.\n"},
        {{"role", "create", std::string(33, 'r')},
         "olkd-role: role: the role name has 33 characters, more than 32\n"
         "Try 'olkd-role role --help'.\n"},
        {{"description", "set", "netops", std::string(128, 'd')},
         "olkd-role: description: the description has 128 characters, more than 127\n"
         "Try 'olkd-role description --help'.\n"},
    };
    for (const auto &[args, message] : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        const outcome o = cli(args);
        EXPECT_EQ(o.status, 2);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, message);
    }

    // A bad line anywhere in a script stops it before its first line is sent.
    const std::string path = script("role create first\n"
                                    "vlans add first 10-1\n"
                                    "role create second\n"
                                    "rule add first x permit read all\n");
    const outcome o = cli({"-f", path});
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, "olkd-role: " + path +
                         ":2: vlans: the range 10-1 is out of order (write the lower bound first)\n"
                         "olkd-role: " + path + ":4: rule: the rule id 'x' is not a positive whole number\n"
                         "olkd-role: " + path + ": nothing was run\n");
    EXPECT_EQ(raw_config(), config);

    const outcome no_file = cli({"-f", dir_.path() + "/none.conf"});
    EXPECT_EQ(no_file.status, 2);
    EXPECT_EQ(no_file.err,
              "olkd-role: cannot read " + dir_.path() + "/none.conf: No such file or directory\n");
}

TEST_F(OlkdRole, ScriptStopsAtTheFirstFailedRequestUnlessKeepGoing)
{
    const std::string path = script("role create first   # comment\n"
                                    "\n"
                                    "# a comment line\n"
                                    "role delete nosuch\n"
                                    "role create second\n");
    const std::string failure =
        "olkd-role: " + path + ":4: role delete nosuch: no such role (daemon status 4)\n";

    const outcome stop = cli({"-f", path});
    EXPECT_EQ(stop.status, 1);
    EXPECT_EQ(stop.err, failure + "olkd-role: " + path +
                            ": stopped at line 4; the lines after it were not run\n");
    EXPECT_EQ(cli({"show", "first"}).status, 0);
    EXPECT_EQ(cli({"show", "second"}).status, 1);

    ASSERT_EQ(cli({"role", "delete", "first"}).status, 0);
    const outcome keep = cli({"--keep-going", "-f", path});
    EXPECT_EQ(keep.status, 1);
    EXPECT_EQ(keep.err, failure);
    EXPECT_EQ(cli({"show", "second"}).status, 0);

    // Standard input, with quoting.
    const outcome in = cli({"-f", "-"}, "role create third\n"
                                        "description set third \"two  blanks\" and 'a # sign'\n"
                                        "show third\n");
    EXPECT_EQ(in.status, 0) << in.err;
    EXPECT_EQ(in.out, "distribution: off (nothing pending)\n"
                      "\n"
                      "role third\n"
                      "  description: two  blanks and a # sign\n"
                      "  restrictions: vsan off, vlan off, intf off, vrf off\n");
    const outcome bad_in = cli({"-f", "-"}, "role create x\nrole frob y\n");
    EXPECT_EQ(bad_in.status, 2);
    EXPECT_EQ(bad_in.err, "olkd-role: <stdin>:2: role: unknown verb 'frob' (expected create or "
                          "delete)\nolkd-role: <stdin>: nothing was run\n");
}

TEST_F(OlkdRole, RequestsCarryTheUserAndASessionOfTheirRun)
{
    ASSERT_EQ(cli({"role", "create", "one"}).status, 0);
    ASSERT_EQ(cli({"role", "create", "two"}).status, 0);
    const passwd *pw = getpwuid(geteuid());
    ASSERT_NE(pw, nullptr);
    const std::string log = daemon_.log_text();
    const std::regex change("change by " + std::string(pw->pw_name) +
                            " \\[session ([0-9a-f]+)\\]: role (one|two) created");
    std::set<std::string> sessions;
    for (std::sregex_iterator i(log.begin(), log.end(), change), end; i != end; ++i)
        sessions.insert((*i)[1]);
    EXPECT_EQ(sessions.size(), 2u) << log;
}

TEST_F(OlkdRole, HelpVersionAndDebug)
{
    const outcome help = cli({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: olkd-role [OPTIONS] COMMAND", 0), 0u);
    const outcome rule_help = cli({"rule", "--help"});
    EXPECT_EQ(rule_help.status, 0);
    EXPECT_EQ(rule_help.out.rfind("usage: olkd-role rule add ROLE ID", 0), 0u);
    const outcome version = cli({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(std::regex_match(version.out, std::regex("olkd-role [0-9]+\\.[0-9]+\\.[0-9]+\n")))
        << version.out;

    // --debug has the library dump the record before it is sent.
    const outcome debug = cli({"--debug", "role", "create", "dumped"});
    EXPECT_EQ(debug.status, 0);
    EXPECT_EQ(debug.out, "");
    EXPECT_NE(debug.err.find("OLKD_CONFIG_OPERATION_ROLE_NAME"), std::string::npos) << debug.err;
    EXPECT_NE(debug.err.find("\"dumped\""), std::string::npos) << debug.err;
}

} // namespace
