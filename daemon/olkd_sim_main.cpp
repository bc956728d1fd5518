// olkd-sim: the stand-in of the shell daemon olkd on a Linux host (usage from its
// option table, kOptionRows).
#include "olkd_sim_duties.h"
#include "olkd_sim_etcd.h"
#include "olkd_sim_fabric.h"
#include "olkd_sim_features.h"
#include "olkd_sim_handler.h"
#include "olkd_sim_log.h"
#include "olkd_sim_log_level.h"
#include "olkd_sim_notify.h"
#include "olkd_sim_server.h"
#include "olkd_sim_store.h"

#include "olkd_role_util_standin.h"
#include "olkd_wire.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <getopt.h>
#include <grp.h>
#include <malloc.h>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// What the usage says before the options.
constexpr const char kUsageHead[] =
    "usage: olkd-sim [OPTIONS] --state FILE\n"
    "\n"
    "The stand-in of the shell daemon olkd: serves the role configuration kept in FILE\n"
    "(an SQLite database, made when missing) on a Unix socket. Runs in the foreground\n"
    "and logs to standard error or to --log FILE; SIGTERM and SIGINT stop it, SIGHUP\n"
    "opens the log file anew and reads the feature file again.\n"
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
    kOptLog,
    kOptLogFormat,
    kOptReadyFd,
    kOptFabric,
    kOptSwitch,
    kOptFabricPrefix,
    kOptFabricLease,
    kOptFabricTimeout,
    kOptFabricCa,
    kOptFabricCert,
    kOptFabricKey,
    kOptFabricKeep,
    kOptHelp,
    kOptVersion,
};

// The options, one row each, in the order of the usage: the name (and the letter that
// also names it), whether it takes a value and the value's name there, and the help (a
// line break goes on on the next line of the usage). getopt_long's tables and the usage
// are all made from these rows.
struct option_row {
    const char *name;
    char letter; // 0: none
    int argument; // no_argument or required_argument
    const char *value;
    option_code code;
    const char *help;
};

