// olkd-role run as a process against a running olkd-sim (or a fake daemon in the test
// process that counts what reaches it): the sample configuration applied and shown,
// distribution with commit and abort, and the exit statuses and messages of daemon
// refusals, transport failures, usage errors and scripts.
#include "olkd_role_fixture.h"

#include "olkd_fake_daemon.h"
#include "olkd_role_parse.h"
#include "olkd_sim_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <regex>
#include <csignal>
#include <map>
#include <set>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using olkd_e2e::read_file;
using olkd_e2e::write_file;
using olkd_role_test::OlkdRole;
using olkd_role_test::outcome;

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
    in_session_s1();
    ASSERT_EQ(cli({"distribution", "on"}).status, 0);
    ASSERT_EQ(cli({"vsans", "add", "storage-admin", "30-39"}).status, 0);
    ASSERT_EQ(cli({"rule", "remove", "storage-admin", "20"}).status, 0);

    const std::string head = "distribution: on (a change is pending, " + held_by_s1() + ")\n";
    const std::string before = head +
                               "\n"
                               "role storage-admin\n"
                               "  description: Storage administrators\n"
                               "  restrictions: vsan on, vlan off, intf off, vrf off\n"
                               "  allowed vsans: 1-10,20\n"
                               "  rule 10: permit read-write component-group storage\n"
                               "  rule 20: permit command-group config interface\n";
    const std::string pending = head +
                                "\n"
                                "role storage-admin\n"
                                "  description: Storage administrators\n"
                                "  restrictions: vsan on, vlan off, intf off, vrf off\n"
                                "  allowed vsans: 1-10,20,30-39\n"
                                "  rule 10: permit read-write component-group storage\n";
    EXPECT_EQ(cli({"show", "storage-admin"}).out, before);
    EXPECT_EQ(cli({"show", "--pending", "storage-admin"}).out, pending);

    EXPECT_EQ(cli({"commit"}).status, 0);
    const std::string after =
        "distribution: on (nothing pending)" + pending.substr(pending.find('\n'));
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

// Another session may not end the pending change: its refusal names the holder. abort
// --force, sent as olkd-sim's own request, drops it for the holder's uid.
TEST_F(OlkdRole, ThePendingChangeOfAnotherSessionIsDroppedOnlyByForce)
{
    in_session_s1();
    ASSERT_EQ(cli({"distribution", "on"}).status, 0);
    ASSERT_EQ(cli({"role", "create", "held"}).status, 0);
    session_ = {"OLKD_SESSION=s2"};
    const std::string locked = "the configuration is locked by another session (daemon status "
                               "19); it is held by " +
                               user_name() + " (uid " + std::to_string(geteuid()) +
                               ", session e8bc163c82ee)\n";
    const struct {
        std::vector<std::string> args;
        std::string err;
    } kRefused[] = {
        {{"abort"}, "olkd-role: abort: " + locked},
        {{"commit"}, "olkd-role: commit: " + locked},
        {{"role", "create", "mine"},
         "olkd-role: role create mine: " + locked},
    };
    for (const auto &r : kRefused) {
        SCOPED_TRACE(r.args[0]);
        const outcome o = cli(r.args);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.err, r.err);
    }
    EXPECT_EQ(cli({"show", "--pending", "held"}).status, 0) << "still pending";
    const outcome forced = cli({"abort", "--force"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(forced.err, "");
    EXPECT_EQ(cli({"show", "--pending", "held"}).err,
              "olkd-role: show --pending held: no such role (daemon status 4)\n");
    EXPECT_NE(daemon_.log_text().find("[session ad328846aa18]: pending change of " + user_name() +
                                      " (uid " + std::to_string(geteuid()) +
                                      ") [session e8bc163c82ee] aborted by force"),
              std::string::npos)
        << daemon_.log_text();
    EXPECT_EQ(cli({"distribution", "off"}).status, 0);
}

// Each command here is well formed but cannot be carried out, which is exit status 1, as against 2
// for a usage error and 3 for a daemon that cannot be reached or does not answer. The
// configuration is compared before and after, so a refusal that still changed something would
// show.
TEST_F(OlkdRole, RefusalsAreToldInWordsWithExitStatus1)
{
    apply_sample();
    // Read straight from the daemon, so that a mistake in how olkd-role shows roles cannot hide a
    // change.
    const std::string config = raw_config();
    // Messages are given without the "olkd-role: " prefix and the newline, which the loop adds.
    // The cases count on the sample configuration: netops and the storage group have to exist for
    // the refusal to be about the feature, the rule or the member. The feature messages carry no
    // daemon status because olkd-role finds the mismatch itself, from the feature list it reads.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"role", "delete", "nosuch"}, "role delete nosuch: no such role (daemon status 4)"},
        {{"role", "create", "netops"}, "role create netops: the role already exists (daemon status 5)"},
        {{"description", "set", "nosuch", "x"},
         "description set nosuch: no such role (daemon status 4)"},
        // An unknown feature is named with its scope, and where it is one.
        {{"rule", "add", "netops", "60", "permit", "command-group", "show", "nosuch"},
         "rule add netops: 'nosuch' is not a feature of scope show, nor of any other scope "
         "(see 'olkd-role features list')"},
        {{"rule", "add", "netops", "61", "permit", "command-group", "exec", "interface"},
         "rule add netops: 'interface' is not a feature of scope exec, only of scope show and "
         "config (see 'olkd-role features list')"},
        {{"rule", "add", "netops", "62", "permit", "command-group", "feature", "terminal"},
         "rule add netops: 'terminal' is not a feature of scope feature, only of scope command "
         "(see 'olkd-role features list')"},
        {{"rule", "remove", "netops", "99"},
         "rule remove netops: the role has no such rule (daemon status 7)"},
        {{"group", "create", "storage"},
         "group create storage: the component group already exists (daemon status 9)"},
        {{"member", "remove", "storage", "nosuch"},
         "member remove storage: the component group has no such component (daemon status 10)"},
        {{"abort"}, "abort: there is no pending change to commit or abort (daemon status 12)"},
        {{"features", "check", "show", "nosuch"},
         "features check show: 'nosuch' is not a feature of scope show, nor of any other scope "
         "(see 'olkd-role features list')"},
        {{"features", "check", "config", "zone"},
         "features check config: 'zone' is not a feature of scope config, only of scope show "
         "(see 'olkd-role features list')"},
    };
    for (const auto &[args, message] : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        const outcome o = cli(args);
        EXPECT_EQ(o.status, 1);
        // A refused command prints nothing on stdout, so a caller that captures the output never
        // takes an error for a result.
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, "olkd-role: " + message + "\n");
    }
    EXPECT_EQ(raw_config(), config);
}

