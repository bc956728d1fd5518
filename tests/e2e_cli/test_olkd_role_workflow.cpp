// olkd-role's declarative workflow against olkd-sim: what apply says it did and refuses
// to do, the check that knows the daemon's configuration (each line's verdict the same
// as the daemon's own), and the exit statuses that mean one thing each.
#include "olkd_role_fixture.h"

#include "olkd_fake_daemon.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{

using olkd_e2e::read_file;
using olkd_e2e::write_file;
using olkd_role_test::OlkdRole;
using olkd_role_test::outcome;

// The lines of `text` that name a line of the script `file` ("olkd-role: FILE:N: ...").
std::vector<std::string> verdicts(const std::string &text, const std::string &file)
{
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) {
        const std::string head = "olkd-role: " + file + ":";
        if (line.rfind(head, 0) == 0 && std::isdigit(static_cast<unsigned char>(line[head.size()])) &&
            line.find(": warning: ") == std::string::npos)
            out.push_back(line);
    }
    return out;
}

// A script line and what the daemon answers it with after the sample and the lines
// before it: empty when it takes it, else the end of the line that names it.
struct line_case {
    const char *line;
    const char *verdict;
};

constexpr line_case kLines[] = {
    {"role create netops", "role create netops: the role already exists (daemon status 5)"},
    {"rule remove storage-admin 99",
     "rule remove storage-admin: the role has no such rule (daemon status 7)"},
    {"rule add ghost 1 permit read all", "rule add ghost: no such role (daemon status 4)"},
    {"role create a1", ""},
    {"rule add a1 1 permit read all", ""},
    {"rule remove a1 1", ""},
    {"rule remove a1 1", "rule remove a1: the role has no such rule (daemon status 7)"},
    {"group create storage",
     "group create storage: the component group already exists (daemon status 9)"},
    {"member add storage zone",
     "member add storage: the component is already in the group (daemon status 11)"},
    {"member remove storage tape",
     "member remove storage: the component group has no such component (daemon status 10)"},
    {"group delete storage", ""},
    {"member add storage zone", "member add storage: no such component group (daemon status 8)"},
    {"role delete a1", ""},
    {"vsans add a1 5", "vsans add a1: no such role (daemon status 4)"},
    {"commit", "commit: there is no pending change to commit or abort (daemon status 12)"},
    {"distribution on", ""},
    {"role create a2", ""},
    {"distribution off", "distribution off: commit or abort the pending change first (daemon "
                         "status 16)"},
    {"abort", ""},
    {"vrf set a2 red", "vrf set a2: no such role (daemon status 4)"},
    {"distribution off", ""},
};

class OlkdRoleWorkflow : public OlkdRole
{
};

// --check reads the configuration once and judges each line after the ones before it as
// the daemon does: the same scripts, checked and then run, get the same verdict on
// every line.
TEST_F(OlkdRoleWorkflow, CheckGivesEachLineTheDaemonsVerdict)
{
    apply_sample();
    ASSERT_EQ(cli({"distribution", "off"}).status, 0);
    std::string text;
    std::vector<std::string> expected;
    const std::string file = dir_.path() + "/script.conf";
    for (size_t i = 0; i < std::size(kLines); ++i) {
        text += std::string(kLines[i].line) + "\n";
        if (kLines[i].verdict[0] != '\0')
            expected.push_back("olkd-role: " + file + ":" + std::to_string(i + 1) + ": " +
                               kLines[i].verdict);
    }
    script(text);
    const std::string config = raw_config();
    const outcome checked = cli({"-f", file, "--check"});
    EXPECT_EQ(checked.status, 1);
    EXPECT_EQ(verdicts(checked.err, file), expected) << checked.err;
    EXPECT_EQ(raw_config(), config) << "the check sent a change";
    const outcome ran = cli({"-f", file, "--keep-going"});
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(verdicts(ran.err, file), expected) << ran.err;
}

