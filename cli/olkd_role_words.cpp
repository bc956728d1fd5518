#include "olkd_role_words.h"

#include "olkd_sim_status.h"

#include "common_role_intf.h"
#include "olkd_cmi_helpers.h"
#include "olkd_cmi_intf.h"
#include "olkd_sim_status.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace olkd_role {

namespace {

// X(constant, value, word, ...) of a table beside its enumeration.
#define OLKD_ROLE_WORD(name, value, word, ...) {word, name},
// The enumerator supplies the value and the row's third argument the word; the other arguments are
// dropped. A row added to one of these lists is therefore accepted and shown here without a
// change.
constexpr word_value kPermissionWords[] = {RULE_PERMISSIONS(OLKD_ROLE_WORD)};
constexpr word_value kAccessTypeWords[] = {RULE_ACCESS_TYPES(OLKD_ROLE_WORD)};
constexpr word_value kAccessScopeWords[] = {RULE_ACCESS_SCOPES(OLKD_ROLE_WORD)};
constexpr word_value kCommandTypeWords[] = {OLKD_PERM_GROUP_COMMAND_TYPES(OLKD_ROLE_WORD)};
#undef OLKD_ROLE_WORD

#define OLKD_ROLE_RESTRICTION_WORD(operation, field, word, noun) {word, operation},
// The value kept is the operation code, not the field the restriction is stored in, because the
// parser puts it straight into the command.
constexpr word_value kRestrictionWords[] = {OLKD_ROLE_RESTRICTIONS(OLKD_ROLE_RESTRICTION_WORD)};
#undef OLKD_ROLE_RESTRICTION_WORD

// A transport failure by its system error number: what it means for the user, and, for
// one that came before any request was sent, the words before the socket's path and
// after what chose it (null for a failure after which the request may have arrived).
struct transport_words {
    int err;
    const char *words;
    const char *before_socket;
    const char *after_socket;
};

#define OLKD_ROLE_UNTRUSTED                                                                        \
    "does not run as root, as you or as $OLKD_DAEMON_UID, so nothing was sent"
// before_socket also steers describe_failure: with a text there, the message names the socket and
// leaves out the warning about an unknown outcome. Give it only to errors that arise before a
// request is sent.
constexpr transport_words kTransportFailures[] = {
    {ENOENT, "cannot reach the daemon", "cannot reach the daemon at", ""},
    {ECONNREFUSED, "cannot reach the daemon", "cannot reach the daemon at", ""},
    {EACCES, "may not use the daemon's socket", "may not use the daemon's socket", ""},
    // The transport's peer check: the program at the socket is not the daemon.
    {EPERM, "the program at the daemon's socket " OLKD_ROLE_UNTRUSTED, "the program at the socket",
     " " OLKD_ROLE_UNTRUSTED},
    {ENAMETOOLONG, "the request could not be delivered", "cannot reach the daemon at", ""},
    {ENOTDIR, "the request could not be delivered", "cannot reach the daemon at", ""},
    {ENOTSOCK, "the request could not be delivered", "cannot reach the daemon at", ""},
    {EPROTOTYPE, "the request could not be delivered", "cannot reach the daemon at", ""},
    {ETIMEDOUT, "the daemon did not answer in time", nullptr, nullptr},
    {ECONNRESET, "the daemon went away during the request", nullptr, nullptr},
    {EPIPE, "the daemon went away during the request", nullptr, nullptr},
    {EPROTO, "the daemon's answer could not be used", nullptr, nullptr},
    {EMSGSIZE, "the daemon's answer could not be used", nullptr, nullptr},
};
#undef OLKD_ROLE_UNTRUSTED
// Any other error number.
constexpr transport_words kUndelivered = {0, "the request could not be delivered", nullptr,
                                          nullptr};

const transport_words &transport_failure(int err)
{
    for (const transport_words &t : kTransportFailures) {
        if (t.err == err)
            return t;
    }
    return kUndelivered;
}

// The system's text of an error number, in lower case as the rest of a message; the
// locale-independent description, so messages are the same everywhere.
std::string error_text(int err)
{
    const char *desc = strerrordesc_np(err);
    // strerrordesc_np gives null for a number it does not know.
    if (desc == nullptr)
        return "error " + std::to_string(err);
    std::string text = desc;
    // A capital followed by another capital is left alone, so "Connection refused" becomes
    // "connection refused" but "RPC struct is bad" keeps its abbreviation.
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' &&
        (text.size() < 2 || !(text[1] >= 'A' && text[1] <= 'Z')))
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

} // namespace

