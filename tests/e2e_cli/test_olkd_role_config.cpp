// olkd-role managing a configuration as a whole, against olkd-sim: the export applied to
// an empty daemon (the sample and a generated configuration of 1,000 roles), apply and
// diff with the changes counted in the daemon's change log, --atomic and --check, the dry
// run's records checked byte by byte, decode, a configuration over the answer limit, and
// the habits: --timeout, near misses, the pending hint and the shell's completion.
#include "olkd_role_fixture.h"

#include "olkd_sim_store.h"

#include <chrono>
#include <functional>
#include <csignal>
#include <cstdio>
#include <sstream>
#include <thread>

namespace
{

using olkd_e2e::bytes;
using olkd_e2e::read_file;
using olkd_e2e::write_file;
using olkd_role_test::OlkdRole;
using olkd_role_test::outcome;
using namespace olkd_e2e;

// A value in double quotes, '"' and '\' escaped, as a script line takes it.
std::string q(const std::string &text)
{
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// A configuration with every kind of value: every scope and access type with both
// permissions, every restriction, VSAN and VLAN sets with ranges, lists of 64 interface
// ranges, names, descriptions, VRFs and entities of the maximum length, descriptions
// and entities with quotes, backslashes, '#' and a leading '-'.
std::string generated_config(int roles)
{
    // These tables are indexed with different strides in the rule loop below, four types against
    // ten scopes, so the pairings shift from role to role instead of repeating the same four.
    const char *types[] = {"read", "read-write", "command", "command-group"};
    const char *scopes[] = {"feature", "component", "component-group", "command", "show",
                            "config",  "clear",     "debug",           "exec",    "all"};
    const char *kinds[] = {"vsan", "vlan", "intf", "vrf"};
    const std::string entities[] = {"-dash", "a \"b\" \\ c", "#hash", std::string(192, 'e'),
                                    "plain"};
    // The groups cover three shapes: a name and a member of 31 characters, a group with two
    // members, and a group with none. The empty one shows whether the export keeps a group that
    // has no member line to mention it.
    std::string s = "group create " + std::string(31, 'g') + "\n" + "member add " +
                    std::string(31, 'g') + " " + std::string(31, 'c') + "\n" +
                    "group create storage\nmember add storage fcns\nmember add storage zone\n" +
                    "group create empty\n";
    for (int i = 0; i < roles; ++i) {
        char base[16];
        // Four padded digits keep the short names at 5 characters and in numeric order when sorted
        // as text, for the 1,000 roles asked for here.
        std::snprintf(base, sizeof base, "r%04d", i);
        std::string name = base;
        // Every tenth role gets a name of exactly 32 characters: r0010 is 5 long, so 27 'x' are
        // added. The leading number keeps the padded names distinct.
        if (i % 10 == 0)
            name += std::string(32 - name.size(), 'x');
        s += "role create " + name + "\n";
        // The text holds quotes, a backslash and a '#', so it survives only if both the export and
        // the script reader handle quoting. With three digits for i it is 20 characters long,
        // which leaves room for the padding to 127 below.
        std::string descr = "say \"hi\" \\ to " + std::to_string(i) + " #1";
        if (i % 7 == 0)
            descr += std::string(127 - descr.size(), 'd');
        s += "description set " + name + " " + q(descr) + "\n";
        // The low four bits of i choose the restrictions, so any 16 roles in a row cover every
        // combination. Role 5 is binary 0101 and gets vsan and intf; role 16 gets none.
        for (int k = 0; k < 4; ++k) {
            if (((i >> k) & 1) != 0)
                s += "restriction on " + name + " " + kinds[k] + "\n";
        }
        // The third item moves with the role, 100 for role 0 and 1099 for role 999, and stays
        // clear of both 20 and 4094, so the sets differ between roles while the list stays in
        // ascending order without overlaps.
        s += "vsans add " + name + " 1-10,20," + std::to_string(100 + i) + ",4094\n";
        // Odd roles get a range of 101 VLANs that slides with i: role 999 has 1999-2099, well
        // below the limit of 4094. Even roles have no VLAN set, which the round trip must keep as
        // well.
        if (i % 2 != 0)
            s += "vlans add " + name + " 1,3-5," + std::to_string(1000 + i) + "-" +
                 std::to_string(1100 + i) + "\n";
        if (i % 3 == 0) {
            // The 63 ranges are two wide with a gap of one between them (1-2, 4-5, up to 187-188),
            // so no two can be merged into one. The single value 4294967295 added at the end is
            // the 64th range and the largest 32-bit number.
            std::string list;
            for (int j = 0; j < 63; ++j)
                list += std::to_string(j * 3 + 1) + "-" + std::to_string(j * 3 + 2) + ",";
            s += "interfaces set " + name + " " + list + "4294967295\n";
        }
        if (i % 5 == 0)
            s += "vrf set " + name + " " + (i % 10 == 0 ? std::string(32, 'v') : "vrf-" + name) +
                 "\n";
        for (int r = 0; r < 4; ++r) {
            // Type and scope advance together with r but start at different places. Role 1 starts
            // at type 1 and scope 3, so its first rule is read-write on command, the next command
            // on show.
            std::string type = types[(i + r) % 4];
            const std::string scope = scopes[(i * 3 + r) % 10];
            // The rule numbers of one role lie 60 apart while i % 50 adds at most 49, so they
            // never collide: role 7 has 8, 68, 128 and 188. The permission alternates from rule to
            // rule.
            std::string line = "rule add " + name + " " + std::to_string(r * 60 + 1 + i % 50) +
                               ((i + r) % 2 != 0 ? " deny " : " permit ");
            // A command-group rule needs a group name, but scope all is written without an entity,
            // so the type falls back to read. Role 3 meets this in its first rule: type index 3
            // with scope index 9.
            if (scope == "all" && type == "command-group")
                type = "read";
            line += type + " " + scope;
            // The "--" ends the options, so that the entity "-dash" is read as a value and not as
            // an option. Command-group rules take "interface" or "*" instead of a made-up entity,
            // because the tool checks that name against the daemon's feature list.
            if (scope != "all")
                line += " -- " + q(type == "command-group" ? (scope == "show" ? "interface" : "*")
                                                           : entities[(i + r) % 5]);
            s += line + "\n";
        }
    }
    return s;
}

// A second daemon of the test's own, empty but for its predefined roles.
struct second_daemon {
    explicit second_daemon(const std::string &dir)
        : socket(dir + "/b.sock"), process(socket, dir + "/b.db", dir + "/b.log")
    {
    }
    // Stopping the process here also covers an early return from a failed ASSERT, so the second
    // daemon does not outlive the test that started it.
    ~second_daemon() { process.stop(); }
    // The socket must stay declared before the process: members are built in the order of their
    // declaration, and the process is constructed from this string.
    std::string socket;
    daemon_process process;
};

// The export of one daemon applied to an empty one gives the same configuration, byte
// for byte; a second apply sends nothing.
void expect_round_trip(
    const std::function<outcome(std::vector<std::string>, const std::string &)> &cli,
    const std::string &dir, size_t (*changes_in)(const daemon_process &))
{
    // The JSON is taken from the source daemon before anything is copied. It is a second view of
    // the configuration: a value that the script export left out would be missing from both
    // scripts, and only the JSON comparison would show it.
    const outcome json = cli({"show", "--json"}, "");
    ASSERT_EQ(json.status, 0) << json.err;
    const outcome exported = cli({"show", "--script"}, "");
    ASSERT_EQ(exported.status, 0) << exported.err;
    // A failed ASSERT returns from this helper but not from the test that called it, so both tests
    // call it as their last step.
    ASSERT_EQ(exported.err, "");
    const std::string file = dir + "/export.conf";
    write_file(file, exported.out);

    second_daemon b(dir);
    ASSERT_TRUE(b.process.start()) << b.process.log_text();
    const outcome applied = cli({"--socket", b.socket, "apply", file}, "");
    ASSERT_EQ(applied.status, 0) << applied.err;
    EXPECT_EQ(applied.err, "");
    EXPECT_EQ(cli({"--socket", b.socket, "show", "--json"}, "").out, json.out);
    EXPECT_EQ(cli({"--socket", b.socket, "show", "--script"}, "").out, exported.out);

    // The count is taken after the first apply and must be above zero. Otherwise the equality
    // below could hold as 0 == 0 with a count that sees nothing at all.
    const size_t sent = changes_in(b.process);
    EXPECT_GT(sent, 0u);
    const outcome again = cli({"--socket", b.socket, "apply", file}, "");
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(changes_in(b.process), sent) << "a second apply sent changes";
    // An empty diff confirms the same from the other side: the file and the second daemon have
    // nothing left between them.
    EXPECT_EQ(cli({"--socket", b.socket, "diff", file}, "").out, "");
}

class OlkdRoleConfig : public OlkdRole
{
  protected:
    std::function<outcome(std::vector<std::string>, const std::string &)> runner()
    {
        return [this](std::vector<std::string> args, const std::string &input) {
            // Arguments that start with their own --socket go through run as they stand, which is
            // how the round trip reaches the second daemon. The others go through cli to the
            // fixture's daemon. The option must come first to be noticed.
            if (args.size() > 1 && args[0] == "--socket")
                return run(std::move(args), input);
            return cli(std::move(args), input);
        };
    }

    // The changes in the daemon's log after the first `from`, each as it says what it
    // did (the words after "]: ").
    std::vector<std::string> logged_changes(size_t from)
    {
        std::istringstream log(daemon_.log_text());
        std::vector<std::string> out;
        size_t n = 0;
        for (std::string line; std::getline(log, line);) {
            // The order of the two tests matters: n grows only for lines that report a change,
            // because || stops at the first true part. With from = 2 the first two change lines
            // are skipped, however many other lines stand between them.
            if (line.rfind("olkd-sim: change by ", 0) != 0 || n++ < from)
                continue;
            out.push_back(line.substr(line.find("]: ") + 3));
        }
        return out;
    }
};

TEST_F(OlkdRoleConfig, TheSampleExportedAndAppliedToAnEmptyDaemonIsTheSame)
{
    apply_sample();
    expect_round_trip(runner(), dir_.path(), &OlkdRole::changes_in);
}

TEST_F(OlkdRoleConfig, AGeneratedConfigurationOf1000RolesExportedAndAppliedIsTheSame)
{
    // Building the configuration is itself a test of the script reader: every generated line must
    // be accepted without a word on stderr before the round trip starts.
    const outcome made = cli({"-f", script(generated_config(1000))});
    ASSERT_EQ(made.status, 0) << made.err;
    ASSERT_EQ(made.err, "");
    expect_round_trip(runner(), dir_.path(), &OlkdRole::changes_in);
}

// Measured against the sample, this swaps the member zone for nvme, shortens the VLANs of netops,
// drops its VRF, changes its rule 10 and adds the role auditors-2. Rules 20 to 40 match the sample
// and must not show up in a diff. It leaves out storage-admin on purpose, for the part about
// --prune.
const std::string kWanted = "group create storage\n"
                            "member add storage fcns\n"
                            "member add storage nvme\n"
                            "role create netops\n"
                            "description set netops \"Network operators, east site\"\n"
                            "restriction on netops vlan\n"
                            "vlans add netops 100-150,300\n"
                            "restriction on netops intf\n"
                            "interfaces set netops 1-8,16\n"
                            "rule add netops 10 permit read feature vlan\n"
                            "rule add netops 20 permit read-write feature vlan\n"
                            "rule add netops 30 permit command-group show *\n"
                            "rule add netops 40 deny command command reload\n"
                            "role create auditors-2\n"
                            "rule add auditors-2 1 permit read all\n";

// diff FILE lists the changes that apply FILE then makes, one by one, and nothing after.
TEST_F(OlkdRoleConfig, DiffListsExactlyTheChangesApplyMakes)
{
    apply_sample();
    const std::string file = script(kWanted);
    const outcome diff = cli({"diff", file});
    EXPECT_EQ(diff.status, 0) << diff.err;
    // The order is fixed: groups before roles, the roles as the file names them, and within a
    // block removals before additions. The VLAN line holds just the difference, 151-199, and not
    // the whole set.
    EXPECT_EQ(diff.out, "--- running\n"
                        "+++ " +
                            file +
                            "\n"
                            "@@ group storage @@\n"
                            "-member add storage zone\n"
                            "+member add storage nvme\n"
                            "@@ role netops @@\n"
                            "-vlans add netops 151-199\n"
                            "-vrf set netops management\n"
                            "-rule add netops 10 permit read feature interface\n"
                            "+rule add netops 10 permit read feature vlan\n"
                            "@@ role auditors-2 @@\n"
                            "+role create auditors-2\n"
                            "+rule add auditors-2 1 permit read all\n");
    // The sample has already written changes to the log, so this count marks where those of the
    // apply begin.
    const size_t before = changes();
    const outcome applied = cli({"apply", file});
    EXPECT_EQ(applied.status, 0) << applied.err;
    EXPECT_EQ(applied.out + applied.err, "");
    // Eight lines of diff become seven changes: the "-" and "+" lines of rule 10 are one entry,
    // "rule 10 set", since setting a rule replaces the old one. The rest match one to one and in
    // the same order.
    EXPECT_EQ(logged_changes(before),
              (std::vector<std::string>{"component group storage loses zone",
                                        "component group storage gains nvme",
                                        "role netops vlans no longer allowed 151-199",
                                        "role netops vrf cleared", "role netops rule 10 set",
                                        "role auditors-2 created", "role auditors-2 rule 1 set"}));
    EXPECT_EQ(cli({"diff", file}).out, "");
    // storage-admin, which the file does not create, is still there.
    EXPECT_EQ(cli({"show", "storage-admin"}).status, 0);

    // --prune deletes it too, and no predefined role.
    const outcome prune_diff = cli({"diff", "--prune", file});
    // The diff spells out all that a deleted role takes with it, six lines here, while the daemon
    // logs one change for the same thing, "role storage-admin deleted". A reader of the diff sees
    // what is lost; the count of lines is not the count of requests.
    EXPECT_EQ(prune_diff.out, "--- running\n+++ " + file +
                                  "\n"
                                  "@@ role storage-admin @@\n"
                                  "-role create storage-admin\n"
                                  "-description set storage-admin \"Storage administrators\"\n"
                                  "-restriction on storage-admin vsan\n"
                                  "-vsans add storage-admin 1-10,20\n"
                                  "-rule add storage-admin 10 permit read-write "
                                  "component-group storage\n"
                                  "-rule add storage-admin 20 permit command-group config "
                                  "interface\n");
    const size_t pruned = changes();
    EXPECT_EQ(cli({"apply", "--prune", file}).status, 0);
    EXPECT_EQ(logged_changes(pruned), (std::vector<std::string>{"role storage-admin deleted"}));
    // The file names none of auditor, platform-admin and platform-operator, and they survive the
    // prune because they are predefined.
    EXPECT_EQ(cli({"roles"}).out,
              "auditor\nauditors-2\nnetops\nplatform-admin\nplatform-operator\n");
    EXPECT_EQ(cli({"groups"}).out, "storage\n");
}

TEST_F(OlkdRoleConfig, DiffAlonePrintsThePendingChangeAgainstRunning)
{
    apply_sample();
    // With nothing pending there is nothing to compare, and the diff is empty.
    EXPECT_EQ(cli({"diff"}).out, "");
    ASSERT_EQ(cli({"distribution", "on"}).status, 0);
    // These changes stay pending because distribution was switched on first. With it off they
    // would go straight to running, and the diff below would be empty.
    ASSERT_EQ(cli({"-f", "-"}, "vsans add storage-admin 30-39\n"
                               "rule remove storage-admin 20\n"
                               "role create night\n"
                               "member remove storage zone\n")
                  .status,
              0);
    const outcome diff = cli({"diff"});
    EXPECT_EQ(diff.status, 0) << diff.err;
    // The blocks follow the configuration and not the script: the group comes first although its
    // change was entered last, and night stands before storage-admin. The removed rule is printed
    // in full, with what running still holds, although the script gave just its number.
    EXPECT_EQ(diff.out, "--- running\n"
                        "+++ pending\n"
                        "@@ group storage @@\n"
                        "-member add storage zone\n"
                        "@@ role night @@\n"
                        "+role create night\n"
                        "@@ role storage-admin @@\n"
                        "+vsans add storage-admin 30-39\n"
                        "-rule add storage-admin 20 permit command-group config interface\n");
    // The abort drops the pending change and leaves running alone, so the diff is empty again
    // before distribution goes back off.
    ASSERT_EQ(cli({"abort"}).status, 0);
    EXPECT_EQ(cli({"diff"}).out, "");
    ASSERT_EQ(cli({"distribution", "off"}).status, 0);
}

// The pending change's deletions, each a '-' line: a rule deleted or a member removed
// shows its line, a role deleted everything it held, a group deleted its members; the
// entries deleted come after those changed, roles before groups, as apply makes them.
TEST_F(OlkdRoleConfig, DiffAloneShowsThePendingDeletions)
{
    apply_sample();
    ASSERT_EQ(cli({"-f", "-"}, "group create tapes\n"
                               "member add tapes drive\n"
                               "member add tapes lto\n")
                  .status,
              0);
    ASSERT_EQ(cli({"distribution", "on"}).status, 0);
    ASSERT_EQ(cli({"-f", "-"}, "role delete storage-admin\n"
                               "rule remove netops 30\n"
                               "group delete storage\n"
                               "member remove tapes drive\n")
                  .status,
              0);
    const outcome diff = cli({"diff"});
    EXPECT_EQ(diff.status, 0) << diff.err;
    EXPECT_EQ(diff.out, "--- running\n"
                        "+++ pending\n"
                        "@@ group tapes @@\n"
                        "-member add tapes drive\n"
                        "@@ role netops @@\n"
                        "-rule add netops 30 permit command-group show *\n"
                        "@@ role storage-admin @@\n"
                        "-role create storage-admin\n"
                        "-description set storage-admin \"Storage administrators\"\n"
                        "-restriction on storage-admin vsan\n"
                        "-vsans add storage-admin 1-10,20\n"
                        "-rule add storage-admin 10 permit read-write component-group storage\n"
                        "-rule add storage-admin 20 permit command-group config interface\n"
                        "@@ group storage @@\n"
                        "-group create storage\n"
                        "-member add storage fcns\n"
                        "-member add storage zone\n");
    ASSERT_EQ(cli({"abort"}).status, 0);
    ASSERT_EQ(cli({"distribution", "off"}).status, 0);
}

// --atomic: a script that fails at its line 500 of 1,000 leaves the configuration as it
// was; one that does not is committed whole; another pending change is refused first.
TEST_F(OlkdRoleConfig, AtomicAppliesAllOrNothing)
{
    apply_sample();
    const std::string config = raw_config();
    std::string lines;
    for (int i = 1; i <= 1000; ++i)
        lines += i == 500 ? "rule remove netops 99\n" : "role create a" + std::to_string(i) + "\n";
    const std::string file = script(lines);
    const outcome failed = cli({"--atomic", "-f", file});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_EQ(failed.err, "olkd-role: " + file +
                              ":500: rule remove netops: the role has no such rule (daemon "
                              "status 7)\n"
                              "olkd-role: " +
                              file + ": stopped at line 500: aborted, nothing was applied\n");
    EXPECT_EQ(raw_config(), config);

    const outcome ok = cli({"--atomic", "-f", "-"}, "role create one\nvsans add one 5\n");
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(ok.err, "");
    EXPECT_NE(olkd_e2e::roles_text(socket_).find("role one user\n"), std::string::npos);
    EXPECT_EQ(olkd_e2e::roles_text(socket_).rfind("distribution off pending no\n", 0), 0u);

    // A script of one pending change cannot switch, commit or abort it itself.
    const outcome own = cli({"--atomic", "-f", "-"}, "role create two\ncommit\n");
    EXPECT_EQ(own.status, 2);
    EXPECT_NE(own.err.find("<stdin>:2: commit: --atomic makes the script one pending change"),
              std::string::npos)
        << own.err;
    // Nor hold any other of its own steps or an apply: each such line is named, and the
    // changes beside them are not.
    const outcome steps =
        cli({"--atomic", "-f", "-"}, "distribution on\nrole create two\ndistribution off\n"
                                     "abort\napply other.conf\nrule add two 1 permit read all\n");
    const std::string refused = ": --atomic makes the script one pending change, which it "
                                "cannot switch, commit, abort or apply itself\n";
    EXPECT_EQ(steps.status, 2);
    EXPECT_EQ(steps.err, "olkd-role: <stdin>:1: distribution on" + refused +
                             "olkd-role: <stdin>:3: distribution off" + refused +
                             "olkd-role: <stdin>:4: abort" + refused +
                             "olkd-role: <stdin>:5: apply other.conf" + refused +
                             "olkd-role: <stdin>: nothing was run\n");
    EXPECT_EQ(olkd_e2e::roles_text(socket_).find("role two "), std::string::npos);

    in_session_s1();
    ASSERT_EQ(cli({"distribution", "on"}).status, 0);
    ASSERT_EQ(cli({"role", "create", "waiting"}).status, 0);
    const size_t before = changes();
    const outcome busy = cli({"--atomic", "apply", script(kWanted)});
    EXPECT_EQ(busy.status, 1);
    EXPECT_EQ(busy.err, "olkd-role: apply " + dir_.path() +
                            "/script.conf: another change is pending (" + held_by_s1() +
                            "): commit or abort it first (nothing was sent)\n");
    EXPECT_EQ(changes(), before);
    ASSERT_EQ(cli({"abort"}).status, 0);
    ASSERT_EQ(cli({"distribution", "off"}).status, 0);
}

// Two --atomic runs at once, in either order and at any offset: A creates 3,000 roles, B
// 1,500 and then fails. Each applies all of its changes or none and says which: B
// nothing, whether it stopped at its last line or was refused at its start; A all of
// them (exit 0) or, refused at its start, none.
TEST_F(OlkdRoleConfig, TwoAtomicRunsAtOnceEachApplyAllOrNothing)
{
    const struct {
        const char *order;
        int a_after_ms, b_after_ms;
    } kRounds[] = {{"together", 0, 0}, {"B a little later", 0, 40}, {"A a little later", 40, 0},
                   {"B well into A", 0, 400}};
    for (size_t round = 0; round < std::size(kRounds); ++round) {
        const auto &r = kRounds[round];
        SCOPED_TRACE(r.order);
        const std::string tag = std::to_string(round);
        std::string a_lines, b_lines;
        for (int i = 1; i <= 3000; ++i)
            a_lines += "role create a" + tag + "-" + std::to_string(i) + "\n";
        for (int i = 1; i < 1500; ++i)
            b_lines += "role create b" + tag + "-" + std::to_string(i) + "\n";
        b_lines += "role delete no-such-role\n";
        outcome a, b;
        std::thread ta([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(r.a_after_ms));
            a = cli({"--atomic", "-f", "-"}, a_lines);
        });
        std::thread tb([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(r.b_after_ms));
            b = cli({"--atomic", "-f", "-"}, b_lines);
        });
        ta.join();
        tb.join();
        const std::string roles = olkd_e2e::roles_text(socket_);
        const auto has = [&](const std::string &name) {
            return roles.find("\nrole " + name + " user\n") != std::string::npos;
        };
        // Stopped and aborted, or refused before anything was sent.
        const auto says_none = [](const std::string &err) {
            return err.find("nothing was applied\n") != std::string::npos ||
                   err.find("(nothing was sent)\n") != std::string::npos;
        };
        EXPECT_EQ(b.status, 1) << b.err;
        EXPECT_TRUE(says_none(b.err)) << b.err;
        EXPECT_FALSE(has("b" + tag + "-1"));
        EXPECT_FALSE(has("b" + tag + "-1499"));
        if (a.status == 0) {
            EXPECT_EQ(a.err, "");
            for (int i = 1; i <= 3000; ++i)
                ASSERT_TRUE(has("a" + tag + "-" + std::to_string(i))) << i;
        } else {
            EXPECT_EQ(a.status, 1);
            EXPECT_TRUE(says_none(a.err)) << a.err;
            EXPECT_FALSE(has("a" + tag + "-1"));
            EXPECT_FALSE(has("a" + tag + "-3000"));
        }
        EXPECT_EQ(roles.find(" pending yes"), std::string::npos) << "nothing is left pending";
        EXPECT_EQ(roles.substr(0, roles.find('\n')).find(" held "), std::string::npos)
            << "nobody holds it";
    }
}