// Covers the two ways a connection can fail at once, a path that does not exist and a socket file
// with no listener, then each source the path can come from: the option, the environment and the
// default.
TEST_F(OlkdRole, TransportFailuresExit3AndNameTheSocket)
{
    // The codes in the messages end in the Linux errno: 2 is ENOENT for this path, and 0x6F, or
    // 111, is ECONNREFUSED for the one below.
    const std::string missing = dir_.path() + "/none.sock";
    // A socket file nobody listens on: connections are refused.
    const std::string deaf = dir_.path() + "/deaf.sock";
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path must be strictly shorter than the field so that a terminating zero remains. The
    // copy below leaves the zero out, and the zero-initialised struct supplies it.
    ASSERT_LT(deaf.size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, deaf.c_str(), deaf.size());
    // Binding is what creates the file. As listen is not called, no connection to it can succeed.
    ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr), 0);
    // Closing the descriptor leaves the file in place, since only an unlink removes it. That is
    // why the client is refused here rather than told there is no such file.
    close(fd);

    // The messages are the whole of stderr, prefix and newline included. They say "given by
    // --socket" because cli() always passes the path by that option.
    const struct {
        std::vector<std::string> args;
        std::string socket;
        std::string message;
    } cases[] = {
        {{"role", "create", "r"}, missing,
         "olkd-role: role create r: cannot reach the daemon at " + missing +
             " (given by --socket): no such file or directory (0x80540002)\n"},
        {{"commit"}, deaf,
         "olkd-role: commit: cannot reach the daemon at " + deaf +
             " (given by --socket): connection refused (0x8054006F)\n"},
        {{"show"}, missing,
         "olkd-role: show: cannot reach the daemon at " + missing +
             " (given by --socket): no such file or directory (0x80540002)\n"},
        {{"show", "--json"}, deaf,
         "olkd-role: show --json: cannot reach the daemon at " + deaf +
             " (given by --socket): connection refused (0x8054006F)\n"},
        {{"features", "list"}, missing,
         "olkd-role: features list: cannot reach the daemon at " + missing +
             " (given by --socket): no such file or directory (0x80540002)\n"},
        // The check of a command-group rule's feature is the first request that fails.
        {{"rule", "add", "r", "1", "permit", "command-group", "show", "vlan"}, missing,
         "olkd-role: rule add r: cannot reach the daemon at " + missing +
             " (given by --socket): no such file or directory (0x80540002)\n"},
    };
    for (const auto &t : cases) {
        SCOPED_TRACE(testing::PrintToString(t.args));
        const outcome o = cli(t.args, "", t.socket);
        EXPECT_EQ(o.status, 3);
        EXPECT_EQ(o.out, "");
        // One message per failure, the same for reads and changes.
        EXPECT_EQ(o.err, t.message);
    }

    // Where the path came from.
    const outcome env = run({"commit"}, "", {"OLKD_SOCKET=" + missing});
    // This goes through run() because cli() would add --socket. With the variable as the only
    // source of the path, the message has to name $OLKD_SOCKET.
    EXPECT_EQ(env.status, 3);
    EXPECT_EQ(env.err, "olkd-role: commit: cannot reach the daemon at " + missing +
                           " (from $OLKD_SOCKET): no such file or directory (0x80540002)\n");
    // The default path lies outside the test's folder, so it is tried only when nothing exists
    // there; a daemon on this machine would otherwise answer. run() drops an inherited
    // OLKD_SOCKET, which is what lets the default apply.
    if (access("/run/olkd/olkd.sock", F_OK) != 0) {
        const outcome def = run({"show"});
        EXPECT_EQ(def.status, 3);
        EXPECT_EQ(def.err, "olkd-role: show: cannot reach the daemon at /run/olkd/olkd.sock"
                           " (the default; choose another with --socket PATH or $OLKD_SOCKET): "
                           "no such file or directory (0x80540002)\n");
    }

    // With --debug the transport's own report comes first, for every command alike.
    for (const std::vector<std::string> &args : {std::vector<std::string>{"--debug", "show"},
                                                std::vector<std::string>{"--debug", "commit"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        const outcome o = cli(args, "", missing);
        EXPECT_EQ(o.status, 3);
        // rfind with position 0 matches only at the start, so this asks whether stderr begins with
        // the transport's line followed by olkd-role's own. args[1] is the command, as args[0] is
        // --debug. The rest of the message is left to the cases above.
        EXPECT_EQ(o.err.rfind("olkd transport: error (level 2): No such file or directory\n"
                              "olkd-role: " +
                                  args[1] + ": cannot reach the daemon at " + missing,
                              0),
                  0u)
            << o.err;
    }
}

// A daemon that takes the request and gives no answer: the outcome is unknown, and the
// message says how to find it out.
TEST_F(OlkdRole, NoAnswerExits3AndSaysHowToCheckTheOutcome)
{
    using olkd_test::reply;
    // Two fake daemons stand for the two ways to get no answer: this one replies too late, the
    // other hangs up. In both the request has arrived, so the client cannot tell whether a change
    // was made.
    olkd_test::fake_daemon slow(dir_.path() + "/slow.sock", [](const olkd_test::received &,
                                                               size_t) {
        reply r = olkd_test::answer(0);
        // Well beyond the 300 ms the client is given through OLKD_TIMEOUT_MS below, so the client
        // gives up first. A delay under that limit would turn the case into an ordinary success.
        r.delay = std::chrono::milliseconds(1500);
        return r;
    });
    // Closes the connection once the request is in, which the client sees as a reset and not as a
    // timeout.
    olkd_test::fake_daemon gone(dir_.path() + "/gone.sock",
                                [](const olkd_test::received &, size_t) {
                                    reply r;
                                    r.close = true;
                                    return r;
                                });
    const std::string timed_out = "the daemon did not answer in time: connection timed out "
                                  "(0x8054006E)";
    const std::string went_away = "the daemon went away during the request: connection reset "
                                  "by peer (0x80540068)";
    // Added only for requests that change something. The command it suggests names the role when
    // the change is to one role, and is a plain show for a commit or a component group.
    const std::string check = "; whether the change was made is unknown: check with ";
    // The table holds references to the fake daemons, so they have to be declared before it and
    // outlive it.
    const struct {
        std::vector<std::string> args;
        const olkd_test::fake_daemon &daemon;
        std::string message;
    } cases[] = {
        {{"role", "create", "netops"}, slow,
         "role create netops: " + timed_out + check + "'olkd-role show netops'"},
        {{"vlans", "add", "netops", "5"}, gone,
         "vlans add netops: " + went_away + check + "'olkd-role show netops'"},
        {{"commit"}, slow, "commit: " + timed_out + check + "'olkd-role show'"},
        {{"member", "add", "storage", "fcns"}, gone,
         "member add storage: " + went_away + check + "'olkd-role show'"},
        // A read changes nothing.
        {{"show", "netops"}, slow, "show netops: " + timed_out},
        // A rule's first request reads whether it replaces one: no answer, no rule sent.
        {{"rule", "add", "netops", "10", "permit", "read", "all"}, slow,
         "rule add netops: " + timed_out},
    };
    for (const auto &t : cases) {
        SCOPED_TRACE(testing::PrintToString(t.args));
        // The command line is built by hand because cli() has no parameter for the environment,
        // and the shortened timeout is set there.
        std::vector<std::string> args = {"--socket", t.daemon.path()};
        args.insert(args.end(), t.args.begin(), t.args.end());
        // The fake daemons are shared by several cases, so the count is taken afresh for each.
        // Exactly one more request must arrive: olkd-role does not send again a change that may
        // already have been made, and a rule add stops after its first read.
        const size_t before = t.daemon.requests().size();
        const outcome o = run(args, "", {"OLKD_TIMEOUT_MS=300"});
        EXPECT_EQ(o.status, 3);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, "olkd-role: " + t.message + "\n");
        EXPECT_EQ(t.daemon.requests().size(), before + 1);
    }
}

