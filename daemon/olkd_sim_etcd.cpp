// etcd's v3 API through its JSON gateway, over libcurl.
#include "olkd_sim_etcd.h"

#include "olkd_sim_etcd_json.hpp"
#include "olkd_sim_fs.h"

#include <curl/curl.h>

#include <arpa/inet.h>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdexcept>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace olkd_sim::etcd {

using namespace gateway;
using steady = std::chrono::steady_clock;

const char *kind_name(error_kind kind)
{
    switch (kind) {
    case error_kind::none:
        return "ok";
    case error_kind::unreachable:
        return "unreachable";
    case error_kind::refused:
        return "refused";
    case error_kind::compacted:
        return "compacted";
    case error_kind::bad_answer:
        return "bad answer";
    }
    return "?";
}

namespace {

// ---- endpoints and files ----------------------------------------------------------------

struct url_parts {
    std::string scheme, host;
};

bool split_url(const std::string &url, url_parts &parts, std::string &error)
{
    CURLU *u = curl_url();
    if (u == nullptr) {
        error = "out of memory";
        return false;
    }
    auto part = [u](CURLUPart what) {
        char *text = nullptr;
        std::string value;
        if (curl_url_get(u, what, &text, 0) == CURLUE_OK && text != nullptr)
            value = text;
        curl_free(text);
        return value;
    };
    bool ok = false;
    if (url.find("://") == std::string::npos ||
        curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        error = "\"" + url + "\" is not a URL";
    } else if (parts.scheme = part(CURLUPART_SCHEME),
               parts.scheme != "http" && parts.scheme != "https") {
        error = "\"" + url + "\": the fabric's endpoints are http:// or https:// URLs";
    } else if (!part(CURLUPART_USER).empty() || !part(CURLUPART_PASSWORD).empty() ||
               url.find('@') != std::string::npos) {
        // The URL itself is not repeated: what stands before '@' may be a password.
        error = "an endpoint carries credentials: give etcd's endpoints as scheme://host:port "
                "only, and the client's identity with the certificate and key";
    } else if (const std::string path = part(CURLUPART_PATH); !path.empty() && path != "/") {
        error = "\"" + url + "\" has a path: give the endpoint as scheme://host:port";
    } else if (!part(CURLUPART_QUERY).empty() || !part(CURLUPART_FRAGMENT).empty() ||
               url.find_first_of("?#") != std::string::npos) {
        error = "\"" + url + "\" has a query or a fragment: give the endpoint as " +
                "scheme://host:port";
    } else {
        parts.host = part(CURLUPART_HOST);
        ok = !parts.host.empty();
        if (!ok)
            error = "\"" + url + "\" has no host";
    }
    curl_url_cleanup(u);
    return ok;
}

bool loopback(std::string host)
{
    if (strcasecmp(host.c_str(), "localhost") == 0)
        return true;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
        in6_addr a6{};
        return ::inet_pton(AF_INET6, host.c_str(), &a6) == 1 &&
               std::memcmp(&a6, &in6addr_loopback, sizeof a6) == 0;
    }
    in_addr a4{};
    return ::inet_pton(AF_INET, host.c_str(), &a4) == 1 && (ntohl(a4.s_addr) >> 24) == 127;
}

// Reads a TLS file that no user but root and the daemon's own may change.
bool read_trusted(const std::string &path, const way_end &end, std::string &content,
                  std::string &error)
{
    if (!check_way(path, false, end, error))
        return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = "cannot open " + std::string(end.what) + " " + path + ": " + errno_text();
        return false;
    }
    struct stat st {};
    bool ok = false;
    if (::fstat(fd, &st) != 0) {
        error = path + ": " + errno_text();
    } else if (!S_ISREG(st.st_mode)) {
        error = path + " is not a regular file";
    } else if (!trusted_owner(st.st_uid)) {
        error = path + " belongs to uid " + std::to_string(st.st_uid) + ", not to root or uid " +
                std::to_string(::geteuid()) + " that olkd-sim runs as: that user could " +
                end.harm + ". Give it to one of them (chown)";
    } else if ((st.st_mode & 022) != 0) {
        error = path + " can be written by other users (mode " + octal(st.st_mode) +
                "): they could " + end.harm + ". Make it private (chmod go-w " + path + ")";
    } else {
        content.clear();
        char buf[4096];
        ssize_t n = 0;
        while ((n = ::read(fd, buf, sizeof buf)) > 0)
            content.append(buf, static_cast<size_t>(n));
        ok = n == 0;
        if (!ok)
            error = "cannot read " + path + ": " + errno_text();
    }
    ::close(fd);
    return ok;
}