// A dangling name the daemon takes is a warning, not a failure; a rule replaced is said
// as it would be.
TEST_F(OlkdRoleWorkflow, CheckWarnsOfDanglingNamesAndSaysWhatWouldBe)
{
    apply_sample();
    const outcome o = cli({"--check", "-f", "-"}, "group delete storage\n"
                                                  "rule add netops 10 permit read all\n"
                                                  "rule add netops 50 permit read "
                                                  "component-group tapes\n");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "rule 10 of netops would be replaced\n");
    EXPECT_EQ(o.err, "olkd-role: <stdin>:1: group delete storage: warning: rule 10 of "
                     "'storage-admin' still names the component group 'storage'\n"
                     "olkd-role: <stdin>:3: rule add netops: warning: no component group "
                     "'tapes' exists: the rule names none until it is created\n");
}

// What a command said, without the records a dry run prints and the lines naming where
// each came from.
std::string said(const std::string &out)
{
    std::istringstream in(out);
    std::string kept;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("request: ", 0) != 0 && line.rfind("  ", 0) != 0 &&
            line.rfind("# ", 0) != 0)
            kept += line + "\n";
    }
    return kept;
}

struct apply_case {
    const char *name;
    std::vector<std::string> args; // "FILE" for the file of `text`
    const char *text;
    int status;
    const char *out;
    const char *err; // "FILE" for the file's name
    bool sends;      // whether the daemon gets a change
};

const std::string kSampleLike = "group create storage\nmember add storage fcns\n"
                                "role create ops\nrule add ops 1 permit read all\n";

const apply_case kApplies[] = {
    {"a prune to an empty file is refused", {"apply", "--prune", "FILE"}, "", 2, "",
     "olkd-role: apply --prune FILE: FILE creates no role and no group: --prune would delete every "
     "role and group; give --force to do so (nothing was sent)\n",
     false},
    {"--force goes with --prune only", {"apply", "--force", "FILE"}, "", 2, "",
     "olkd-role: apply: --force goes with --prune\nTry 'olkd-role apply --help'.\n", false},
    {"each entry is said", {"apply", "FILE"}, kSampleLike.c_str(), 0,
     "group storage configured\nrole ops created\n", "", true},
    {"a dry run says it too", {"--dry-run", "apply", "FILE"}, kSampleLike.c_str(), 0,
     "group storage configured (dry run)\nrole ops created (dry run)\n", "", false},
    {"a prune says each deletion, -v what is unchanged", {"-v", "apply", "--prune", "FILE"},
     "role create netops\ndescription set netops \"Network operators, east site\"\n"
     "rule add netops 10 permit read feature interface\n"
     "rule add netops 20 permit read-write feature vlan\n"
     "rule add netops 30 permit command-group show *\n"
     "rule add netops 40 deny command command \"reload\"\nrestriction on netops vlan\n"
     "vlans add netops 100-199,300\nrestriction on netops intf\n"
     "interfaces set netops 1-8,16\nvrf set netops management\n",
     0, "role storage-admin deleted\ngroup storage deleted\nrole netops unchanged\n", "",
     true},
    {"the whole file is checked first, a failure named at its line",
     {"apply", "FILE"},
     "role create ops\nrule add ops 1 permit read all\nrole create netops2\n"
     "rule add netops2 4 permit command-group exec nosuch\n",
     1, "",
     "olkd-role: FILE:4: rule add netops2: 'nosuch' is not a feature of scope exec, nor of "
     "any other scope (see 'olkd-role features list')\n"
     "olkd-role: apply FILE: the check failed; nothing was sent\n",
     false},
    {"apply FILE --check only checks", {"apply", "FILE", "--check"}, kSampleLike.c_str(), 0, "",
     "", false},
    {"apply FILE --atomic is one pending change", {"apply", "FILE", "--atomic"},
     kSampleLike.c_str(), 0, "group storage configured\nrole ops created\n", "", true},
};