// --check runs every check that needs no change, names every line that fails, and sends
// nothing; the feature list still comes from the daemon.
TEST_F(OlkdRoleConfig, CheckNamesEveryFailingLineAndSendsNothing)
{
    apply_sample();
    const std::string config = raw_config();
    const size_t before = changes();
    const std::string file = script("role create fresh\n"
                                    "rule add fresh 5 permit command-group show nosuch\n"
                                    "role create 1bad\n"
                                    "vlans add fresh 5000\n"
                                    "rule add fresh 6 permit command-group config vlan\n"
                                    "commit\n");
    const outcome bad = cli({"-f", file, "--check"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(bad.err,
              "olkd-role: " + file +
                  ":3: role: the role name '1bad' is not valid: a role name has 1 to 32 "
                  "characters: an ASCII letter first, then ASCII letters, digits, '-', '_' or "
                  "'.'\n"
                  "olkd-role: " +
                  file + ":4: vlans: VLAN 5000 is out of range (1 to 4094)\n" +
                  "olkd-role: " + file +
                  ":2: rule add fresh: 'nosuch' is not a feature of scope show, nor of any other "
                  "scope (see 'olkd-role features list')\n"
                  "olkd-role: " +
                  file + ": the check failed; nothing was sent\n");
    // The script holds a switch and a commit, which would change the daemon if run. A good script
    // must still leave both the change count and the raw configuration as they were.
    const outcome good =
        cli({"--check", "-f", "-"}, "role create fresh\n"
                                    "rule add fresh 6 permit command-group config vlan\n"
                                    "distribution on\ncommit\n");
    EXPECT_EQ(good.status, 0) << good.err;
    EXPECT_EQ(good.out + good.err, "");
    EXPECT_EQ(changes(), before);
    EXPECT_EQ(raw_config(), config);
}

// The bytes of a record from its hex dump ("  OFFSET  HH HH ...  |...|", "*" for lines
// like the one before, the size last).
bytes bytes_of_dump(const std::string &dump)
{
    std::istringstream in(dump);
    bytes out;
    bytes last;
    bool repeat = false;
    for (std::string line; std::getline(in, line);) {
        // The repeated rows cannot be filled in yet: how many there are is known only from the
        // offset on the next line.
        if (line == "  *") {
            repeat = true;
            continue;
        }
        const size_t offset = std::stoul(line.substr(2, 8), nullptr, 16);
        // Copies of the last row are added until the bytes reach the offset of this line. After 32
        // bytes, a "*" and then offset 00000040, two rows of 16 are inserted to make 64. A "*"
        // must follow a row with bytes, or the loop would add nothing and never end.
        while (repeat && out.size() < offset)
            out.insert(out.end(), last.begin(), last.end());
        repeat = false;
        // The row is cleared only after the fill above, which still needs the previous one.
        last.clear();
        // Byte columns start at 12, after two spaces, eight digits of offset and two more spaces,
        // and each takes three characters. The closing size line ends before that, so it adds no
        // bytes but still completes a repeat before it.
        for (size_t at = 12; at + 2 <= line.size() && line[at] != '|'; at += 3) {
            // One extra space is the gap in the middle of a row and is stepped over. If a blank
            // still follows, the row is a short one padded up to its text column, and the bytes
            // are done.
            if (line[at] == ' ')
                ++at;
            if (line[at] == ' ' || line[at] == '|')
                break;
            last.push_back(static_cast<unsigned char>(std::stoul(line.substr(at, 2), nullptr, 16)));
        }
        out.insert(out.end(), last.begin(), last.end());
    }
    return out;
}

// One command line with the request it must print. The header is matched as text, and the record
// is compared as bytes with those read back from the hex dump.
struct dry_case {
    std::vector<std::string> args;
    std::string header; // the request line, up to its record's name
    // An empty record stands for a request without payload; the test then expects the header and
    // nothing after it.
    bytes record;       // built here at the offsets of the layout
};

// The record is taken by value, so the text goes into a copy and the call can wrap a freshly built
// record inside the table of cases.
bytes with_text(bytes b, size_t offset, const std::string &text)
{
    put_text(b, offset, text);
    return b;
}

// Builds the record for an interface list. Each range takes 8 bytes, its first value and then its
// last, so the second range starts at kIntfRanges + 8; a single interface such as 16 is stored as
// 16 and 16. An empty list leaves the count at 0, as a clear needs.
bytes intf_record(uint32_t no_flag, const std::vector<std::pair<uint32_t, uint32_t>> &ranges)
{
    bytes b = perm_group(kOpPermitIntf, no_flag, "netops");
    // The size is the room in the record and not the number in use: it stays 64 even for a clear.
    // The field listing further down agrees, with 512 bytes from 1616 to 2128 for 64 ranges of 8,
    // so a caller must not pass more than 64.
    put_u32(b, kIntfSize, 64);
    put_u32(b, kIntfCount, static_cast<uint32_t>(ranges.size()));
    for (size_t i = 0; i < ranges.size(); ++i) {
        put_u32(b, kIntfRanges + 8 * i, ranges[i].first);
        put_u32(b, kIntfRanges + 8 * i + 4, ranges[i].second);
    }
    return b;
}

// Every kind of change: the request printed instead of sent, its bytes those the library
// built, and nothing reaches the daemon.
TEST_F(OlkdRoleConfig, DryRunPrintsTheBytesOfEveryKindOfRequest)
{
    // Roles, descriptions and the other settings of a role go out under different opcodes, though
    // they share one record layout. Creating and deleting a role both use message type 1; what
    // tells them apart is no_flag in the record.
    const std::string role = "request: opcode 0x397 OLKD_OPC_ROLE_NAME, message type 1 GET_REQ, "
                             "service 37, options 15: ";
    const std::string descr = "request: opcode 0x391 OLKD_OPC_ROLE_DESCR, message type 3 "
                              "SET_REQ, service 37, options 15: ";
    const std::string set = "request: opcode 0x38F OLKD_OPC_ROLE_CONFIG, message type 3 SET_REQ, "
                            "service 37, options 15: ";
    const std::string del = "request: opcode 0x38F OLKD_OPC_ROLE_CONFIG, message type 4 "
                            "DELETE_REQ, service 37, options 15: ";
    const std::string group = "request: opcode 0x1E01 OLKD_OPC_COMP_GROUP, message type 3 "
                              "SET_REQ, service 37, options 15: ";
    const std::string perm = "olkd_perm_group_conf_cli_wrapper_t (2376 bytes)\n";
    const std::string comp = "olkd_role_comp_group_conf_cli_wrapper_t (76 bytes)\n";
    // The numbers given to rule_record are those on the wire: "deny read-write config" is 2, 2, 12
    // and "permit command-group show" is 1, 4, 11. Removing a rule sends its number and zeros for
    // the rest. The message type does not follow from no_flag: switching a restriction off is a
    // SET_REQ with no_flag 1, while removing VLANs is a DELETE_REQ with the same flag.
    const dry_case cases[] = {
        {{"role", "create", "netops"}, role + perm, perm_group(kOpRoleName, 0, "netops")},
        {{"role", "delete", "netops"}, role + perm, perm_group(kOpRoleName, 1, "netops")},
        {{"description", "set", "netops", "Net \"ops\""},
         descr + perm,
         with_text(perm_group(kOpRoleDesc, 0, "netops"), kDescr, "Net \"ops\"")},
        {{"description", "clear", "netops"}, descr + perm, perm_group(kOpRoleDesc, 1, "netops")},
        {{"rule", "add", "netops", "10", "deny", "read-write", "config", "snmp-x"},
         set + perm,
         rule_record(0, "netops", 10, 2, 2, 12, "snmp-x")},
        {{"rule", "add", "netops", "11", "permit", "command-group", "show", "zone"},
         set + perm,
         rule_record(0, "netops", 11, 1, 4, 11, "zone")},
        {{"rule", "remove", "netops", "10"}, set + perm, rule_record(1, "netops", 10, 0, 0, 0, "")},
        {{"restriction", "on", "netops", "vsan"},
         set + perm,
         perm_group(kOpVsanRestriction, 0, "netops")},
        {{"restriction", "off", "netops", "vrf"},
         set + perm,
         perm_group(kOpVrfRestriction, 1, "netops")},
        {{"vsans", "add", "netops", "1-3,4094"},
         set + perm,
         id_set_record(kOpPermitVsan, 0, "netops", {1, 2, 3, 4094})},
        {{"vlans", "remove", "netops", "100"},
         del + perm,
         id_set_record(kOpPermitVlan, 1, "netops", {100})},
        {{"interfaces", "set", "netops", "1-8,16,4294967295"},
         set + perm,
         intf_record(0, {{1, 8}, {16, 16}, {4294967295u, 4294967295u}})},
        {{"interfaces", "clear", "netops"}, del + perm, intf_record(1, {})},
        {{"vrf", "set", "netops", "red"},
         set + perm,
         with_text(perm_group(kOpPermitVrf, 0, "netops"), kVrf, "red")},
        {{"vrf", "clear", "netops"}, del + perm, perm_group(kOpPermitVrf, 1, "netops")},
        {{"group", "create", "storage"}, group + comp, comp_group(kOpCompGroup, 0, "storage")},
        {{"member", "remove", "storage", "fcns"},
         group + comp,
         comp_group(kOpCompGroupComp, 1, "storage", "fcns")},
        {{"distribution", "on"},
         "request: opcode 0x1DF1 OLKD_OPC_FABRIC_DISTRIBUTE, message type 3 SET_REQ, service "
         "37, options 15: the distribution switch (4 bytes)\n",
         u32_payload(1)},
        {{"distribution", "off"},
         "request: opcode 0x1DF1 OLKD_OPC_FABRIC_DISTRIBUTE, message type 3 SET_REQ, service "
         "37, options 15: the distribution switch (4 bytes)\n",
         u32_payload(0)},
        {{"commit"},
         "request: opcode 0x1DF2 OLKD_OPC_ROLE_COMMIT, message type 3 SET_REQ, service 37, "
         "options 15: no payload\n",
         {}},
        {{"abort"},
         "request: opcode 0x1DF3 OLKD_OPC_ROLE_ABORT, message type 3 SET_REQ, service 37, "
         "options 15: no payload\n",
         {}},
    };
    for (const dry_case &t : cases) {
        SCOPED_TRACE(testing::PrintToString(t.args));
        // With --hex the fields are followed by the dump, from which the record is rebuilt below.
        std::vector<std::string> args = {"--dry-run", "--hex"};
        args.insert(args.end(), t.args.begin(), t.args.end());
        const outcome o = cli(args);
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.err, "");
        // The request line is the last with "request: " before the record's fields.
        const size_t at = o.out.rfind("request: ");
        ASSERT_NE(at, std::string::npos) << o.out;
        const std::string request = o.out.substr(at);
        EXPECT_EQ(request.rfind(t.header, 0), 0u) << request;
        // The leading newline and the offset of zero mark the first row of the dump. The rows are
        // passed on from there, since bytes_of_dump reads every line as a row and would fail on
        // the field listing above it.
        const size_t dump = request.find("\n  00000000 ");
        if (t.record.empty()) {
            EXPECT_EQ(request, t.header);
            continue;
        }
        ASSERT_NE(dump, std::string::npos) << request;
        EXPECT_TRUE(olkd_test::same_bytes(t.record, bytes_of_dump(request.substr(dump + 1))));
    }
    // The sample is not applied in this test, so the expected count is zero and not a difference
    // from an earlier one.
    EXPECT_EQ(changes(), 0u) << daemon_.log_text();

    // The fields of one record, each at its offset.
    const outcome fields =
        cli({"--dry-run", "rule", "add", "netops", "7", "permit", "read", "feature", "interface"});
    // The offsets pin the layout as well as the values. entry_name runs from 8 to 41, which is 33
    // bytes, one more than the longest role name. The bits of the VSAN and VLAN masks take 512
    // bytes each, 176 to 688 and 892 to 1404, enough for the numbers 0 to 4095.
    EXPECT_EQ(fields.out, set + perm +
                              "      0  operation                   0x1003 "
                              "OLKD_CONFIG_OPERATION_ROLE_RULE\n"
                              "      4  no_flag                     0 set\n"
                              "      8  entry_name                  \"netops\"\n"
                              "     41  description                 \"\"\n"
                              "    172  vsan_entry.vsan_mask.size   0\n"
                              "    176  vsan_entry.vsan_mask.bits   none\n"
                              "    688  vsan_entry.unused           200 bytes, all 0\n"
                              "    888  vlan_entry.vlan_mask.size   0\n"
                              "    892  vlan_entry.vlan_mask.bits   none\n"
                              "   1404  vlan_entry.unused           200 bytes, all 0\n"
                              "   1604  intf_entry.size             0\n"
                              "   1608  intf_entry.range_count      0\n"
                              "   1612  intf_entry.mask             0\n"
                              "   1616  intf_entry.range            none\n"
                              "   2128  vrf_entry                   \"\"\n"
                              "   2164  rule_entry.id               7\n"
                              "   2168  rule_entry.perms            1 permit\n"
                              "   2172  rule_entry.access_type      1 read\n"
                              "   2176  rule_entry.access_scope     1 feature\n"
                              "   2180  rule_entry.access_entity    \"interface\"\n");
    // A dry run of a script and of an apply sends none of its changes either.
    EXPECT_EQ(cli({"--dry-run", "-f", script(kWanted)}).status, 0);
    EXPECT_EQ(cli({"--dry-run", "apply", script(kWanted)}).status, 0);
    EXPECT_EQ(changes(), 0u) << daemon_.log_text();
}

TEST_F(OlkdRoleConfig, DecodePrintsACapturedRecord)
{
    const std::string file = dir_.path() + "/record.bin";
    const bytes record = comp_group(kOpCompGroup, 1, "storage");
    // Built from a pair of iterators, the string keeps the zero bytes of the record. Built from a
    // plain char pointer it would end at the first of them.
    write_file(file, std::string(record.begin(), record.end()));
    const outcome o = cli({"decode", file});
    EXPECT_EQ(o.status, 0) << o.err;
    // No component is given, so comp_name prints as empty. The operation and no_flag appear as a
    // number with its meaning, and here 1 reads as delete.
    EXPECT_EQ(o.out, "olkd_role_comp_group_conf_cli_wrapper_t (76 bytes)\n"
                     "      0  operation                   0x2001 "
                     "OLKD_CONFIG_OPERATION_ROLE_COMP_GROUP\n"
                     "      4  no_flag                     1 delete\n"
                     "      8  comp_grp_name               \"storage\"\n"
                     "     41  comp_name                   \"\"\n");
    // The same record now arrives on standard input, and its dump must lead back to the same 76
    // bytes. The part before offset zero is cut off because it holds the fields and not rows of
    // the dump.
    const outcome hex = cli({"--hex", "decode", "-"}, std::string(record.begin(), record.end()));
    EXPECT_EQ(hex.status, 0) << hex.err;
    EXPECT_TRUE(
        olkd_test::same_bytes(record, bytes_of_dump(hex.out.substr(hex.out.find("  00000000")))));
    // Five bytes fit none of the three sizes that the message lists, so the input is refused
    // instead of being decoded in part.
    const outcome bad = cli({"decode", "-"}, "short");
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "olkd-role: decode -: <stdin>: 5 bytes are no request record (a "
                       "permission-group record has 2376, a component-group record 76, a "
                       "value 4)\n");
}