constexpr option_row kOptionRows[] = {
    {"state", 0, required_argument, "FILE", kOptState,
     "the state file; it and its -wal and -shm files must belong\n"
     "to olkd-sim's uid and be writable by no one else; every\n"
     "directory on the way to it as for --socket"},
    {"socket", 0, required_argument, "PATH", kOptSocket,
     "the socket (default $OLKD_SOCKET, else /run/olkd/olkd.sock);\n"
     "every directory on the way must belong to root or\n"
     "olkd-sim's uid and be writable by no one else, unless sticky"},
    {"features", 0, required_argument, "FILE", kOptFeatures,
     "the feature list, lines \"COMMAND_TYPE NAME\" (default: built in)"},
    {"allow-uid", 0, required_argument, "UID", kOptAllowUid,
     "serve this uid as well (root and olkd-sim's own uid always\n"
     "are); may be given several times"},
    {"socket-group", 0, required_argument, "GROUP", kOptSocketGroup,
     "the group (name or number) of the socket, and of its\n"
     "directory when olkd-sim makes it"},
    {"socket-mode", 0, required_argument, "MODE", kOptSocketMode,
     "the socket's mode, octal, with read and write for its owner\n"
     "(default 0600, 0660 with --socket-group); the directory\n"
     "olkd-sim makes gets search permission for whom it lets in"},
    {"idle-timeout", 0, required_argument, "SECONDS", kOptIdleTimeout,
     "close a connection idle this long (default 30)"},
    {"drain-timeout", 0, required_argument, "SECONDS", kOptDrainTimeout,
     "on a stop, close the connections still busy after this\n"
     "long (default 5)"},
    {"log", 0, required_argument, "FILE", kOptLog,
     "the log, appended to (default: standard error); it must\n"
     "belong to olkd-sim's uid and be writable by no one else,\n"
     "the way to it as for --socket"},
    {"log-format", 0, required_argument, "FORMAT", kOptLogFormat,
     "plain (\"olkd-sim: TEXT\"), journal (\"<N>TEXT\", N the\n"
     "syslog priority) or iso (\"TIME LEVEL TEXT\", the time in\n"
     "UTC); default iso with --log, journal when JOURNAL_STREAM\n"
     "names standard error, else plain"},
    {"ready-fd", 0, required_argument, "FD", kOptReadyFd,
     "once serving, write the line \"READY=1\" to the descriptor\n"
     "FD and close it (NOTIFY_SOCKET is told as well)"},
    {"fabric", 0, required_argument, "URL[,URL...]", kOptFabric,
     "join a fabric of switches whose role configuration is kept\n"
     "in etcd at these endpoints (https://, or http:// on\n"
     "loopback only); without it the switch is alone"},
    {"switch", 0, required_argument, "NAME", kOptSwitch,
     "this switch's name in the fabric (1 to 64 of A-Z a-z 0-9 . _ -)"},
    {"fabric-prefix", 0, required_argument, "PREFIX", kOptFabricPrefix,
     "the fabric's keys in etcd (default /olkd/fabric/)"},
    {"fabric-lease", 0, required_argument, "SECONDS", kOptFabricLease,
     "the lease of the switch and of its lock: a switch that stops\n"
     "keeping it alive loses them after this long (default 10)"},
    {"fabric-timeout", 0, required_argument, "SECONDS", kOptFabricTimeout,
     "a request that needs etcd is refused when it gets no answer\n"
     "in this long (default 2; fractions taken)"},
    {"fabric-ca", 0, required_argument, "FILE", kOptFabricCa,
     "the CA of the etcd members' certificates (default: the\n"
     "system's)"},
    {"fabric-cert", 0, required_argument, "FILE", kOptFabricCert,
     "the client certificate for etcd, with --fabric-key"},
    {"fabric-key", 0, required_argument, "FILE", kOptFabricKey,
     "its key; each of the three files the daemon's own or root's,\n"
     "written by no one else"},
    {"fabric-keep", 0, required_argument, "REVISIONS", kOptFabricKeep,
     "a commit compacts etcd's history older than this many\n"
     "revisions (default 1000; 0 never)"},
    {"help", 'h', no_argument, nullptr, kOptHelp, "this text"},
    {"version", 0, no_argument, nullptr, kOptVersion, "the version"},
};

// getopt_long's short options: "+" (stop at the first word that is no option), then
// the letters of the rows, each standing for its row's code.
constexpr auto kLetters = [] {
    std::array<char, std::size(kOptionRows) + 2> letters{'+'};
    size_t n = 1;
    for (const option_row &row : kOptionRows)
        if (row.letter != 0)
            letters[n++] = row.letter;
    return letters;
}();

// The code of the row named by a letter, or the letter itself when no row is.
int code_of_letter(int letter)
{
    for (const option_row &row : kOptionRows)
        if (row.letter != 0 && row.letter == letter)
            return row.code;
    return letter;
}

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
        std::string line = row.letter != 0 ? std::string("  -") + row.letter + ", --" : "  --";
        line += row.name;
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
    std::string state_path, features_path, log_path;
    olkd_sim::log_format log_format = olkd_sim::log_format::plain;
    int ready_fd = -1;
    int passed_fd = -1; // the socket the service manager passed
    bool mode_given = false;
    bool log_format_given = false;
    olkd_sim::fabric_settings fabric;
    bool fabric_option_given = false; // one of the fabric's, --fabric aside
};

// After a usage error, already named on standard error.
int try_help()
{
    std::fputs("Try 'olkd-sim --help'.\n", stderr);
    return 2;
}

// Returns the usage status, so that a caller can name the bad value and leave in one statement.
int refuse(const std::string &what, const char *value)
{
    std::fprintf(stderr, "olkd-sim: %s: %s\n", what.c_str(), value);
    return 2;
}

// Takes the whole text as one number from 0 to max, or fails; value is overwritten even on
// failure, so callers must look at the result first.
bool parse_number(const char *text, int base, unsigned long max, unsigned long &value)
{
    char *end = nullptr;
    // strtoul reports overflow only through errno and never clears it, so an old error would fail
    // a good number.
    errno = 0;
    value = std::strtoul(text, &end, base);
    // end == text catches an empty text, *end a tail such as the "x" of "12x". strtoul itself
    // accepts signs and turns "-1" into a huge value without an error, hence the test of the first
    // character.
    return errno == 0 && end != text && *end == '\0' && text[0] != '-' && text[0] != '+' &&
           value <= max;
}