TEST_F(OlkdRoleWorkflow, ApplySaysWhatItDidAndRefusesToPruneEverything)
{
    for (const apply_case &c : kApplies) {
        SCOPED_TRACE(c.name);
        apply_sample();
        ASSERT_EQ(cli({"distribution", "off"}).status, 0);
        const std::string file = script(c.text);
        std::vector<std::string> args = c.args;
        for (std::string &a : args) {
            if (a == "FILE")
                a = file;
        }
        const size_t before = changes();
        const outcome o = cli(args);
        std::string err = c.err;
        for (size_t at = 0; (at = err.find("FILE", at)) != std::string::npos; at += file.size())
            err.replace(at, 4, file);
        EXPECT_EQ(o.status, c.status) << o.err;
        EXPECT_EQ(said(o.out), c.out);
        EXPECT_EQ(o.err, err);
        EXPECT_EQ(changes() > before, c.sends);
        ASSERT_EQ(cli({"-f", "-"}, "distribution off\n").status, 0);
        ASSERT_EQ(cli({"apply", "--prune", "--force", "/dev/null"}).status, 0);
    }
}

} // namespace

namespace
{

struct anywhere_case {
    std::vector<std::string> args;
    int status;
    const char *out;
};

// A global option is taken before or after the command; a word after "--" never is.
const anywhere_case kAnywhere[] = {
    {{"roles", "--timeout", "100"}, 0,
     "auditor\nnetops\nplatform-admin\nplatform-operator\nstorage-admin\n"},
    {{"groups", "--timeout=100", "--debug"}, 0, "storage\n"},
    {{"description", "set", "netops", "--", "--debug"}, 0, ""},
    {{"show", "netops", "--json", "--timeout", "100"}, 0, nullptr},
};

TEST_F(OlkdRoleWorkflow, GlobalOptionsAreTakenAfterTheCommandToo)
{
    apply_sample();
    for (const anywhere_case &c : kAnywhere) {
        const outcome o = cli(c.args);
        EXPECT_EQ(o.status, c.status) << c.args[0] << ": " << o.err;
        if (c.out != nullptr) {
            EXPECT_EQ(o.out, c.out) << c.args[0];
        }
    }
    EXPECT_NE(cli({"show", "netops"}).out.find("  description: --debug\n"), std::string::npos);
}

} // namespace

namespace
{

struct status_case {
    std::vector<std::string> args;
    const char *input;
    int status;
    const char *err_ends; // the end of standard error
};

// 2 only for the words of a command or script line; 1 for what they hold, whoever
// refuses it; 3 with "nothing was sent" when the socket cannot be reached.
const status_case kStatuses[] = {
    {{"role", "delete", "auditor"}, "", 1,
     "role: the role 'auditor' is predefined and cannot be changed\nTry 'olkd-role role "
     "--help'.\n"},
    {{"role", "create", "2nd"}, "", 1, "'-', '_' or '.'\nTry 'olkd-role role --help'.\n"},
    {{"rule", "add", "netops", "40", "permit", "command-group", "exec", "nosuch"}, "", 1,
     "(see 'olkd-role features list')\n"},
    {{"rule", "add", "netops", "300", "permit", "read", "all"}, "", 2,
     "Try 'olkd-role rule --help'.\n"},
    {{"-f", "-"}, "role create good\nrole delete auditor\n", 1,
     "olkd-role: <stdin>: nothing was run\n"},
    {{"-f", "-"}, "role create good\nrule add good 300 permit read all\n", 2,
     "olkd-role: <stdin>: nothing was run\n"},
    {{"-f", "-", "--check"}, "role create good\nrole create\n", 2,
     "<stdin>:2: role: role name missing (usage: olkd-role role create ROLE)\n"
     "olkd-role: <stdin>: the check failed; nothing was sent\n"},
    {{"--socket", "/nonexistent/olkd.sock", "commit"}, "", 3,
     "no such file or directory (0x80540002); nothing was sent\n"},
};

TEST_F(OlkdRoleWorkflow, ExitStatusesMeanOneThingEach)
{
    apply_sample();
    for (const status_case &c : kStatuses) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const outcome o = cli(c.args, c.input);
        EXPECT_EQ(o.status, c.status) << o.err;
        const std::string end = c.err_ends;
        EXPECT_TRUE(o.err.size() >= end.size() &&
                    o.err.compare(o.err.size() - end.size(), end.size(), end) == 0)
            << o.err;
    }
}

} // namespace

