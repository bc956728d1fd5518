// The accepting loop and the connections of olkd-sim (bounds in the header).
#include "olkd_sim_server.h"

#include "olkd_sim_frame.h"
#include "olkd_sim_fs.h"
#include "olkd_sim_log_level.h"
#include "olkd_sim_status.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <map>
#include <new>
#include <mutex>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace olkd_sim {

namespace {

using clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr size_t kMaxBusyAnswers = 16;    // connections past the cap being told "busy"
constexpr auto kBusyWait = 2s;            // how long one of them may take to ask
constexpr auto kBudgetWait = 1s;          // how long a read may wait for the budget
constexpr auto kAcceptPause = 100ms;      // after running out of descriptors
constexpr auto kRetirePause = 10ms;       // when an idle connection was retired for it
constexpr auto kLogInterval = 1s;         // the span of a limited kind's lines
constexpr size_t kMaxRefusedWaiting = 64; // refused peers waiting to send their request
constexpr auto kRefusedWait = 200ms;      // how long one of them may take

int ms_until(clock::time_point t)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(t - clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

// The signals run_server reads: the stop signals and SIGHUP.
sigset_t read_signals()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&set, sig);
    return set;
}

// At most `most` lines a second, of one level, for a kind of event that may come in
// floods; the lines held back are counted in the next one.
class log_limiter {
  public:
    log_limiter(const log_sink &log, log_level level, size_t most = 1)
        : log_(log), level_(level), most_(most)
    {
    }
    void note(const std::string &line)
    {
        std::lock_guard<std::mutex> lock(mu_);
        const auto now = clock::now();
        if (now >= span_end_) {
            span_end_ = now + kLogInterval;
            in_span_ = 0;
        }
        if (in_span_ == most_) {
            ++held_;
            return;
        }
        ++in_span_;
        log_(at_level(level_, held_ == 0 ? line
                                         : line + " (and " + std::to_string(held_) +
                                               " more since the last such line)"));
        held_ = 0;
    }
    void flush(const std::string &what)
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (held_ != 0)
            log_(at_level(level_, std::to_string(held_) + " more " + what));
        held_ = 0;
    }

  private:
    const log_sink &log_;
    const log_level level_;
    const size_t most_;
    std::mutex mu_;
    clock::time_point span_end_{};
    size_t in_span_ = 0;
    size_t held_ = 0;
};

// The bytes of the answers longer than one message being sent. A read waits a while
// for room before it is answered busy, so that readers in a loop wait instead of
// asking again and again.
class answer_budget {
  public:
    bool take(size_t bytes, clock::time_point until)
    {
        std::unique_lock<std::mutex> lock(mu_);
        if (!room_.wait_until(lock, until, [&] { return used_ + bytes <= kAnswerBudget; }))
            return false;
        used_ += bytes;
        return true;
    }
    void give_back(size_t bytes)
    {
        {
            std::lock_guard<std::mutex> lock(mu_);
            used_ -= bytes;
        }
        room_.notify_all();
    }

  private:
    std::mutex mu_;
    std::condition_variable room_;
    size_t used_ = 0;
};

// The open connections. Closing one's receiving side lets its thread read what was
// already sent, answer it, and see the end: that is how a connection is retired, idle
// or at the stop, without losing a request its client sent.
class connections {
  public:
    enum class admission { serve, answer_busy, refuse };