// The spans are built from constant arrays at compile time, so other files can use them even while
// their own static objects are being initialized.
const std::span<const word_value> kPermissions{kPermissionWords};
const std::span<const word_value> kAccessTypes{kAccessTypeWords};
const std::span<const word_value> kAccessScopes{kAccessScopeWords};
const std::span<const word_value> kRestrictionKinds{kRestrictionWords};
const std::span<const word_value> kCommandTypes{kCommandTypeWords};

// The comparison is exact, including case.
std::optional<uint32> value_of(std::span<const word_value> table, std::string_view word)
{
    for (const word_value &w : table) {
        if (word == w.word)
            return w.value;
    }
    return std::nullopt;
}

const char *word_of(std::span<const word_value> table, uint32 value)
{
    for (const word_value &w : table) {
        if (w.value == value)
            return w.word;
    }
    return nullptr;
}

std::string word_choices(std::span<const word_value> table)
{
    std::string out;
    for (size_t i = 0; i < table.size(); ++i) {
        // The last separator is " or ": two words give "permit or deny", three give "a, b or c",
        // and a single word gets none.
        if (i > 0)
            out += i + 1 == table.size() ? " or " : ", ";
        out += table[i].word;
    }
    return out;
}

std::string hex_of(uint32 value, int digits)
{
    char buf[16];
    // digits is a minimum: hex_of(0x1F, 8) gives 0x0000001F, and a longer value is not cut. The
    // buffer has room for up to 13 digits after the prefix.
    std::snprintf(buf, sizeof buf, "0x%0*X", digits, static_cast<unsigned>(value));
    return buf;
}

// The words of a local refusal and of a daemon's status are the helpers' (one table of
// each); a code they have no words for, which they name, gets a sentence of ours.
std::string describe_result(syserr_t code)
{
    if (OLKD_ERR_IS_TRANSPORT(code)) {
        const int err = static_cast<int>(code & 0xFFFu);
        return std::string(transport_failure(err).words) + ": " + error_text(err) + " (" +
               hex_of(code, 8) + ")";
    }
    char buf[OLKD_CMI_RESULT_TEXT_SIZE];
    const std::string words = olkd_cmi_result_text(code, buf, sizeof buf);
    if (OLKD_ERR_IS_LOCAL(code)) {
        const std::string hex = hex_of(code, 8);
        return (words == "local refusal " + hex ? "the library refused the request" : words) +
               " (" + hex + ")";
    }
    if (code != 0 && code <= 0x7FFFFFFFu) {
        const std::string status = "daemon status " + std::to_string(code);
        return (words == status ? "the daemon refused the request" : words) + " (" + status +
               ")";
    }
    return words; // "done", or "unknown result 0x..."
}

std::string holder_text(const olkd_proto::holder_row &h)
{
    return printable(h.user) + " (uid " + std::to_string(h.uid) + ", session " +
           printable(h.session) + ")";
}

std::string describe_failure(syserr_t code, const socket_choice &socket, std::string_view check)
{
    if (code == OLKD_SIM_ERR_NOT_PERMITTED)
        return describe_result(code) +
               ": it serves root, its own user and each user olkd-sim --allow-uid UID names";
    // A fabric commit that etcd may or may not have taken is told as a lost answer is.
    if (!OLKD_ERR_IS_TRANSPORT(code) && code != OLKD_SIM_ERR_OUTCOME_UNKNOWN)
        return describe_result(code);
    const int err = static_cast<int>(code & 0xFFFu);
    if (const transport_words &t = transport_failure(err);
        OLKD_ERR_IS_TRANSPORT(code) && t.before_socket != nullptr) {
        // Before the request reached a daemon: the change was not made, for certain.
        const bool told = t.after_socket[0] != '\0';
        return std::string(t.before_socket) + " " + printable(socket.path) + " (" + socket.origin +
               ")" + t.after_socket + ": " + error_text(err) + " (" + hex_of(code, 8) + ")" +
               (told ? "" : "; nothing was sent");
    }
    std::string out = describe_result(code);
    if (!check.empty())
        out += "; whether the change was made is unknown: check with '" + std::string(check) + "'";
    return out;
}

} // namespace olkd_role