namespace
{

struct diff_case {
    const char *name;
    std::vector<std::string> args; // "FILE" for the file of `text`
    const char *text;
    int status;
    const char *out; // "FILE" for the file's name
    const char *err;
};

const std::string kOneRole = "role create ops\nrule add ops 1 permit read all\n";

const diff_case kDiffs[] = {
    {"differences exit 1", {"diff", "FILE"}, kOneRole.c_str(), 1,
     "--- running\n+++ FILE\n@@ role ops @@\n+role create ops\n+rule add ops 1 permit read all\n",
     ""},
    {"in colour when asked", {"diff", "--color=always", "FILE"}, kOneRole.c_str(), 1,
     "\x1b[1m--- running\x1b[m\n\x1b[1m+++ FILE\x1b[m\n\x1b[36m@@ role ops @@\x1b[m\n"
     "\x1b[32m+role create ops\x1b[m\n\x1b[32m+rule add ops 1 permit read all\x1b[m\n",
     ""},
    {"not in colour off a terminal", {"diff", "--color=auto", "FILE"}, kOneRole.c_str(), 1,
     "--- running\n+++ FILE\n@@ role ops @@\n+role create ops\n+rule add ops 1 permit read all\n",
     ""},
    {"a line apply would refuse is marked", {"diff", "FILE"},
     "role create ops\nrule add ops 4 permit command-group exec nosuch\n", 1,
     "--- running\n+++ FILE\n@@ role ops @@\n+role create ops\n"
     "+rule add ops 4 permit command-group exec nosuch  # refused: 'nosuch' is not a feature of "
     "scope exec, nor of any other scope (see 'olkd-role features list')\n",
     ""},
    {"no difference exits 0", {"diff", "FILE"}, "", 0, "", ""},
    {"a missing file is one message", {"diff", "/nonexistent/roles.conf"}, "", 2, "",
     "olkd-role: cannot read /nonexistent/roles.conf: No such file or directory\n"},
    {"in a script differences are no failure", {"-f", "-"}, "", 0,
     "--- running\n+++ FILE\n@@ role ops @@\n+role create ops\n+rule add ops 1 permit read all\n",
     ""},
    {"an unreachable daemon exits 3", {"--socket", "/nonexistent/s.sock", "diff", "FILE"}, "", 3,
     "",
     "olkd-role: diff FILE: cannot reach the daemon at /nonexistent/s.sock (given by --socket): "
     "no such file or directory (0x80540002); nothing was sent\n"},
};

std::string with_file(std::string text, const std::string &file)
{
    for (size_t at = 0; (at = text.find("FILE", at)) != std::string::npos; at += file.size())
        text.replace(at, 4, file);
    return text;
}

// diff exits as a difference tool does, colours on request, and marks what apply refuses.
TEST_F(OlkdRoleWorkflow, DiffExitsAsADifferenceToolDoes)
{
    for (const diff_case &c : kDiffs) {
        SCOPED_TRACE(c.name);
        const std::string file = script(c.text);
        std::vector<std::string> args = c.args;
        for (std::string &a : args)
            a = with_file(a, file);
        const std::string input = args[0] == "-f" ? "diff " + script(kOneRole) + "\n" : "";
        const outcome o = cli(args, input);
        EXPECT_EQ(o.status, c.status) << o.err;
        EXPECT_EQ(o.out, with_file(c.out, file));
        EXPECT_EQ(o.err, with_file(c.err, file));
    }
    // A read the daemon refuses exits 4.
    olkd_test::fake_daemon fake(dir_.path() + "/fake.sock",
                                [](const olkd_test::received &, size_t) {
                                    return olkd_test::answer(13);
                                });
    EXPECT_EQ(cli({"diff", script(kOneRole)}, "", fake.path()).status, 4);
    EXPECT_EQ(cli({"diff"}, "", fake.path()).status, 4);
}

} // namespace

