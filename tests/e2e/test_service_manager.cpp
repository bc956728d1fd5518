// olkd-sim as a service manager runs it: the log's formats and what it logs of failed
// requests, SIGHUP (the log file opened anew, the feature file read again), readiness
// told to the notification socket, and the socket passed by socket activation
// (systemd-socket-activate stands in for the service manager).
#include "service_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <regex>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace service_test;
using namespace std::chrono_literals;

namespace {

// The words of status 3, as the log gives them.
constexpr const char kBadNameWords[] =
    "3 (a name is empty, too long, not terminated or not well formed)";

// Waits up to 5 s for `text` to be in the file at `path`.
bool wait_for_text(const std::string &path, const std::string &text)
{
    for (int i = 0; i < 500; ++i) {
        if (read_file(path).find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

std::string uid_text()
{
    return std::to_string(::geteuid());
}

// ---- the log ------------------------------------------------------------------------------

// Each case starts the daemon, has one request refused and stops it; its log then holds
// the start's line at level info and the refusal's at level notice, in the case's
// format. JOURNAL_STREAM names standard error (the fixture's log), or another file.
TEST_F(service, the_log_is_plain_journal_on_the_journal_stream_and_iso_in_a_file)
{
    enum class stream { none, standard_error, other_file };
    const std::string time = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z )";
    const struct {
        const char *name;
        std::vector<std::string> options;
        stream journal;
        bool in_file;
        std::string info, notice; // what each line begins with, as a regular expression
    } kCases[] = {
        {"plain by default", {}, stream::none, false, "olkd-sim: ", "olkd-sim: "},
        {"journal", {}, stream::standard_error, false, "<6>", "<5>"},
        {"journal of another file", {}, stream::other_file, false, "olkd-sim: ", "olkd-sim: "},
        {"iso in a file", {"--log", "FILE"}, stream::none, true, time + "info ",
         time + "notice "},
        {"plain asked for", {"--log-format", "plain"}, stream::standard_error, false,
         "olkd-sim: ", "olkd-sim: "},
        {"journal in a file", {"--log", "FILE", "--log-format", "journal"}, stream::none, true,
         "<6>", "<5>"},
        {"iso asked for", {"--log-format", "iso"}, stream::none, false, time + "info ",
         time + "notice "},
    };
    // What stands before `tail` on its line; "(none)" where no line ends with it.
    const auto start_of_line = [](const std::string &log, const std::string &tail) {
        const size_t at = log.find(tail);
        if (at == std::string::npos)
            return std::string("(none)");
        const size_t begin = log.rfind('\n', at);
        return log.substr(begin == std::string::npos ? 0 : begin + 1,
                          at - (begin == std::string::npos ? 0 : begin + 1));
    };
    const std::string other = dir_.path() + "/other";
    write_file(other, "");
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string n = std::to_string(&c - kCases);
        const std::string err = dir_.path() + "/err" + n, file = dir_.path() + "/file" + n;
        write_file(err, "");
        std::vector<std::string> options = c.options;
        for (std::string &o : options)
            o = o == "FILE" ? file : o;
        struct stat st {};
        ASSERT_EQ(::stat((c.journal == stream::other_file ? other : err).c_str(), &st), 0);
        const std::string journal = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
        if (c.journal != stream::none)
            ::setenv("JOURNAL_STREAM", journal.c_str(), 1);
        daemon_process sim(socket_, state_, err, options);
        const bool started = sim.start();
        ::unsetenv("JOURNAL_STREAM");
        ASSERT_TRUE(started) << sim.log_text();
        EXPECT_EQ(create_role(""), kBadName);
        EXPECT_EQ(sim.stop(), 0);
        const std::string log = read_file(c.in_file ? file : err);
        const std::string info = start_of_line(log, "state " + state_ + ", 14 features\n");
        const std::string notice = start_of_line(
            log, "request 0x397 of uid " + uid_text() + " answered " + kBadNameWords + "\n");
        EXPECT_TRUE(std::regex_match(info, std::regex(c.info))) << info << "\n" << log;
        EXPECT_TRUE(std::regex_match(notice, std::regex(c.notice))) << notice << "\n" << log;
    }
}

// Refused requests are logged ten a second at most; the next line counts those held
// back.
TEST_F(service, refused_requests_are_logged_at_most_ten_a_second)
{
    start();
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ(create_role(""), kBadName);
    std::this_thread::sleep_for(1100ms);
    EXPECT_EQ(create_role(""), kBadName);
    EXPECT_EQ(sim_->stop(), 0);
    const std::string line = "olkd-sim: request 0x397 of uid " + uid_text() + " answered " +
                             kBadNameWords + "\n";
    const std::string counted = "olkd-sim: request 0x397 of uid " + uid_text() + " answered " +
                                kBadNameWords + " (and 5 more since the last such line)\n";
    const std::string log = log_text();
    const size_t last_of_first_second = log.find(counted);
    ASSERT_NE(last_of_first_second, std::string::npos) << log;
    EXPECT_EQ(log.find(line, last_of_first_second + counted.size()), std::string::npos)
        << "the line after the second names those held back";
}

// ---- SIGHUP ---------------------------------------------------------------------------------

// logrotate renames the log file and sends SIGHUP: the daemon writes to a new file of
// the old name. The feature file changed meanwhile is read again and what changed
// logged; one that cannot be read leaves the features as they were.
TEST_F(service, sighup_opens_the_log_file_anew_and_reads_the_feature_file_again)
{
    const std::string features = dir_.path() + "/features", file = dir_.path() + "/olkd.log";
    write_file(features, "show alpha\nconfig beta\n");
    start({"--features", features, "--log", file, "--log-format", "plain"});
    ASSERT_EQ(::rename(file.c_str(), (file + ".1").c_str()), 0);
    write_file(features, "show alpha\nexec gamma\n");
    sim_->signal(SIGHUP);
    const std::string reread = "olkd-sim: SIGHUP: the feature file " + features +
                               " read again: added exec gamma; removed config beta\n";
    ASSERT_TRUE(wait_for_text(file, reread)) << read_file(file);
    EXPECT_EQ(read_file(file), "olkd-sim: SIGHUP: the log " + file + " opened anew\n" + reread);
    EXPECT_NE(read_file(file + ".1").find("olkd-sim: serving " + socket_ + "\n"),
              std::string::npos)
        << "the lines before stay in the renamed file";

    // Entries of 36 bytes: the command type (4 bytes), then the name.
    const auto names = [this] {
        std::string data;
        EXPECT_EQ(ask(socket_, request(kOpcFeatureNames, u32_payload(0)), &data), 0);
        return data.size() == 72 ? data.substr(4, 6) + data.substr(40, 6) : data;
    };
    EXPECT_EQ(names(), std::string("alpha\0gamma\0", 12));

    write_file(features, "show alpha\nbogus delta\n");
    sim_->signal(SIGHUP);
    ASSERT_TRUE(wait_for_text(file, "olkd-sim: SIGHUP: " + features +
                                        ":2: unknown command type \"bogus\"; the features stay "
                                        "as they were\n"))
        << read_file(file);
    EXPECT_EQ(names(), std::string("alpha\0gamma\0", 12));
    EXPECT_EQ(sim_->stop(), 0);
}

// A log file another user owns or may write, or on a way another user could change, is
// refused at the start as the state file is; nothing is made.
TEST_F(service_as_root, a_log_file_others_own_or_may_write_is_refused)
{
    const std::string file = dir_.path() + "/olkd.log", theirs = dir_.path() + "/theirs";
    const struct {
        const char *name;
        std::function<void()> make;
        std::string log, says;
    } kCases[] = {
        {"writable", [&] { write_file(file, ""), ::chmod(file.c_str(), 0620); }, file,
         "the log " + file + " can be written by other users (mode 0620): they could forge "
                             "lines. Make it private (chmod go-w " + file + ")"},
        {"another's", [&] { ::chmod(file.c_str(), 0600), ::chown(file.c_str(), kNobody, kNobody); },
         file,
         "the log " + file + " belongs to uid " + std::to_string(kNobody) +
             ", not to uid 0 that olkd-sim runs as: its owner could forge lines"},
        {"in another's folder",
         [&] { ::mkdir(theirs.c_str(), 0755), ::chown(theirs.c_str(), kNobody, kNobody); },
         theirs + "/olkd.log",
         theirs + " belongs to uid " + std::to_string(kNobody) +
             ", not to root or uid 0 that olkd-sim runs as: that user could have olkd-sim "
             "write into another file. Put the log in a directory that only root or uid 0 "
             "owns and writes"},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.name);
        c.make();
        const std::string err = dir_.path() + "/err-" + std::to_string(&c - kCases);
        daemon_process refused(socket_, state_, err, {"--log", c.log});
        EXPECT_EQ(refused.run_to_exit(), 1);
        EXPECT_EQ(refused.log_text(), "olkd-sim: " + c.says + "\n");
        EXPECT_FALSE(exists(state_)) << "nothing was made";
        EXPECT_FALSE(exists(theirs + "/olkd.log"));
    }
}

// ---- readiness -----------------------------------------------------------------------------

// A datagram socket of the test's own in the service manager's place: bound to a path,
// or to an abstract name given as "@NAME".
class notify_socket {
  public:
    explicit notify_socket(const std::string &name) : name_(name)
    {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, name.data(), name.size());
        if (name[0] == '@')
            addr.sun_path[0] = '\0';
        const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() +
                                                (name[0] == '@' ? 0 : 1));
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr *>(&addr), len) == 0;
    }
    ~notify_socket() { ::close(fd_); }
    bool bound() const { return bound_; }
    const std::string &name() const { return name_; }
    // The next message, or "(none)" after 5 s.
    std::string next()
    {
        pollfd p = {fd_, POLLIN, 0};
        char buf[4096];
        if (::poll(&p, 1, 5000) != 1)
            return "(none)";
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        return n < 0 ? "(none)" : std::string(buf, static_cast<size_t>(n));
    }

  private:
    std::string name_;
    int fd_ = -1;
    bool bound_ = false;
};