bool parse_uid(const char *text, uid_t &uid)
{
    unsigned long value = 0;
    // The largest uid taken is 4294967294: the one above it is (uid_t)-1, which system calls read
    // as "no uid".
    if (!parse_number(text, 10, static_cast<unsigned long>(static_cast<uid_t>(-1) - 1), value))
        return false;
    uid = static_cast<uid_t>(value);
    return true;
}

bool parse_group(const char *text, gid_t &gid)
{
    unsigned long value = 0;
    // Digits are tried first, so a group whose name is a number in range is taken as that gid and
    // not looked up; the gid need not exist in the group database.
    if (parse_number(text, 10, static_cast<unsigned long>(static_cast<gid_t>(-1) - 1), value)) {
        gid = static_cast<gid_t>(value);
        return true;
    }
    std::vector<char> buf(16384);
    group g{};
    group *found = nullptr;
    // An unknown name is no error to getgrnam_r: it returns 0 and leaves found null, so both are
    // tested.
    if (::getgrnam_r(text, &g, buf.data(), buf.size(), &found) != 0 || found == nullptr)
        return false;
    gid = found->gr_gid;
    return true;
}

// Accepts min to 86400 seconds (one day); out keeps its default when the text is refused.
bool parse_seconds(const char *text, unsigned long min, std::chrono::seconds &out)
{
    unsigned long value = 0;
    if (!parse_number(text, 10, 86400, value) || value < min)
        return false;
    out = std::chrono::seconds(value);
    return true;
}

// One of the fabric's options and its value; 2 when they are not good, else -1.
int take_fabric_option(int code, const char *value, settings &s)
{
    auto &f = s.fabric;
    unsigned long number = 0;
    s.fabric_option_given = true;
    switch (code) {
    case kOptSwitch:
        if (!olkd_sim::valid_switch_name(value))
            return refuse("not a switch name (1 to 64 of A-Z a-z 0-9 . _ -)", value);
        f.switch_name = value;
        break;
    case kOptFabricPrefix:
        if (*value == '\0')
            return refuse("not a key prefix", "(empty)");
        f.prefix = value;
        break;
    case kOptFabricLease:
        if (!parse_seconds(value, 2, f.lease) || f.lease > std::chrono::seconds(3600))
            return refuse("not a number of seconds from 2 to 3600", value);
        break;
    case kOptFabricTimeout: {
        char *end = nullptr;
        const double seconds = std::strtod(value, &end);
        if (end == value || *end != '\0' || !(seconds >= 0.1 && seconds <= 60))
            return refuse("not a number of seconds from 0.1 to 60", value);
        f.link.timeout = std::chrono::milliseconds(static_cast<long>(seconds * 1000));
        break;
    }
    case kOptFabricCa:
        f.link.ca_file = value;
        break;
    case kOptFabricCert:
        f.link.cert_file = value;
        break;
    case kOptFabricKey:
        f.link.key_file = value;
        break;
    case kOptFabricKeep:
        if (!parse_number(value, 10, 1000000000, number))
            return refuse("not a number of revisions up to 1000000000", value);
        f.keep_revisions = static_cast<std::int64_t>(number);
        break;
    default: // getopt_long has named the unknown option or the missing value
        return try_help();
    }
    return -1;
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
    case kOptLog:
        s.log_path = value;
        break;
    case kOptLogFormat:
        if (!olkd_sim::parse_log_format(value, s.log_format))
            return refuse("not a log format (plain, journal or iso)", value);
        s.log_format_given = true;
        break;
    case kOptReadyFd:
        if (!parse_number(value, 10, INT_MAX, number) ||
            !olkd_sim::usable_ready_fd(static_cast<int>(number)))
            return refuse("not a descriptor open for writing", value);
        s.ready_fd = static_cast<int>(number);
        break;
    case kOptFabric: {
        std::string error;
        if (!olkd_sim::etcd::split_endpoints(value, s.fabric.link.endpoints, error))
            return refuse(error, "--fabric");
        break;
    }
    default:
        return take_fabric_option(code, value, s);
    }
    return -1;
}