    admission enter(int fd)
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (serving_ >= kMaxConnections)
            retire_longest_idle();
        if (serving_ < kMaxConnections) {
            conns_[fd].set(kind::serving, true);
            ++serving_;
            return admission::serve;
        }
        if (busy_ < kMaxBusyAnswers) {
            conns_[fd].set(kind::busy, false);
            ++busy_;
            return admission::answer_busy;
        }
        return admission::refuse;
    }
    // Retires the connection idle longest, when one is: its descriptor is free soon.
    bool retire_one_idle()
    {
        std::lock_guard<std::mutex> lock(mu_);
        return retire_longest_idle();
    }
    // The connection's flag, set without the lock (its entry stays until leave()).
    std::atomic<clock::rep> &idle_flag(int fd)
    {
        std::lock_guard<std::mutex> lock(mu_);
        return conns_.at(fd).idle_since;
    }
    void leave(int fd)
    {
        std::lock_guard<std::mutex> lock(mu_);
        const auto it = conns_.find(fd);
        if (it->second.what == kind::serving)
            --serving_;
        else if (it->second.what == kind::busy)
            --busy_;
        conns_.erase(it);
        ::close(fd);
        gone_.notify_all();
    }
    void stop_reading()
    {
        std::lock_guard<std::mutex> lock(mu_);
        for (const auto &[fd, c] : conns_)
            ::shutdown(fd, SHUT_RD);
    }
    // Closes both sides of every connection left: their threads end at once.
    size_t cut()
    {
        std::lock_guard<std::mutex> lock(mu_);
        for (const auto &[fd, c] : conns_)
            ::shutdown(fd, SHUT_RDWR);
        return conns_.size();
    }
    bool wait_gone(clock::time_point until)
    {
        std::unique_lock<std::mutex> lock(mu_);
        return gone_.wait_until(lock, until, [this] { return conns_.empty(); });
    }
    void wait_gone()
    {
        std::unique_lock<std::mutex> lock(mu_);
        gone_.wait(lock, [this] { return conns_.empty(); });
    }

  private:
    enum class kind { serving, busy, retired };
    struct conn {
        kind what = kind::serving;
        // Since when it waits for a request (the clock's count), 0 while it is busy.
        std::atomic<clock::rep> idle_since{0};
        void set(kind k, bool idle)
        {
            what = k;
            idle_since = idle ? clock::now().time_since_epoch().count() : 0;
        }
    };

    bool retire_longest_idle()
    {
        auto oldest = conns_.end();
        clock::rep oldest_since = 0;
        for (auto it = conns_.begin(); it != conns_.end(); ++it) {
            const clock::rep since = it->second.idle_since;
            if (it->second.what == kind::serving && since != 0 &&
                (oldest == conns_.end() || since < oldest_since)) {
                oldest = it;
                oldest_since = since;
            }
        }
        if (oldest == conns_.end())
            return false;
        ::shutdown(oldest->first, SHUT_RD);
        oldest->second.what = kind::retired;
        --serving_;
        return true;
    }

    std::mutex mu_;
    std::condition_variable gone_;
    std::map<int, conn> conns_;
    size_t serving_ = 0;
    size_t busy_ = 0;
};

struct context {
    service &svc;
    const server_options &options;
    const server_events &events;
    const log_sink &log;
    connections conns;
    answer_budget budget;
    log_limiter refusals{log, log_level::notice};
    log_limiter busy{log, log_level::warning};
    log_limiter dropped{log, log_level::warning};
    log_limiter accept_failures{log, log_level::err};
    log_limiter failures{log, log_level::notice, kMaxFailureLines};
};

const char *status_words(int32 status)
{
#define OLKD_SIM_STATUS_CASE(name, value, words)                                                  \
    case value:                                                                                    \
        return words;
    switch (status) { OLKD_SIM_STATUSES(OLKD_SIM_STATUS_CASE) }
#undef OLKD_SIM_STATUS_CASE
    return "unknown";
}

// The line of a request answered with a status other than 0: the opcode when the frame
// has one, the status and the peer; never the payload, which may name what is not the
// log's to keep.
void note_failure(context &ctx, const unsigned char *frame, size_t len, int32 status,
                  const peer &who)
{
    request req;
    char subject[32] = "a frame that is no request";
    if (decode_request(frame, len, req) == decoded::ok)
        std::snprintf(subject, sizeof subject, "request 0x%X", static_cast<unsigned>(req.opcode));
    try {
        ctx.failures.note(std::string(subject) + " of uid " + std::to_string(who.uid) +
                          " answered " + std::to_string(status) + " (" + status_words(status) +
                          ")");
    } catch (const std::bad_alloc &) {
        // The request is answered; out of memory, only its line is lost.
    }
}

// A receive on the connection waits at most `wait` (SO_RCVTIMEO); false when that
// cannot be set.
bool bound_receive(int fd, std::chrono::milliseconds wait)
{
    const timeval tv{static_cast<time_t>(wait.count() / 1000),
                     static_cast<suseconds_t>(wait.count() % 1000 * 1000)};
    return ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
}

// After a read of 0 bytes: the end of the connection, or else an empty message.
bool peer_finished(int fd)
{
    pollfd p = {fd, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// One message, all of it or nothing (a SOCK_SEQPACKET send is atomic), by the deadline.
bool send_message(int fd, const iovec *parts, size_t count, clock::time_point deadline)
{
    size_t len = 0;
    for (size_t i = 0; i < count; ++i)
        len += parts[i].iov_len;
    msghdr msg{};
    msg.msg_iov = const_cast<iovec *>(parts);
    msg.msg_iovlen = count;
    for (;;) {
        const ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0)
            return static_cast<size_t>(n) == len;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN)
            return false;
        pollfd p = {fd, POLLOUT, 0};
        if (::poll(&p, 1, ms_until(deadline)) == 0)
            return false;
    }
}