// READY=1 once the socket serves, RELOADING=1 and READY=1 again around SIGHUP,
// STOPPING=1 at the stop, each with its status; to a socket of a path or of an abstract
// name.
TEST_F(service, readiness_reloading_and_stopping_are_told_to_the_notification_socket)
{
    for (const std::string &name :
         {dir_.path() + "/notify", "@olkd-test-notify-" + std::to_string(::getpid())}) {
        SCOPED_TRACE(name);
        notify_socket manager(name);
        ASSERT_TRUE(manager.bound());
        ::setenv("NOTIFY_SOCKET", name.c_str(), 1);
        start();
        ::unsetenv("NOTIFY_SOCKET");
        const std::string ready = "READY=1\nSTATUS=serving " + socket_;
        EXPECT_EQ(manager.next(), ready);
        EXPECT_EQ(create_role("r"), 0) << "ready means served";
        sim_->signal(SIGHUP);
        EXPECT_EQ(manager.next(),
                  "RELOADING=1\nSTATUS=opening the log anew and reading the feature file again");
        EXPECT_EQ(manager.next(), ready);
        EXPECT_EQ(sim_->stop(), 0);
        EXPECT_EQ(manager.next(), "STOPPING=1\nSTATUS=stopping: finishing the requests received");
        EXPECT_EQ(create_role("r"), -1) << "stopped";
        ASSERT_EQ(::unlink(state_.c_str()), 0);
    }
}

