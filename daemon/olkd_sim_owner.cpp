// The holder of the pending change and the digest of its session (see the header).
#include "olkd_sim_owner.h"

#include "olkd_config_text.hpp"

#include <openssl/evp.h>

#include <new>

namespace olkd_sim {

std::string session_digest(std::string_view session)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(session.data(), session.size(), md, &len, EVP_sha256(), nullptr) != 1)
        throw std::bad_alloc(); // the digest of a buffer fails only for want of memory
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * len);
    for (unsigned int i = 0; i < len; ++i) {
        out += kHex[md[i] >> 4];
        out += kHex[md[i] & 0xF];
    }
    return out;
}

std::string short_digest(std::string_view digest)
{
    return std::string(digest.substr(0, kShortDigest));
}

pending_holder holder_of(uid_t uid, std::string_view user, std::string_view session)
{
    return {uid, std::string(user), session_digest(session)};
}

std::string holder_words(const pending_holder &h)
{
    return olkd_proto::encode_field(h.user) + " (uid " + std::to_string(h.uid) + ") [session " +
           short_digest(h.digest) + "]";
}

} // namespace olkd_sim