// --atomic: a request of the pending change itself (distribution on, commit,
// distribution off) that gets no answer exits 3 as any request does, not 1.
TEST_F(OlkdRole, AtomicTellsNoAnswerToItsOwnRequestsWithExitStatus3)
{
    using olkd_test::reply;
    // Turning distribution on and turning it off share one opcode, so the cases below tell them
    // apart by how often it has been seen.
    constexpr uint32_t kConfigGet = 0x1E10, kDistribute = 0x1DF1, kCommit = 0x1DF2;
    const std::string went_away = "the daemon went away during the request: connection reset "
                                  "by peer (0x80540068); whether the change was made is "
                                  "unknown: check with 'olkd-role show'";
    // With distribution off, --atomic turns it on, runs the script, commits and turns it off
    // again. The first case cuts this at the first kDistribute, the third at the second one, after
    // the commit. In the second case distribution is on already, so the commit is the first of
    // these requests that can fail.
    const struct {
        const char *state;   // the names read's answer
        uint32_t unanswered; // the opcode that gets no answer
        int nth;             // at its nth request, from 1
        std::string message;
    } cases[] = {
        {"distribution off pending no\n", kDistribute, 1, "<stdin>: distribution on: " + went_away},
        {"distribution on pending no\n", kCommit, 1, "<stdin>: commit: " + went_away},
        {"distribution off pending no\n", kDistribute, 2,
         "<stdin>: distribution off: " + went_away},
    };
    for (const auto &t : cases) {
        SCOPED_TRACE(t.message);
        // The handler runs while the test waits for olkd-role to exit, so the counter is used from
        // more than one thread and has to be atomic. It is declared before the fake daemon so that
        // it is destroyed after it.
        std::atomic<int> seen{0};
        // The case's index, 0 to 2, goes into the file name, so that each round listens on a path
        // of its own.
        olkd_test::fake_daemon fake(
            dir_.path() + "/fake" + std::to_string(&t - cases) + ".sock",
            [&t, &seen](const olkd_test::received &r, size_t) {
                const uint32_t opcode = olkd_test::get32(r.frame, 8);
                // Whatever a configuration read asks for, it gets this state line, which is how
                // olkd-role learns whether distribution is on and a change is pending.
                if (opcode == kConfigGet)
                    return olkd_test::answer(
                        0, olkd_test::bytes(t.state, t.state + std::strlen(t.state)));
                // The opcode is compared first, so the counter moves only for the request being
                // watched. With nth 2 the first such request falls through to the normal answer
                // and the second is cut off.
                if (opcode == t.unanswered && ++seen == t.nth) {
                    reply gone;
                    gone.close = true;
                    return gone;
                }
                // Everything else succeeds, the script's own line included, so the one unanswered
                // request is the only cause of failure.
                return olkd_test::answer(0);
            });
        // The script comes from standard input, hence "<stdin>" in the messages. No line number
        // follows it, because the failed request belongs to --atomic and not to a line of the
        // script.
        const outcome o = cli({"--atomic", "-f", "-"}, "role create one\n", fake.path());
        EXPECT_EQ(o.status, 3);
        EXPECT_EQ(o.err, "olkd-role: " + t.message + "\n");
    }
}

