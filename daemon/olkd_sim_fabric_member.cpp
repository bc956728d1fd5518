// The membership: this switch's registration under its lease, the lease kept alive, the
// revision it applied published, the history compacted (see olkd_sim_fabric.h).
#include "olkd_sim_fabric.h"
#include "olkd_sim_fabric_update.h"

#include "olkd_sim_log_level.h"

#include "olkd_fabric_text.hpp"

#include <system_error>
#include <utility>

namespace olkd_sim {

std::unique_ptr<fabric> fabric::open(const fabric_settings &settings, log_sink log,
                                     std::string &error, std::string &warning)
{
    if (!valid_switch_name(settings.switch_name)) {
        error = "--switch NAME is needed with --fabric: 1 to 64 of A-Z a-z 0-9 . _ -";
        return nullptr;
    }
    auto link = etcd::client::open(settings.link, error, warning);
    if (!link)
        return nullptr;
    return std::unique_ptr<fabric>(new fabric(settings, std::move(log), std::move(link)));
}

fabric::fabric(const fabric_settings &settings, log_sink log, std::unique_ptr<etcd::client> link)
    : settings_(settings), log_(std::move(log)), link_(std::move(link))
{
}

fabric::~fabric()
{
    stop();
}

bool fabric::register_member(std::string &error)
{
    etcd::lease_grant_response granted;
    etcd::status s = link_->lease_grant(settings_.lease.count(), granted);
    if (!s.ok()) {
        error = "the fabric store cannot be reached to register: " + s.message;
        return false;
    }
    lease_ = granted.id;
    update keep;
    keep.lease = granted.id;
    run_update(keep);
    etcd::txn_request t;
    t.compares.push_back({etcd::compare::target::create_revision, etcd::compare::result::equal,
                          member_key(), {}, 0, {}});
    t.success.emplace_back(etcd::put_request(member_key(), std::to_string(applied_), granted.id));
    etcd::txn_response r;
    s = link_->txn(t, r);
    if (s.ok() && r.succeeded)
        return true;
    error = s.ok() ? "the switch " + settings_.switch_name + " is live in the fabric " +
                         settings_.prefix + " already: another daemon holds its name"
                   : "the fabric store cannot be reached to register: " + s.message;
    link_->lease_revoke(granted.id);
    return false;
}

bool fabric::start(store &db, writer &w, std::string &error)
{
    db_ = &db;
    writer_ = &w;
    applied_ = db.fabric_applied_revision();
    if (const std::int64_t old = db.fabric_lease(); old != 0) {
        // The lease of this switch's last life: its lock and registration go with it.
        const etcd::status s = link_->lease_revoke(old);
        if (s.ok())
            log_("fabric: the lease of this switch's last run revoked");
        else if (s.kind != etcd::error_kind::refused) {
            error = "the fabric store cannot be reached: " + s.message;
            return false;
        }
    }
    if (!register_member(error) ||
        !sync_whole("its lock went with this switch's last run", error))
        return false;
    log_("fabric " + settings_.prefix + ": switch " + settings_.switch_name + " registered, " +
         "revision " + std::to_string(applied_) + " applied, distribution " +
         olkd_proto::on_off(distribution_));
    try {
        keeper_ = std::thread([this] { keep_alive(); });
        watcher_ = std::thread([this] { watch(); });
    } catch (const std::system_error &e) {
        error = std::string("cannot start the fabric's threads: ") + e.what();
        stop();
        return false;
    }
    return true;
}

void fabric::stop()
{
    {
        std::lock_guard<std::mutex> lock(stop_mu_);
        stopping_ = true;
    }
    stop_cv_.notify_all();
    watch_stop_.cancel();
    if (keeper_.joinable())
        keeper_.join();
    if (watcher_.joinable())
        watcher_.join();
    // A switch stopped is no longer live: its name and lock go with its lease.
    if (const std::int64_t lease = lease_.exchange(0); lease != 0)
        link_->lease_revoke(lease);
}

void fabric::free_unheld_lock()
{
    std::unique_lock<std::shared_mutex> gate(gate_);
    if (holding_) {
        maybe_locked_ = false;
        return;
    }
    etcd::txn_request t;
    t.compares.push_back({etcd::compare::target::lease, etcd::compare::result::equal,
                          key(kLockKey), {}, lease_, {}});
    t.success.emplace_back(etcd::delete_request(key(kLockKey)));
    etcd::txn_response r;
    if (!link_->txn(t, r).ok())
        return;
    maybe_locked_ = false;
    if (r.succeeded)
        log_("fabric: a lock taken by a request answered unreachable freed");
}

void fabric::keep_alive()
{
    const auto every = std::chrono::milliseconds(settings_.lease) / 3;
    std::int64_t published = applied_, compacted = 0;
    auto next = std::chrono::steady_clock::now() + every;
    for (;;) {
        {
            // Until the next keep-alive, or sooner when a revision was applied.
            std::unique_lock<std::mutex> lock(stop_mu_);
            stop_cv_.wait_until(lock, next, [this] { return stopping_ || applied_news_; });
            if (stopping_)
                return;
            applied_news_ = false;
        }
        etcd::status s;
        if (std::chrono::steady_clock::now() >= next) {
            next = std::chrono::steady_clock::now() + every;
            std::int64_t ttl = 0;
            s = link_->lease_keepalive(lease_, ttl);
            if (s.ok() && ttl == 0) {
                log_(at_level(log_level::warning, "fabric: this switch's lease ran out"));
                if (holding_.exchange(false)) {
                    update u;
                    u.drop_pending = "the fabric's lock went with this switch's lease";
                    run_update(u);
                }
                std::string error;
                if (!register_member(error)) {
                    log_(at_level(log_level::err, "fabric: " + error));
                    continue;
                }
                published = -1;
            }
            if (s.ok() && maybe_locked_)
                free_unheld_lock();
            if (std::string error; s.ok() && resync_.exchange(false) && !sync_whole({}, error))
                resync_ = true;
            if (const std::int64_t c = compact_to_; s.ok() && c > compacted) {
                if (link_->compact(c).ok())
                    compacted = c;
            }
        }
        if (const std::int64_t a = applied_; s.ok() && a != published) {
            etcd::put_response r;
            if (link_->put(etcd::put_request(member_key(), std::to_string(a), lease_), r).ok())
                published = a;
        }
    }
}

void fabric::applied(std::int64_t revision)
{
    if (revision <= applied_)
        return;
    applied_ = revision;
    {
        std::lock_guard<std::mutex> lock(stop_mu_);
        applied_news_ = true;
    }
    stop_cv_.notify_all();
}

} // namespace olkd_sim
