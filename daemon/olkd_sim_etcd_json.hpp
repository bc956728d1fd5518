// What etcd's JSON gateway carries, without I/O, for the client (olkd_sim_etcd.cpp): the
// gateway's form of bytes (base64), each request as JSON, each answer read back into the
// client's types, and the errors the gateway answers. Only the client includes it.
#ifndef OLKD_SIM_ETCD_JSON_HPP
#define OLKD_SIM_ETCD_JSON_HPP

#include "olkd_sim_etcd.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace olkd_sim::etcd::gateway
{

using json = nlohmann::json;

// A failed call of this kind, with its message.
status failure(error_kind kind, std::string message);

// Bytes as the gateway carries them, and back; decode64 throws bad_shape on a character
// that is not base64.
std::string encode64(const std::string &in);
std::string decode64(const std::string &in);

// The shape of an answer is not etcd's: the call ends with bad_answer.
struct bad_shape : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The fields of an answer, each absent one at its default (the gateway leaves those
// out); a field of another type throws bad_shape.
std::int64_t number(const json &j, const char *name); // a 64-bit number, sent as a string
bool flag(const json &j, const char *name);
std::string bytes(const json &j, const char *name); // decoded
const json &object(const json &j, const char *name);
const json &array(const json &j, const char *name);
std::int64_t revision_of(const json &answer); // of its header
key_value read_kv(const json &j);
range_response read_range(const json &j);
delete_response read_delete(const json &j);
// An answer's text as a JSON object.
json parse(const std::string &text);

// The requests.
json range_json(const range_request &r);
json put_json(const put_request &r);
json delete_json(const delete_request &r);
json compare_json(const compare &c);
json ops_json(const std::vector<txn_op> &ops);

// How an error etcd answered (its gRPC code and message) is told to the caller.
error_kind kind_of(int code, const std::string &message);
// The member refused before the request reached raft: another member may take it.
bool not_proposed(const std::string &message);
// An error object of the gateway, {"error": "...", "message": "...", "code": N} for a
// call, {"error": {"grpc_code": N, "message": "..."}} within a stream: false when `j`
// is none.
bool read_error(const json &j, int &code, std::string &message);

} // namespace olkd_sim::etcd::gateway

#endif // OLKD_SIM_ETCD_JSON_HPP