// `show` prints nothing of an answer that does not read to its end, nor of a role list
// whose group list does not read.
TEST_F(OlkdRole, ShowPrintsNothingOfAnAnswerThatDoesNotRead)
{
    const std::string roles = "distribution off pending no\n"
                              "role netops user\n"
                              "restrict netops vsan off\n";
    const struct {
        std::string roles, groups, error;
    } cases[] = {
        {roles + "vsans netops 5-1\n", "", "line 4: malformed 'vsans' line"},
        {roles + "restrict netops vlan", "", "line 4: no line end"},
        {roles, "group ops\nmember other x\n", "line 2: member of 'other' outside its group"},
    };
    for (const auto &t : cases) {
        SCOPED_TRACE(t.error);
        olkd_test::fake_daemon fake(
            dir_.path() + "/fake" + std::to_string(&t - cases) + ".sock",
            [&t](const olkd_test::received &r, size_t) {
                const size_t payload =
                    40 + olkd_test::get32(r.frame, 28) + olkd_test::get32(r.frame, 32);
                const std::string &text =
                    olkd_test::get32(r.frame, payload) == 0x2003 ? t.roles : t.groups;
                return olkd_test::answer(0, olkd_test::bytes(text.begin(), text.end()));
            });
        for (const std::vector<std::string> &args :
             {std::vector<std::string>{"show"}, std::vector<std::string>{"show", "--json"}}) {
            const outcome o = cli(args, "", fake.path());
            EXPECT_EQ(o.status, 1);
            EXPECT_EQ(o.out, "");
            EXPECT_EQ(o.err, "olkd-role: " + olkd_role::label_of(args) +
                                 ": the daemon's answer could not be read: " + t.error + "\n");
        }
    }
}

// These errors are found from the words alone, before anything is sent. The whole of stderr is
// compared, with its closing hint to the help of the command concerned.
TEST_F(OlkdRole, UsageErrorsExit2AndSendNothing)
{
    apply_sample();
    const std::string config = raw_config();
    // The lengths are the first ones beyond the limit: 33 characters for a name that may have 32,
    // and 128 for a description that may have 127.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"frobnicate"}, "olkd-role: unknown command 'frobnicate' (see olkd-role --help)\n"
                         "Try 'olkd-role --help'.\n"},
        {{"rule", "add", "netops", "ten", "permit", "read", "all"},
         "olkd-role: rule: the rule id 'ten' is not a whole number from 1 to 256\n"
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
                         "olkd-role: " + path +
                         ":4: rule: the rule id 'x' is not a whole number from 1 to 256\n"
                         "olkd-role: " + path + ": nothing was run\n");
    // Covers the single commands above as well as the script, since the snapshot was taken before
    // all of them.
    EXPECT_EQ(raw_config(), config);

    // A script that cannot be read counts as a usage error, 2. Exit status 3 is kept for trouble
    // with the daemon.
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
    // What ran before the failure stays in force. Without --atomic a script is not undone when it
    // stops.
    EXPECT_EQ(cli({"show", "first"}).status, 0);
    EXPECT_EQ(cli({"show", "second"}).status, 1);

    // Removes what the first run left. Otherwise the script's first line would now fail because
    // the role exists, and stderr would hold a second message.
    ASSERT_EQ(cli({"role", "delete", "first"}).status, 0);
    const outcome keep = cli({"--keep-going", "-f", path});
    // Going on after a failure does not hide it: the exit status is still 1, though the last line
    // succeeded.
    EXPECT_EQ(keep.status, 1);
    EXPECT_EQ(keep.err, failure);
    EXPECT_EQ(cli({"show", "second"}).status, 0);

    // Standard input, with quoting.
    const outcome in = cli({"-f", "-"}, "role create third\n"
                                        "description set third \"two  blanks\" and 'a # sign'\n"
                                        "show third\n");
    EXPECT_EQ(in.status, 0) << in.err;
    // Double quotes keep the two blanks together, single quotes keep '#' from starting a comment,
    // and the separate words of the description are joined by one blank: "two  blanks", "and" and
    // "a # sign".
    EXPECT_EQ(in.out, "distribution: off (nothing pending)\n"
                      "\n"
                      "role third\n"
                      "  description: two  blanks and a # sign\n"
                      "  restrictions: vsan off, vlan off, intf off, vrf off\n");
    // The first line is valid, but the unknown verb on the second is found before anything is
    // sent, so role x is not created.
    const outcome bad_in = cli({"-f", "-"}, "role create x\nrole frob y\n");
    EXPECT_EQ(bad_in.status, 2);
    EXPECT_EQ(bad_in.err, "olkd-role: <stdin>:2: role: unknown verb 'frob' (expected create or "
                          "delete)\nolkd-role: <stdin>: nothing was run\n");
}