// Inputs are read up to a bound: decode one byte past the largest record (2,376 bytes),
// a script or a file to apply 64 MiB (a 100,000-line script is well within). A larger
// one is refused before anything is sent; /dev/zero never ends.
TEST_F(OlkdRoleConfig, InputsAreReadUpToABound)
{
    const std::string big = dir_.path() + "/big.conf";
    {
        std::string lines;
        for (int i = 0; i < 100000; ++i)
            lines += "# line " + std::to_string(i) + " of a long script, kept whole\n";
        write_file(big, lines);
        const outcome o = cli({"-f", big});
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.err, "");
    }
    ASSERT_EQ(::truncate(big.c_str(), (off_t{64} << 20) + 1), 0);
    const struct {
        std::vector<std::string> args;
        std::string err;
    } kCases[] = {
        {{"decode", "/dev/zero"},
         "olkd-role: /dev/zero holds more than 2376 bytes, the size of the largest record; it "
         "was not read\n"},
        {{"-f", big},
         "olkd-role: " + big + " holds more than 67108864 bytes, the most a script may hold; it "
         "was not read\n"},
        {{"apply", big},
         "olkd-role: " + big + " holds more than 67108864 bytes, the most a script may hold; it "
         "was not read\nolkd-role: apply " + big + ": nothing was sent\n"},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.args[0]);
        const outcome o = cli(c.args);
        EXPECT_EQ(o.status, 2);
        EXPECT_EQ(o.err, c.err);
    }
    EXPECT_EQ(changes(), 0u);
}