namespace
{

// A value with a line end is refused on the command line, and taken from a script as an
// escape; the script form escapes it, so that the configuration exports and applies.
TEST_F(OlkdRoleWorkflow, ControlCharactersAreRefusedWhenTypedAndEscapedInTheScriptForm)
{
    apply_sample();
    const size_t before = changes();
    const outcome typed = cli({"description", "set", "netops", "two\nlines"});
    EXPECT_EQ(typed.status, 2);
    EXPECT_EQ(typed.err, "olkd-role: description: the description 'two\\x0Alines' holds a line "
                         "end or another control character, which a value may not hold (a "
                         "script writes one in $'...' as \\n, \\t or \\xHH)\n"
                         "Try 'olkd-role description --help'.\n");
    const outcome raw = cli({"-f", "-"}, "description set netops \"a\x01" "b\"\n");
    EXPECT_EQ(raw.status, 2);
    EXPECT_EQ(raw.err, "olkd-role: <stdin>:1: the line holds the control character \\x01 (write "
                       "it in $'...' as \\x01)\n"
                       "olkd-role: <stdin>: nothing was run\n");
    EXPECT_EQ(changes(), before);

    const outcome escaped = cli({"-f", "-"}, "description set netops $'two\\nlines\\t\\x01'\n");
    ASSERT_EQ(escaped.status, 0) << escaped.err;
    const outcome exported = cli({"show", "--script", "netops"});
    EXPECT_EQ(exported.status, 0) << exported.err;
    EXPECT_NE(exported.out.find("description set netops $'two\\nlines\\t\\x01'\n"),
              std::string::npos)
        << exported.out;
    const std::string file = script(exported.out);
    EXPECT_EQ(cli({"diff", file}).status, 0);
    const size_t applied = changes();
    EXPECT_EQ(cli({"apply", file}).status, 0);
    EXPECT_EQ(changes(), applied);
    EXPECT_EQ(cli({"role", "delete", "netops"}).status, 0);
    EXPECT_EQ(cli({"apply", file}).status, 0);
    EXPECT_EQ(cli({"show", "--script", "netops"}).out, exported.out);
}

} // namespace

namespace
{

struct json_case {
    std::vector<std::string> args;
    const char *out;
};

// Every list a script reads has its JSON: an empty list is [], never a missing key.
const json_case kJson[] = {
    {{"roles", "--json"}, "{\"roles\": [\"auditor\", \"platform-admin\", \"platform-operator\"]}\n"},
    {{"groups", "--json"}, "{\"component_groups\": []}\n"},
    {{"distribution"}, "distribution: off (nothing pending)\n"},
    {{"distribution", "status", "--json"}, "{\"distribution\": false, \"pending\": false}\n"},
    {{"features", "list", "--json", "read-write"},
     "{\"features\": [\n"
     "  {\"scope\": \"feature\", \"feature\": \"radius\", \"command_type\": \"read-write\"}\n"
     "]}\n"},
    {{"diff", "--json"}, "{\"from\": \"running\", \"to\": \"pending\", \"changes\": []}\n"},
    {{"diff", "--json", "FILE"},
     "{\"from\": \"running\", \"to\": \"FILE\", \"changes\": [\n"
     "  {\"entry\": \"role ops\", \"removed\": [], \"added\": [\"role create ops\"], "
     "\"refused\": \"\"},\n"
     "  {\"entry\": \"role ops\", \"removed\": [], \"added\": [\"rule add ops 4 permit "
     "command-group exec nosuch\"], \"refused\": \"'nosuch' is not a feature of scope exec, "
     "nor of any other scope (see 'olkd-role features list')\"}\n"
     "]}\n"},
};

TEST_F(OlkdRoleWorkflow, JsonWhereverAScriptReadsOutput)
{
    const std::string file = script("role create ops\nrule add ops 4 permit command-group exec nosuch\n");
    for (const json_case &c : kJson) {
        std::vector<std::string> args = c.args;
        for (std::string &a : args)
            a = with_file(a, file);
        const outcome o = cli(args);
        EXPECT_EQ(o.out, with_file(c.out, file)) << args[0] << ": " << o.err;
    }
    const outcome show = cli({"show", "--json"});
    const std::string tail = "  \"component_groups\": []\n}\n";
    EXPECT_EQ(show.out.substr(show.out.size() - tail.size()), tail);
    EXPECT_NE(show.out.find("\"vrf\": null,"), std::string::npos);
}

} // namespace