// A request's session: $OLKD_SESSION when set (logged as the first 12 digits of its
// SHA-256), else the login session's, which every run of the test shares; an --atomic
// run has a session of its own.
TEST_F(OlkdRole, RequestsCarryTheUserAndTheSessionOfTheLogin)
{
    const struct {
        const char *role;
        std::vector<std::string> env;
        bool atomic;
    } kRuns[] = {
        {"one", {}, false},          {"two", {}, false},
        {"three", {"OLKD_SESSION=s1"}, false}, {"four", {"OLKD_SESSION=s1"}, false},
        {"five", {}, true},          {"six", {"OLKD_SESSION=s1"}, true},
    };
    for (const auto &r : kRuns) {
        std::vector<std::string> args = {"--socket", socket_};
        if (r.atomic) {
            args.insert(args.end(), {"--atomic", "-f", "-"});
            ASSERT_EQ(run(args, std::string("role create ") + r.role + "\n", r.env).status, 0);
        } else {
            args.insert(args.end(), {"role", "create", r.role});
            ASSERT_EQ(run(args, "", r.env).status, 0);
        }
    }
    const passwd *pw = getpwuid(geteuid());
    ASSERT_NE(pw, nullptr);
    const std::string log = daemon_.log_text();
    const std::regex change("change by " + std::string(pw->pw_name) + " \\(peer uid " +
                            std::to_string(geteuid()) +
                            "\\) \\[session ([0-9a-f]+)\\]: role ([a-z]+) created");
    std::map<std::string, std::string> session_of;
    for (std::sregex_iterator i(log.begin(), log.end(), change), end; i != end; ++i)
        session_of[(*i)[2]] = (*i)[1];
    ASSERT_EQ(session_of.size(), std::size(kRuns)) << log;
    EXPECT_EQ(session_of["one"], session_of["two"]) << "one login session";
    EXPECT_EQ(session_of["three"], "e8bc163c82ee"); // SHA-256 of "s1"
    EXPECT_EQ(session_of["four"], "e8bc163c82ee");
    const std::set<std::string> apart = {session_of["one"], session_of["three"],
                                         session_of["five"], session_of["six"]};
    EXPECT_EQ(apart.size(), 4u) << "the login's, $OLKD_SESSION's and each --atomic run's";
}

TEST_F(OlkdRole, HelpVersionAndDebug)
{
    const outcome help = cli({"--help"});
    EXPECT_EQ(help.status, 0);
    // Only the beginning is fixed, so the help text can grow without touching this test.
    EXPECT_EQ(help.out.rfind("usage: olkd-role [OPTIONS] COMMAND", 0), 0u);
    const outcome rule_help = cli({"rule", "--help"});
    EXPECT_EQ(rule_help.status, 0);
    EXPECT_EQ(rule_help.out.rfind("usage: olkd-role rule add ROLE ID", 0), 0u);
    const outcome version = cli({"--version"});
    EXPECT_EQ(version.status, 0);
    // regex_match has to cover the whole output: the name, three numbers parted by dots and one
    // newline, with nothing before or after.
    EXPECT_TRUE(std::regex_match(version.out, std::regex("olkd-role [0-9]+\\.[0-9]+\\.[0-9]+\n")))
        << version.out;

    // --debug has the library dump the record before it is sent.
    const outcome debug = cli({"--debug", "role", "create", "dumped"});
    EXPECT_EQ(debug.status, 0);
    // The dump belongs on stderr. Stdout stays empty, so --debug does not disturb a caller that
    // reads the output.
    EXPECT_EQ(debug.out, "");
    EXPECT_NE(debug.err.find("OLKD_CONFIG_OPERATION_ROLE_NAME"), std::string::npos) << debug.err;
    EXPECT_NE(debug.err.find("\"dumped\""), std::string::npos) << debug.err;
}

