// The fabric's link to etcd: a small synchronous client of etcd's v3 API through its
// JSON gateway (HTTP/1.1, keys and values in base64, 64-bit numbers as strings). This is
// the only place that knows that protocol; callers see keys, values and revisions.
//
// Every call is bounded by the client's time-out and tries the endpoints in turn,
// starting with the one that answered last. A write is tried on the next endpoint only
// when it cannot have reached etcd (the connection failed, or the member said it has no
// leader); after a time-out once it was sent its outcome is unknown, and so said.
//
// Threads: a client may be used from any number of threads at once. Each call borrows
// an HTTP handle of its own from the client's pool (returned after the call, with its
// open connections, for the next call to reuse). A watch runs on the calling thread and
// is stopped from any thread through its watch_stop.
#ifndef OLKD_SIM_ETCD_H
#define OLKD_SIM_ETCD_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace olkd_sim::etcd {

// What went wrong with a call.
enum class error_kind {
    none,
    // No member answered in time, or none could serve (no leader, no quorum, a TLS
    // handshake that failed): the request was not carried out, or, for a write whose
    // `outcome_unknown` is set, may have been.
    unreachable,
    // etcd answered and refused the request; `message` is etcd's reason ("etcdserver:
    // too many operations in txn request", "etcdserver: request is too large", ...).
    refused,
    // The revision asked for has been compacted away (a range at an old revision, a
    // watch from one): `compact_revision` is the oldest one kept, when etcd said it.
    compacted,
    // What came back was not one of etcd's answers (not JSON, or not of its shape).
    bad_answer,
};

const char *kind_name(error_kind kind);

struct status {
    error_kind kind = error_kind::none;
    std::string message;
    // unreachable: a write that may have been applied all the same.
    bool outcome_unknown = false;
    // compacted: the compaction revision, 0 when not known.
    std::int64_t compact_revision = 0;

    bool ok() const { return kind == error_kind::none; }
};

// etcd refused a request for its size (over its --max-request-bytes).
bool too_large(const status &s);

// ---- settings ---------------------------------------------------------------------------

struct settings {
    // http:// or https:// with a host and an optional port, nothing else; plain http
    // only to a loopback address (127.0.0.0/8, ::1, localhost).
    std::vector<std::string> endpoints;
    std::chrono::milliseconds timeout{2000};
    // For https: the CA that signs the members' certificates (the system's trusted CAs
    // when empty), and the client's certificate and key, given together. Each file must
    // be a regular file of root or the daemon's uid that no one else may write, on a
    // way that no other user may change.
    std::string ca_file;
    std::string cert_file;
    std::string key_file;
};

// Splits a comma-separated list of endpoints ("--fabric URL[,URL...]").
bool split_endpoints(const std::string &list, std::vector<std::string> &endpoints,
                     std::string &error);

// Whether `url` is an endpoint the client takes: false with the reason. `plain` is set
// for http:// (loopback only).
bool check_endpoint(const std::string &url, bool &plain, std::string &error);

// curl's process-wide setup, held by main for the process's life (before any thread
// makes a client).
class library {
  public:
    library();
    ~library();
    library(const library &) = delete;
    library &operator=(const library &) = delete;
};

// ---- keys, ranges and their answers -------------------------------------------------------

struct key_value {
    std::string key;
    std::string value;
    std::int64_t create_revision = 0;
    std::int64_t mod_revision = 0;
    std::int64_t version = 0;
    std::int64_t lease = 0;
};

// The end of the range of every key that starts with `prefix` ("\0" for all keys).
std::string prefix_end(const std::string &prefix);

struct range_request {
    range_request() = default;
    range_request(std::string k, std::string end = {})
        : key(std::move(k)), range_end(std::move(end))
    {
    }

    std::string key;
    std::string range_end;     // empty: `key` alone
    std::int64_t revision = 0; // 0: the latest
    std::int64_t limit = 0;
    bool keys_only = false;
    bool count_only = false;

    static range_request prefix(const std::string &prefix);
};
struct range_response {
    std::int64_t revision = 0; // the store's revision when it was read
    std::vector<key_value> kvs;
    std::int64_t count = 0;
    bool more = false;
};

struct put_request {
    put_request() = default;
    put_request(std::string k, std::string v, std::int64_t l = 0)
        : key(std::move(k)), value(std::move(v)), lease(l)
    {
    }

    std::string key;
    std::string value;
    std::int64_t lease = 0;
};
struct put_response {
    std::int64_t revision = 0;
};

struct delete_request {
    delete_request() = default;
    delete_request(std::string k, std::string end = {})
        : key(std::move(k)), range_end(std::move(end))
    {
    }

    std::string key;
    std::string range_end;

    static delete_request prefix(const std::string &prefix);
};
struct delete_response {
    std::int64_t revision = 0;
    std::int64_t deleted = 0;
};

