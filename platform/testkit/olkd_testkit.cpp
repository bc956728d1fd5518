// The recording, scriptable doubles of the transport and the role utility library.
// All state is thread_local: each thread has its own recordings and scripts.
#include "olkd_testkit.h"

// The stand-in's rule-entry filler, which the double shares.
#include "../role_util/olkd_rule_entry_fill.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

namespace {

// Owned through unique_ptr in state, so its address stays fixed while the list of calls grows. The
// payload vector owns the bytes that call.payload_copy points to, so both must live and die
// together.
struct recorded_call {
    olkd_tk_call_t call{};
    std::vector<unsigned char> payload;
};

struct answer {
    int32 status;
    int err;
    std::vector<unsigned char> response;
    // Kept apart from the length: a response that is present but empty hands out a real buffer,
    // while an absent one hands out null.
    bool has_response;
    // Reported to the caller as it stands and never checked against the response's length, so a
    // script can announce a size that differs from the bytes delivered.
    int32 data_size;
};

using scope_map = std::array<role_rule_access_scope_t, OLKD_PERM_GROUP_COMMAND_TYPE_COMMAND + 1>;

// The system's access-scope mapping (OLKD_PERM_GROUP_COMMAND_TYPES); every other index
// maps to RULE_ACCESS_SCOPE_UNKNOWN (0).
constexpr scope_map system_scopes()
{
    scope_map m{};
#define OLKD_TK_SCOPE(name, value, word, scope)                                            \
    static_assert(value < std::tuple_size_v<scope_map>, "every command type has its row");  \
    m[value] = scope;
    OLKD_PERM_GROUP_COMMAND_TYPES(OLKD_TK_SCOPE)
#undef OLKD_TK_SCOPE
    return m;
}

struct state {
    std::vector<std::unique_ptr<recorded_call>> calls;
    std::deque<answer> script;
    std::vector<olkd_tk_print_t> prints;
    // Response buffers handed out and not yet released, and the count of both.
    std::vector<void *> outstanding;
    size_t responses = 0;
    size_t releases = 0;
    int print_errno = 0;
    std::vector<std::unique_ptr<olkd_tk_util_call_t>> util_calls;
    int name_verify_result = 0;
    int static_role_result = 0;
    // Scopes by command type; types outside the table map to RULE_ACCESS_SCOPE_UNKNOWN.
    scope_map scopes = system_scopes();
};

thread_local state tk;

// What a failed call leaves in *recv_data: must be neither used nor released.
unsigned char poison[16];

// Clears the whole array and copies at most one byte less than its size, so longer text is cut and
// the result stays terminated. Null and "" both become empty text; the raw pointer recorded beside
// the copy tells them apart.
void copy_text(char (&dst)[OLKD_TK_MAX_TEXT], const char *src)
{
    std::memset(dst, 0, sizeof dst);
    if (src != nullptr)
        std::strncpy(dst, src, sizeof dst - 1);
}

// Appends a zeroed record and returns a reference that later calls do not move, because each
// record has its own heap allocation. Fields that do not apply to fn stay zero.
olkd_tk_util_call_t &record_util(olkd_tk_util_fn_t fn)
{
    tk.util_calls.push_back(std::make_unique<olkd_tk_util_call_t>());
    olkd_tk_util_call_t &c = *tk.util_calls.back();
    std::memset(&c, 0, sizeof c);
    c.fn = fn;
    return c;
}

// Writes the initialiser pattern into every byte of a record.
void fill_pattern(void *record, size_t size)
{
    auto *bytes = static_cast<unsigned char *>(record);
    // The value depends on the offset, so a test can recompute it and see which bytes an operation
    // left alone.
    for (size_t i = 0; i < size; ++i)
        bytes[i] = OLKD_TK_INIT_BYTE(i);
}

} // namespace

void olkd_tk_reset(void)
{
    tk.calls.clear();
    tk.script.clear();
    tk.prints.clear();
    tk.outstanding.clear();
    tk.responses = 0;
    tk.releases = 0;
    tk.print_errno = 0;
    tk.util_calls.clear();
    tk.name_verify_result = 0;
    tk.static_role_result = 0;
    tk.scopes = system_scopes();
}

// ---- transport ------------------------------------------------------------------

void olkd_tk_script_answer(const olkd_tk_answer_t *a)
{
    answer next{a->status, a->err, {}, a->response != nullptr, a->data_size};
    if (a->response != nullptr) {
        const auto *bytes = static_cast<const unsigned char *>(a->response);
        // The bytes are copied, so the caller may reuse its buffer as soon as the answer is
        // queued.
        next.response.assign(bytes, bytes + a->response_len);
    }
    tk.script.push_back(std::move(next));
}