size_t collect(char *data, size_t size, size_t count, void *to)
{
    static_cast<std::string *>(to)->append(data, size * count);
    return size * count;
}

long milliseconds(steady::duration d)
{
    return std::max<long>(
        1, static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()));
}

} // namespace

// ---- settings ---------------------------------------------------------------------------

bool split_endpoints(const std::string &list, std::vector<std::string> &endpoints,
                     std::string &error)
{
    endpoints.clear();
    size_t pos = 0;
    while (true) {
        const size_t comma = list.find(',', pos);
        const std::string one = list.substr(pos, comma == std::string::npos ? comma : comma - pos);
        if (one.empty()) {
            error = "an empty endpoint in the list \"" + list + "\"";
            return false;
        }
        endpoints.push_back(one);
        if (comma == std::string::npos)
            return true;
        pos = comma + 1;
    }
}

bool check_endpoint(const std::string &url, bool &plain, std::string &error)
{
    url_parts parts;
    if (!split_url(url, parts, error))
        return false;
    plain = parts.scheme == "http";
    if (plain && !loopback(parts.host)) {
        error = "\"" + url + "\": plain http is taken only on this host (127.0.0.0/8, [::1], " +
                "localhost); reach other hosts over https:// with a CA, a certificate and a key";
        return false;
    }
    return true;
}

library::library()
{
    curl_global_init(CURL_GLOBAL_DEFAULT);
}

library::~library()
{
    curl_global_cleanup();
}

std::string prefix_end(const std::string &prefix)
{
    std::string end = prefix;
    while (!end.empty()) {
        if (static_cast<unsigned char>(end.back()) != 0xFF) {
            end.back() = static_cast<char>(static_cast<unsigned char>(end.back()) + 1);
            return end;
        }
        end.pop_back();
    }
    return std::string(1, '\0'); // every key
}

range_request range_request::prefix(const std::string &prefix)
{
    return {prefix, prefix_end(prefix)};
}

delete_request delete_request::prefix(const std::string &prefix)
{
    return {prefix, prefix_end(prefix)};
}

// ---- the client's pieces ----------------------------------------------------------------

struct client::tls_blobs {
    std::string ca, cert, key;
};

struct client::handle_pool {
    std::mutex mutex;
    std::vector<CURL *> idle;

    ~handle_pool()
    {
        for (CURL *h : idle)
            curl_easy_cleanup(h);
    }
};

namespace {

// A handle taken from the pool for one call, given back (with its connections) after.
class borrowed {
  public:
    borrowed(std::mutex &mutex, std::vector<CURL *> &idle) : mutex_(mutex), idle_(idle)
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (!idle_.empty()) {
                handle_ = idle_.back();
                idle_.pop_back();
            }
        }
        if (handle_ == nullptr)
            handle_ = curl_easy_init();
        else
            curl_easy_reset(handle_);
    }
    ~borrowed()
    {
        if (handle_ == nullptr)
            return;
        const std::lock_guard<std::mutex> lock(mutex_);
        idle_.push_back(handle_);
    }
    borrowed(const borrowed &) = delete;
    borrowed &operator=(const borrowed &) = delete;
    CURL *get() const { return handle_; }

  private:
    std::mutex &mutex_;
    std::vector<CURL *> &idle_;
    CURL *handle_ = nullptr;
};

