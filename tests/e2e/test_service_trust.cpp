// Who may take olkd-sim's place or reach it: the way to its socket and its state file
// must be safe from other users, the transport talks only to a daemon it trusts, and
// --socket-group and --socket-mode let in whom they name (and the peer check still
// decides). The change log names the peer's uid.
#include "service_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace service_test;

namespace {

// Also sets the group to the owner's number. The ASSERT macros need a void function and return
// only from this helper, so after a failure the calling case still runs on, already marked failed.
void make_dir(const std::string &path, mode_t mode, uid_t owner)
{
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
    // The mode given to mkdir is cut by the umask: under 022 a requested 0777 would come out as
    // 0755, and a case meant to be refused would be served. chmod sets the exact bits, the sticky
    // one included.
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
    ASSERT_EQ(::chown(path.c_str(), owner, owner), 0) << path;
}

void make_link(const std::string &target, const std::string &path, uid_t owner)
{
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0) << path;
    // lchown changes the link itself; chown would follow it and give the target away instead.
    ASSERT_EQ(::lchown(path.c_str(), owner, owner), 0) << path;
}

// What lies on the way to a socket or a state file, made under a folder of the case's
// own.
struct way {
    const char *name;
    // A plain function pointer, so the lambdas in the tables can capture nothing and get the
    // case's folder as their argument.
    void (*make)(const std::string &base);
    const char *path;  // the socket's or the state file's, under the base
    const char *named; // what the refusal names, under the base; null when served
    // Text that must follow the named path in the log. It is matched as a substring, so it may
    // stop early, as "(mode 0770" does.
    const char *why;
};

// Each entry's place gives its folder name, counted from way-0. The check after the loop below
// reads way-7 by number, so an entry added or moved ahead of that one means changing the number
// there.
const way kWays[] = {
    {"another user's private directory in a sticky public one",
     [](const std::string &b) {
         make_dir(b + "/pub", 01777, 0);
         // The sticky parent is root's and passes; the refusal has to name this inner directory,
         // for its owner alone.
         make_dir(b + "/pub/run", 0700, kNobody);
     },
     "pub/run/olkd.sock", "pub/run", "belongs to uid 65534"},
    {"a directory others may write", [](const std::string &b) { make_dir(b + "/open", 0777, 0); },
     "open/olkd.sock", "open", "can be written by other users (mode 0777, not sticky)"},
    {"a directory its group may write",
     [](const std::string &b) { make_dir(b + "/shared", 0770, 0); }, "shared/olkd.sock", "shared",
     "can be written by other users (mode 0770"},
    {"a private directory in a public one that is not sticky",
     [](const std::string &b) {
         // Without the sticky bit, whoever can write here can rename the private directory inside
         // and put their own in its place. So the refusal names this parent and not pub/run.
         make_dir(b + "/pub", 0777, 0);
         make_dir(b + "/pub/run", 0700, 0);
     },
     "pub/run/olkd.sock", "pub", "can be written by other users"},
    {"another user's link to a private directory",
     [](const std::string &b) {
         make_dir(b + "/real", 0700, 0);
         // The target is root's and 0700, so the owner of the link is the only thing left to
         // refuse.
         make_link(b + "/real", b + "/link", kNobody);
     },
     "link/olkd.sock", "link", "belongs to uid 65534"},
    {"a link to another user's directory",
     [](const std::string &b) {
         make_dir(b + "/theirs", 0700, kNobody);
         // A relative target resolves from the directory that holds the link, here the base. The
         // link is root's, so the refusal must name what it leads to, not the link.
         make_link("theirs", b + "/link", 0);
     },
     "link/olkd.sock", "theirs", "belongs to uid 65534"},
    {"a directory others may read", [](const std::string &b) { make_dir(b + "/run", 0755, 0); },
     "run/olkd.sock", nullptr, nullptr},
    {"a directory made in a sticky public one",
     [](const std::string &b) { make_dir(b + "/pub", 01777, 0); }, "pub/run/olkd.sock", nullptr,
     nullptr},
    {"root's link to a private directory",
     [](const std::string &b) {
         make_dir(b + "/real", 0700, 0);
         // The same layout as the refused link case above; only the link's owner differs.
         make_link(b + "/real", b + "/link", 0);
     },
     "link/olkd.sock", nullptr, nullptr},
};

