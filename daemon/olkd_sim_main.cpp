// olkd-sim: the stand-in of the shell daemon olkd on a Linux host.
//
//   olkd-sim [--socket PATH] --state FILE [--features FILE] [--allow-uid UID]...
//
// Runs in the foreground and logs to stderr. The socket defaults to $OLKD_SOCKET, or
// /run/olkd/olkd.sock; its own uid and root may connect, and every --allow-uid more.
#include "olkd_sim_features.h"
#include "olkd_sim_handler.h"
#include "olkd_sim_server.h"
#include "olkd_sim_store.h"

#include "olkd_role_util_standin.h"
#include "olkd_wire.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

void log_line(const std::string &text)
{
    static std::mutex mu;
    const std::string line = "olkd-sim: " + text + "\n";
    std::lock_guard<std::mutex> lock(mu);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

int usage()
{
    std::fputs("usage: olkd-sim [--socket PATH] --state FILE [--features FILE] "
               "[--allow-uid UID]...\n",
               stderr);
    return 2;
}

bool parse_uid(const char *text, uid_t &uid)
{
    char *end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || text[0] == '-' ||
        value > static_cast<unsigned long>(static_cast<uid_t>(-1) - 1))
        return false;
    uid = static_cast<uid_t>(value);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    olkd_sim::server_options options;
    const char *env_socket = std::getenv(OLKD_SOCKET_ENV);
    options.socket_path = env_socket && *env_socket ? env_socket : OLKD_SOCKET_DEFAULT;
    std::string state_path, features_path;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc)
            return usage();
        const char *value = argv[++i];
        if (arg == "--socket") {
            options.socket_path = value;
        } else if (arg == "--state") {
            state_path = value;
        } else if (arg == "--features") {
            features_path = value;
        } else if (arg == "--allow-uid") {
            uid_t uid;
            if (!parse_uid(value, uid)) {
                log_line(std::string("not a uid: ") + value);
                return 2;
            }
            options.allowed_uids.push_back(uid);
        } else {
            return usage();
        }
    }
    if (state_path.empty())
        return usage();

    // A write past a file-size limit then fails like one to a full disk: the change is
    // refused with a storage status and reads go on, instead of the signal ending the
    // daemon.
    std::signal(SIGXFSZ, SIG_IGN);
    std::string error;
    olkd_sim::feature_list features = olkd_sim::default_features();
    if (!features_path.empty() && !olkd_sim::load_features(features_path, features, error)) {
        log_line(error);
        return 1;
    }
    std::vector<std::string> predefined;
    for (size_t i = 0; i < olkd_role_util_predefined_count(); ++i)
        predefined.emplace_back(olkd_role_util_predefined_role(i));
    auto db = olkd_sim::store::open(state_path, predefined, error);
    if (!db) {
        log_line(error);
        return 1;
    }
    log_line("state " + state_path + ", " + std::to_string(features.size()) + " features");
    olkd_sim::service svc(*db, std::move(features), log_line);
    return olkd_sim::run_server(svc, options, log_line);
}