void olkd_tk_script_status(int32 status)
{
    const olkd_tk_answer_t a{status, 0, nullptr, 0, 0};
    olkd_tk_script_answer(&a);
}

void olkd_tk_script_failure(int err)
{
    // The error number reaches errno only because the status is negative; cmi_req_resp ignores it
    // for other answers.
    const olkd_tk_answer_t a{-1, err, nullptr, 0, 0};
    olkd_tk_script_answer(&a);
}

size_t olkd_tk_call_count(void)
{
    return tk.calls.size();
}

const olkd_tk_call_t *olkd_tk_call(size_t i)
{
    return i < tk.calls.size() ? &tk.calls[i]->call : nullptr;
}

size_t olkd_tk_print_count(void)
{
    return tk.prints.size();
}

// Prints are stored by value, so the pointer holds only until the next print or reset.
const olkd_tk_print_t *olkd_tk_print(size_t i)
{
    return i < tk.prints.size() ? &tk.prints[i] : nullptr;
}

void olkd_tk_print_clobbers_errno(int err)
{
    tk.print_errno = err;
}

int32 cmi_req_resp(uint32 opcode, cmi_msg_t msg_type, const void *payload, void **recv_data,
                   int32 *data_size, const char *username, const char *session_id, int32 service,
                   mts_q_handle_t q, int32 options)
{
    auto rec = std::make_unique<recorded_call>();
    olkd_tk_call_t &c = rec->call;
    c.opcode = opcode;
    c.msg_type = msg_type;
    c.payload = payload;
    // The size is both input and output, so it must be read before the answer overwrites it below.
    c.size_in = *data_size;
    c.recv_data = recv_data;
    c.data_size = data_size;
    // The raw pointers allow identity checks; the text copies remain readable after the caller's
    // strings are gone.
    c.username = username;
    c.session_id = session_id;
    copy_text(c.username_text, username);
    copy_text(c.session_id_text, session_id);
    c.service = service;
    c.q = q;
    c.options = options;
    if (payload != nullptr && *data_size > 0) {
        const auto *bytes = static_cast<const unsigned char *>(payload);
        rec->payload.assign(bytes, bytes + *data_size);
        c.payload_copy = rec->payload.data();
    }
    // Only ownership moves here; the record and its payload copy stay at the same addresses.
    tk.calls.push_back(std::move(rec));

    // With an empty script a request succeeds with status 0, no response and size 0.
    answer a{0, 0, {}, false, 0};
    if (!tk.script.empty()) {
        a = std::move(tk.script.front());
        tk.script.pop_front();
    }
    *data_size = a.data_size;
    // A failure hands out no buffer, even if the answer carries a response, and leaves both counts
    // unchanged.
    if (a.status < 0) {
        *recv_data = poison;
        errno = a.err;
        return a.status;
    }
    *recv_data = nullptr;
    if (a.has_response) {
        // An empty response still asks for one byte, because malloc(0) may return null and would
        // look like no response.
        void *buffer = std::malloc(a.response.empty() ? 1 : a.response.size());
        if (!a.response.empty())
            std::memcpy(buffer, a.response.data(), a.response.size());
        *recv_data = buffer;
        tk.outstanding.push_back(buffer);
        ++tk.responses;
    }
    return a.status;
}

size_t olkd_tk_response_count(void) { return tk.responses; }

size_t olkd_tk_release_count(void) { return tk.releases; }

// Where free() calls of code linked with -Wl,--wrap=free arrive (olkd_testkit.h).
void __wrap_free(void *ptr)
{
    // Only buffers handed out on this thread and not yet released are counted; other pointers go
    // straight to free(). The entry is erased so that a later allocation at the same address is
    // not taken for a response.
    const auto it = std::find(tk.outstanding.begin(), tk.outstanding.end(), ptr);
    if (ptr != nullptr && it != tk.outstanding.end()) {
        tk.outstanding.erase(it);
        ++tk.releases;
    }
    std::free(ptr);
}

int32 olk_print_mts_error_message(int32 level, int32 err)
{
    tk.prints.push_back({level, err});
    // Overwriting errno here exposes a caller that reads it after printing instead of saving it
    // first. Zero leaves it alone.
    if (tk.print_errno != 0)
        errno = tk.print_errno;
    return 0;
}

// ---- role utility library -----------------------------------------------------------

size_t olkd_tk_util_call_count(void)
{
    return tk.util_calls.size();
}

const olkd_tk_util_call_t *olkd_tk_util_call(size_t i)
{
    return i < tk.util_calls.size() ? tk.util_calls[i].get() : nullptr;
}

