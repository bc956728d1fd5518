// The writer of olkd-sim: every change to the configuration goes through its queue and
// is applied in a batch, one transaction of the store, by one thread at a time; it keeps
// the state's version and writes the changes' log lines in the order of their commits.
//
// A change queues itself. With no batch being applied, its own thread applies one at
// once (a lone change is never held back); else it sleeps until it is answered or handed
// the next batch. A batch is one transaction: each change in a savepoint of its own, so
// that a refusal rolls back alone (a savepoint that cannot be rolled back takes the
// whole transaction with it); the changes queued while it is applied join it; then one
// commit, and only then are its changes answered, before their lines are logged. A
// commit that fails, or a failure that took the transaction with it, answers every
// change of the batch that was to be applied "storage" with nothing applied.
//
// The seams where a fabric of several daemons plugs in:
// - change_check, the check before a change is applied: it runs on the thread that
//   asked, before the change is queued, outside every transaction (no network call ever
//   runs while the writer holds one); there a lock is taken, or the change refused, or
//   a change of the checker's own put in the change's place (a fabric commit, applied
//   as every switch applies it); what the check holds is held until the change is
//   answered.
// - commit_pending and abort_pending, the steps of the commit and abort requests, each
//   applied as a change of its own in a batch.
// - run_batch: changes no client sent (a replica's update) go through the same queue as
//   the clients', so that the version and the reads kept follow every change, wherever
//   it came from.
#ifndef OLKD_SIM_WRITER_H
#define OLKD_SIM_WRITER_H

#include "olkd_sim_kept_reads.h"
#include "olkd_sim_status.h"
#include "olkd_sim_store.h"

#include "types.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace olkd_sim {

// Receives one line per change (no line end).
using log_sink = std::function<void(const std::string &)>;

// Who asked for a change, for the check before it and for its log line: the user name
// and the session its request carries, and the peer's uid. The views live as long as the
// change.
struct change_origin {
    std::string_view user;
    std::string_view session;
    uid_t uid = 0;
};

// A change as it waits in the writer's queue, kept by whoever asked for it until it is
// answered.
class queued_change {
  public:
    queued_change(uint32 op, const change_origin &who) : opcode(op), origin(who) {}
    queued_change(const queued_change &) = delete;
    queued_change &operator=(const queued_change &) = delete;

    // Applies the change to `db`, inside the transaction of its batch and a savepoint of
    // its own, which is rolled back unless the status is OLKD_SIM_OK. On OLKD_SIM_OK,
    // sets `what` when it changed something (the text of its log line) and `entry` to
    // what it may have changed. Throws storage_error or std::bad_alloc as the store does.
    virtual int32 apply(store &db) = 0;
    // Whoever asked for the change has given up on it (its client hung up): it is dropped
    // unapplied, and logged so.
    virtual bool abandoned() const { return false; }

    const uint32 opcode; // the request's, named when the change fails
    const change_origin origin;
    // The request's payload, for the check before the change (empty for a change no
    // client sent); lives as long as the change.
    std::span<const unsigned char> payload;
    // Set by the writer: the answer, once the change is done.
    int32 status = OLKD_SIM_ERR_STORAGE;
    std::string what;
    changed_entry entry;

  protected:
    virtual ~queued_change() = default;

  private:
    friend class writer;
    bool done_ = false; // answered: `status` is its answer
    // Released once the change is answered, or when its thread is to apply the next
    // batch: only the threads that have something to do are woken.
    std::binary_semaphore woken_{0};
};

// What the check before a change decided (see the seams above).
struct check_outcome {
    check_outcome(int32 s = OLKD_SIM_OK) : status(s) {}

    // OLKD_SIM_OK queues the change; any other status is its answer.
    int32 status = OLKD_SIM_OK;
    // Queued in the change's place, when set: its status and `what` are the answer.
    queued_change *instead = nullptr;
    // Held until the change is answered (a lock of the checker's), then let go on the
    // thread that asked.
    std::shared_ptr<void> hold;
};

// The check before a change is applied. It may run on several threads at once.
using change_check = std::function<check_outcome(const queued_change &)>;

// The steps of the commit and abort requests: the pending change applied to the running
// configuration, or dropped, inside a batch's transaction; `what` says so. Either lets
// the pending change's holder go (olkd_sim_owner.h). Refused with
// OLKD_SIM_ERR_NOTHING_PENDING when nothing is pending and nobody holds it.
int32 commit_pending(store &db, std::string &what);
int32 abort_pending(store &db, std::string &what);

// The log line of a request that failed.
std::string failure_line(uint32 opcode, const char *why);

class writer {
  public:
    // No check: every change is queued.
    writer(store &db, kept_reads &kept, log_sink log, change_check check = {});

    // Checks the change, queues it and returns once it is answered (`c.status`). May be
    // called on several threads at once. Throws std::bad_alloc when it cannot be queued.
    void run(queued_change &c);
    // A batch no client sent: its changes are queued together, unchecked, applied in one
    // transaction (with whatever else is queued meanwhile), and this returns once every
    // one of them is answered. Throws std::bad_alloc when they cannot be queued.
    void run_batch(std::span<queued_change *const> changes);

    // The state's version: counts the commits that applied a change.
    const std::atomic<uint64_t> &version() const { return version_; }
    // Held while a batch is applied; a read that has no reader of its own reads the
    // store's connection under it.
    std::mutex &store_mutex() { return write_mu_; }

    // Checks that the state file's journal is still where a restart finds it, as every
    // commit does, and logs what it finds once. Never waits for the writer: while a
    // batch is being applied, the check is left to that batch.
    void watch_storage();

  private:
    // What a batch came to, besides each change's status.
    struct outcome {
        bool applied = false; // a change was applied (and rolled back if the batch failed)
        std::optional<std::string> failure, news;
        std::vector<std::string> dropped; // the lines of the changes abandoned
    };
    using batch = std::vector<queued_change *>;

    void run_queued(std::span<queued_change *const> changes);
    // Adds the changes queued to the batch; false when there were none.
    bool take_queued(batch &b);
    std::vector<std::string> apply_batch(batch &b);
    // The steps of a batch.
    void apply_one(queued_change &c, outcome &out);
    void commit_batch(const batch &b, store::transaction &t);
    void fail_batch(const batch &b, outcome &out, const std::exception &e);
    std::vector<std::string> log_lines(const batch &b, outcome &out) const;
    // Answers the batch and hands the writing on to the first change queued, if any.
    void answer_batch(const batch &b, const queued_change &own);

    store &db_;
    kept_reads &kept_;
    log_sink log_;
    change_check check_;
    std::atomic<uint64_t> version_{0};
    // Why the last batch failed, since the last commit (under write_mu_).
    std::string failed_for_;
    // Whoever applies a batch holds write_mu_; the queue of changes waiting.
    std::mutex write_mu_;
    std::mutex queue_mu_;
    batch queue_;
    bool writing_ = false;
    std::mutex log_mu_; // held by the batch whose lines are being logged
};

} // namespace olkd_sim

#endif // OLKD_SIM_WRITER_H