// The request headers every call sends: JSON, and no "Expect: 100-continue" pause.
class header_list {
  public:
    explicit header_list(bool stream)
    {
        list_ = curl_slist_append(list_, "Content-Type: application/json");
        list_ = curl_slist_append(list_, "Expect:");
        // A watch on a member that has lost its leader is ended by etcd rather than
        // left silent, so that the caller can go on with another member.
        if (stream)
            list_ = curl_slist_append(list_, "Grpc-Metadata-hasleader: true");
    }
    ~header_list() { curl_slist_free_all(list_); }
    header_list(const header_list &) = delete;
    header_list &operator=(const header_list &) = delete;
    curl_slist *get() const { return list_; }

  private:
    curl_slist *list_ = nullptr;
};

void set_common(CURL *h, const std::string &url, const std::string &body,
                const header_list &headers, const std::string &ca, const std::string &cert,
                const std::string &key, char *error_buffer)
{
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!ca.empty()) {
        curl_blob blob{const_cast<char *>(ca.data()), ca.size(), CURL_BLOB_NOCOPY};
        curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
    }
    if (!cert.empty()) {
        curl_blob c{const_cast<char *>(cert.data()), cert.size(), CURL_BLOB_NOCOPY};
        curl_blob k{const_cast<char *>(key.data()), key.size(), CURL_BLOB_NOCOPY};
        curl_easy_setopt(h, CURLOPT_SSLCERT_BLOB, &c);
        curl_easy_setopt(h, CURLOPT_SSLCERTTYPE, "PEM");
        curl_easy_setopt(h, CURLOPT_SSLKEY_BLOB, &k);
        curl_easy_setopt(h, CURLOPT_SSLKEYTYPE, "PEM");
    }
}

std::string transport_text(CURLcode code, const char *buffer)
{
    return buffer[0] != '\0' ? std::string(buffer) : std::string(curl_easy_strerror(code));
}

} // namespace

// ---- the client -------------------------------------------------------------------------

client::client(settings s, std::unique_ptr<tls_blobs> tls)
    : settings_(std::move(s)), tls_(std::move(tls)), pool_(std::make_unique<handle_pool>())
{
}

client::~client() = default;

std::unique_ptr<client> client::open(const settings &s, std::string &error, std::string &warning)
{
    warning.clear();
    if (s.endpoints.empty()) {
        error = "no etcd endpoint given";
        return nullptr;
    }
    if (s.timeout.count() <= 0) {
        error = "the time-out of etcd's calls must be above 0";
        return nullptr;
    }
    bool any_plain = false, any_tls = false;
    for (const std::string &url : s.endpoints) {
        bool plain = false;
        if (!check_endpoint(url, plain, error))
            return nullptr;
        (plain ? any_plain : any_tls) = true;
    }
    if (s.cert_file.empty() != s.key_file.empty()) {
        error = "the client certificate and its key go together: give both, or neither";
        return nullptr;
    }
    if (!any_tls && (!s.ca_file.empty() || !s.cert_file.empty())) {
        error = "a CA, certificate or key file is given, but no endpoint is https://";
        return nullptr;
    }
    auto tls = std::make_unique<tls_blobs>();
    static constexpr way_end kCa = {"the fabric's CA file",
                                    "make olkd-sim trust another store as the fabric", ""};
    static constexpr way_end kCert = {"the fabric's client certificate",
                                      "change the identity olkd-sim shows the fabric", ""};
    static constexpr way_end kKey = {"the fabric's client key",
                                     "change the identity olkd-sim shows the fabric", ""};
    if ((!s.ca_file.empty() && !read_trusted(s.ca_file, kCa, tls->ca, error)) ||
        (!s.cert_file.empty() && !read_trusted(s.cert_file, kCert, tls->cert, error)) ||
        (!s.key_file.empty() && !read_trusted(s.key_file, kKey, tls->key, error)))
        return nullptr;
    if (any_plain)
        warning = "etcd is reached over plain http: any user of this host can change the "
                  "fabric's configuration";
    return std::unique_ptr<client>(new client(s, std::move(tls)));
}

