// A fabric of switches: olkd-sim daemons that share one role configuration through
// etcd (olkd_sim_etcd.h), behind the writer's seams (olkd_sim_writer.h).
//
// Keys under the fabric's prefix P:
//   P switches/NAME   a switch, registered with its lease (created only if absent, so a
//                     second daemon of a live switch's name is refused); its value is the
//                     revision of the fabric it has applied
//   P distribution    "on" or "off": the setting of the whole fabric
//   P lock            the lock of the pending change, bound to its holder's lease and
//                     created only if absent; its value names the holder (holder_text);
//                     a forced abort of root on another switch deletes it
//   P config          the configuration of the last commit, whole: the configuration
//                     read's text of the role list, an empty line, then that of the
//                     component-group list (olkd_config_text.hpp)
//
// With distribution on, a change first takes the lock (the check before a change, on
// the asking thread, outside every transaction); a commit puts the whole pending
// configuration and deletes the lock in one etcd transaction guarded by the lock's
// lease, then applies it locally as every switch applies a commit it watches: in one
// batch of the writer (run_batch), which replaces the running configuration and drops
// the pending rows. Changes with distribution off never wait for etcd. Reads never do.
//
// Threads: the keep-alive of the lease (which also publishes the applied revision and
// compacts the history), and the watch of the prefix, each of its own.
#ifndef OLKD_SIM_FABRIC_H
#define OLKD_SIM_FABRIC_H

#include "olkd_sim_etcd.h"
#include "olkd_sim_owner.h"
#include "olkd_sim_store.h"
#include "olkd_sim_writer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <sys/types.h>
#include <thread>

namespace olkd_sim {

struct fabric_settings {
    etcd::settings link;
    std::string switch_name;
    std::string prefix = "/olkd/fabric/";
    std::chrono::seconds lease{10};
    // The revisions kept behind the last commit when its switch compacts (0: never).
    std::int64_t keep_revisions = 1000;
};

// Whether `name` can name a switch: 1 to 64 characters of [A-Za-z0-9._-].
bool valid_switch_name(const std::string &name);

// Who holds the fabric's lock: the switch, and the holder of its pending change
// (olkd_sim_owner.h), whose digest is its short form: all that others are shown.
struct fabric_holder {
    std::string switch_name;
    pending_holder who;

    bool operator==(const fabric_holder &) const = default;
};

// The lock key's value: "switch NAME user USER uid UID session DIGEST", each field
// encoded as the configuration read's; and back (false when it does not read so).
std::string holder_text(const fabric_holder &h);
bool read_holder(const std::string &text, fabric_holder &h);
// The holder a lock key's value names, or one of unknown names ("?") when it does not
// read as a holder.
fabric_holder holder_named(const std::string &text);

// The configuration as the config key holds it, and back into rows (empty, or what is
// wrong).
std::string fabric_config_text(rows_reader &rows, view v);
std::string read_fabric_config(const std::string &text, olkd_proto::config_answer &out);

class fabric {
  public:
    // Opens the link to etcd: null with `error` when the settings cannot be used;
    // `warning` for a plain http endpoint.
    static std::unique_ptr<fabric> open(const fabric_settings &settings, log_sink log,
                                        std::string &error, std::string &warning);
    ~fabric();
    fabric(const fabric &) = delete;
    fabric &operator=(const fabric &) = delete;

    // Joins the fabric: revokes the lease of this switch's last life (which frees its
    // lock and registration), registers with a new lease, takes the fabric's setting and
    // configuration where this switch is behind, drops pending rows that hold no lock,
    // and starts the threads. Before the service serves, on the store's only user.
    bool start(store &db, writer &w, std::string &error);
    // Stops the threads (the lease stays until it runs out or the next start revokes it).
    void stop();

    // The check before a change (the writer's seam).
    check_outcome check(const queued_change &c);

