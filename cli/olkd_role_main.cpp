// olkd-role: the command-line front end of the role configuration. Parses a command
// line or a script (olkd_role_parse.h), runs each command (olkd_role_run.hpp) and tells
// the result in words; a dry run or a check keeps every change from the daemon
// (olkd_role_capture.hpp).
//
// Exit status: 0 success, 1 a request was refused (by the daemon or the library), 2 a
// usage error (then nothing was sent), 3 the daemon could not be reached or did not
// answer (a change may then have been made or not).
#include "olkd_role_capture.hpp"
#include "olkd_role_client.hpp"
#include "olkd_role_complete.h"
#include "olkd_role_kept.hpp"
#include "olkd_role_manual.h"
#include "olkd_role_options.h"
#include "olkd_role_parse.h"
#include "olkd_role_run.hpp"
#include "olkd_role_script.h"
#include "olkd_role_text.h"
#include "olkd_role_words.h"

#include "olkd_role_util.h"
#include "olkd_wire.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <pwd.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>
#include <variant>

using namespace olkd_role;

namespace
{

constexpr const char kSessionEnv[] = "OLKD_SESSION";

std::string user_name()
{
    const passwd *pw = getpwuid(geteuid());
    return pw != nullptr && pw->pw_name != nullptr ? pw->pw_name : std::to_string(geteuid());
}

std::string hex_of_bytes(const unsigned char *bytes, size_t n)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string id;
    for (size_t i = 0; i < n; ++i) {
        id += kHex[bytes[i] >> 4];
        id += kHex[bytes[i] & 0xF];
    }
    return id;
}

// A session id of this run alone.
std::string new_session_id()
{
    unsigned char bytes[8];
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        // No random source: the process and the time still tell runs apart.
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        const uint64_t mix = static_cast<uint64_t>(now.tv_nsec) ^
                             (static_cast<uint64_t>(now.tv_sec) << 20) ^
                             (static_cast<uint64_t>(getpid()) << 44);
        std::memcpy(bytes, &mix, sizeof bytes);
    }
    return hex_of_bytes(bytes, sizeof bytes);
}

// The first line of a file of /proc; empty when it cannot be read.
std::string first_line_of(const std::string &path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// The session id of the login session this run belongs to: a digest of the boot, the
// session (getsid) and its leader's start time, so that the commands typed one after
// another in one terminal are one session, and a later session of the same number is
// another one. A run whose boot or session cannot be told has a session of its own.
std::string login_session_id()
{
    const pid_t sid = getsid(0);
    const std::string boot = first_line_of("/proc/sys/kernel/random/boot_id");
    if (sid < 0 || boot.empty())
        return new_session_id();
    // The start time is the 22nd field, the 20th after the name in parentheses; none
    // when the leader is not in this process's view of /proc.
    const std::string stat = first_line_of("/proc/" + std::to_string(sid) + "/stat");
    const size_t name_end = stat.rfind(')');
    std::istringstream after(name_end == std::string::npos ? "" : stat.substr(name_end + 1));
    std::string start;
    for (int i = 0; i < 20 && after >> start; ++i) {
    }
    const std::string seed =
        "olkd-role session\n" + boot + "\n" + std::to_string(sid) + "\n" + start;
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(seed.data(), seed.size(), md, &len, EVP_sha256(), nullptr) != 1)
        return new_session_id();
    return hex_of_bytes(md, 16);
}

// $OLKD_SESSION when set; else the login session's. --atomic runs in a session of its
// own, so that its pending change is no one else's.
std::string session_id_of(const invocation &inv)
{
    if (inv.atomic)
        return new_session_id();
    const char *env = std::getenv(kSessionEnv);
    if (env != nullptr && env[0] != '\0')
        return env;
    return login_session_id();
}

