// Records, frames, the raw client and the daemon process of the olkd-sim tests.
#include "olkd_e2e_support.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <fstream>
#include <filesystem>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace olkd_e2e {

// Builds request records by writing fields at fixed byte offsets into zeroed buffers, wraps them
// in frames, exchanges them with the daemon over a Unix socket and runs the daemon as a child
// process. A request goes from a record builder through request or frame to raw_client, which
// sends it as one message and checks the answer's header before handing out its data. In
// daemon_process the shared state is pid_: it is positive from the fork until the child is reaped,
// and stop, signal, kill9 and the destructor act only while it is.
bytes perm_group(uint32_t operation, uint32_t no_flag, const std::string &role)
{
    bytes b(2376, 0);
    put_u32(b, 0, operation);
    put_u32(b, 4, no_flag);
    put_text(b, 8, role);
    return b;
}

bytes rule_record(uint32_t no_flag, const std::string &role, uint32_t id, uint32_t perms,
                  uint32_t type, uint32_t scope, const std::string &entity)
{
    bytes b = perm_group(kOpRule, no_flag, role);
    put_u32(b, kRuleId, id);
    put_u32(b, kRulePerms, perms);
    put_u32(b, kRuleType, type);
    put_u32(b, kRuleScope, scope);
    put_text(b, kRuleEntity, entity);
    return b;
}

bytes id_set_record(uint32_t operation, uint32_t no_flag, const std::string &role,
                    const std::vector<unsigned> &ids)
{
    bytes b = perm_group(operation, no_flag, role);
    // Any operation other than kOpPermitVsan writes to the VLAN fields.
    const size_t size = operation == kOpPermitVsan ? kVsanSize : kVlanSize;
    put_u32(b, size, 4096);
    // The bitmap follows the 4-byte size word, lowest bit first: id 10 sets bit 2 of the bitmap's
    // byte 1, and id 4095 sets bit 7 of byte 511, the last one the size word covers.
    for (const unsigned id : ids)
        b[size + 4 + id / 8] |= static_cast<unsigned char>(1u << (id % 8));
    return b;
}

bytes comp_group(uint32_t operation, uint32_t no_flag, const std::string &group,
                 const std::string &comp)
{
    bytes b(76, 0);
    put_u32(b, 0, operation);
    put_u32(b, 4, no_flag);
    put_text(b, 8, group);
    put_text(b, 41, comp);
    return b;
}

bytes config_get(uint32_t operation, uint32_t pending, const std::string &name, unsigned char names)
{
    bytes b(44, 0);
    put_u32(b, 0, operation);
    put_u32(b, 4, pending);
    put_text(b, 8, name);
    b[41] = names;
    return b;
}

bytes u32_payload(uint32_t value)
{
    bytes b(4);
    put_u32(b, 0, value);
    return b;
}

bytes frame(uint32_t opcode, uint32_t msg_type, uint32_t service, const bytes &payload,
            const std::string &user, const std::string &session)
{
    bytes b(40, 0);
    // The three lengths are taken from the arguments, so they always agree with what follows; a
    // test of a wrong length has to patch the finished bytes. With user "admin", session "pts-7"
    // and a 76-byte payload the frame has 40 + 5 + 5 + 76 = 126 bytes, the texts without a
    // terminating zero.
    const uint32_t header[10] = {0x4F4C4B57u,
                                 1,
                                 opcode,
                                 msg_type,
                                 service,
                                 0,
                                 service == 296 ? 0u : 15u,
                                 static_cast<uint32_t>(user.size()),
                                 static_cast<uint32_t>(session.size()),
                                 static_cast<uint32_t>(payload.size())};
    for (size_t i = 0; i < 10; ++i)
        put_u32(b, 4 * i, header[i]);
    b.insert(b.end(), user.begin(), user.end());
    b.insert(b.end(), session.begin(), session.end());
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

bytes request(uint32_t opcode, const bytes &payload, const std::string &user,
              const std::string &session)
{
    // The type depends on the opcode alone, not on the record's operation: every kOpcRoleName
    // frame goes out as kGet. Call frame directly for another combination.
    const uint32_t msg_type =
        opcode == kOpcRoleName || opcode == kOpcFeatureNames || opcode == kOpcConfigGet ? kGet
                                                                                        : kSet;
    return frame(opcode, msg_type, opcode == kOpcFeatureNames ? 296 : 37, payload, user, session);
}

// ---- raw client -----------------------------------------------------------------------

raw_client::raw_client(const std::string &socket_path)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Copying one byte less than the field holds keeps the zero from the initializer as
    // terminator; a longer path is cut.
    std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
    // SOCK_SEQPACKET keeps message boundaries, so one recv yields one whole message, which receive
    // relies on. SOCK_CLOEXEC keeps the descriptor out of programs the tests execute.
    fd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd_);
        // A failed connect is not reported otherwise: connected() turns false, and send then fails
        // without touching the socket.
        fd_ = -1;
    }
}