// The mistakes a new operator makes, against a fake daemon that counts what reaches it:
// each exits with 2, reaches nothing, and says what is wrong and what is taken.
TEST_F(OlkdRole, MistakesExit2ReachNothingAndNameTheWordAndTheForm)
{
    // The answer is always success, so a mistake that slipped past olkd-role's own checks would
    // exit 0 and fail the test at once.
    olkd_test::fake_daemon fake(dir_.path() + "/fake.sock",
                                [](const olkd_test::received &, size_t) {
                                    return olkd_test::answer(0);
                                });
    const std::string names = "a role name has 1 to 32 characters: an ASCII letter first, then "
                              "ASCII letters, digits, '-', '_' or '.'";
    const std::string ids = "a whole number from 1 to 256";
    // The refusal comes without asking the daemon, so olkd-role itself has to know which roles are
    // predefined.
    const std::string predefined = "is predefined and cannot be changed";
    // Allowed bits run from 1 << 1, which is 2, to 1 << 8, which is 256. Of the masks tried below,
    // 1 sets bit 0, 3 sets bits 0 and 1, and 512 sets bit 9, so each has a bit outside that range.
    const std::string masks = "bit 1 << N asks for command type N, 1 to 8";
    // The word and the form are searched for within stderr, so the wording around them is free.
    // "-dash" appears twice on purpose: after "--" it reaches the check of role names, while
    // without "--" it is taken for an option and the advice is to write "--". The name with the
    // bytes C3 B4 must be quoted back unaltered.
    const struct {
        std::vector<std::string> args;
        std::string word; // the offending word, as stderr quotes it
        std::string form; // what stderr says is taken instead
    } cases[] = {
        {{"interfaces", "set", "netops", "0"}, "interface index 0", "(1 to 4294967295)"},
        {{"interfaces", "set", "netops", "4096,100000000000"},
         "interface index 100000000000",
         "(1 to 4294967295)"},
        {{"role", "create", "1234"}, "'1234'", names},
        {{"role", "create", "bad name"}, "'bad name'", names},
        {{"role", "create", "--", "-dash"}, "'-dash'", names},
        {{"role", "create", "r\xC3\xB4le"}, "'r\xC3\xB4le'", names},
        {{"role", "create", "bad/name"}, "'bad/name'", names},
        {{"restriction", "on", "bad name", "vsan"}, "'bad name'", names},
        {{"role", "create", "-dash"}, "'-dash'", "write '--' before a word that starts with '-'"},
        {{"description", "set", "netops"},
         "description missing",
         "usage: olkd-role description set ROLE TEXT..."},
        {{"rule", "add", "netops", "10", "permit", "read", "all", "extra"},
         "'extra'",
         "a rule of scope all takes no entity"},
        {{"show", "-j"}, "'-j'", "expected --json, --pending or --script"},
        {{"rule", "add", "netops", "257", "permit", "read", "all"}, "'257'", ids},
        {{"rule", "add", "netops", "4294967295", "permit", "read", "all"}, "'4294967295'", ids},
        {{"role", "delete", "auditor"}, "'auditor'", predefined},
        {{"rule", "add", "auditor", "1", "permit", "read", "all"}, "'auditor'", predefined},
        {{"vlans", "add", "auditor", "5"}, "'auditor'", predefined},
        {{"features", "list", "1"}, "'1'", masks},
        {{"features", "list", "3"}, "'3'", masks},
        {{"features", "list", "512"}, "'512'", masks},
        {{"features", "list", "shows"}, "'shows'", "expected clear, config, debug, show"},
    };
    for (const auto &t : cases) {
        SCOPED_TRACE(testing::PrintToString(t.args));
        const outcome o = cli(t.args, "", fake.path());
        EXPECT_EQ(o.status, 2);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err.rfind("olkd-role: ", 0), 0u) << o.err;
        EXPECT_NE(o.err.find(t.word), std::string::npos) << o.err;
        EXPECT_NE(o.err.find(t.form), std::string::npos) << o.err;
        // The leading newline requires the hint to stand on a line of its own after the message.
        EXPECT_NE(o.err.find("\nTry 'olkd-role "), std::string::npos) << o.err;
    }
    // A script holding one of them sends none of its lines.
    const outcome in = cli({"-f", "-"}, "role create good\nrule add good 300 permit read all\n",
                           fake.path());
    EXPECT_EQ(in.status, 2);
    // Connections are counted as well as requests, so olkd-role may not even open the socket. One
    // fake daemon serves the whole test, so this covers each case of the table and the script.
    EXPECT_EQ(fake.connections(), 0);
    EXPECT_TRUE(fake.requests().empty());

    // The count is real: a good command reaches the fake daemon.
    EXPECT_EQ(cli({"commit"}, "", fake.path()).status, 0);
    // Exactly one request also confirms that nothing had arrived before this commit.
    EXPECT_EQ(fake.requests().size(), 1u);
}

// Interface lists never touch the VSAN and VLAN bit sets: indices across the sets'
// 4096 bits are sent and kept as given (the sanitizer build reports any stray write).
TEST_F(OlkdRole, InterfaceIndicesFrom1To4294967295AreKeptAsGiven)
{
    // The role is made anew with no lists of its own, so the complete daemon text for it can be
    // written out below.
    ASSERT_EQ(cli({"role", "create", "netops"}).status, 0);
    // The daemon's text gives every range as LO-HI, in the order sent (olkd_wire.h).
    const std::pair<std::string, std::string> lists[] = {
        {"1", "1-1"},
        {"4095", "4095-4095"},
        {"4096", "4096-4096"},
        {"65535", "65535-65535"},
        {"2147483648", "2147483648-2147483648"},
        {"4294967295", "4294967295-4294967295"},
        {"1-2147483648", "1-2147483648"},
        {"4090-4100,65535,1-65536", "4090-4100,65535-65535,1-65536"},
        {"0x10", ""},
    };
    // An empty second value marks a list that must be rejected: "0x10" is not accepted here,
    // though the masks of features list may be hexadecimal. The mixed list shows that ranges are
    // neither sorted nor merged, as 1-65536 stays last although it covers the two before it.
    for (const auto &[list, kept] : lists) {
        SCOPED_TRACE(list);
        const outcome o = cli({"interfaces", "set", "netops", list});
        if (kept.empty()) {
            EXPECT_EQ(o.status, 2);
            continue;
        }
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.err, "");
        // The full text of the role is compared, so the new list must have replaced the one set in
        // the round before, and nothing may have appeared among its VSANs or VLANs.
        EXPECT_EQ(olkd_e2e::roles_text(socket_, 0, "netops"),
                  "distribution off pending no\nrole netops user\nrestrict netops vsan off\n"
                  "restrict netops vlan off\nrestrict netops intf off\nrestrict netops vrf off\n"
                  "intf netops 64 0 " +
                      kept + "\n");
    }
    const std::string config = raw_config();
    // One bound out of range spoils the list, as 0-4096 shows. 4294967296 is 2 to the power 32 and
    // would become 0 if cut to 32 bits, so the check has to come before any such narrowing.
    for (const std::string list : {"0", "0-4096", "4294967296", "1-4294967296"}) {
        SCOPED_TRACE(list);
        const outcome o = cli({"interfaces", "set", "netops", list});
        EXPECT_EQ(o.status, 2);
        EXPECT_NE(o.err.find("is out of range (1 to 4294967295)"), std::string::npos) << o.err;
    }
    // The role still holds the last accepted list, 4090-4100,65535-65535,1-65536; the rejected
    // ones neither cleared nor altered it.
    EXPECT_EQ(raw_config(), config);
}