// The socket the transport will use (--socket has been put into its setting).
socket_choice socket_of(const invocation &inv)
{
    if (inv.has_socket)
        return {inv.socket, "given by --socket"};
    const char *env = std::getenv(OLKD_SOCKET_ENV);
    if (env != nullptr && env[0] != '\0')
        return {env, "from $" OLKD_SOCKET_ENV};
    return {OLKD_SOCKET_DEFAULT,
            "the default; choose another with --socket PATH or $" OLKD_SOCKET_ENV};
}

int usage(const std::string &where, const usage_error &e)
{
    say_error(where, e.message);
    std::cerr << "Try 'olkd-role " << (e.topic.empty() ? "" : e.topic + " ") << "--help'.\n";
    return kExitUsage;
}

// The transport's settings that --socket and --timeout give, for this process; false,
// told, when they cannot be set.
bool set_transport(const invocation &inv)
{
    if (inv.has_socket && setenv(OLKD_SOCKET_ENV, inv.socket.c_str(), 1) != 0) {
        say_error("", std::string("cannot use the socket path: ") + std::strerror(errno));
        return false;
    }
    if (inv.has_timeout && setenv(OLKD_TIMEOUT_ENV, inv.timeout.c_str(), 1) != 0) {
        say_error("", std::string("cannot use the time-out: ") + std::strerror(errno));
        return false;
    }
    return true;
}

session session_of(const invocation &inv)
{
    session s{user_name(), session_id_of(inv), inv.debug ? 1u : 0u, socket_of(inv)};
    s.hex = inv.hex;
    s.atomic = inv.atomic;
    return s;
}

// After changes made while distribution is on, that they wait for a commit.
void tell_if_pending(const result &r, const session &s)
{
    if (r.changes == 0)
        return;
    const auto state = distribution_state(s);
    std::cout.flush();
    if (state && state->distribution && state->pending)
        std::cerr << "olkd-role: fabric distribution is on: the change is pending until "
                     "'olkd-role commit'\n";
}

// The lines of a script, each a step.
std::vector<step> steps_of(const std::string &name, const std::vector<script_line> &lines)
{
    std::vector<step> out;
    for (const script_line &l : lines)
        out.push_back({l.cmd, name + ":" + std::to_string(l.number) + ": " + l.label, l.number});
    return out;
}

// Under --atomic a script is one pending change: it cannot itself turn distribution on
// or off, commit, abort or apply.
std::vector<std::string> atomic_refusals(const std::string &name,
                                         const std::vector<script_line> &lines)
{
    std::vector<std::string> out;
    for (const script_line &l : lines) {
        if (kind_of(l.cmd) == command_kind::control)
            out.push_back(name + ":" + std::to_string(l.number) + ": " + l.label +
                          ": --atomic makes the script one pending change, which it cannot "
                          "switch, commit, abort or apply itself");
    }
    return out;
}

// --check: every line parsed and run with its changes taken, not sent; every line that
// fails is named. 0 when none fails, else the highest status, a usage error as 1.
int check_script(const std::string &name, const parsed_script &script, const session &s)
{
    for (const std::string &e : script.errors)
        say_error("", e);
    const result r = run_steps(steps_of(name, script.lines), s, true, name);
    const int status = std::max(r.status, script.errors.empty() ? kExitOk : kExitFailed);
    if (status != kExitOk)
        say_error(name, "the check failed; nothing was sent");
    return status;
}