// Messages of one part each, in order, by the deadline: as many in one call as the
// socket takes, waiting for room between.
bool send_messages(int fd, std::vector<iovec> &parts, clock::time_point deadline)
{
    std::vector<mmsghdr> msgs(parts.size());
    for (size_t i = 0; i < parts.size(); ++i) {
        msgs[i].msg_hdr.msg_iov = &parts[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
    }
    for (size_t at = 0; at < msgs.size();) {
        const size_t count = std::min<size_t>(msgs.size() - at, UIO_MAXIOV);
        const int n = ::sendmmsg(fd, msgs.data() + at, static_cast<unsigned>(count),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            for (size_t i = at; i < at + static_cast<size_t>(n); ++i) {
                if (msgs[i].msg_len != parts[i].iov_len)
                    return false;
            }
            at += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return false;
        pollfd p = {fd, POLLOUT, 0};
        if (::poll(&p, 1, ms_until(deadline)) == 0)
            return false;
    }
    return true;
}

iovec part_of(std::string_view text)
{
    return {const_cast<char *>(text.data()), text.size()};
}

// The answer: header and data in one message when the data fits one chunk; else the
// header, then the data in messages of one chunk (the last one shorter).
bool send_answer(int fd, const answer &a, clock::time_point deadline)
{
    const size_t len = a.data.size();
    const std::string header = encode_answer_header(a.status, len);
    if (len <= OLKD_WIRE_CHUNK) {
        const iovec parts[] = {part_of(header), part_of(len != 0 ? a.data.piece(0) : "")};
        return send_message(fd, parts, len != 0 ? 2 : 1, deadline);
    }
    std::vector<iovec> parts = {part_of(header)};
    for (size_t i = 0; i < a.data.pieces(); ++i) {
        const std::string_view piece = a.data.piece(i);
        for (size_t at = 0; at < piece.size(); at += OLKD_WIRE_CHUNK)
            parts.push_back(part_of(piece.substr(at, OLKD_WIRE_CHUNK)));
    }
    return send_messages(fd, parts, deadline);
}

// Sends the answer within the budget of answers being sent, or "busy" instead when no
// room came within kBudgetWait.
bool deliver(context &ctx, int fd, answer &a)
{
    const size_t held = a.data.size() > OLKD_WIRE_CHUNK ? a.data.size() : 0;
    if (held != 0 && !ctx.budget.take(held, clock::now() + kBudgetWait)) {
        ctx.busy.note("answers waiting to be read fill the memory allowed for them; a read "
                      "was answered busy");
        a = {OLKD_SIM_ERR_BUSY, {}, a.close};
        return send_answer(fd, a, clock::now() + kAnswerDeadline);
    }
    const bool sent = send_answer(fd, a, clock::now() + kAnswerDeadline);
    if (held != 0)
        ctx.budget.give_back(held);
    a.data = {}; // a read no longer kept goes at once
    if (!sent && errno != EPIPE && errno != ECONNRESET)
        ctx.dropped.note("closed a connection whose client did not take its answer within " +
                         std::to_string(kAnswerDeadline.count()) + " s");
    return sent;
}

// Serves one connection until the peer closes it, a frame asks to close, or the
// connection is retired. Every request received is answered; one past the cap
// (`busy_only`) is answered "busy" and closed.
void serve_connection(context &ctx, int fd, const peer &who, bool busy_only)
{
    const std::chrono::milliseconds wait = busy_only ? kBusyWait : ctx.options.idle_timeout;
    if (!bound_receive(fd, wait))
        return;
    std::atomic<clock::rep> &idle_since = ctx.conns.idle_flag(fd);
    std::vector<unsigned char> buf(kMaxRequestFrame);
    for (;;) {
        // The receive blocks until a request comes, the connection ends or is retired,
        // or the wait runs out.
        iovec iov = {buf.data(), buf.size()};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        const ssize_t got = ::recvmsg(fd, &msg, 0);
        if (got < 0 && errno == EAGAIN) {
            // Idle too long: retired like any other, so a request already sent is
            // answered.
            ::shutdown(fd, SHUT_RD);
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 || (got == 0 && peer_finished(fd)))
            break;
        idle_since = 0;
        // A frame longer than any request is cut by the receive; it is refused whole.
        const bool whole = (msg.msg_flags & MSG_TRUNC) == 0;
        answer a = busy_only ? answer{OLKD_SIM_ERR_BUSY, {}, true}
                   : whole   ? ctx.svc.handle_frame(buf.data(), static_cast<size_t>(got), who)
                             : answer{OLKD_SIM_ERR_BAD_REQUEST, {}, false};
        const bool sent = deliver(ctx, fd, a);
        if (a.status != OLKD_SIM_OK)
            note_failure(ctx, buf.data(), static_cast<size_t>(got), a.status, who);
        idle_since = clock::now().time_since_epoch().count();
        if (!sent || a.close)
            break;
    }
}

// The peer's credentials, and whether it is served: root, the daemon's own uid or an
// allowed one. A peer whose credentials cannot be read is not.
bool served_peer(int fd, const server_options &options, peer &who)
{
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return false;
    who.uid = cred.uid;
    who.pid = cred.pid;
    who.fd = fd;
    return trusted_owner(cred.uid) ||
           std::find(options.allowed_uids.begin(), options.allowed_uids.end(), cred.uid) !=
               options.allowed_uids.end();
}

// Answers a refused peer "not permitted" and closes it. The request it sent is read
// first: closing a connection with a message unread would reset it, answer and all.
void refuse(int fd)
{
    unsigned char byte;
    for (int i = 0; i < 4 && ::recv(fd, &byte, 1, MSG_DONTWAIT) > 0; ++i) {
    }
    const std::string header = encode_answer_header(OLKD_SIM_ERR_NOT_PERMITTED, 0);
    ::send(fd, header.data(), header.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::close(fd);
}

// Refused peers take no thread and do not count against the cap: each waits here for
// the request it is about to send, kRefusedWait at most, and is refused once it has
// sent it. When kMaxRefusedWaiting wait already, the one waiting longest is refused at
// once.
class refusals_waiting {
  public:
    ~refusals_waiting()
    {
        for (const auto &w : waiting_)
            refuse(w.fd);
    }
    void add(int fd)
    {
        if (waiting_.size() >= kMaxRefusedWaiting) {
            refuse(waiting_.front().fd);
            waiting_.erase(waiting_.begin());
        }
        waiting_.push_back({fd, clock::now() + kRefusedWait});
    }
    void watch(std::vector<pollfd> &fds) const
    {
        for (const auto &w : waiting_)
            fds.push_back({w.fd, POLLIN, 0});
    }
    clock::time_point next_due() const
    {
        return waiting_.empty() ? clock::time_point::max() : waiting_.front().due;
    }
    // Refuses those that asked (their pollfd from `at` on) or whose time is up.
    void refuse_ready(const std::vector<pollfd> &fds, size_t at)
    {
        const auto now = clock::now();
        std::vector<waiting> left;
        for (size_t i = 0; i < waiting_.size(); ++i) {
            if (fds[at + i].revents != 0 || now >= waiting_[i].due)
                refuse(waiting_[i].fd);
            else
                left.push_back(waiting_[i]);
        }
        waiting_ = std::move(left);
    }

  private:
    struct waiting {
        int fd;
        clock::time_point due;
    };
    std::vector<waiting> waiting_;
};

void start_thread(context &ctx, int fd, const peer &who, bool busy_only)
{
    try {
        std::thread([&ctx, fd, who, busy_only] {
            serve_connection(ctx, fd, who, busy_only);
            ctx.conns.leave(fd);
        }).detach();
    } catch (const std::system_error &e) {
        ctx.accept_failures.note(std::string("cannot serve a new connection: ") + e.what());
        ctx.conns.leave(fd);
    }
}

// Accepts one connection. Out of descriptors, the connection idle longest is retired, and
// accepting pauses until `resume` (briefly, while that connection ends), so that the
// waiting connection does not keep the loop spinning.
void accept_one(context &ctx, int listen_fd, refusals_waiting &refused, clock::time_point &resume)
{
    // A connection's receives block (bounded, see serve_connection); its sends say
    // MSG_DONTWAIT.
    const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            const std::string why = errno_text();
            const bool retired = ctx.conns.retire_one_idle();
            ctx.accept_failures.note("cannot accept a connection: " + why +
                                     (retired ? "; the connection idle longest retired, "
                                                "accepting again in 10 ms"
                                              : "; accepting again in 100 ms"));
            resume = clock::now() + (retired ? kRetirePause : kAcceptPause);
        }
        return;
    }
    peer who;
    if (!served_peer(fd, ctx.options, who)) {
        refused.add(fd);
        ctx.refusals.note("refusing the peer uid " + std::to_string(who.uid) + " pid " +
                          std::to_string(who.pid));
        return;
    }
    switch (ctx.conns.enter(fd)) {
    case connections::admission::serve:
        start_thread(ctx, fd, who, false);
        break;
    case connections::admission::answer_busy:
        ctx.busy.note(std::to_string(kMaxConnections) +
                      " connections are busy; a new one was answered busy");
        start_thread(ctx, fd, who, true);
        break;
    case connections::admission::refuse:
        ctx.busy.note(std::to_string(kMaxConnections) +
                      " connections are busy; a new one was closed");
        ::close(fd);
        break;
    }
}

// The signal that came, 0 when none could be read.
int take_signal(int sig_fd)
{
    signalfd_siginfo info{};
    return ::read(sig_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)
               ? static_cast<int>(info.ssi_signo)
               : 0;
}

// Accepts until a stop signal arrives, and refuses the peers that are not allowed;
// SIGHUP is handed to the events' reload. False when it stopped for a failure, which it
// has logged.
bool accept_until_stopped(context &ctx, int listen_fd, int sig_fd)
{
    refusals_waiting refused;
    clock::time_point resume{};
    std::vector<pollfd> fds;
    for (;;) {
        const bool paused = clock::now() < resume;
        // Out of descriptors, the listening socket stays readable: not watched meanwhile.
        fds = {{sig_fd, POLLIN, 0}, {paused ? -1 : listen_fd, POLLIN, 0}};
        refused.watch(fds);
        const auto until = std::min(refused.next_due(), paused ? resume : clock::time_point::max());
        if (::poll(fds.data(), fds.size(), ms_until(until)) < 0 && errno != EINTR) {
            ctx.log(at_level(log_level::err, "cannot wait for connections and stop signals (poll: " +
                                                 errno_text() + "): olkd-sim stops serving"));
            return false;
        }
        if (fds[0].revents != 0) {
            if (take_signal(sig_fd) != SIGHUP)
                return true;
            if (ctx.events.reload)
                ctx.events.reload();
        }
        refused.refuse_ready(fds, 2);
        if ((fds[1].revents & POLLIN) != 0)
            accept_one(ctx, listen_fd, refused, resume);
    }
}

// Every connection finishes the requests it received, within the drain bound.
void drain(context &ctx)
{
    ctx.conns.stop_reading();
    if (ctx.conns.wait_gone(clock::now() + ctx.options.drain_timeout))
        return;
    const size_t cut = ctx.conns.cut();
    ctx.log(at_level(log_level::warning, "closed " + std::to_string(cut) + " connection(s) still busy after " +
            std::to_string(ctx.options.drain_timeout.count()) + " s"));
    ctx.conns.wait_gone();
}

} // namespace