TEST_F(OlkdRole, AReplacedRuleIsSaid)
{
    // Replacing a rule is allowed and succeeds, so the notice goes to stdout with exit status 0.
    // To give it, olkd-role reads the role before it sends the rule.
    ASSERT_EQ(cli({"role", "create", "netops"}).status, 0);
    const outcome first = cli({"rule", "add", "netops", "10", "permit", "read", "all"});
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.out, "");
    const outcome again = cli({"rule", "add", "netops", "10", "deny", "read", "all"});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, "rule 10 of netops replaced\n");
    EXPECT_EQ(again.err, "");
    // Confirms that the daemon now holds the second version, with deny in place of permit; the
    // notice alone would not prove it.
    EXPECT_NE(raw_config().find("rule netops 10 deny 1 5 %\n"), std::string::npos)
        << raw_config();
    // An id not yet in use gives no notice, even though the role already has another rule.
    EXPECT_EQ(cli({"rule", "add", "netops", "11", "permit", "read", "all"}).out, "");

    // While distribution is on, the rule is looked for where the change goes.
    ASSERT_EQ(cli({"distribution", "on"}).status, 0);
    EXPECT_EQ(cli({"rule", "add", "netops", "20", "permit", "read", "all"}).out, "");
    // Rule 20 exists only in the pending change at this point. A search of the configuration in
    // force would miss it and print nothing.
    EXPECT_EQ(cli({"rule", "add", "netops", "20", "deny", "read", "all"}).out,
              "rule 20 of netops replaced\n");
    // Drops the pending change, both versions of rule 20 with it, before distribution is turned
    // off again.
    EXPECT_EQ(cli({"abort"}).status, 0);
    EXPECT_EQ(cli({"distribution", "off"}).status, 0);
}

// A script says "replaced" as the daemon would see it line by line: its role's rules as
// they were before it, and as its own lines changed them since.
TEST_F(OlkdRole, AScriptSaysAReplacedRuleFromItsOwnChanges)
{
    ASSERT_EQ(cli({"role", "create", "netops"}).status, 0);
    ASSERT_EQ(cli({"rule", "add", "netops", "10", "permit", "read", "all"}).status, 0);
    const std::string lines = "rule add netops 10 deny read all\n"   // there before
                              "rule add netops 11 permit read all\n" // new
                              "rule add netops 11 deny read all\n"   // added above
                              "rule remove netops 10\n"
                              "rule add netops 10 permit read all\n" // removed above
                              "distribution on\n"
                              "rule add netops 12 permit read all\n"
                              "abort\n"
                              "distribution off\n"
                              "rule add netops 12 permit read all\n" // aborted above
                              "role delete netops\n"
                              "role create netops\n"
                              "rule add netops 11 permit read all\n"; // a new role
    const outcome o = cli({"-f", script(lines)});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "rule 10 of netops replaced\nrule 11 of netops replaced\n");
    EXPECT_EQ(o.err, "");
    EXPECT_NE(raw_config().find("rule netops 11 permit 1 5 %\n"), std::string::npos)
        << raw_config();

    // A dry run sends none of its changes: it says what the daemon holds.
    const outcome dry = cli({"--dry-run", "-f", script("rule add netops 11 deny read all\n"
                                                       "rule add netops 13 deny read all\n"
                                                       "rule add netops 13 deny read all\n")});
    EXPECT_EQ(dry.status, 0) << dry.err;
    EXPECT_NE(dry.out.find("rule 11 of netops replaced\n"), std::string::npos) << dry.out;
    EXPECT_EQ(dry.out.find("rule 13 of netops replaced\n"), std::string::npos) << dry.out;
}

TEST_F(OlkdRole, FeaturesAreListedAsACommandGroupRuleTakesThem)
{
    const outcome all = cli({"features", "list"});
    EXPECT_EQ(all.status, 0);
    EXPECT_EQ(all.err, "");
    EXPECT_EQ(all.out, "show interface\nshow vlan\nshow zone\nconfig interface\nconfig vlan\n"
                       "config aaa\nconfig snmp\nclear counters\ndebug fcdomain\nexec copy\n"
                       "exec ping\nfeature system (read)\nfeature radius (read-write)\n"
                       "command terminal\n");
    // "read" and "read-write" select features of scope feature by the access shown in brackets;
    // they are not scopes that a rule can name.
    EXPECT_EQ(cli({"features", "list", "read", "read-write", "command"}).out,
              "feature system (read)\nfeature radius (read-write)\ncommand terminal\n");
    EXPECT_EQ(cli({"features", "list", "clear", "exec"}).out,
              "clear counters\nexec copy\nexec ping\n");
    EXPECT_EQ(cli({"features", "list", "64"}).out, "feature system (read)\n");
    // 0x102 is 0x100 plus 0x2, bits 8 and 1, which select the command and clear features. In the
    // same way 64 above is 1 << 6 and selects the readable feature.
    EXPECT_EQ(cli({"features", "list", "0x102"}).out, "clear counters\ncommand terminal\n");

    // What the list shows is what a rule takes.
    ASSERT_EQ(cli({"role", "create", "netops"}).status, 0);
    // The access in brackets belongs to the listing only; a rule takes just the scope and the
    // name.
    EXPECT_EQ(cli({"rule", "add", "netops", "1", "permit", "command-group", "feature", "system"})
                  .status,
              0);
    EXPECT_EQ(cli({"features", "check", "feature", "radius"}).out,
              "radius is valid for scope feature\n");
}