status client::call(const char *path, const std::string &body, bool idempotent, std::string &answer)
{
    const size_t n = settings_.endpoints.size();
    const size_t first = preferred_.load(std::memory_order_relaxed) % n;
    const auto deadline = steady::now() + settings_.timeout;
    const header_list headers(false);
    std::string notes;
    borrowed handle(pool_->mutex, pool_->idle);
    if (handle.get() == nullptr)
        return failure(error_kind::unreachable, "cannot make an HTTP handle (out of memory)");
    for (size_t i = 0; i < n; ++i) {
        const auto left = deadline - steady::now();
        if (left <= steady::duration::zero())
            break;
        const size_t at = (first + i) % n;
        const std::string &endpoint = settings_.endpoints[at];
        // A read may go on to the next member after a slow one; a write waits for the
        // one that took it, whose outcome no other member can tell.
        const auto share = left / static_cast<long>(n - i);
        CURL *h = handle.get();
        if (i > 0)
            curl_easy_reset(h);
        char error_buffer[CURL_ERROR_SIZE] = {};
        answer.clear();
        set_common(h, endpoint + path, body, headers, tls_->ca, tls_->cert, tls_->key,
                   error_buffer);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, milliseconds(share));
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, milliseconds(idempotent ? share : left));
        const CURLcode code = curl_easy_perform(h);
        const std::string where = notes.empty() ? "" : "; ";
        if (code != CURLE_OK) {
            long sent = 0;
            curl_easy_getinfo(h, CURLINFO_REQUEST_SIZE, &sent);
            notes += where + endpoint + ": " + transport_text(code, error_buffer);
            if (sent == 0 || idempotent)
                continue;
            status s = failure(error_kind::unreachable, "etcd did not answer in time (" + notes +
                                                            "): the change may have been applied");
            s.outcome_unknown = true;
            return s;
        }
        long http = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &http);
        int grpc = 0;
        std::string message;
        json j = json::parse(answer, nullptr, false);
        if (j.is_discarded() || !j.is_object()) {
            return failure(error_kind::bad_answer,
                           endpoint + " answered HTTP " + std::to_string(http) +
                               " without a JSON object: is it etcd's client URL?");
        }
        if (!read_error(j, grpc, message)) {
            if (http != 200)
                return failure(error_kind::bad_answer, endpoint + " answered HTTP " +
                                                           std::to_string(http) +
                                                           " without an error");
            preferred_.store(at, std::memory_order_relaxed);
            return {};
        }
        const error_kind kind = kind_of(grpc, message);
        if (kind != error_kind::unreachable)
            return failure(kind, message);
        notes += where + endpoint + ": " + message;
        if (idempotent || not_proposed(message))
            continue;
        status s = failure(error_kind::unreachable, "etcd could not carry out the change (" +
                                                        notes + "): it may have been applied");
        s.outcome_unknown = true;
        return s;
    }
    return failure(error_kind::unreachable,
                   "no etcd member answered within " + std::to_string(settings_.timeout.count()) +
                       " ms" + (notes.empty() ? std::string() : " (" + notes + ")"));
}

namespace {

// Runs a call and reads its answer, turning a shape that is not etcd's into bad_answer.
template <class Read> status answered(status s, const std::string &answer, Read read)
{
    if (!s.ok())
        return s;
    try {
        read(parse(answer));
    } catch (const bad_shape &e) {
        return failure(error_kind::bad_answer, std::string("etcd's answer: ") + e.what());
    } catch (const json::exception &e) {
        return failure(error_kind::bad_answer, std::string("etcd's answer: ") + e.what());
    }
    return s;
}

} // namespace

status client::range(const range_request &request, range_response &response)
{
    std::string answer;
    return answered(call("/v3/kv/range", range_json(request).dump(), true, answer), answer,
                    [&](const json &j) { response = read_range(j); });
}

status client::put(const put_request &request, put_response &response)
{
    std::string answer;
    return answered(call("/v3/kv/put", put_json(request).dump(), false, answer), answer,
                    [&](const json &j) { response.revision = revision_of(j); });
}

status client::remove(const delete_request &request, delete_response &response)
{
    std::string answer;
    return answered(call("/v3/kv/deleterange", delete_json(request).dump(), false, answer), answer,
                    [&](const json &j) { response = read_delete(j); });
}

