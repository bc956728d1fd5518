// What etcd's JSON gateway carries, without I/O: the gateway's base64 form of bytes,
// the requests' JSON, the answers read back into the client's types (an answer of any
// other shape throws bad_shape) and the errors it answers.
#include "olkd_sim_etcd_json.hpp"

#include <charconv>

namespace olkd_sim::etcd::gateway
{

status failure(error_kind kind, std::string message)
{
    status s;
    s.kind = kind;
    s.message = std::move(message);
    return s;
}

// ---- base64 (the gateway's form of bytes) -----------------------------------------------

namespace
{

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

} // namespace

std::string encode64(const std::string &in)
{
    std::string out;
    out.reserve((in.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        const uint32_t n = static_cast<uint32_t>(static_cast<unsigned char>(in[i])) << 16 |
                           static_cast<uint32_t>(static_cast<unsigned char>(in[i + 1])) << 8 |
                           static_cast<unsigned char>(in[i + 2]);
        out += kAlphabet[n >> 18];
        out += kAlphabet[n >> 12 & 63];
        out += kAlphabet[n >> 6 & 63];
        out += kAlphabet[n & 63];
    }
    if (i < in.size()) {
        uint32_t n = static_cast<uint32_t>(static_cast<unsigned char>(in[i])) << 16;
        if (i + 1 < in.size())
            n |= static_cast<uint32_t>(static_cast<unsigned char>(in[i + 1])) << 8;
        out += kAlphabet[n >> 18];
        out += kAlphabet[n >> 12 & 63];
        out += i + 1 < in.size() ? kAlphabet[n >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

namespace
{

int sextet(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

} // namespace

std::string decode64(const std::string &in)
{
    std::string out;
    out.reserve(in.size() / 4 * 3);
    uint32_t bits = 0;
    int count = 0;
    size_t end = in.size();
    while (end > 0 && in[end - 1] == '=')
        --end;
    for (size_t i = 0; i < end; ++i) {
        const int v = sextet(in[i]);
        if (v < 0)
            throw bad_shape("a key or value is not base64");
        bits = bits << 6 | static_cast<uint32_t>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>(bits >> count & 0xFF);
        }
    }
    return out;
}

// ---- reading answers --------------------------------------------------------------------

// A 64-bit number, sent as a string (or a number): 0 when absent, as the gateway leaves
// out fields at their default.
std::int64_t number(const json &j, const char *name)
{
    const auto it = j.find(name);
    if (it == j.end() || it->is_null())
        return 0;
    if (it->is_number_integer())
        return it->get<std::int64_t>();
    if (it->is_string()) {
        const std::string &s = it->get_ref<const std::string &>();
        std::int64_t v = 0;
        const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
        if (r.ec == std::errc() && r.ptr == s.data() + s.size())
            return v;
    }
    throw bad_shape(std::string("field ") + name + " is not a number");
}

bool flag(const json &j, const char *name)
{
    const auto it = j.find(name);
    if (it == j.end() || it->is_null())
        return false;
    if (!it->is_boolean())
        throw bad_shape(std::string("field ") + name + " is not true or false");
    return it->get<bool>();
}

std::string bytes(const json &j, const char *name)
{
    const auto it = j.find(name);
    if (it == j.end() || it->is_null())
        return {};
    if (!it->is_string())
        throw bad_shape(std::string("field ") + name + " is not a string");
    return decode64(it->get_ref<const std::string &>());
}

namespace
{

// A field that is an object or a list: an empty one when absent.
const json &part(const json &j, const char *name, bool list)
{
    static const json empty_object = json::object(), empty_list = json::array();
    const auto it = j.find(name);
    if (it == j.end() || it->is_null())
        return list ? empty_list : empty_object;
    if (list ? !it->is_array() : !it->is_object())
        throw bad_shape(std::string("field ") + name +
                        (list ? " is not a list" : " is not an object"));
    return *it;
}

} // namespace

const json &object(const json &j, const char *name)
{
    return part(j, name, false);
}

const json &array(const json &j, const char *name)
{
    return part(j, name, true);
}

std::int64_t revision_of(const json &answer)
{
    return number(object(answer, "header"), "revision");
}

key_value read_kv(const json &j)
{
    if (!j.is_object())
        throw bad_shape("a key is not an object");
    key_value kv;
    kv.key = bytes(j, "key");
    kv.value = bytes(j, "value");
    kv.create_revision = number(j, "create_revision");
    kv.mod_revision = number(j, "mod_revision");
    kv.version = number(j, "version");
    kv.lease = number(j, "lease");
    return kv;
}

range_response read_range(const json &j)
{
    range_response r;
    r.revision = revision_of(j);
    for (const json &kv : array(j, "kvs"))
        r.kvs.push_back(read_kv(kv));
    r.count = number(j, "count");
    r.more = flag(j, "more");
    return r;
}

delete_response read_delete(const json &j)
{
    delete_response r;
    r.revision = revision_of(j);
    r.deleted = number(j, "deleted");
    return r;
}

json parse(const std::string &text)
{
    json j = json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object())
        throw bad_shape("not a JSON object");
    return j;
}

// ---- writing requests -------------------------------------------------------------------

json range_json(const range_request &r)
{
    json j = {{"key", encode64(r.key)}};
    if (!r.range_end.empty())
        j["range_end"] = encode64(r.range_end);
    if (r.revision != 0)
        j["revision"] = std::to_string(r.revision);
    if (r.limit != 0)
        j["limit"] = std::to_string(r.limit);
    if (r.keys_only)
        j["keys_only"] = true;
    if (r.count_only)
        j["count_only"] = true;
    return j;
}

json put_json(const put_request &r)
{
    json j = {{"key", encode64(r.key)}, {"value", encode64(r.value)}};
    if (r.lease != 0)
        j["lease"] = std::to_string(r.lease);
    return j;
}

json delete_json(const delete_request &r)
{
    json j = {{"key", encode64(r.key)}};
    if (!r.range_end.empty())
        j["range_end"] = encode64(r.range_end);
    return j;
}

json compare_json(const compare &c)
{
    static const char *const targets[] = {"VERSION", "CREATE", "MOD", "VALUE", "LEASE"};
    static const char *const results[] = {"EQUAL", "GREATER", "LESS", "NOT_EQUAL"};
    static const char *const fields[] = {"version", "create_revision", "mod_revision", "value",
                                         "lease"};
    const auto t = static_cast<size_t>(c.what);
    json j = {{"target", targets[t]},
              {"result", results[static_cast<size_t>(c.op)]},
              {"key", encode64(c.key)}};
    if (!c.range_end.empty())
        j["range_end"] = encode64(c.range_end);
    if (c.what == compare::target::value)
        j[fields[t]] = encode64(c.value);
    else
        j[fields[t]] = std::to_string(c.number);
    return j;
}

json ops_json(const std::vector<txn_op> &ops)
{
    json list = json::array();
    for (const txn_op &op : ops) {
        if (const auto *r = std::get_if<range_request>(&op))
            list.push_back({{"request_range", range_json(*r)}});
        else if (const auto *p = std::get_if<put_request>(&op))
            list.push_back({{"request_put", put_json(*p)}});
        else
            list.push_back({{"request_delete_range", delete_json(std::get<delete_request>(op))}});
    }
    return list;
}

// ---- errors -----------------------------------------------------------------------------

namespace
{

// The gRPC codes of the errors told apart.
enum : int { kGrpcUnknown = 2, kGrpcDeadline = 4, kGrpcOutOfRange = 11, kGrpcUnavailable = 14 };

} // namespace

// How an error etcd answered (its gRPC code and message) is told to the caller.
error_kind kind_of(int code, const std::string &message)
{
    if (code == kGrpcUnavailable || code == kGrpcDeadline ||
        (code == kGrpcUnknown && message == "context deadline exceeded"))
        return error_kind::unreachable;
    if (code == kGrpcOutOfRange && message.find("compacted") != std::string::npos)
        return error_kind::compacted;
    return error_kind::refused;
}

// The member refused before the request reached raft: another member may take it.
bool not_proposed(const std::string &message)
{
    return message == "etcdserver: no leader";
}

// An error object of the gateway: {"error": "...", "message": "...", "code": N} for a
// call, {"error": {"grpc_code": N, "message": "..."}} within a stream.
bool read_error(const json &j, int &code, std::string &message)
{
    const auto it = j.find("error");
    if (it == j.end())
        return false;
    const json &e = it->is_object() ? *it : j;
    const auto c = e.find(it->is_object() ? "grpc_code" : "code");
    code = c != e.end() && c->is_number_integer() ? c->get<int>() : kGrpcUnknown;
    const auto m = e.find("message");
    if (m != e.end() && m->is_string())
        message = m->get<std::string>();
    else if (it->is_string())
        message = it->get<std::string>();
    else
        message = "etcd answered an error without a message";
    return true;
}

} // namespace olkd_sim::etcd::gateway

namespace olkd_sim::etcd {

bool too_large(const status &s)
{
    return s.kind == error_kind::refused &&
           s.message.find("request is too large") != std::string::npos;
}

} // namespace olkd_sim::etcd
