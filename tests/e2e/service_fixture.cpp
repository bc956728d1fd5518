// The daemon, olkd-role, the state files and /proc of the service tests.
#include "service_fixture.h"

#include "olkd_sim_store.h"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs programs with their output captured, fills state files through the store, reads a process's
// figures from /proc and provides the fixtures that own a daemon. The service constructor only
// works out paths inside its temporary folder; start launches the daemon and waits for its socket,
// and TearDown demands exit status 0 from one still running. Since sim_ is declared after dir_, it
// is destroyed first, so any remaining daemon is gone before its folder is removed.
extern char **environ;

namespace service_test {

bool is_root()
{
    return ::geteuid() == 0;
}

pid_t start_program(std::vector<std::string> args, const std::string &out,
                    const std::string &err, const std::vector<std::string> &env)
{
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> vars(env);
    std::vector<char *> envp;
    for (char **e = environ; *e != nullptr; ++e)
        envp.push_back(*e);
    for (std::string &v : vars)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

outcome run_program(std::vector<std::string> args, const std::vector<std::string> &env)
{
    temp_dir dir;
    const std::string out = dir.path() + "/out", err = dir.path() + "/err";
    outcome o;
    const pid_t pid = start_program(std::move(args), out, err, env);
    if (pid > 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    o.out = read_file(out);
    o.err = read_file(err);
    return o;
}

outcome olkd_role(const std::string &socket, const std::vector<std::string> &args,
                  const std::vector<std::string> &env)
{
    std::vector<std::string> all = {OLKD_ROLE_EXECUTABLE, "--socket", socket};
    all.insert(all.end(), args.begin(), args.end());
    return run_program(std::move(all), env);
}

void fill_roles(const std::string &path, size_t count, const std::string &prefix)
{
    std::string error;
    auto db = olkd_sim::store::open(path, {}, error);
    // A failed assertion leaves only this function; the calling test goes on unless it checks for
    // it.
    ASSERT_TRUE(db) << error;
    // One transaction covers all the rows, so they are committed together after the loop.
    olkd_sim::store::transaction t(*db);
    for (size_t i = 0; i < count; ++i) {
        olkd_sim::role_row row;
        row.name = prefix + std::to_string(i);
        row.descr = std::string(127, static_cast<char>('a' + i % 26));
        db->put_role(olkd_sim::view::running, row);
    }
    t.commit();
}

long status_kb(pid_t pid, const std::string &field)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        // The colon makes the whole name match. From "VmRSS:   5120 kB" the text after it is
        // parsed; stol skips the blanks and stops before the unit, giving 5120.
        if (line.rfind(field + ":", 0) == 0)
            return std::stol(line.substr(field.size() + 1));
    }
    return -1;
}

long cpu_ticks(pid_t pid)
{
    // Fields after the command's closing parenthesis: utime and stime are the 12th and
    // 13th of them.
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    // The command may itself contain blanks and parentheses, so the search is for the last one;
    // adding 2 skips it and the blank after it.
    std::istringstream rest(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long ticks = 0;
    for (int i = 1; i <= 13 && rest >> field; ++i) {
        if (i >= 12)
            ticks += std::stol(field);
    }
    return ticks;
}

int lowest_free_descriptor(pid_t pid)
{
    std::set<int> open;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        open.insert(std::stoi(it->path().filename().string()));
    // With 0, 1, 2 and 4 open the result is 3. A folder that cannot be read leaves the set empty
    // and gives 0.
    int n = 0;
    while (open.count(n) != 0)
        ++n;
    return n;
}

bool exists(const std::string &path)
{
    struct stat st {};
    // lstat does not follow links, so a symbolic link counts even when its target is missing.
    return ::lstat(path.c_str(), &st) == 0;
}

mode_t mode_of(const std::string &path)
{
    struct stat st {};
    // The value includes the file type bits, so mask it before comparing permissions; 0 means the
    // path could not be examined.
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

service::service()
    : socket_(dir_.path() + "/run/olkd.sock"), state_(dir_.path() + "/state.db"),
      log_(dir_.path() + "/olkd-sim.log")
{
}

void service::TearDown()
{
    // A daemon that is still running must stop cleanly (no sanitizer report, no leak).
    if (sim_ && sim_->running()) {
        EXPECT_EQ(sim_->stop(), 0) << sim_->log_text();
    }
}

void service::start(std::vector<std::string> options)
{
    // On a second call the assignment destroys the previous object, which kills its daemon before
    // the new one starts on the same paths.
    sim_ = std::make_unique<daemon_process>(socket_, state_, log_, std::move(options));
    ASSERT_TRUE(sim_->start()) << sim_->log_text();
}

int32_t service::create_role(const std::string &name)
{
    return ask(socket_, request(kOpcRoleName, perm_group(kOpRoleName, 0, name)));
}

void service_as_root::SetUp()
{
    if (!is_root())
        GTEST_SKIP() << "needs root to run clients under other uids";
    // The folder was created with mode 0700; 0711 lets other uids reach the paths inside without
    // listing them.
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0711), 0);
}

} // namespace service_test