status client::txn(const txn_request &request, txn_response &response)
{
    json compares = json::array();
    for (const compare &c : request.compares)
        compares.push_back(compare_json(c));
    const json body = {{"compare", compares},
                       {"success", ops_json(request.success)},
                       {"failure", ops_json(request.failure)}};
    std::string answer;
    return answered(call("/v3/kv/txn", body.dump(), false, answer), answer, [&](const json &j) {
        response.succeeded = flag(j, "succeeded");
        response.revision = revision_of(j);
        response.responses.clear();
        for (const json &op : array(j, "responses")) {
            if (op.contains("response_range"))
                response.responses.emplace_back(read_range(object(op, "response_range")));
            else if (op.contains("response_put"))
                response.responses.emplace_back(
                    put_response{revision_of(object(op, "response_put"))});
            else if (op.contains("response_delete_range"))
                response.responses.emplace_back(read_delete(object(op, "response_delete_range")));
            else
                throw bad_shape("a response of a transaction is of no known kind");
        }
        const auto &taken = response.succeeded ? request.success : request.failure;
        if (response.responses.size() != taken.size())
            throw bad_shape("a transaction answered " + std::to_string(response.responses.size()) +
                            " responses for " + std::to_string(taken.size()) + " operations");
    });
}

status client::lease_grant(std::int64_t ttl_seconds, lease_grant_response &response)
{
    const json body = {{"TTL", std::to_string(ttl_seconds)}};
    std::string answer;
    return answered(call("/v3/lease/grant", body.dump(), false, answer), answer,
                    [&](const json &j) {
                        response.id = number(j, "ID");
                        response.ttl = number(j, "TTL");
                        if (response.id == 0)
                            throw bad_shape("a granted lease has no ID");
                    });
}

status client::lease_keepalive(std::int64_t id, std::int64_t &ttl)
{
    const json body = {{"ID", std::to_string(id)}};
    std::string answer;
    // A stream of one message through the gateway: {"result": {...}}.
    return answered(call("/v3/lease/keepalive", body.dump(), true, answer), answer,
                    [&](const json &j) { ttl = number(object(j, "result"), "TTL"); });
}

status client::lease_revoke(std::int64_t id)
{
    const json body = {{"ID", std::to_string(id)}};
    std::string answer;
    return answered(call("/v3/lease/revoke", body.dump(), false, answer), answer,
                    [](const json &) {});
}

status client::lease_time_to_live(std::int64_t id, bool with_keys, lease_ttl_response &response)
{
    json body = {{"ID", std::to_string(id)}};
    if (with_keys)
        body["keys"] = true;
    std::string answer;
    return answered(call("/v3/lease/timetolive", body.dump(), true, answer), answer,
                    [&](const json &j) {
                        response.ttl = number(j, "TTL");
                        response.granted_ttl = number(j, "grantedTTL");
                        response.keys.clear();
                        for (const json &k : array(j, "keys")) {
                            if (!k.is_string())
                                throw bad_shape("a key of a lease is not a string");
                            response.keys.push_back(decode64(k.get<std::string>()));
                        }
                    });
}

status client::compact(std::int64_t revision, bool physical)
{
    json body = {{"revision", std::to_string(revision)}};
    if (physical)
        body["physical"] = true;
    std::string answer;
    return answered(call("/v3/kv/compaction", body.dump(), false, answer), answer,
                    [](const json &) {});
}

// ---- watches ----------------------------------------------------------------------------

struct watch_stop::state {
    std::mutex mutex;
    bool cancelled = false;
    CURLM *multi = nullptr; // the watch's, while one runs
};

watch_stop::watch_stop() : state_(std::make_unique<state>()) {}

watch_stop::~watch_stop() = default;

void watch_stop::cancel()
{
    const std::lock_guard<std::mutex> lock(state_->mutex);
    state_->cancelled = true;
    if (state_->multi != nullptr)
        curl_multi_wakeup(state_->multi);
}