bool prepare_signals()
{
    const sigset_t stop = read_signals();
    if (::pthread_sigmask(SIG_BLOCK, &stop, nullptr) != 0)
        return false;
    for (const int sig : {SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGIO, SIGXFSZ})
        std::signal(sig, SIG_IGN);
    return true;
}

int run_server(service &svc, std::unique_ptr<listener> sock, const server_options &options,
               const server_events &events, const log_sink &log)
{
    const sigset_t signals = read_signals();
    const int sig_fd = ::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
    if (sig_fd < 0) {
        log(at_level(log_level::err, "cannot set up the stop signals: " + errno_text()));
        return 1;
    }
    log("serving " + sock->path() + (sock->adopted() ? " (passed by the service manager)" : ""));
    if (events.listening)
        events.listening();

    context ctx{svc, options, events, log, {}, {}};
    const bool signalled = accept_until_stopped(ctx, sock->fd(), sig_fd);
    if (events.stopping)
        events.stopping();
    sock.reset(); // no new client finds the socket
    drain(ctx);
    ctx.refusals.flush("peers were refused");
    ctx.busy.flush("connections or reads were answered busy");
    ctx.dropped.flush("connections were closed with their answer not taken");
    ctx.accept_failures.flush("connections could not be accepted at once");
    ::close(sig_fd);
    log(signalled ? "stopped" : at_level(log_level::err, "stopped after a failure"));
    return signalled ? 0 : 1;
}

} // namespace olkd_sim