raw_client::~raw_client()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool raw_client::send(const bytes &message)
{
    // MSG_NOSIGNAL turns a connection the daemon has closed into a false result; without it
    // SIGPIPE would end the test process.
    return fd_ >= 0 && ::send(fd_, message.data(), message.size(), MSG_NOSIGNAL) ==
                           static_cast<ssize_t>(message.size());
}

namespace {

// One message, or -1 on a time-out or error, 0 at the end of the connection.
ssize_t receive_message(int fd, std::vector<unsigned char> &buf, int timeout_ms)
{
    pollfd p = {fd, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0)
        return -1;
    return ::recv(fd, buf.data(), buf.size(), 0);
}

} // namespace

bool raw_client::receive(int32_t &status, std::string &data, int timeout_ms)
{
    std::vector<unsigned char> buf(1 << 17);
    // The daemon sends the header with all the data when it fits one message (65536
    // bytes), else the header alone and the data after it.
    const ssize_t n = receive_message(fd_, buf, timeout_ms);
    uint32_t h[4];
    if (n < 16)
        return false;
    std::memcpy(h, buf.data(), sizeof h);
    // A header announcing 100 bytes must arrive as a message of 116; one announcing 70000 must
    // arrive alone as 16 bytes, with the data in later messages.
    if (h[0] != 0x4F4C4B57u || h[1] != 1 ||
        static_cast<size_t>(n) != (h[3] <= 65536 ? 16 + h[3] : 16))
        return false;
    status = static_cast<int32_t>(h[2]);
    data.assign(reinterpret_cast<const char *>(buf.data()) + 16, static_cast<size_t>(n) - 16);
    // Skipped when the data came with the header. For 70000 bytes it may take 65536 and then 4464;
    // the time-out applies to each message anew, not to the whole answer.
    while (data.size() < h[3]) {
        const ssize_t k = receive_message(fd_, buf, timeout_ms);
        if (k <= 0 || k > 65536)
            return false;
        data.append(reinterpret_cast<const char *>(buf.data()), static_cast<size_t>(k));
    }
    // A last message that brings more than was announced fails here.
    return data.size() == h[3];
}

int32_t raw_client::ask(const bytes &message, std::string *data)
{
    int32_t status = -1;
    // The data is collected here first, so the caller's string stays untouched unless the whole
    // answer arrived.
    std::string got;
    if (!send(message) || !receive(status, got))
        return -1;
    if (data)
        *data = got;
    return status;
}

bool raw_client::closed_by_peer(int timeout_ms)
{
    std::vector<unsigned char> buf(1 << 17);
    // Answers still queued are read and dropped, since the end of the connection shows only after
    // them. Each one starts the time-out again.
    for (;;) {
        const ssize_t n = receive_message(fd_, buf, timeout_ms);
        if (n == 0 || (n < 0 && errno == ECONNRESET))
            return true;
        if (n < 0)
            return false;
    }
}

bool raw_client::readable(int timeout_ms)
{
    pollfd p = {fd_, POLLIN, 0};
    return ::poll(&p, 1, timeout_ms) > 0;
}

ssize_t raw_client::next_message(std::string &message, int timeout_ms)
{
    std::vector<unsigned char> buf(1 << 17);
    const ssize_t n = receive_message(fd_, buf, timeout_ms);
    message.assign(reinterpret_cast<const char *>(buf.data()), n > 0 ? static_cast<size_t>(n) : 0);
    return n;
}

int32_t ask(const std::string &socket_path, const bytes &message, std::string *data)
{
    raw_client c(socket_path);
    return c.ask(message, data);
}

std::string roles_text(const std::string &socket_path, uint32_t pending, const std::string &name)
{
    std::string text;
    const int32_t status =
        ask(socket_path, request(kOpcConfigGet, config_get(kOpRoleListGet, pending, name)), &text);
    // A failure becomes text, such as "status 13", or "status -1" when no answer came, so a test
    // that compares the text shows the status in its message.
    return status == 0 ? text : "status " + std::to_string(status);
}

std::string groups_text(const std::string &socket_path, uint32_t pending)
{
    std::string text;
    const int32_t status =
        ask(socket_path, request(kOpcConfigGet, config_get(kOpCompGroupListGet, pending)), &text);
    return status == 0 ? text : "status " + std::to_string(status);
}

// ---- files and the daemon process -----------------------------------------------------

temp_dir::temp_dir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "olkd-e2e-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs the string's writable buffer, and it
    // creates the folder with mode 0700.
    if (::mkdtemp(pattern.data()) == nullptr)
        std::abort();
    path_ = pattern;
}