// A refused way must end the start with status 1, name the entry at fault and leave no socket. A
// served way must start without a warning and stop cleanly.
TEST_F(service_as_root, a_socket_whose_way_another_user_could_change_is_refused)
{
    int n = 0;
    for (const way &w : kWays) {
        SCOPED_TRACE(w.name);
        const std::string base = dir_.path() + "/way-" + std::to_string(n++);
        // The base is root's and not writable by others, so it passes the check itself and the
        // entry under test is what decides.
        make_dir(base, 0755, 0);
        w.make(base);
        const std::string socket = base + "/" + w.path;
        // The state file and the log lie straight in the base, so only the way to the socket can
        // cause a refusal.
        daemon_process sim(socket, base + "/state.db", base + "/olkd-sim.log");
        if (w.named != nullptr) {
            EXPECT_EQ(sim.run_to_exit(), 1);
            // For the second entry this gives "olkd-sim: <base>/open can be written by other users
            // (mode 0777, not sticky)".
            const std::string line = "olkd-sim: " + base + "/" + w.named + " " + w.why;
            EXPECT_NE(sim.log_text().find(line), std::string::npos) << line << "\n"
                                                                    << sim.log_text();
            EXPECT_FALSE(exists(socket));
        } else {
            ASSERT_TRUE(sim.start()) << sim.log_text();
            EXPECT_EQ(sim.log_text().find("warning"), std::string::npos) << sim.log_text();
            EXPECT_EQ(sim.stop(), 0) << sim.log_text();
        }
    }
    // Entry 7 makes only pub, so the daemon itself made run inside it. The mask drops the file
    // type and keeps the permission, sticky and set-id bits.
    EXPECT_EQ(mode_of(dir_.path() + "/way-7/pub/run") & 07777, 0700u) << "made private";
}

// The same rule for the way to the state file: whoever could change it could replace
// the file or its journal. The start fails naming the entry, and makes nothing there.
const way kStateWays[] = {
    {"another user's private directory in a sticky public one",
     [](const std::string &b) {
         make_dir(b + "/pub", 01777, 0);
         make_dir(b + "/pub/data", 0700, kNobody);
     },
     "pub/data/state.db", "pub/data", "belongs to uid 65534"},
    {"another user's link to a private directory",
     [](const std::string &b) {
         make_dir(b + "/real", 0700, 0);
         make_link(b + "/real", b + "/link", kNobody);
     },
     "link/state.db", "link", "belongs to uid 65534"},
    {"a link to another user's directory",
     [](const std::string &b) {
         make_dir(b + "/theirs", 0700, kNobody);
         make_link("theirs", b + "/link", 0);
     },
     "link/state.db", "theirs", "belongs to uid 65534"},
    {"another user's link as the state file",
     [](const std::string &b) {
         make_dir(b + "/data", 0700, 0);
         // The link dangles, since real.db is never made. The directory around it is root's and
         // 0700, which leaves the link's owner as the reason to refuse.
         make_link("real.db", b + "/data/state.db", kNobody);
     },
     "data/state.db", "data/state.db", "belongs to uid 65534"},
    {"a directory others may write", [](const std::string &b) { make_dir(b + "/open", 0777, 0); },
     "open/state.db", "open", "can be written by other users (mode 0777, not sticky)"},
    {"a directory others may read", [](const std::string &b) { make_dir(b + "/data", 0755, 0); },
     "data/state.db", nullptr, nullptr},
};