// 20,000 roles of 4 rules each make an answer over the daemon's 8 MiB: show reads it
// entry by entry, the same as each role shows alone.
TEST_F(OlkdRoleConfig, AConfigurationOverTheAnswerLimitIsShownEntryByEntry)
{
    constexpr int kRoles = 20000;
    // The daemon is stopped before the test opens its database directly, and started again only
    // after the inner block has closed the store. Writing 20,000 roles and 80,000 rules this way
    // avoids a request for each.
    ASSERT_EQ(daemon_.stop(), 0) << daemon_.log_text();
    {
        std::string error;
        const auto db = olkd_sim::store::open(dir_.path() + "/roles.db", {}, error);
        ASSERT_TRUE(db) << error;
        olkd_sim::store::transaction t(*db);
        for (int i = 0; i < kRoles; ++i) {
            olkd_sim::role_row row;
            // Counting from 100000 keeps every name at 9 characters, which the size check of the
            // role list below depends on.
            row.name = "big" + std::to_string(100000 + i);
            db->put_role(olkd_sim::view::running, row);
            // The entity is 106 characters long: "show ", 100 times 'x' and the rule number. Over
            // 80,000 rules that is 8,480,000 bytes, already more than the 8,388,608 of the limit
            // before anything else is counted.
            for (uint32 r = 1; r <= 4; ++r)
                db->put_rule(olkd_sim::view::running, row.name,
                             {r, 1, 3, 4, "show " + std::string(100, 'x') + std::to_string(r)});
        }
        // All rows go in as one transaction, and it must be committed before the block ends for
        // the restarted daemon to find them.
        t.commit();
    }
    ASSERT_TRUE(daemon_.start()) << daemon_.log_text();
    // This proves the premise: a request for the whole text is answered with a status and no text.
    // If it succeeded, the show below would no longer test the reading entry by entry.
    ASSERT_EQ(olkd_e2e::roles_text(socket_), "status 17");

    const auto start = std::chrono::steady_clock::now();
    const outcome shown = cli({"show"});
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(shown.err, "");
    EXPECT_GT(shown.out.size(), 8u << 20);
    size_t roles = 0;
    // The search starts one character further after each hit, so no role is counted twice. The
    // newline in the pattern keeps the word from matching in the middle of a line.
    for (size_t at = 0; (at = shown.out.find("\nrole ", at)) != std::string::npos; ++at)
        ++roles;
    EXPECT_EQ(roles, kRoles + 3u); // and the three predefined ones
    // The role big112345 is number 12,345, well inside the list. Its block as shown alone must
    // appear unchanged in the full output, so reading by entries neither cuts nor reorders its
    // rules.
    const std::string one = cli({"show", "big112345"}).out;
    const std::string block = one.substr(one.find("\nrole "));
    EXPECT_NE(shown.out.find(block), std::string::npos) << block;
    // Each name of 9 characters and its newline make 10 bytes. The three predefined roles add 8 +
    // 15 + 18 = 41, which gives 200,041 in all.
    EXPECT_EQ(cli({"roles"}).out.size(), kRoles * 10u + 41u);
    const outcome json = cli({"show", "--json"});
    EXPECT_EQ(json.status, 0) << json.err;
    // The time is printed for information and not checked, so a slow machine does not fail the
    // test.
    std::printf("show of %d roles x 4 rules (%zu bytes): %lld ms\n", kRoles, shown.out.size(),
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
}

TEST_F(OlkdRoleConfig, TimeoutNearMissesAndThePendingHint)
{
    // --timeout: a daemon that does not answer gives up after it, not after 5 s.
    daemon_.signal(SIGSTOP);
    // A stopped process keeps its socket, so this is a daemon that is there but silent, which is
    // not the same as one that is missing. Nothing below relies on whether the role night came to
    // exist.
    const auto start = std::chrono::steady_clock::now();
    const outcome slow = cli({"--timeout", "200", "role", "create", "night"});
    const auto took = std::chrono::steady_clock::now() - start;
    // The daemon is woken before the results are looked at, because the later steps of this test
    // need its answers.
    daemon_.signal(SIGCONT);
    EXPECT_EQ(slow.status, 3);
    EXPECT_NE(slow.err.find("the daemon did not answer in time"), std::string::npos) << slow.err;
    // The bound lies between the 200 ms asked for and the 5 s that apply without the option. It
    // leaves room for a busy machine and still fails if the option is ignored.
    EXPECT_LT(took, std::chrono::milliseconds(3000));
    const outcome bad = cli({"--timeout", "0", "show"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err, "olkd-role: --timeout takes a whole number of milliseconds from 1 to "
                       "2147483647, not '0'\nTry 'olkd-role --help'.\n");

    const outcome near = cli({"rol", "create", "x"});
    EXPECT_EQ(near.status, 2);
    EXPECT_EQ(near.err, "olkd-role: unknown command 'rol'; did you mean 'role'? (see olkd-role "
                        "--help)\nTry 'olkd-role --help'.\n");

    // While distribution is on, a change says that it waits for a commit; a script says
    // it once.
    const std::string hint =
        "olkd-role: fabric distribution is on: the change is pending until 'olkd-role commit'\n";
    // With distribution off a change takes effect at once, so there is nothing to hint at. This is
    // the counterpart of the same command two lines below.
    EXPECT_EQ(cli({"role", "create", "day"}).err, "");
    ASSERT_EQ(cli({"distribution", "on"}).err, "");
    EXPECT_EQ(cli({"role", "create", "late"}).err, hint);
    // Both lines of the script make a pending change, but comparing the whole of stderr allows the
    // hint once and nothing else.
    EXPECT_EQ(cli({"-f", "-"}, "role create later\nvsans add later 5\n").err, hint);
    // Reading the pending configuration changes nothing and gives no hint; nor does the commit,
    // after which nothing waits.
    EXPECT_EQ(cli({"show", "--pending", "late"}).err, "");
    EXPECT_EQ(cli({"commit"}).err, "");
    EXPECT_EQ(cli({"distribution", "off"}).err, "");
}

// The shell's completion, sourced in bash and called as bash calls it.
TEST_F(OlkdRoleConfig, CompletionOffersCommandsOptionsAndTheDaemonsNames)
{
    apply_sample();
    // The last word is the one being completed, and '' stands for an empty word under the cursor.
    // SOCKET and NOWHERE are replaced below. The row with NOWHERE expects no names at all, since
    // no daemon listens there, and also no error text in their place.
    const std::string lines[][2] = {
        {"ro", "role roles"},
        {"rule ''", "add remove"},
        {"--socket SOCKET rule add ''", "netops storage-admin"},
        {"--socket SOCKET show --pending a", "auditor"},
        {"--socket SOCKET member add ''", "storage"},
        {"--socket NOWHERE rule add ''", ""},
        {"rule add netops 10 permit read co", "component component-group command config"},
        {"restriction on netops v", "vsan vlan vrf"},
        {"show --", "--json --pending --script"},
        {"--dr", "--dry-run"},
    };
    std::string test;
    for (const auto &[typed, expected] : lines) {
        std::string words = typed;
        for (const auto &[from, to] :
             {std::pair<std::string, std::string>{"NOWHERE", dir_.path() + "/none.sock"},
              {"SOCKET", socket_}}) {
            // The search starts from the beginning after each replacement, so a path must not
            // contain the placeholder it replaces. The option --socket itself is in lower case and
            // is not touched.
            for (size_t at; (at = words.find(from)) != std::string::npos;)
                words.replace(at, from.size(), to);
        }
        // The program comes first because bash puts the command's own name in COMP_WORDS[0]; the
        // words to complete follow it.
        test += "try " + std::string(OLKD_ROLE_EXECUTABLE) + " " + words + "\n";
    }
    // The function try sets up what bash would: all words in COMP_WORDS and the index of the last
    // in COMP_CWORD. It clears COMPREPLY so that nothing carries over from the previous row, then
    // prints the replies joined by spaces. The echo gives one line per row, even for no replies,
    // so the output can be matched to the table by position.
    const outcome o = run_program(
        {"/bin/bash", "-c",
         "source " OLKD_COMPLETION "\n"
         "try() { COMP_WORDS=(\"$@\"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); COMPREPLY=();\n"
         "  _olkd_role; echo \"${COMPREPLY[*]}\"; }\n" +
             test},
        "", {});
    ASSERT_EQ(o.status, 0) << o.err;
    std::istringstream out(o.out);
    // The rows are read back in the order in which they were tried, and the typed words are shown
    // with a mismatch to tell which row it was.
    for (const auto &[typed, expected] : lines) {
        std::string got;
        std::getline(out, got);
        EXPECT_EQ(got, expected) << typed;
    }
}

} // namespace