namespace
{

// A dry run names the line each request came from; --capture writes each record to a
// file that decode reads; --hex prints the bytes as `xxd -r` reads them back.
TEST_F(OlkdRoleWorkflow, DryRunNamesItsLinesAndCaptureWritesWhatDecodeReads)
{
    apply_sample();
    const std::string dir = dir_.path() + "/records";
    const outcome dry = cli({"--dry-run", "--hex", "--capture", dir, "-f", "-"},
                            "# two changes\nrole create cap\nrule add cap 3 permit read all\n");
    ASSERT_EQ(dry.status, 0) << dry.err;
    const size_t second = dry.out.find("# <stdin>:3: rule add cap\nrequest: opcode 0x38F ");
    ASSERT_NE(second, std::string::npos) << dry.out;
    EXPECT_EQ(dry.out.rfind("# <stdin>:2: role create cap\nrequest: opcode 0x397 ", 0), 0u) << dry.out;
    const std::string record = read_file(dir + "/0002-0x38F.rec");
    ASSERT_EQ(record.size(), 2376u);
    EXPECT_EQ(read_file(dir + "/0001-0x397.rec").size(), 2376u);

    // decode prints the record's fields as the dry run did.
    const outcome decoded = cli({"decode", dir + "/0002-0x38F.rec"});
    ASSERT_EQ(decoded.status, 0) << decoded.err;
    const std::string printed = dry.out.substr(dry.out.find('\n', dry.out.find("request: ", second)) + 1);
    EXPECT_EQ("olkd_perm_group_conf_cli_wrapper_t (2376 bytes)\n" +
                  printed.substr(0, printed.find("  00000000: ")),
              decoded.out);

    if (access("/usr/bin/xxd", X_OK) != 0)
        GTEST_SKIP() << "no xxd to read the dump back";
    write_file(dir_.path() + "/dump", printed);
    const outcome back = run_program(
        {"/bin/sh", "-c", "grep -E '^  ([0-9a-f]{8}:|\\*$)' " + dir_.path() + "/dump | xxd -r"},
        "", {});
    EXPECT_EQ(back.status, 0) << back.err;
    EXPECT_TRUE(back.out == record) << "xxd -r reads back another record";
}

} // namespace

namespace
{

// A near miss of a verb or an option says which it meant, as one of a command does.
const std::pair<std::vector<std::string>, const char *> kNearMisses[] = {
    {{"role", "craete", "x"},
     "olkd-role: role: unknown verb 'craete' (expected create or delete); did you mean "
     "'create'?\n"},
    {{"show", "--jsno"},
     "olkd-role: show: unknown option '--jsno' (expected --json, --pending or --script); did "
     "you mean '--json'?\n"},
    {{"--dryrun", "roles"},
     "olkd-role: unknown option '--dryrun'; did you mean '--dry-run'? (see olkd-role --help)\n"},
    {{"apply", "x.conf", "--dryrun"},
     "olkd-role: apply: unknown option '--dryrun' (expected --prune or --force); did you mean "
     "'--dry-run'?\n"},
};

TEST_F(OlkdRoleWorkflow, NearMissesOfVerbsAndOptionsSayWhichWasMeant)
{
    for (const auto &[args, err] : kNearMisses) {
        const outcome o = cli(args);
        EXPECT_EQ(o.status, 2) << args[0];
        EXPECT_EQ(o.err.substr(0, o.err.find("Try ")), err);
    }
}

} // namespace