TEST_F(service_as_root, a_state_file_whose_way_another_user_could_change_is_refused)
{
    int n = 0;
    for (const way &w : kStateWays) {
        SCOPED_TRACE(w.name);
        const std::string base = dir_.path() + "/way-" + std::to_string(n++);
        make_dir(base, 0755, 0);
        w.make(base);
        const std::string state = base + "/" + w.path;
        // None of the entries makes base/run, so the way to the socket is sound in each case and
        // only the way to the state file can fail.
        daemon_process sim(base + "/run/olkd.sock", state, base + "/olkd-sim.log");
        if (w.named != nullptr) {
            EXPECT_EQ(sim.run_to_exit(), 1);
            const std::string line = "olkd-sim: " + base + "/" + w.named + " " + w.why;
            const std::string log = sim.log_text();
            EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
            EXPECT_NE(log.find(" could replace the state file or its journal behind olkd-sim's "
                               "back. Put the state file in a directory that only "),
                      std::string::npos)
                << log;
            struct stat st {};
            // stat follows links, so for the dangling link this also shows that the daemon did not
            // create real.db through it.
            EXPECT_NE(::stat(state.c_str(), &st), 0) << "nothing made";
        } else {
            ASSERT_TRUE(sim.start()) << sim.log_text();
            EXPECT_EQ(sim.stop(), 0) << sim.log_text();
        }
    }
}

// In a sticky public directory another user may make a file first where olkd-sim makes
// its own: the lock beside the socket, or the socket itself. Each is refused, naming its
// owner and the fix; the start makes no state file.
TEST_F(service_as_root, files_another_user_made_first_on_a_sticky_way_are_refused)
{
    const struct {
        const char *name;
        void (*make)(const std::string &socket);
        const char *says; // after the path
        std::string fix;  // after the path
    } kCases[] = {
        {"another user's lock that anyone may write",
         [](const std::string &socket) {
             write_file(socket + ".lock", "");
             ASSERT_EQ(::chmod((socket + ".lock").c_str(), 0666), 0);
             ASSERT_EQ(::chown((socket + ".lock").c_str(), kNobody, kNobody), 0);
         },
         ".lock belongs to uid 65534, not to uid 0 that olkd-sim runs as: its owner could hold "
         "the lock and keep olkd-sim from starting",
         ".lock, as uid 65534 or root) or use a directory of olkd-sim's own"},
        {"another user's link at the lock",
         [](const std::string &socket) { make_link("/dev/null", socket + ".lock", kNobody); },
         ".lock is a symbolic link of uid 65534, which olkd-sim does not follow there",
         ".lock, as uid 65534 or root)"},
        {"a lock of olkd-sim's uid that anyone may write",
         [](const std::string &socket) {
             write_file(socket + ".lock", "");
             ASSERT_EQ(::chmod((socket + ".lock").c_str(), 0666), 0);
         },
         ".lock can be written by other users (mode 0666)", ".lock)"},
    };
    int n = 0;
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string base = dir_.path() + "/sticky-" + std::to_string(n++);
        make_dir(base, 0755, 0);
        make_dir(base + "/pub", 01777, 0);
        const std::string socket = base + "/pub/olkd.sock", state = base + "/pub/state.db";
        c.make(socket);
        daemon_process sim(socket, state, base + "/olkd-sim.log");
        EXPECT_EQ(sim.run_to_exit(), 1);
        const std::string log = sim.log_text();
        EXPECT_NE(log.find("olkd-sim: " + socket + c.says), std::string::npos) << log;
        EXPECT_NE(log.find(socket + c.fix), std::string::npos) << log;
        EXPECT_FALSE(exists(state));
    }
}

