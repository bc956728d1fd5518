// Inside olkd-role: the fabric's state as `olkd-role fabric` shows it, in words or as
// one JSON object, from the fabric read's answer (olkd_fabric_text.hpp). No I/O.
#ifndef OLKD_ROLE_FABRIC_HPP
#define OLKD_ROLE_FABRIC_HPP

#include "olkd_fabric_text.hpp"

#include <string>

namespace olkd_role
{

// "USER (uid N, session DIGITS) on SWITCH", for the lock's holder wherever it is named.
std::string fabric_lock_words(const olkd_proto::fabric_lock &lock);

// The switch that answered and its fabric, the distribution setting, the last commit,
// the lock, and a line for each member with its applied revision and lag.
std::string fabric_words(const olkd_proto::fabric_state &state);

// {"switch", "prefix", "distribution", "revision", "lock": null or {"switch", "user",
// "uid", "session"}, "members": [{"name", "applied", "lag"}]}; {"switch": null} for a
// daemon in no fabric.
std::string fabric_json(const olkd_proto::fabric_state &state);

} // namespace olkd_role

#endif // OLKD_ROLE_FABRIC_HPP
