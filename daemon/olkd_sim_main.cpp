// olkd-sim: the stand-in of the shell daemon olkd on a Linux host (usage from its
// option table, kOptionRows).
#include "olkd_sim_duties.h"
#include "olkd_sim_features.h"
#include "olkd_sim_handler.h"
#include "olkd_sim_log.h"
#include "olkd_sim_server.h"
#include "olkd_sim_store.h"

#include "olkd_role_util_standin.h"
#include "olkd_wire.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <grp.h>
#include <malloc.h>
#include <string>
#include <vector>

namespace {

// What the usage says before the options.
constexpr const char kUsageHead[] =
    "usage: olkd-sim [OPTIONS] --state FILE\n"
    "\n"
    "The stand-in of the shell daemon olkd: serves the role configuration kept in FILE\n"
    "(an SQLite database, made when missing) on a Unix socket. Runs in the foreground\n"
    "and logs to standard error; SIGTERM, SIGINT and SIGHUP stop it.\n"
    "\n";

// The code take_option() knows each option by.
enum option_code : int {
    kOptSocket = 1,
    kOptState,
    kOptFeatures,
    kOptAllowUid,
    kOptSocketGroup,
    kOptSocketMode,
    kOptIdleTimeout,
    kOptDrainTimeout,
    kOptHelp,
};

// The options, one row each, in the order of the usage: the name, whether it takes a
// value and the value's name there, and the help (a line break goes on on the next line
// of the usage). getopt_long's table and the usage are both made from these rows.
struct option_row {
    const char *name;
    int argument; // no_argument or required_argument
    const char *value;
    option_code code;
    const char *help;
};

constexpr option_row kOptionRows[] = {
    {"state", required_argument, "FILE", kOptState,
     "the state file; it and its -wal and -shm files must belong\n"
     "to olkd-sim's uid and be writable by no one else; every\n"
     "directory on the way to it as for --socket"},
    {"socket", required_argument, "PATH", kOptSocket,
     "the socket (default $OLKD_SOCKET, else /run/olkd/olkd.sock);\n"
     "every directory on the way must belong to root or\n"
     "olkd-sim's uid and be writable by no one else, unless sticky"},
    {"features", required_argument, "FILE", kOptFeatures,
     "the feature list, lines \"COMMAND_TYPE NAME\" (default: built in)"},
    {"allow-uid", required_argument, "UID", kOptAllowUid,
     "serve this uid as well (root and olkd-sim's own uid always\n"
     "are); may be given several times"},
    {"socket-group", required_argument, "GROUP", kOptSocketGroup,
     "the group (name or number) of the socket, and of its\n"
     "directory when olkd-sim makes it"},
    {"socket-mode", required_argument, "MODE", kOptSocketMode,
     "the socket's mode, octal, with read and write for its owner\n"
     "(default 0600, 0660 with --socket-group); the directory\n"
     "olkd-sim makes gets search permission for whom it lets in"},
    {"idle-timeout", required_argument, "SECONDS", kOptIdleTimeout,
     "close a connection idle this long (default 30)"},
    {"drain-timeout", required_argument, "SECONDS", kOptDrainTimeout,
     "on a stop, close the connections still busy after this\n"
     "long (default 5)"},
    {"help", no_argument, nullptr, kOptHelp, "this text"},
};

// getopt_long's table: a row per option, then the end.
constexpr auto kOptions = [] {
    std::array<option, std::size(kOptionRows) + 1> table{};
    for (size_t i = 0; i < std::size(kOptionRows); ++i)
        table[i] = {kOptionRows[i].name, kOptionRows[i].argument, nullptr, kOptionRows[i].code};
    return table;
}();

// The usage: each option with its value's name, and its help from the 28th column on.
std::string usage()
{
    constexpr size_t kHelpColumn = 27;
    std::string text = kUsageHead;
    for (const option_row &row : kOptionRows) {
        std::string line = std::string("  --") + row.name;
        if (row.value != nullptr)
            line += std::string(" ") + row.value;
        line.resize(std::max(kHelpColumn, line.size() + 2), ' ');
        for (const char *help = row.help;;) {
            const char *end = std::strchr(help, '\n');
            line.append(help, end ? end : help + std::strlen(help));
            text += line + "\n";
            if (end == nullptr)
                break;
            help = end + 1;
            line.assign(kHelpColumn, ' ');
        }
    }
    return text;
}

struct settings {
    olkd_sim::server_options server;
    std::string state_path, features_path;
    bool mode_given = false;
};

// After a usage error, already named on standard error.
int try_help()
{
    std::fputs("Try 'olkd-sim --help'.\n", stderr);
    return 2;
}

int refuse(const std::string &what, const char *value)
{
    std::fprintf(stderr, "olkd-sim: %s: %s\n", what.c_str(), value);
    return 2;
}

bool parse_number(const char *text, int base, unsigned long max, unsigned long &value)
{
    char *end = nullptr;
    errno = 0;
    value = std::strtoul(text, &end, base);
    return errno == 0 && end != text && *end == '\0' && text[0] != '-' && text[0] != '+' &&
           value <= max;
}

bool parse_uid(const char *text, uid_t &uid)
{
    unsigned long value = 0;
    if (!parse_number(text, 10, static_cast<unsigned long>(static_cast<uid_t>(-1) - 1), value))
        return false;
    uid = static_cast<uid_t>(value);
    return true;
}

bool parse_group(const char *text, gid_t &gid)
{
    unsigned long value = 0;
    if (parse_number(text, 10, static_cast<unsigned long>(static_cast<gid_t>(-1) - 1), value)) {
        gid = static_cast<gid_t>(value);
        return true;
    }
    std::vector<char> buf(16384);
    group g{};
    group *found = nullptr;
    if (::getgrnam_r(text, &g, buf.data(), buf.size(), &found) != 0 || found == nullptr)
        return false;
    gid = found->gr_gid;
    return true;
}

bool parse_seconds(const char *text, unsigned long min, std::chrono::seconds &out)
{
    unsigned long value = 0;
    if (!parse_number(text, 10, 86400, value) || value < min)
        return false;
    out = std::chrono::seconds(value);
    return true;
}

// One option and its value; 2 when they are not good, else -1.
int take_option(int code, const char *value, settings &s)
{
    auto &server = s.server;
    unsigned long number = 0;
    switch (code) {
    case kOptSocket:
        server.socket.path = value;
        break;
    case kOptState:
        s.state_path = value;
        break;
    case kOptFeatures:
        s.features_path = value;
        break;
    case kOptAllowUid: {
        uid_t uid = 0;
        if (!parse_uid(value, uid))
            return refuse("not a uid", value);
        server.allowed_uids.push_back(uid);
        break;
    }
    case kOptSocketGroup:
        if (!parse_group(value, server.socket.group))
            return refuse("no such group", value);
        break;
    case kOptSocketMode:
        if (!parse_number(value, 8, 0777, number) || (number & 0600) != 0600)
            return refuse("not a socket mode (octal, with 0600)", value);
        server.socket.mode = static_cast<mode_t>(number);
        s.mode_given = true;
        break;
    case kOptIdleTimeout:
        if (!parse_seconds(value, 1, server.idle_timeout))
            return refuse("not a number of seconds from 1 to 86400", value);
        break;
    case kOptDrainTimeout:
        if (!parse_seconds(value, 0, server.drain_timeout))
            return refuse("not a number of seconds from 0 to 86400", value);
        break;
    default: // getopt_long has named the unknown option or the missing value
        return try_help();
    }
    return -1;
}

// The settings of the command line: -1 to go on, else the exit status.
int parse_arguments(int argc, char **argv, settings &s)
{
    const char *env_socket = std::getenv(OLKD_SOCKET_ENV);
    s.server.socket.path = env_socket && *env_socket ? env_socket : OLKD_SOCKET_DEFAULT;
    int code = 0;
    // "+": stop at the first word that is no option, which is refused below.
    while ((code = ::getopt_long(argc, argv, "+", kOptions.data(), nullptr)) != -1) {
        if (code == kOptHelp) {
            std::fputs(usage().c_str(), stdout);
            return 0;
        }
        if (const int status = take_option(code, optarg, s); status >= 0)
            return status;
    }
    if (optind < argc) {
        refuse("not an option", argv[optind]);
        return try_help();
    }
    if (s.state_path.empty()) {
        std::fputs("olkd-sim: --state FILE is needed\n", stderr);
        return try_help();
    }
    if (!s.mode_given && s.server.socket.group != static_cast<gid_t>(-1))
        s.server.socket.mode = 0660;
    return -1;
}

int serve(const settings &s, const olkd_sim::log_sink &log)
{
    std::string error;
    olkd_sim::feature_list features = olkd_sim::default_features();
    if (!s.features_path.empty() && !olkd_sim::load_features(s.features_path, features, error)) {
        log(error);
        return 1;
    }
    std::vector<std::string> predefined;
    for (size_t i = 0; i < olkd_role_util_predefined_count(); ++i)
        predefined.emplace_back(olkd_role_util_predefined_role(i));
    auto db = olkd_sim::store::open(s.state_path, predefined, error);
    if (!db) {
        log(error);
        return 1;
    }
    log("state " + s.state_path + ", " + std::to_string(features.size()) + " features");
    olkd_sim::service svc(*db, std::move(features), log);
    // The journal's check of every second, beside the changes' own around each commit.
    olkd_sim::duties periodic;
    if (!periodic.start({{std::chrono::seconds(1), [&svc] { svc.watch_storage(); }}}, error)) {
        log(error);
        return 1;
    }
    const int status = olkd_sim::run_server(svc, s.server, log);
    periodic.stop();
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    settings s;
    if (const int status = parse_arguments(argc, argv, s); status >= 0)
        return status;
    if (!olkd_sim::prepare_signals()) {
        std::fputs("olkd-sim: cannot set up the signals\n", stderr);
        return 1;
    }
    // Answers of several megabytes are allocated apart, so that their memory goes back
    // to the system when they are sent; the rows an answer is made of come from arenas
    // that every connection thread shares (answers are made one at a time), instead of
    // an arena per thread that keeps what its thread once needed.
    ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
    ::mallopt(M_ARENA_MAX, 2);
    olkd_sim::log_writer log; // after prepare_signals: its thread blocks the stop signals
    const int status = serve(s, log.sink());
    log.finish(std::chrono::seconds(1));
    return status;
}