// The socket is made under a short temporary name first; one that another user made
// first in a sticky directory is theirs, and the daemon makes its socket under another.
// The first name is of the daemon's pid: the daemon is started once the file is there.
TEST_F(service_as_root, a_temporary_socket_name_another_user_took_is_passed_over)
{
    const std::string pub = dir_.path() + "/pub";
    make_dir(pub, 01777, 0);
    const std::string socket = pub + "/olkd.sock", log = dir_.path() + "/olkd-sim.log";
    int go[2];
    ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        char byte;
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (::read(go[0], &byte, 1) != 1 || fd < 0 || ::dup2(fd, 2) < 0)
            ::_exit(126);
        const std::string state = pub + "/state.db";
        ::execl(OLKD_SIM_EXECUTABLE, OLKD_SIM_EXECUTABLE, "--socket", socket.c_str(), "--state",
                state.c_str(), static_cast<char *>(nullptr));
        ::_exit(127);
    }
    std::string id;
    for (auto n = static_cast<unsigned long>(pid); n != 0; n /= 36)
        id += "0123456789abcdefghijklmnopqrstuvwxyz"[n % 36];
    const std::string taken = pub + "/.~" + id;
    write_file(taken, "theirs");
    ASSERT_EQ(::chown(taken.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::write(go[1], "x", 1), 1);
    ::close(go[0]);
    ::close(go[1]);
    int32_t status = -1;
    for (int i = 0; i < 200 && status != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        status = ask(socket, request(kOpcFeatureNames, u32_payload(0)));
    }
    EXPECT_EQ(status, 0) << read_file(log);
    ::kill(pid, SIGTERM);
    int wstatus = 0;
    ASSERT_EQ(::waitpid(pid, &wstatus, 0), pid);
    EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << read_file(log);
    EXPECT_EQ(read_file(taken), "theirs") << "another user's file is left as it is";
}