// A feature list the daemon will not give: the message says so, not that the feature
// is unknown.
TEST_F(OlkdRole, AnUnreadableFeatureListIsToldApartFromAnUnknownFeature)
{
    // The feature list request is answered with 1 and any other with 4, so the status in the
    // message tells which request failed. Had olkd-role carried on to add the rule, status 4 would
    // have been reported.
    olkd_test::fake_daemon fake(dir_.path() + "/fake.sock",
                                [](const olkd_test::received &r, size_t) {
                                    const uint32_t opcode = olkd_test::get32(r.frame, 8);
                                    return olkd_test::answer(opcode == 0x1DE4 ? 1 : 4);
                                });
    const outcome rule =
        cli({"rule", "add", "netops", "1", "permit", "command-group", "show", "vlan"}, "",
            fake.path());
    // The exit status is 1 and not 3, because the daemon did answer, if only with a refusal.
    EXPECT_EQ(rule.status, 1);
    EXPECT_EQ(rule.err, "olkd-role: rule add netops: the feature list could not be read to check "
                        "'vlan' for scope show: the request is malformed (daemon status 1)\n");
    const outcome check = cli({"features", "check", "show", "vlan"}, "", fake.path());
    EXPECT_EQ(check.status, 1);
    EXPECT_EQ(check.err, "olkd-role: features check show: the feature list could not be read to "
                         "check 'vlan' for scope show: the request is malformed (daemon status "
                         "1)\n");
}

// Status 13 on every request stands for a daemon that turns the user away. A read and a change
// must report it in the same words, differing only in the command named.
TEST_F(OlkdRole, APeerTheDaemonRefusesMayNotUseIt)
{
    olkd_test::fake_daemon fake(dir_.path() + "/fake.sock",
                                [](const olkd_test::received &, size_t) {
                                    return olkd_test::answer(13);
                                });
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"show"}, std::vector<std::string>{"commit"}}) {
        const outcome o = cli(args, "", fake.path());
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.err, "olkd-role: " + args[0] +
                             ": this user may not use this daemon (daemon status 13)\n");
    }
}

// A role that a state file of before holds under a name no create takes now can still
// be shown and deleted.
TEST_F(OlkdRole, ARoleKeptUnderAnotherNameCanBeShownAndDeleted)
{
    // The daemon is stopped while the test writes to its database, and reads the added role when
    // it starts again.
    ASSERT_EQ(daemon_.stop(), 0) << daemon_.log_text();
    {
        // The inner block closes the store before the daemon is started on the same file. Within
        // it the transaction is declared after the store and so is destroyed first.
        std::string error;
        const auto db = olkd_sim::store::open(dir_.path() + "/roles.db", {}, error);
        ASSERT_TRUE(db) << error;
        olkd_sim::role_row row;
        // The blank is what role create rejects, so this role can only be put in place by writing
        // it to the store.
        row.name = "old name";
        olkd_sim::store::transaction t(*db);
        // Stored in the running view, the one a plain show reads, and not as a pending change.
        db->put_role(olkd_sim::view::running, row);
        t.commit();
    }
    ASSERT_TRUE(daemon_.start()) << daemon_.log_text();
    // The name travels as a single argument with its blank, since the process is started without a
    // shell. Show and delete must not apply the check that create makes.
    const outcome shown = cli({"show", "old name"});
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_NE(shown.out.find("role old name\n"), std::string::npos) << shown.out;
    const outcome deleted = cli({"role", "delete", "old name"});
    EXPECT_EQ(deleted.status, 0) << deleted.err;
    EXPECT_EQ(cli({"show", "old name"}).status, 1);
}

// The README's session, run line by line against a fresh daemon: each "$ olkd-role ..."
// line is run (NAME=VALUE words before it set the environment; a comment that names
// SIGSTOP runs it while olkd-sim is stopped) and what it prints must be the lines that
// follow it, the holder of the pending change (the test's user, uid and session) named
// as the README names it.
TEST_F(OlkdRole, TheReadmeSessionIsWhatOlkdRoleDoes)
{
    const std::string readme = read_file(OLKD_README);
    const size_t start = readme.find("```\n", readme.find("A session against `olkd-sim"));
    ASSERT_NE(start, std::string::npos);
    const size_t end = readme.find("```\n", start + 4);
    ASSERT_NE(end, std::string::npos);
    std::vector<std::string> lines;
    for (size_t at = start + 4; at < end;) {
        const size_t nl = readme.find('\n', at);
        lines.push_back(readme.substr(at, nl - at));
        at = nl + 1;
    }
    const std::string nowhere = dir_.path() + "/nowhere.sock";
    const auto local = [&](std::string text) {
        for (size_t at; (at = text.find("/tmp/nowhere.sock")) != std::string::npos;)
            text.replace(at, 17, nowhere);
        return text;
    };
    size_t commands = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        ASSERT_EQ(lines[i].rfind("$ ", 0), 0u) << lines[i];
        const auto split = olkd_role::split_line(local(lines[i].substr(2)));
        ASSERT_TRUE(std::holds_alternative<std::vector<std::string>>(split)) << lines[i];
        std::vector<std::string> words = std::get<std::vector<std::string>>(split);
        std::vector<std::string> env;
        while (!words.empty() && words.front().find('=') != std::string::npos) {
            env.push_back(words.front());
            words.erase(words.begin());
        }
        ASSERT_FALSE(words.empty());
        ASSERT_EQ(words.front(), "olkd-role") << lines[i];
        words.front() = "--socket";
        words.insert(words.begin() + 1, socket_);
        const std::string command_line = lines[i];
        std::string expected;
        for (; i + 1 < lines.size() && lines[i + 1].rfind("$ ", 0) != 0; ++i)
            expected += local(lines[i + 1]) + "\n";
        SCOPED_TRACE(command_line);
        const bool stopped = command_line.find("SIGSTOP") != std::string::npos;
        if (stopped)
            daemon_.signal(SIGSTOP);
        const outcome o = run(words, "", env);
        if (stopped)
            daemon_.signal(SIGCONT);
        static const std::regex holder("held by [^ ]+ \\(uid [0-9]+, session [0-9a-f]{12}\\)");
        EXPECT_EQ(std::regex_replace(o.out + o.err, holder,
                                     "held by ann (uid 1000, session 5c1f0a7e63b2)"),
                  expected);
        ++commands;
    }
    EXPECT_GE(commands, 16u);
}

} // namespace
