// The replica: what the fabric commits, taken by this switch as one change of the
// writer each, from its watch or whole (see olkd_sim_fabric.h).
#include "olkd_sim_fabric.h"
#include "olkd_sim_fabric_update.h"

#include "olkd_sim_log_level.h"

#include "olkd_fabric_text.hpp"

#include "olkd.h"

#include <vector>

namespace olkd_sim {

int32 fabric::update::apply(store &db)
{
    std::vector<std::string> done;
    if (!said.empty())
        done.push_back(said);
    if (lease)
        db.set_fabric_lease(*lease);
    if (revision != 0 && revision <= db.fabric_applied_revision())
        return OLKD_SIM_OK;
    if (distribution && *distribution != db.distribution()) {
        db.set_distribution(*distribution);
        done.push_back(std::string("distribution ") + olkd_proto::on_off(*distribution));
    }
    std::string why = drop_pending;
    if (distribution == false && why.empty())
        why = "distribution is off";
    if (config && own_commit) {
        // What was sent is what is pending here, read under the gate: the pending
        // rows become the running configuration, as a commit without a fabric.
        db.commit_pending();
        done.push_back("pending change committed to the fabric at revision " +
                       std::to_string(revision));
        why.clear();
    } else if (config) {
        olkd_proto::config_answer taken;
        if (const std::string error = read_fabric_config(*config, taken); !error.empty()) {
            what = "the fabric's configuration does not read: " + error;
            return OLKD_SIM_ERR_BAD_VALUE;
        }
        replace_running(db, taken);
        done.push_back("configuration of fabric revision " + std::to_string(revision) +
                       " taken");
        if (!drop_pending.empty() && db.has_pending())
            done.push_back("pending change dropped: " + drop_pending);
        why.clear();
        db.drop_pending(); // lockless rows
    }
    if (!why.empty() && db.has_pending()) {
        db.drop_pending();
        done.push_back("pending change dropped: " + why);
    }
    if (revision != 0)
        db.set_fabric_applied_revision(revision);
    for (const std::string &d : done)
        what += (what.empty() ? "" : "; ") + d;
    entry = {}; // anything may have changed
    return OLKD_SIM_OK;
}

void fabric::update::replace_running(store &db, const olkd_proto::config_answer &taken)
{
    for (const role_row &r : db.roles(view::running))
        db.erase_role(view::running, r.name);
    for (const std::string &g : db.groups(view::running))
        db.erase_group(view::running, g);
    for (const olkd_proto::role_entry &e : taken.roles) {
        db.put_role(view::running, e.role);
        for (const rule_row &rule : e.rules)
            db.put_rule(view::running, e.role.name, rule);
    }
    for (const olkd_proto::group_entry &g : taken.groups) {
        db.put_group(view::running, g.name);
        for (const std::string &m : g.members)
            db.put_member(view::running, g.name, m);
    }
}

void fabric::run_update(update &u)
{
    queued_change *const one[] = {&u};
    writer_->run_batch(one);
}

bool fabric::sync_whole(const std::string &drop_pending, std::string &error)
{
    etcd::range_request q(key(kConfigKey), key(kDistributionKey) + std::string(1, '\0'));
    etcd::range_response r;
    const etcd::status s = link_->range(q, r);
    if (!s.ok()) {
        error = "the fabric store cannot be reached: " + s.message;
        return false;
    }
    update u;
    u.revision = r.revision;
    u.distribution = false;
    u.drop_pending = drop_pending;
    for (const etcd::key_value &kv : r.kvs) {
        if (kv.key == key(kDistributionKey))
            u.distribution = kv.value == "on";
        else if (kv.key == key(kConfigKey) && kv.mod_revision > applied_)
            u.config = kv.value;
    }
    run_update(u);
    if (u.status != OLKD_SIM_OK) {
        error = "the fabric's state could not be taken: " + u.what;
        return false;
    }
    distribution_ = *u.distribution;
    applied(u.revision);
    return true;
}

void fabric::check_lock_kept()
{
    std::unique_lock<std::shared_mutex> gate(gate_);
    if (!holding_)
        return;
    etcd::range_response r;
    if (!link_->range(etcd::range_request(key(kLockKey)), r).ok())
        return; // the next lock event, or the commit, tells
    if (!r.kvs.empty() && r.kvs[0].lease == lease_)
        return;
    holding_ = false;
    log_(at_level(log_level::warning, "fabric: this switch's lock was broken"));
    update u;
    u.drop_pending = "the fabric's lock was broken";
    run_update(u);
}

void fabric::apply_events(const etcd::watch_batch &b)
{
    update u;
    bool any = false, lock = false;
    for (const etcd::watch_event &e : b.events) {
        // The lock put with this switch's lease is its own take, which needs no check
        // (and would otherwise wait at the gate for the change that took it, and then
        // hold up that change's commit with a read of etcd).
        const bool own_take = e.what == etcd::watch_event::type::put && e.kv.lease == lease_;
        lock = lock || (e.kv.key == key(kLockKey) && !own_take);
        if (e.kv.key == key(kDistributionKey)) {
            u.distribution = e.what == etcd::watch_event::type::put && e.kv.value == "on";
            any = true;
        } else if (e.kv.key == key(kConfigKey) && e.what == etcd::watch_event::type::put) {
            u.config = e.kv.value;
            any = true;
        }
    }
    if (lock && holding_)
        check_lock_kept();
    if (!any || b.revision <= applied_ || b.revision == own_commit_)
        return;
    u.revision = b.revision;
    run_update(u);
    if (u.status != OLKD_SIM_OK) {
        log_(at_level(log_level::err, "fabric: revision " + std::to_string(b.revision) +
                                          " not applied: " + u.what));
        return;
    }
    if (u.distribution)
        distribution_ = *u.distribution;
    applied(b.revision);
}

void fabric::watch()
{
    etcd::watch_request q;
    q.key = key(kConfigKey); // config, distribution, lock
    q.range_end = key(kLockKey) + std::string(1, '\0');
    bool whole = false;
    const auto wait = [this](std::chrono::milliseconds d) {
        std::unique_lock<std::mutex> lock(stop_mu_);
        return stop_cv_.wait_for(lock, d, [this] { return stopping_; });
    };
    while (!watch_stop_.cancelled()) {
        if (whole) {
            std::string error;
            if (!sync_whole({}, error)) {
                if (wait(std::chrono::milliseconds(200)))
                    return;
                continue;
            }
            log_("fabric: the configuration taken whole at revision " + std::to_string(applied_));
            whole = false;
        }
        q.start_revision = applied_ + 1;
        const etcd::status s = link_->watch(
            q,
            [this](const etcd::watch_batch &b) {
                apply_events(b);
                return true;
            },
            watch_stop_);
        if (s.kind == etcd::error_kind::compacted)
            whole = true;
        else if (!s.ok() && wait(std::chrono::milliseconds(200)))
            return;
    }
}

} // namespace olkd_sim
