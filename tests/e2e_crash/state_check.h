// What the crash and full-disk tests read back: the state file's integrity, opened
// read-only while no daemon runs, and the configuration as the daemon's configuration
// read tells it.
#ifndef STATE_CHECK_H
#define STATE_CHECK_H

#include <map>
#include <set>
#include <string>

namespace crash_test {

// The verdict of PRAGMA integrity_check ("ok" when sound), or why the file could not
// be checked. Nothing is written to the database or its log.
std::string integrity_of(const std::string &state_path);

struct role_seen {
    std::string descr;
    std::set<unsigned> rules;
};

struct config_seen {
    std::map<std::string, role_seen> roles;
    std::map<std::string, std::set<std::string>> groups; // group -> members
    std::string distribution;                            // the role list's first line
    std::string error; // empty when both reads answered
};

// The running configuration read from the daemon at `socket_path`, or the pending one.
config_seen read_config(const std::string &socket_path, uint32_t pending = 0);

} // namespace crash_test

#endif // STATE_CHECK_H