// One comparison of a transaction: the target of `key` (or of every key in
// [key, range_end)) against `number` or, for value, `value`.
struct compare {
    enum class target { version, create_revision, mod_revision, value, lease };
    enum class result { equal, greater, less, not_equal };
    target what = target::version;
    result op = result::equal;
    std::string key;
    std::string range_end;
    std::int64_t number = 0;
    std::string value;
};

using txn_op = std::variant<range_request, put_request, delete_request>;
using txn_op_response = std::variant<range_response, put_response, delete_response>;

struct txn_request {
    std::vector<compare> compares;
    std::vector<txn_op> success; // when every comparison holds
    std::vector<txn_op> failure; // otherwise
};
struct txn_response {
    bool succeeded = false;
    std::int64_t revision = 0;
    std::vector<txn_op_response> responses; // one for each op of the branch taken
};

struct lease_grant_response {
    std::int64_t id = 0;
    std::int64_t ttl = 0;
};
struct lease_ttl_response {
    std::int64_t ttl = -1; // seconds left; -1 when the lease has expired or is unknown
    std::int64_t granted_ttl = 0;
    std::vector<std::string> keys; // when asked for
};

// ---- watches ------------------------------------------------------------------------------

struct watch_event {
    enum class type { put, del };
    type what = type::put;
    key_value kv; // for a deletion, the key and its mod_revision (the deletion's)
};
// One message of a watch: events of whole revisions, in order. A message without
// events tells that the watch is in place (the first), or that every revision up to
// `revision` has been delivered (a progress notice).
struct watch_batch {
    std::int64_t revision = 0;
    std::vector<watch_event> events;
};
struct watch_request {
    std::string key;
    std::string range_end;
    // The first revision to deliver (0: from now on). The watch moves it past every
    // revision delivered, so that the same request resumes where a watch stopped.
    std::int64_t start_revision = 0;
};

// Stops a watch from another thread. One watch_stop serves one watch at a time; once
// cancelled it stays so until reset.
class watch_stop {
  public:
    watch_stop();
    ~watch_stop();
    watch_stop(const watch_stop &) = delete;
    watch_stop &operator=(const watch_stop &) = delete;
    void cancel();
    void reset();
    bool cancelled() const;

  private:
    friend class client;
    struct state;
    std::unique_ptr<state> state_;
};

// ---- the client -----------------------------------------------------------------------------

class client {
  public:
    // Checks the settings (endpoints, TLS files) and reads the TLS files: nullptr with
    // `error` when they cannot be used. `warning` is set when a plain http endpoint is
    // taken: whoever can reach that loopback port can change the fabric.
    static std::unique_ptr<client> open(const settings &settings, std::string &error,
                                        std::string &warning);
    ~client();
    client(const client &) = delete;
    client &operator=(const client &) = delete;

    status range(const range_request &request, range_response &response);
    status put(const put_request &request, put_response &response);
    status remove(const delete_request &request, delete_response &response);
    status txn(const txn_request &request, txn_response &response);

    status lease_grant(std::int64_t ttl_seconds, lease_grant_response &response);
    // One keep-alive: `ttl` is the lease's new time-to-live, 0 when it has expired or
    // been revoked.
    status lease_keepalive(std::int64_t id, std::int64_t &ttl);
    status lease_revoke(std::int64_t id);
    status lease_time_to_live(std::int64_t id, bool with_keys, lease_ttl_response &response);

    // Drops the history before `revision`; `physical` waits until it is gone from disk.
    status compact(std::int64_t revision, bool physical = false);

    // Watches [key, range_end) on the calling thread from request.start_revision,
    // calling `deliver` with each message, in order (the first has no events: the watch
    // is in place, and changes made from then on will come). Returns an ok
    // status when `stop` was cancelled or `deliver` returned false; otherwise how the
    // watch ended: unreachable (no member could be watched, the stream broke, or its
    // member lost its leader), compacted (start_revision is gone: read whole and watch
    // anew), refused, bad_answer. request.start_revision is then the next revision to
    // ask for.
    status watch(watch_request &request, const std::function<bool(const watch_batch &)> &deliver,
                 watch_stop &stop);

  private:
    struct handle_pool;
    struct tls_blobs;
    client(settings s, std::unique_ptr<tls_blobs> tls);
    status call(const char *path, const std::string &body, bool idempotent, std::string &answer);
    status watch_on(size_t at, watch_request &request,
                    const std::function<bool(const watch_batch &)> &deliver, watch_stop &stop,
                    bool &created);

    settings settings_;
    std::unique_ptr<tls_blobs> tls_;
    std::unique_ptr<handle_pool> pool_;
    std::atomic<size_t> preferred_{0}; // the endpoint that answered last
};

} // namespace olkd_sim::etcd

#endif // OLKD_SIM_ETCD_H