// A script is read and parsed whole first: a usage error on any line stops it before
// anything is sent.
int run_script(const invocation &inv, const session &one)
{
    // The script reads a role's rules once and keeps them current from its own changes,
    // unless they are kept back from the daemon.
    kept_roles kept(inv.dry_run || inv.check ? kept_roles::changes::kept_back
                                             : kept_roles::changes::reach_daemon);
    session s = one;
    s.kept = &kept;
    const std::string name = inv.script == "-" ? "<stdin>" : printable(inv.script);
    std::string text;
    if (!read_input(inv.script, name, text))
        return kExitUsage;
    parsed_script script = parse_script(name, text);
    if (inv.check)
        return check_script(name, script, s);
    if (inv.atomic) {
        const std::vector<std::string> refused = atomic_refusals(name, script.lines);
        script.errors.insert(script.errors.end(), refused.begin(), refused.end());
    }
    for (const std::string &e : script.errors)
        say_error("", e);
    if (!script.errors.empty()) {
        say_error(name, "nothing was run");
        return kExitUsage;
    }
    const std::vector<step> steps = steps_of(name, script.lines);
    if (inv.atomic) {
        const result r = run_atomic(steps, s, name, std::nullopt);
        if (!r.message.empty())
            say_error(name, r.message);
        return r.status;
    }
    const result r = run_steps(steps, s, inv.keep_going, name);
    if (!inv.dry_run)
        tell_if_pending(r, s);
    return r.status;
}

// `olkd-role __complete WORDS...`, for the shell's completion: the words that may follow
// WORDS, one a line, the daemon's role or group names among them where they fit (none
// when it cannot be reached), and ":files" where a file name fits.
int print_completions(const std::vector<std::string> &words)
{
    const completion c = complete(words);
    for (const std::string &w : c.words)
        std::cout << w << '\n';
    if (c.roles || c.groups) {
        invocation inv = c.options;
        if (!inv.has_timeout && std::getenv(OLKD_TIMEOUT_ENV) == nullptr) {
            inv.has_timeout = true;
            inv.timeout = "1000";
        }
        if (set_transport(inv)) {
            const session s = session_of(inv);
            for (const list_kind list : {list_kind::roles, list_kind::groups}) {
                const bool roles = list == list_kind::roles;
                if (!(roles ? c.roles : c.groups))
                    continue;
                for (const std::string &name : names_of(list, s)) {
                    if (!roles || c.predefined || role_is_static_role(name.c_str()) == 0)
                        std::cout << name << '\n';
                }
            }
        }
    }
    if (c.files)
        std::cout << ":files\n";
    return kExitOk;
}

// The commands and options for the manual page, from the verb table.
constexpr const char kCompleteCommand[] = "__complete";
constexpr const char kManualCommand[] = "__manual";

int main_of(const std::vector<std::string> &args)
{
    if (!args.empty() && args.front() == kCompleteCommand)
        return print_completions({args.begin() + 1, args.end()});
    if (args.size() == 1 && args.front() == kManualCommand) {
        std::cout << manual_text();
        return kExitOk;
    }
    auto parsed = parse_invocation(args);
    if (auto *e = std::get_if<usage_error>(&parsed))
        return usage("", *e);
    const invocation &inv = std::get<invocation>(parsed);
    if (inv.help) {
        const std::string topic = inv.words.empty() ? std::string() : inv.words.front();
        const std::string text = help_text(topic);
        if (text.empty())
            return usage("", {"unknown command '" + printable(topic) + "'", {}});
        std::cout << text;
        return kExitOk;
    }
    if (inv.version) {
        std::cout << "olkd-role " OLKD_ROLE_VERSION "\n";
        return kExitOk;
    }
    if (!set_transport(inv))
        return kExitUsage;
    const session s = session_of(inv);
    capture_changes(inv.dry_run ? capture::print
                    : inv.check ? capture::take
                                : capture::none,
                    inv.hex);
    if (inv.has_script)
        return run_script(inv, s);
    auto cmd = parse_command(inv.words);
    if (auto *e = std::get_if<usage_error>(&cmd))
        return usage("", *e);
    const result r = run_one(std::get<command>(cmd), s, label_of(inv.words));
    if (!inv.dry_run)
        tell_if_pending(r, s);
    return r.status;
}

} // namespace

int main(int argc, char **argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    int status = main_of(args);
    std::cout.flush();
    if (!std::cout) {
        std::cerr << "olkd-role: cannot write the output\n";
        status = kExitFailed;
    }
    return status;
}