// ---- socket activation ----------------------------------------------------------------------

// systemd-socket-activate listening on the sockets `listen` (SOCK_SEQPACKET unless
// `stream`) and running olkd-sim with `args` at the first connection, NOTIFY_SOCKET
// passed on; its standard error and olkd-sim's in `log`.
class activation {
  public:
    activation(const std::vector<std::string> &listen, bool stream, const std::string &notify,
               std::vector<std::string> args, const std::string &log)
        : log_(log)
    {
        std::vector<std::string> all = {SYSTEMD_SOCKET_ACTIVATE};
        if (!stream)
            all.push_back("--seqpacket");
        for (const std::string &l : listen)
            all.insert(all.end(), {"-l", l});
        if (!notify.empty())
            all.insert(all.end(), {"-E", "NOTIFY_SOCKET=" + notify});
        all.push_back(OLKD_SIM_EXECUTABLE);
        all.insert(all.end(), args.begin(), args.end());
        pid_ = start_program(std::move(all), "/dev/null", log);
    }
    ~activation()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // Whether it listens on `socket` (within 5 s).
    bool listening(const std::string &socket)
    {
        return pid_ > 0 && wait_for_text(log_, "Listening on " + socket + " as 3.\n");
    }
    // Its exit status once it ended, within 20 s after `sig` (0: none sent); -1 else.
    int end(int sig = 0)
    {
        if (sig != 0)
            ::kill(pid_, sig);
        for (int i = 0; i < 2000; ++i) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(10ms);
        }
        return -1;
    }

  private:
    std::string log_;
    pid_t pid_ = -1;
};