// A listening socket of another user at the path is no olkd-sim of this uid: the start
// says whose it is, where it said another daemon served there.
TEST_F(service_as_root, a_socket_of_another_user_is_not_another_olkd_sim)
{
    const std::string pub = dir_.path() + "/pub";
    make_dir(pub, 01777, 0);
    const std::string socket = pub + "/olkd.sock";
    const int listener = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, socket.c_str(), socket.size() + 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ASSERT_EQ(::lchown(socket.c_str(), kNobody, kNobody), 0);
    daemon_process sim(socket, pub + "/state.db", dir_.path() + "/olkd-sim.log");
    EXPECT_EQ(sim.run_to_exit(), 1);
    const std::string log = sim.log_text();
    EXPECT_NE(log.find("olkd-sim: the socket " + socket +
                       " belongs to uid 65534, not to uid 0 that olkd-sim runs as: it is no "
                       "olkd-sim of this uid. Remove it (rm " +
                       socket + ", as uid 65534 or root) or use another socket path"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("another daemon"), std::string::npos) << log;
    ::close(listener);
}

// Another user's program at a socket path is not the daemon: root's olkd-role sends it
// nothing, unless OLKD_DAEMON_UID names that user.
TEST_F(service_as_root, the_transport_sends_nothing_to_a_daemon_of_another_user)
{
    const std::string theirs = dir_.path() + "/theirs";
    // Owned by the user the fake daemon runs as, so that it can make its socket and state file
    // here; 0755 still lets others pass through.
    make_dir(theirs, 0755, kNobody);
    const std::string socket = theirs + "/olkd.sock";
    daemon_process fake(socket, theirs + "/state.db", dir_.path() + "/fake.log");
    // Must come before start, so that the daemon runs as this user from the beginning.
    fake.run_as(kNobody, kNobody);
    ASSERT_TRUE(fake.start()) << fake.log_text();

    // 65533 is a well-formed uid, but not the daemon's. 65534x would match if only its leading
    // digits were read, so it shows that the whole value has to be a number.
    for (const char *setting : {"", "OLKD_DAEMON_UID=65533", "OLKD_DAEMON_UID=65534x"}) {
        SCOPED_TRACE(setting);
        const outcome refused = olkd_role(socket, {"role", "create", "stolen"},
                                          *setting != '\0' ? std::vector<std::string>{setting}
                                                           : std::vector<std::string>{});
        EXPECT_EQ(refused.status, 3) << "no answer from the daemon";
        EXPECT_EQ(refused.err, "olkd-role: role create stolen: the program at the socket " +
                                   socket +
                                   " (given by --socket) does not run as root, as you or as "
                                   "$OLKD_DAEMON_UID, so nothing was sent: operation not "
                                   "permitted (0x80540001)\n");
        // Asks the daemon itself, so the proof does not rest on the client's own message that
        // nothing was sent.
        EXPECT_EQ(roles_text(socket, 0, "stolen"), "status 4") << "it received nothing";
    }
    // The same command against the same daemon, now with its uid named. Success here shows that
    // the refusals above came from the uid and not from a daemon that could not answer.
    const outcome named =
        olkd_role(socket, {"role", "create", "stolen"}, {"OLKD_DAEMON_UID=65534"});
    EXPECT_EQ(named.status, 0) << named.err;
    EXPECT_NE(roles_text(socket, 0, "stolen").find("role stolen user\n"), std::string::npos);
    EXPECT_EQ(fake.stop(), 0) << fake.log_text();
}

// Each case makes the state file (or one of its journal files) unsafe, and the start
// must refuse it by name with the fix, the file left byte for byte.
TEST_F(service_as_root, a_state_file_others_own_or_may_write_is_refused_and_left_as_it_is)
{
    // A real run makes the state file with one role in it. The daemon is stopped before the file
    // is altered and its bytes are read for comparison.
    start();
    ASSERT_EQ(create_role("r1"), 0);
    ASSERT_EQ(sim_->stop(), 0);
    const std::string wal = state_ + "-wal", shm = state_ + "-shm";
    // Local to the test because the expected texts are built from this run's paths.
    const struct {
        const char *name;
        void (*make)(const std::string &state);
        std::string named, fix;
    } kCases[] = {
        {"mode 0666", [](const std::string &s) { ::chmod(s.c_str(), 0666); }, state_,
         "chmod go-w " + state_},
        {"mode 0620", [](const std::string &s) { ::chmod(s.c_str(), 0620); }, state_,
         "chmod go-w " + state_},
        {"another user's",
         [](const std::string &s) { EXPECT_EQ(::chown(s.c_str(), kNobody, kNobody), 0); }, state_,
         "belongs to uid 65534, not to uid 0"},
        {"a -wal file others may write",
         [](const std::string &s) {
             // The restore step has just removed the journal files, so the case makes its own; an
             // empty one will do, as its mode is what gets refused.
             write_file(s + "-wal", "");
             ::chmod((s + "-wal").c_str(), 0666);
         },
         wal, "chmod go-w " + wal},
        {"another user's -shm file",
         [](const std::string &s) {
             write_file(s + "-shm", "");
             EXPECT_EQ(::chown((s + "-shm").c_str(), kNobody, kNobody), 0);
         },
         shm, "chown 0 " + shm},
    };
    // Undoes the case before, so that each one has a single fault. The unlink results go unchecked
    // because most cases leave no journal files behind.
    const auto restore = [&] {
        EXPECT_EQ(::chmod(state_.c_str(), 0600), 0);
        EXPECT_EQ(::chown(state_.c_str(), 0, 0), 0);
        ::unlink(wal.c_str());
        ::unlink(shm.c_str());
    };
    const std::string good = read_file(state_);
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.name);
        restore();
        c.make(state_);
        daemon_process refused(socket_, state_, log_);
        EXPECT_EQ(refused.run_to_exit(), 1);
        const std::string log = refused.log_text();
        // The space ends the path: without it, a message about the -wal file would also match a
        // case that expects the state file itself.
        EXPECT_NE(log.find(c.named + " "), std::string::npos) << log;
        EXPECT_NE(log.find(c.fix), std::string::npos) << log;
        EXPECT_EQ(read_file(state_), good);
        // The first two cases expect the same text, so a line left over from one could satisfy the
        // search of the next.
        write_file(log_, "");
    }
    // The last case leaves a -shm file owned by another user, which would make this start fail
    // too.
    restore();
    start();
    ASSERT_EQ(create_role("r2"), 0);
    // Checked while the daemon runs, when both journal files must exist and be private to root.
    for (const std::string &journal : {wal, shm}) {
        struct stat st {};
        ASSERT_EQ(::stat(journal.c_str(), &st), 0) << journal;
        EXPECT_EQ(st.st_mode & 07777, 0600u) << journal;
        EXPECT_EQ(st.st_uid, 0u) << journal;
    }
    // The role made before all the refusals is still there, so the file was not only unchanged but
    // still usable.
    EXPECT_NE(roles_text(socket_).find("role r1 user\n"), std::string::npos);
}