size_t olkd_tk_util_count(olkd_tk_util_fn_t fn)
{
    size_t n = 0;
    for (const auto &c : tk.util_calls)
        n += c->fn == fn ? 1 : 0;
    return n;
}

void olkd_tk_set_name_verify_result(int result)
{
    tk.name_verify_result = result;
}

void olkd_tk_set_static_role_result(int result)
{
    tk.static_role_result = result;
}

void olkd_tk_set_access_scope(olkd_perm_group_command_type_t command_type,
                              role_rule_access_scope_t scope)
{
    if (command_type >= 0 && command_type < static_cast<int>(tk.scopes.size()))
        tk.scopes[static_cast<size_t>(command_type)] = scope;
}

void olkd_perm_group_conf_cli_wrapper_init(olkd_perm_group_conf_cli_wrapper_t *w)
{
    // Recorded before the null check, so a call with a null record is counted too.
    record_util(OLKD_TK_PERM_GROUP_INIT).record = w;
    if (w == nullptr)
        return;
    // Fields other than the text keep the pattern, so a value that an operation forgot to set does
    // not pass for a zero.
    fill_pattern(w, sizeof *w);
    std::memset(w->entry_name, 0, sizeof w->entry_name);
    std::memset(w->description, 0, sizeof w->description);
    std::memset(w->vrf_entry, 0, sizeof w->vrf_entry);
    std::memset(w->rule_entry.access_entity, 0, sizeof w->rule_entry.access_entity);
}

void olkd_perm_group_conf_cli_wrapper_show(const olkd_perm_group_conf_cli_wrapper_t *w)
{
    olkd_tk_util_call_t &c = record_util(OLKD_TK_PERM_GROUP_SHOW);
    c.record = w;
    if (w != nullptr)
        std::memcpy(c.shown, w, sizeof *w);
}

void olkd_role_comp_group_conf_cli_wrapper_init(olkd_role_comp_group_conf_cli_wrapper_t *w)
{
    record_util(OLKD_TK_COMP_GROUP_INIT).record = w;
    if (w == nullptr)
        return;
    fill_pattern(w, sizeof *w);
    std::memset(w->comp_grp_name, 0, sizeof w->comp_grp_name);
    std::memset(w->comp_name, 0, sizeof w->comp_name);
}

int olkd_perm_group_role_name_verify2(mts_q_handle_t q, const char *role_name, int flags)
{
    // The name and flags are only recorded; the scripted result is returned whatever they are.
    olkd_tk_util_call_t &c = record_util(OLKD_TK_NAME_VERIFY);
    c.q = q;
    c.name = role_name;
    copy_text(c.name_text, role_name);
    c.flags = flags;
    return tk.name_verify_result;
}

int role_is_static_role(const char *role_name)
{
    olkd_tk_util_call_t &c = record_util(OLKD_TK_STATIC_ROLE);
    c.name = role_name;
    copy_text(c.name_text, role_name);
    return tk.static_role_result;
}

void olkd_role_rule_entry_msg_populate(role_rule_entry_msg_wrapper_t *entry, int32 rule_id,
                                       role_rule_permission_t perm,
                                       role_rule_access_type_t access_type,
                                       role_rule_access_scope_t access_scope,
                                       const char *access_entity, uint32 rule_info_bitset)
{
    olkd_tk_util_call_t &c = record_util(OLKD_TK_RULE_POPULATE);
    c.record = entry;
    c.rule_id = rule_id;
    c.perm = perm;
    c.access_type = access_type;
    c.access_scope = access_scope;
    c.access_entity = access_entity;
    c.rule_info_bitset = rule_info_bitset;
    // Filled as the stand-in fills it.
    if (entry != nullptr)
        olkd_platform::fill_rule_entry(*entry, rule_id, perm, access_type, access_scope,
                                       access_entity);
}

role_rule_access_scope_t role_get_wk7_access_scope(olkd_perm_group_command_type_t command_type)
{
    record_util(OLKD_TK_ACCESS_SCOPE).command_type = command_type;
    return command_type >= 0 && command_type < static_cast<int>(tk.scopes.size())
               ? tk.scopes[static_cast<size_t>(command_type)]
               : RULE_ACCESS_SCOPE_UNKNOWN;
}

void bitset_copy(void *dst, const void *src)
{
    olkd_tk_util_call_t &c = record_util(OLKD_TK_BITSET_COPY);
    c.record = dst;
    c.source = src;
    // memmove allows both arguments to be the same set. The VSAN set's size serves for VLAN sets
    // as well.
    if (dst != nullptr && src != nullptr)
        std::memmove(dst, src, sizeof(vsan_bitset_t));
}