// A connection to the socket at `path` of the type given: the first one has
// systemd-socket-activate start olkd-sim.
int connect_to(const std::string &path, int type)
{
    const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

class activated : public service {
  protected:
    void SetUp() override
    {
        if (std::string(SYSTEMD_SOCKET_ACTIVATE).empty())
            GTEST_SKIP() << "no systemd-socket-activate (Debian's package systemd)";
        ASSERT_EQ(::mkdir((dir_.path() + "/run").c_str(), 0755), 0);
    }
};

// The socket systemd-socket-activate made and passed is served: olkd-role's first
// request starts the daemon and is answered; readiness is told; at the stop the socket
// stays where it is, its service manager's, and no lock file was made beside it.
TEST_F(activated, the_passed_socket_is_served_and_left_in_place_at_the_stop)
{
    notify_socket manager(dir_.path() + "/notify");
    activation sim({socket_}, false, manager.name(), {"--state", state_, "--log-format", "plain"},
                   log_);
    ASSERT_TRUE(sim.listening(socket_)) << log_text();
    const outcome created = olkd_role(socket_, {"role", "create", "r1"});
    EXPECT_EQ(created.status, 0) << created.err << log_text();
    EXPECT_EQ(manager.next(), "READY=1\nSTATUS=serving " + socket_);
    EXPECT_EQ(olkd_role(socket_, {"roles"}).out, "auditor\nplatform-admin\nplatform-operator\nr1\n");
    EXPECT_EQ(sim.end(SIGTERM), 0) << log_text();
    EXPECT_NE(log_text().find("\nolkd-sim: serving " + socket_ +
                              " (passed by the service manager)\n"),
              std::string::npos)
        << log_text();
    EXPECT_TRUE(S_ISSOCK(mode_of(socket_))) << "the socket stays";
    EXPECT_FALSE(exists(socket_ + ".lock"));
}

// A passed socket is checked as the daemon's own; each refusal ends the start with
// status 1 and says why.
TEST_F(activated, a_passed_socket_that_is_not_one_olkd_sim_would_make_is_refused)
{
    const std::string run = dir_.path() + "/run";
    const struct {
        const char *name;
        std::vector<std::string> listen;
        bool stream;
        mode_t run_mode;
        std::string says;
    } kCases[] = {
        {"a stream socket", {socket_}, true, 0755,
         "the descriptor the service manager passed is not a Unix SOCK_SEQPACKET socket that "
         "listens"},
        {"two sockets", {socket_, run + "/second.sock"}, false, 0755,
         "the service manager passed 2 descriptors (LISTEN_FDS); olkd-sim serves one socket"},
        {"a directory others may write", {socket_}, false, 0777,
         run + " can be written by other users (mode 0777, not sticky): they could put another "
               "program in olkd-sim's place. Put the socket in a directory that only its owner "
               "writes, such as /run/olkd"},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(::chmod(run.c_str(), c.run_mode), 0);
        const std::string log = dir_.path() + "/activation-" + std::to_string(&c - kCases);
        activation sim(c.listen, c.stream, "", {"--state", state_}, log);
        ASSERT_TRUE(sim.listening(socket_)) << read_file(log);
        const int client = connect_to(socket_, c.stream ? SOCK_STREAM : SOCK_SEQPACKET);
        EXPECT_GE(client, 0);
        EXPECT_EQ(sim.end(), 1) << read_file(log);
        EXPECT_NE(read_file(log).find("\nolkd-sim: " + c.says + "\n"), std::string::npos)
            << read_file(log);
        EXPECT_FALSE(exists(state_)) << "a start the socket refuses makes no state file";
        ::close(client);
        for (const std::string &l : c.listen)
            ::unlink(l.c_str());
    }
}

// LISTEN_PID names another process: nothing was passed to this one, which makes its
// own socket.
TEST_F(service, listen_fds_for_another_process_are_not_taken)
{
    ::setenv("LISTEN_PID", "1", 1);
    ::setenv("LISTEN_FDS", "1", 1);
    start();
    ::unsetenv("LISTEN_PID");
    ::unsetenv("LISTEN_FDS");
    EXPECT_EQ(create_role("r1"), 0);
    EXPECT_NE(log_text().find("olkd-sim: serving " + socket_ + "\n"), std::string::npos)
        << log_text();
}

} // namespace
