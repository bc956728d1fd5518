#include "state_check.h"

#include "olkd_e2e_support.h"

#include <sqlite3.h>

#include <sstream>
#include <vector>

namespace crash_test {

std::string integrity_of(const std::string &state_path)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(state_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        // A failed open can still leave a handle holding the message, so it is copied before the
        // close; closing a null handle does nothing.
        const std::string why = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        return "cannot open: " + why;
    }
    sqlite3_stmt *st = nullptr;
    std::string verdict;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) != SQLITE_OK) {
        verdict = std::string("cannot check: ") + sqlite3_errmsg(db);
    } else {
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            const auto *line = reinterpret_cast<const char *>(sqlite3_column_text(st, 0));
            verdict += (verdict.empty() ? "" : "; ") + std::string(line ? line : "");
        }
        // An error partway through is appended to the rows already gathered, so a verdict of "ok"
        // alone means the check ran to its end.
        if (rc != SQLITE_DONE)
            verdict += std::string(" (") + sqlite3_errmsg(db) + ")";
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return verdict;
}

namespace {

// A field of the configuration read: %XX decoded, a lone "%" empty.
std::string decode(const std::string &field)
{
    if (field == "%")
        return {};
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        // "a%20b" becomes "a b"; a "%" with fewer than two characters after it is kept as it is.
        if (field[i] == '%' && i + 2 < field.size()) {
            out += static_cast<char>(std::stoi(field.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += field[i];
        }
    }
    return out;
}

std::vector<std::string> fields_of(const std::string &line)
{
    std::vector<std::string> out;
    std::istringstream in(line);
    // Splitting comes before decoding, so an encoded space stays inside its field.
    for (std::string f; in >> f;)
        out.push_back(decode(f));
    return out;
}

} // namespace

config_seen read_config(const std::string &socket_path, uint32_t pending)
{
    using namespace olkd_e2e;
    config_seen seen;
    std::string roles, groups;
    const int32_t rs =
        ask(socket_path, request(kOpcConfigGet, config_get(kOpRoleListGet, pending)), &roles);
    const int32_t gs = ask(
        socket_path, request(kOpcConfigGet, config_get(kOpCompGroupListGet, pending)), &groups);
    seen.distribution = roles.substr(0, roles.find('\n'));
    if (rs != 0 || gs != 0) {
        seen.error = "configuration read: status " + std::to_string(rs) + " and " +
                     std::to_string(gs);
        return seen;
    }
    std::istringstream in(roles + groups);
    for (std::string line; std::getline(in, line);) {
        const auto f = fields_of(line);
        if (f.size() >= 2 && f[0] == "role")
            seen.roles[f[1]];
        else if (f.size() >= 3 && f[0] == "descr")
            seen.roles[f[1]].descr = f[2];
        else if (f.size() >= 3 && f[0] == "rule")
            seen.roles[f[1]].rules.insert(static_cast<unsigned>(std::stoul(f[2])));
        else if (f.size() >= 2 && f[0] == "group")
            seen.groups[f[1]];
        else if (f.size() >= 3 && f[0] == "member")
            seen.groups[f[1]].insert(f[2]);
    }
    return seen;
}

} // namespace crash_test