void watch_stop::reset()
{
    const std::lock_guard<std::mutex> lock(state_->mutex);
    state_->cancelled = false;
}

bool watch_stop::cancelled() const
{
    const std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->cancelled;
}

namespace {

// A watch's transfer, known to its watch_stop while it runs.
class watch_transfer {
  public:
    watch_transfer(CURL *handle, std::mutex &mutex, bool &cancelled, CURLM *&registered)
        : handle_(handle), mutex_(mutex), registered_(registered)
    {
        multi_ = curl_multi_init();
        if (multi_ == nullptr || curl_multi_add_handle(multi_, handle_) != CURLM_OK)
            return;
        added_ = true;
        const std::lock_guard<std::mutex> lock(mutex_);
        cancelled_early_ = cancelled;
        registered_ = multi_;
    }
    ~watch_transfer()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            registered_ = nullptr;
        }
        if (added_)
            curl_multi_remove_handle(multi_, handle_);
        if (multi_ != nullptr)
            curl_multi_cleanup(multi_);
    }
    watch_transfer(const watch_transfer &) = delete;
    watch_transfer &operator=(const watch_transfer &) = delete;
    bool ready() const { return added_; }
    bool cancelled_early() const { return cancelled_early_; }
    CURLM *multi() const { return multi_; }

  private:
    CURL *handle_;
    std::mutex &mutex_;
    CURLM *&registered_;
    CURLM *multi_ = nullptr;
    bool added_ = false;
    bool cancelled_early_ = false;
};

// What one message of the stream asks of the watch.
enum class next { go_on, stop_ok, end };

} // namespace

status client::watch(watch_request &request,
                     const std::function<bool(const watch_batch &)> &deliver, watch_stop &stop)
{
    const size_t n = settings_.endpoints.size();
    const size_t first = preferred_.load(std::memory_order_relaxed) % n;
    std::string notes;
    for (size_t i = 0; i < n; ++i) {
        if (stop.cancelled())
            return {};
        const size_t at = (first + i) % n;
        bool created = false;
        status s = watch_on(at, request, deliver, stop, created);
        if (created || s.ok() || s.kind != error_kind::unreachable) {
            if (created)
                preferred_.store(at, std::memory_order_relaxed);
            return s;
        }
        notes += (notes.empty() ? "" : "; ") + s.message;
    }
    return failure(error_kind::unreachable, "no etcd member could be watched (" + notes + ")");
}