    // The answer to the fabric's read (olkd_fabric_read.h): OLKD_SIM_OK with its text,
    // or OLKD_SIM_ERR_FABRIC_UNREACHABLE.
    int32 state_text(std::string &text);

    // What this switch takes of the fabric, as one change of the writer.
    class update;

  private:
    explicit fabric(const fabric_settings &settings, log_sink log,
                    std::unique_ptr<etcd::client> link);

    static constexpr char kConfigKey[] = "config";
    static constexpr char kDistributionKey[] = "distribution";
    static constexpr char kLockKey[] = "lock";
    std::string key(const char *name) const { return settings_.prefix + name; }
    std::string member_key() const { return settings_.prefix + "switches/" + settings_.switch_name; }

    // The checks (olkd_sim_fabric.cpp).
    check_outcome take_lock(const queued_change &c);
    check_outcome distribute(const queued_change &c);
    check_outcome commit(const queued_change &c);
    check_outcome end_lock(const queued_change &c);
    check_outcome force_end(const queued_change &c);
    // Whether the pending change here is held by another session than the change's (the
    // writer's step then refuses it, before the fabric is touched).
    bool held_by_other(const queued_change &c);
    // Reads in one read transaction on a reader of the store (else on the store's
    // connection under the writer's lock).
    void read_pending(const std::function<void(rows_reader &)> &read);
    // The holder named by the lock key now (false: none, or no answer with `s`).
    bool lock_of_other(fabric_holder &h, etcd::status &s);
    int32 locked_by_other(const queued_change &c, const fabric_holder &h);
    int32 unreachable(const queued_change &c, const etcd::status &s);

    // The replica (olkd_sim_fabric_replica.cpp); `update` (olkd_sim_fabric_update.h) is
    // what it and the checks give the writer.
    // The fabric's setting and configuration taken whole, where this switch is behind.
    // `drop_pending`: why pending rows go (empty: they stay).
    bool sync_whole(const std::string &drop_pending, std::string &error);
    // Applies what the events of one watched revision set.
    void apply_events(const etcd::watch_batch &b);
    void run_update(update &u);
    // A lock event watched: whether this switch still holds the lock, and when it does
    // not, its pending rows dropped.
    void check_lock_kept();
    void watch();

    // The membership (olkd_sim_fabric_member.cpp): the registration, the lease's thread.
    bool register_member(std::string &error);
    // Deletes the lock when it is this switch's and no change holds it.
    void free_unheld_lock();
    void keep_alive();
    // A revision applied: published by the keep-alive's thread at once.
    void applied(std::int64_t revision);

    fabric_settings settings_;
    log_sink log_;
    std::unique_ptr<etcd::client> link_;
    store *db_ = nullptr;
    writer *writer_ = nullptr;

    std::atomic<std::int64_t> lease_{0};
    std::atomic<std::int64_t> applied_{0};
    std::atomic<bool> distribution_{false};
    // This switch holds the lock (its key was created with lease_).
    std::atomic<bool> holding_{false};
    // A take of the lock whose outcome is unknown: the lock may be this switch's.
    std::atomic<bool> maybe_locked_{false};
    std::atomic<std::int64_t> compact_to_{0};
    // The revision of this switch's last commit, which its own request applies.
    std::atomic<std::int64_t> own_commit_{0};
    // A commit of this switch's that it failed to apply: the keep-alive takes the
    // fabric's configuration whole.
    std::atomic<bool> resync_{false};
    // Shared by the changes of the pending configuration between their check and their
    // answer; taken whole by a commit, an abort and a distribution change, so that what
    // a commit sends is all that is pending.
    std::shared_mutex gate_;

    std::mutex stop_mu_;
    std::condition_variable stop_cv_;
    bool stopping_ = false;
    bool applied_news_ = false; // a revision applied since the last publication
    etcd::watch_stop watch_stop_;
    std::thread keeper_, watcher_;
};

} // namespace olkd_sim

#endif // OLKD_SIM_FABRIC_H