temp_dir::~temp_dir()
{
    std::error_code ec;
    // The overload with an error code does not throw for file errors, which would end the program
    // inside a destructor.
    std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::string &path)
{
    // A file that cannot be opened gives an empty string, not an error.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(const std::string &path, const std::string &content)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

daemon_process::daemon_process(std::string socket, std::string state, std::string log,
                               std::vector<std::string> extra_args)
    : socket_(std::move(socket)), state_(std::move(state)), log_(std::move(log)),
      extra_(std::move(extra_args))
{
}

daemon_process::~daemon_process()
{
    if (pid_ > 0)
        kill9();
}

namespace {

bool take_ids(uid_t uid, gid_t gid, const std::vector<gid_t> &groups)
{
    // The order matters: once the uid is no longer root, the process may not change its groups or
    // gid. Setting the real, effective and saved ids together leaves no way back to the old ones.
    return ::setgroups(groups.size(), groups.data()) == 0 && ::setresgid(gid, gid, gid) == 0 &&
           ::setresuid(uid, uid, uid) == 0;
}

// The descriptor a daemon started by start() tells its readiness on (--ready-fd).
constexpr int kReadyFd = 3;

// Runs args with standard error appended to `log`, and `ready` (unless -1) as the
// descriptor kReadyFd.
pid_t spawn(const std::vector<std::string> &args, const std::string &log, uid_t uid, gid_t gid,
            int ready = -1, const std::vector<int> &closed = {})
{
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd >= 0) {
        ::dup2(fd, 2);
        ::close(fd);
    }
    for (const int c : closed)
        ::close(c);
    // dup2 onto itself would leave close-on-exec set.
    if (ready >= 0 && (ready == kReadyFd ? ::fcntl(ready, F_SETFD, 0) : ::dup2(ready, kReadyFd)) < 0)
        ::_exit(125);
    if (uid != static_cast<uid_t>(-1) && !take_ids(uid, gid, {gid}))
        ::_exit(126);
    std::vector<char *> argv;
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
}

} // namespace

bool daemon_process::start()
{
    std::vector<std::string> args = {OLKD_SIM_EXECUTABLE, "--socket", socket_, "--state", state_,
                                     "--ready-fd", std::to_string(kReadyFd)};
    args.insert(args.end(), extra_.begin(), extra_.end());
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0)
        return false;
    pid_ = spawn(args, log_, uid_, gid_, ready[1], closed_);
    ::close(ready[1]);
    // The line READY=1 once it serves; the end of the pipe when it exits first.
    char line[16] = {};
    ssize_t got = -1;
    pollfd p = {ready[0], POLLIN, 0};
    if (pid_ > 0 && ::poll(&p, 1, 20000) == 1)
        got = ::read(ready[0], line, sizeof line - 1);
    ::close(ready[0]);
    if (got > 0 && std::string(line) == "READY=1\n")
        return true;
    if (pid_ > 0 && wait_exit(got == 0 ? 20000 : 0) != -1)
        return false;
    kill9();
    return false;
}

int daemon_process::wait_exit(int timeout_ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            // This also tells the two meanings of -1 apart: after a death by signal running() is
            // false, after a time-out it is still true.
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (r < 0 || std::chrono::steady_clock::now() > deadline)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

int daemon_process::stop(int sig)
{
    if (pid_ <= 0)
        return -1;
    ::kill(pid_, sig);
    const int code = wait_exit(30000);
    // Still positive only when the wait ran out; the child is then killed, and the caller gets -1.
    if (pid_ > 0)
        kill9();
    return code;
}

void daemon_process::kill9()
{
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGKILL);
    // This wait needs no time-out because SIGKILL cannot be caught or ignored.
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

int daemon_process::run_to_exit()
{
    std::vector<std::string> args = {OLKD_SIM_EXECUTABLE, "--socket", socket_, "--state", state_};
    args.insert(args.end(), extra_.begin(), extra_.end());
    pid_ = spawn(args, log_, uid_, gid_);
    return pid_ < 0 ? -1 : wait_exit(30000);
}

void daemon_process::run_as(uid_t uid, gid_t gid)
{
    // Takes effect at the next start or run_to_exit; a child already running keeps its ids.
    uid_ = uid;
    gid_ = gid;
}

void daemon_process::signal(int sig)
{
    if (pid_ > 0)
        ::kill(pid_, sig);
}

std::string daemon_process::log_text() const
{
    return read_file(log_);
}

int run_as(uid_t uid, gid_t gid, const std::vector<gid_t> &groups, const std::function<int()> &body)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The body runs in a copy of the test process, so failed expectations and changed
        // variables there do not reach the parent. Only the low 8 bits of its result do: 256
        // arrives as 0.
        if (!take_ids(uid, gid, groups))
            ::_exit(100);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace olkd_e2e