status client::watch_on(size_t at, watch_request &request,
                        const std::function<bool(const watch_batch &)> &deliver, watch_stop &stop,
                        bool &created)
{
    const std::string &endpoint = settings_.endpoints[at];
    json create = {{"key", encode64(request.key)}};
    if (!request.range_end.empty())
        create["range_end"] = encode64(request.range_end);
    if (request.start_revision != 0)
        create["start_revision"] = std::to_string(request.start_revision);
    const std::string body = json{{"create_request", create}}.dump();

    borrowed handle(pool_->mutex, pool_->idle);
    if (handle.get() == nullptr)
        return failure(error_kind::unreachable, "cannot make an HTTP handle (out of memory)");
    CURL *h = handle.get();
    const header_list headers(true);
    char error_buffer[CURL_ERROR_SIZE] = {};
    std::string buffer;
    set_common(h, endpoint + "/v3/watch", body, headers, tls_->ca, tls_->cert, tls_->key,
               error_buffer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &buffer);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, milliseconds(settings_.timeout));
    // A stream that stays quiet for hours is a healthy one; a member whose host went
    // away is found out by TCP's keep-alive probes instead.
    curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, 10L);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, 5L);

    watch_stop::state &st = *stop.state_;
    const watch_transfer transfer(h, st.mutex, st.cancelled, st.multi);
    if (!transfer.ready())
        return failure(error_kind::unreachable, "cannot start a watch (out of memory)");
    if (transfer.cancelled_early())
        return {};
    created = false;
    status result;
    // One message: {"result": {...}} or {"error": {...}}.
    auto take = [&](const std::string &line) -> next {
        const json j = parse(line);
        int code = 0;
        std::string message;
        if (read_error(j, code, message)) {
            result = failure(kind_of(code, message), endpoint + ": " + message);
            return next::end;
        }
        const json &r = object(j, "result");
        if (flag(r, "created")) {
            created = true;
            if (request.start_revision == 0)
                request.start_revision = revision_of(r) + 1;
        }
        if (flag(r, "canceled")) {
            const std::int64_t compacted = number(r, "compact_revision");
            if (compacted > 0) {
                result = failure(error_kind::compacted,
                                 "revision " + std::to_string(request.start_revision) +
                                     " has been compacted: the oldest kept is " +
                                     std::to_string(compacted));
                result.compact_revision = compacted;
            } else {
                const auto reason = r.find("cancel_reason");
                result =
                    failure(error_kind::refused, reason != r.end() && reason->is_string()
                                                     ? reason->get<std::string>()
                                                     : std::string("etcd cancelled the watch"));
            }
            return next::end;
        }
        watch_batch batch;
        batch.revision = revision_of(r);
        for (const json &e : array(r, "events")) {
            watch_event ev;
            const auto type = e.find("type");
            ev.what = type != e.end() && *type == "DELETE" ? watch_event::type::del
                                                           : watch_event::type::put;
            ev.kv = read_kv(object(e, "kv"));
            batch.events.push_back(std::move(ev));
        }
        if (!batch.events.empty())
            request.start_revision = batch.events.back().kv.mod_revision + 1;
        else if (!flag(r, "created")) // a progress notice: every revision up to it is delivered
            request.start_revision = std::max(request.start_revision, batch.revision + 1);
        return deliver(batch) ? next::go_on : next::stop_ok;
    };
    // Takes every whole line of the buffer (and, at the end, what is left of it).
    auto drain = [&](bool at_end) -> next {
        try {
            size_t nl = 0;
            while ((nl = buffer.find('\n')) != std::string::npos || (at_end && !buffer.empty())) {
                const std::string line = buffer.substr(0, nl);
                buffer.erase(0, nl == std::string::npos ? nl : nl + 1);
                if (line.find_first_not_of(" \r\t") == std::string::npos)
                    continue;
                const next what = take(line);
                if (what != next::go_on)
                    return what;
            }
        } catch (const bad_shape &e) {
            result =
                failure(error_kind::bad_answer, endpoint + ": the watch's answer: " + e.what());
            return next::end;
        } catch (const json::exception &e) {
            result =
                failure(error_kind::bad_answer, endpoint + ": the watch's answer: " + e.what());
            return next::end;
        }
        return next::go_on;
    };

    const auto answer_by = steady::now() + settings_.timeout;
    while (true) {
        int running = 0;
        const CURLMcode mc = curl_multi_perform(transfer.multi(), &running);
        if (mc != CURLM_OK)
            return failure(error_kind::unreachable,
                           endpoint + ": watch: " + curl_multi_strerror(mc));
        const next what = drain(running == 0);
        if (what == next::stop_ok)
            return {};
        if (what == next::end)
            return result;
        if (running == 0) {
            int left = 0;
            const CURLMsg *m = curl_multi_info_read(transfer.multi(), &left);
            const CURLcode code = m != nullptr ? m->data.result : CURLE_OK;
            return failure(error_kind::unreachable,
                           endpoint + ": " +
                               (code != CURLE_OK ? transport_text(code, error_buffer)
                                                 : std::string("etcd ended the watch")));
        }
        if (stop.cancelled())
            return {};
        int wait_ms = 1000;
        if (!created) {
            const auto left = answer_by - steady::now();
            if (left <= steady::duration::zero())
                return failure(error_kind::unreachable,
                               endpoint + ": no answer to the watch within " +
                                   std::to_string(settings_.timeout.count()) + " ms");
            wait_ms = static_cast<int>(std::min<long>(wait_ms, milliseconds(left)));
        }
        curl_multi_poll(transfer.multi(), nullptr, 0, wait_ms, nullptr);
        if (stop.cancelled())
            return {};
    }
}

} // namespace olkd_sim::etcd
