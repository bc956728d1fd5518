// Who holds the pending change of fabric distribution: the peer's uid (from the socket's
// credentials, never the user name a request carries), the user name its first change
// sent, and a digest of the session id that change carried.
//
// The session id is a secret: whoever knows it, under the holder's uid, can go on with
// the change. It is never stored, logged or shown: the state file keeps its SHA-256
// (session_digest), and logs and answers show only the digest's first characters
// (short_digest). Two requests are of one holder when their uid and digest agree; the
// user name is only shown.
#ifndef OLKD_SIM_OWNER_H
#define OLKD_SIM_OWNER_H

#include <cstddef>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace olkd_sim {

// The SHA-256 of `session`, as 64 lower-case hexadecimal digits.
std::string session_digest(std::string_view session);

// How many digits of a digest are shown.
constexpr size_t kShortDigest = 12;

// The first kShortDigest digits of a digest.
std::string short_digest(std::string_view digest);

struct pending_holder {
    uid_t uid = 0;
    std::string user;
    std::string digest; // session_digest of its session id

    // The same holder: the same uid and session, whatever user name was sent.
    bool same_as(const pending_holder &other) const
    {
        return uid == other.uid && digest == other.digest;
    }
    bool operator==(const pending_holder &) const = default;
};

// The holder a request of `uid` with `user` and `session` would be.
pending_holder holder_of(uid_t uid, std::string_view user, std::string_view session);

// The holder in the log's words: USER (uid N) [session SHORT-DIGEST].
std::string holder_words(const pending_holder &h);

} // namespace olkd_sim

#endif // OLKD_SIM_OWNER_H
