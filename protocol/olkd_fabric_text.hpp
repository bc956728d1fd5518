// The text answer of the fabric's read (grammar in olkd_fabric_read.h): the one
// encoder, which olkd-sim writes it with, and the one decoder, which olkd-role reads it
// with. Pure: no I/O.
#ifndef OLKD_FABRIC_TEXT_HPP
#define OLKD_FABRIC_TEXT_HPP

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace olkd_proto {

// Who holds the fabric's lock: the switch, the user name its first change sent, the
// peer's uid and the short digest of its session.
struct fabric_lock {
    std::string switch_name;
    std::string user;
    uint32_t uid = 0;
    std::string session;
    bool operator==(const fabric_lock &) const = default;
};

// A switch of the fabric: the revision it has applied, and how many revisions that is
// before the fabric's last commit (0: it has it).
struct fabric_member {
    std::string name;
    int64_t applied = 0;
    int64_t lag = 0;
    bool operator==(const fabric_member &) const = default;
};

struct fabric_state {
    std::string switch_name; // the switch that answered; empty: it is in no fabric
    std::string prefix;
    bool distribution = false;
    int64_t revision = 0; // of the last commit; 0: none yet
    std::optional<fabric_lock> lock;
    std::vector<fabric_member> members; // by name
    bool operator==(const fabric_state &) const = default;
};

std::string encode_fabric_state(const fabric_state &state);
// Empty on success, else what is wrong with the text ("line 2: ..."), shown encoded.
std::string decode_fabric_state(std::string_view text, fabric_state &out);

} // namespace olkd_proto

#endif // OLKD_FABRIC_TEXT_HPP