// The settings of the command line: -1 to go on, else the exit status.
int parse_arguments(int argc, char **argv, settings &s)
{
    const char *env_socket = std::getenv(OLKD_SOCKET_ENV);
    s.server.socket.path = env_socket && *env_socket ? env_socket : OLKD_SOCKET_DEFAULT;
    int code = 0;
    // getopt_long names the program by argv[0] in its messages: as every other message.
    argv[0] = const_cast<char *>("olkd-sim");
    // "+": stop at the first word that is no option, which is refused below.
    while ((code = ::getopt_long(argc, argv, kLetters.data(), kOptions.data(), nullptr)) != -1) {
        code = code_of_letter(code);
        if (code == kOptHelp) {
            std::fputs(usage().c_str(), stdout);
            return 0;
        }
        if (code == kOptVersion) {
            std::fputs("olkd-sim " OLKD_SIM_VERSION "\n", stdout);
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
    if (s.fabric.link.endpoints.empty() && s.fabric_option_given) {
        std::fputs("olkd-sim: the fabric's options go with --fabric URL\n", stderr);
        return try_help();
    }
    if (!s.fabric.link.endpoints.empty() && s.fabric.switch_name.empty()) {
        std::fputs("olkd-sim: --fabric needs --switch NAME\n", stderr);
        return try_help();
    }
    if (!s.mode_given && s.server.socket.group != static_cast<gid_t>(-1))
        s.server.socket.mode = 0660;
    if (!s.log_format_given)
        s.log_format = olkd_sim::default_log_format(!s.log_path.empty());
    return -1;
}

// SIGHUP: the log file opened anew (after logrotate renamed it) and the feature file
// read again; a feature file that cannot be used leaves the features as they were.
void reload(const settings &s, olkd_sim::log_writer &writer, olkd_sim::service &svc,
            olkd_sim::feature_list &features)
{
    using olkd_sim::at_level, olkd_sim::log_level;
    const olkd_sim::log_sink log = writer.sink();
    if (s.log_path.empty() && s.features_path.empty()) {
        log("SIGHUP: no log file to open anew, no feature file to read again");
        return;
    }
    std::string error;
    if (!s.log_path.empty()) {
        log(writer.reopen(s.log_path, error)
                ? "SIGHUP: the log " + s.log_path + " opened anew"
                : at_level(log_level::err, "SIGHUP: " + error + "; the log goes on where it was"));
    }
    if (s.features_path.empty())
        return;
    olkd_sim::feature_list reread;
    if (!olkd_sim::load_features(s.features_path, reread, error)) {
        log(at_level(log_level::err, "SIGHUP: " + error + "; the features stay as they were"));
        return;
    }
    const std::string changes = olkd_sim::feature_changes(features, reread);
    log("SIGHUP: the feature file " + s.features_path +
        " read again: " + (changes.empty() ? "no change" : changes));
    svc.replace_features(reread);
    features = std::move(reread);
}

// The socket the service manager passed, or else the daemon's own.
std::unique_ptr<olkd_sim::listener> open_socket(const settings &s,
                                                const olkd_sim::log_sink &log,
                                                std::string &error)
{
    if (s.passed_fd >= 0)
        return olkd_sim::listener::adopt(s.passed_fd, error);
    std::string warning;
    auto sock = olkd_sim::listener::open(s.server.socket, error, warning);
    if (!warning.empty())
        log(olkd_sim::at_level(olkd_sim::log_level::warning, "warning: " + warning));
    return sock;
}

int serve(const settings &s, olkd_sim::log_writer &writer)
{
    const olkd_sim::log_sink log = writer.sink();
    const auto fail = [&](const std::string &error) {
        log(olkd_sim::at_level(olkd_sim::log_level::err, error));
        return 1;
    };
    std::string error;
    olkd_sim::notifier tell(s.ready_fd, error);
    if (!error.empty())
        log(olkd_sim::at_level(olkd_sim::log_level::warning, "warning: " + error));
    error.clear();
    olkd_sim::feature_list features = olkd_sim::default_features();
    if (!s.features_path.empty() && !olkd_sim::load_features(s.features_path, features, error))
        return fail(error);
    // The socket before the state file: a start the socket refuses makes no state file
    // (a socket that was made goes again with the start the state file refuses).
    auto sock = open_socket(s, log, error);
    if (!sock)
        return fail(error);
    std::vector<std::string> predefined;
    for (size_t i = 0; i < olkd_role_util_predefined_count(); ++i)
        predefined.emplace_back(olkd_role_util_predefined_role(i));
    auto db = olkd_sim::store::open(s.state_path, predefined, error);
    if (!db)
        return fail(error);
    log("state " + s.state_path + ", " + std::to_string(features.size()) + " features");
    // The fabric, when there is one: its check before every change, then its start.
    std::optional<olkd_sim::etcd::library> curl;
    std::unique_ptr<olkd_sim::fabric> fabric;
    olkd_sim::change_check check;
    if (!s.fabric.link.endpoints.empty()) {
        curl.emplace();
        std::string warning;
        fabric = olkd_sim::fabric::open(s.fabric, log, error, warning);
        if (!fabric)
            return fail(error);
        if (!warning.empty())
            log(olkd_sim::at_level(olkd_sim::log_level::warning, "warning: " + warning));
        check = [&fabric](const olkd_sim::queued_change &c) { return fabric->check(c); };
    }
    olkd_sim::service svc(*db, features, log, std::move(check));
    // The fabric's threads use the service's writer: they are stopped before it goes,
    // whichever way this returns.
    struct fabric_stopper {
        olkd_sim::fabric *f;
        ~fabric_stopper()
        {
            if (f != nullptr)
                f->stop();
        }
    } stop_fabric{fabric.get()};
    if (fabric && !fabric->start(*db, svc.change_writer(), error))
        return fail(error);
    if (fabric)
        svc.set_fabric_reader([&fabric](std::string &text) { return fabric->state_text(text); });
    // The journal's check of every second, beside the changes' own around each commit.
    olkd_sim::duties periodic;
    if (!periodic.start({{std::chrono::seconds(1), [&svc] { svc.watch_storage(); }}}, error))
        return fail(error);
    const std::string serving = "serving " + sock->path();
    olkd_sim::server_events events;
    events.listening = [&] { tell.ready(serving); };
    events.reload = [&] {
        tell.reloading();
        reload(s, writer, svc, features);
        tell.ready(serving);
    };
    events.stopping = [&] { tell.stopping(); };
    const int status = olkd_sim::run_server(svc, std::move(sock), s.server, events, log);
    periodic.stop();
    return status;
}

// Descriptors 0, 1 and 2 open before anything is: a file the daemon opened on one of them
// would take what is written there for its own (the log's lines, on 2, into the state
// file). Those closed are opened on /dev/null, as SQLite does for its own files.
bool standard_descriptors_open()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free descriptor: this one, as those below it are open.
        const int null = ::open("/dev/null", O_RDWR);
        if (null != fd) {
            if (null >= 0)
                ::close(null);
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (!standard_descriptors_open())
        return 1; // with nowhere to say so
    settings s;
    if (const int status = parse_arguments(argc, argv, s); status >= 0)
        return status;
    int log_fd = 2;
    std::string error;
    if ((s.passed_fd = olkd_sim::passed_socket(error)) == -2 ||
        (!s.log_path.empty() && (log_fd = olkd_sim::open_log_file(s.log_path, error)) < 0)) {
        std::fprintf(stderr, "olkd-sim: %s\n", error.c_str());
        return 1;
    }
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
    // After prepare_signals: its thread blocks the signals the server reads.
    olkd_sim::log_writer log(log_fd, s.log_format);
    const int status = serve(s, log);
    log.finish(std::chrono::seconds(1));
    return status;
}