namespace
{

// What olkd-role with `args` writes to `fd` (standard output or error) when that is a
// terminal and the other is not, with the settings `env` ("NAME=VALUE") added and
// NO_COLOR removed from the test's environment.
std::string on_terminal(std::vector<std::string> args, int fd,
                        const std::vector<std::string> &env = {})
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        return "no terminal: " + std::string(std::strerror(errno));
    const std::string slave = ptsname(master);
    args.insert(args.begin(), OLKD_ROLE_EXECUTABLE);
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, fd == 1 ? 2 : 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, fd, slave.c_str(), O_RDWR | O_NOCTTY, 0);
    std::vector<std::string> vars(env);
    for (char **e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "NO_COLOR=", 9) != 0)
            vars.emplace_back(*e);
    }
    std::vector<char *> envp;
    for (std::string &v : vars)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    std::string out;
    for (bool running = spawned == 0; running;) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 50) > 0) {
            char buf[4096];
            const ssize_t n = read(master, buf, sizeof buf);
            if (n > 0)
                out.append(buf, static_cast<size_t>(n));
        }
        int status = 0;
        running = waitpid(pid, &status, WNOHANG) == 0;
    }
    for (char buf[4096];;) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0)
            break;
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0)
            break;
        out.append(buf, static_cast<size_t>(n));
    }
    close(master);
    return out;
}

// A script that runs for over a second shows its progress on a terminal, in place, and
// clears it at the end; never with --quiet, nor when standard error is no terminal.
TEST_F(OlkdRoleWorkflow, LongWorkShowsItsProgressOnATerminalOnly)
{
    olkd_test::fake_daemon slow(dir_.path() + "/slow.sock", [](const olkd_test::received &, size_t) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        return olkd_test::answer(0);
    });
    std::string lines;
    for (int i = 0; i < 60; ++i)
        lines += "role create p" + std::to_string(i) + "\n";
    const std::string file = script(lines);
    const std::string shown = on_terminal({"--socket", slow.path(), "-f", file}, 2);
    EXPECT_NE(shown.find(" of 60 lines, "), std::string::npos) << shown;
    EXPECT_EQ(shown.rfind("\r"), shown.size() - 4) << shown;
    EXPECT_EQ(shown.substr(shown.size() - 4), "\r\x1b[K") << shown;
    EXPECT_EQ(on_terminal({"--socket", slow.path(), "--quiet", "-f", file}, 2), "");
    const outcome plain = cli({"-f", file}, "", slow.path());
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(plain.err, "");
}

// On a terminal diff is in colour, unless $NO_COLOR is set.
TEST_F(OlkdRoleWorkflow, DiffIsInColourOnATerminalUnlessNoColor)
{
    const std::string file = script("role create ops\n");
    const std::vector<std::string> args = {"--socket", socket_, "diff", file};
    // A terminal writes each line end as CR LF.
    EXPECT_EQ(on_terminal(args, 1), "\x1b[1m--- running\x1b[m\r\n\x1b[1m+++ " + file +
                                        "\x1b[m\r\n\x1b[36m@@ role ops @@\x1b[m\r\n"
                                        "\x1b[32m+role create ops\x1b[m\r\n");
    EXPECT_EQ(on_terminal(args, 1, {"NO_COLOR=1"}),
              "--- running\r\n+++ " + file + "\r\n@@ role ops @@\r\n+role create ops\r\n");
}

} // namespace

namespace
{

olkd_test::bytes bytes_of(const std::string &text)
{
    return {text.begin(), text.end()};
}

// A change the check passes and the daemon still refuses stops a plain apply at the line
// of FILE that asks for it, and says that --atomic makes an apply all or nothing.
TEST_F(OlkdRoleWorkflow, AFailureWhileSendingNamesTheLineOfTheFile)
{
    olkd_test::fake_daemon refusing(
        dir_.path() + "/refusing.sock", [](const olkd_test::received &, size_t index) {
            // The roles and groups read, then the changes: the second refused.
            if (index < 2)
                return olkd_test::answer(0, bytes_of(index == 0 ? "distribution off pending no\n"
                                                                : ""));
            return olkd_test::answer(index == 3 ? 14 : 0);
        });
    const std::string file =
        script("role create a\nrule add a 1 permit read all\nrole create b\n");
    const outcome o = cli({"apply", file}, "", refusing.path());
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "olkd-role: " + file +
                         ":2: rule add a: the daemon could not store the change (daemon status "
                         "14)\n"
                         "olkd-role: apply " +
                         file + ": stopped at " + file +
                         ":2; the changes before it were made, those after it not sent (with "
                         "--atomic an apply is all or nothing)\n");
}

} // namespace