// 0 served, 2 could not connect, 13 refused by the peer check, else what came.
int create_as(uid_t uid, const std::vector<gid_t> &groups, const std::string &socket,
              const std::string &role)
{
    // The first group becomes the primary one, so the list must not be empty.
    return run_as(uid, groups[0], groups, [&] {
        raw_client c(socket);
        if (!c.connected())
            return 2;
        const int32_t status = c.ask(request(kOpcRoleName, perm_group(kOpRoleName, 0, role)));
        // A negative status becomes 99, so it cannot be taken for one of the expected results.
        return status < 0 ? 99 : status;
    });
}

// Three callers take the two barriers apart: one passes both the file permissions and the peer
// check, one passes only the permissions, and one cannot even connect.
TEST_F(service_as_root, a_socket_group_lets_in_an_allowed_second_uid_and_keeps_others_out)
{
    start({"--socket-group", "65533", "--allow-uid", "65533"});
    struct stat st {};
    ASSERT_EQ(::stat((dir_.path() + "/run").c_str(), &st), 0);
    // The group gets search permission only: its members can reach the socket by name but cannot
    // list the directory.
    EXPECT_EQ(st.st_mode & 07777, 0710u);
    EXPECT_EQ(st.st_gid, kOther);
    ASSERT_EQ(::stat(socket_.c_str(), &st), 0);
    // On Linux, connecting to a Unix socket needs write permission on it, hence the group's 6.
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    EXPECT_EQ(st.st_gid, kOther);

    EXPECT_EQ(create_as(kOther, {kOther}, socket_, "by-65533"), 0) << log_text();
    EXPECT_EQ(create_as(kThird, {kOther}, socket_, "by-65532"), kNotPermitted)
        << "in the group, but not an allowed uid";
    EXPECT_EQ(create_as(kNobody, {kNobody}, socket_, "by-65534"), 2) << "not in the group";
    const std::string roles = roles_text(socket_);
    EXPECT_NE(roles.find("role by-65533 user\n"), std::string::npos);
    // The stored roles confirm the statuses: neither refused caller changed anything.
    EXPECT_EQ(roles.find("by-65532"), std::string::npos);
    EXPECT_EQ(roles.find("by-65534"), std::string::npos);
}

TEST_F(service_as_root, a_socket_mode_lets_others_reach_the_peer_check_which_names_their_uid)
{
    start({"--socket-mode", "0666"});
    // The directory follows the socket's mode: others get just the search bit they need to reach
    // it.
    EXPECT_EQ(mode_of(dir_.path() + "/run") & 07777, 0711u);
    EXPECT_EQ(mode_of(socket_) & 07777, 0666u);
    // The permissions now let this user connect, so the result is a refusal by the peer check and
    // not 2 for a failed connection.
    EXPECT_EQ(create_as(kNobody, {kNobody}, socket_, "r1"), kNotPermitted);
    ASSERT_EQ(sim_->stop(), 0);

    // The second run differs only in the allowed uid, and the same request for r1 now succeeds.
    start({"--socket-mode", "0666", "--allow-uid", "65534"});
    EXPECT_EQ(create_as(kNobody, {kNobody}, socket_, "r1"), 0);
    // The name the client sent, beside the uid the socket tells.
    EXPECT_NE(log_text().find("change by admin (peer uid 65534) [session "), std::string::npos)
        << log_text();
}

} // namespace
