// The writer: the queue of changes, their batches and the order of their log lines
// (see the header).
#include "olkd_sim_writer.h"

#include "olkd_config_text.hpp"
#include "olkd_sim_log_level.h"
#include "olkd_sim_owner.h"

#include <cassert>
#include <new>
#include <utility>

namespace olkd_sim {

namespace {

// The line of a change committed: with the user name sent, the peer's uid and the
// first digits of the session's digest, as a holder of the pending change is shown
// ("none" for a request without a session).
std::string change_line(const queued_change &c)
{
    const std::string session =
        c.origin.session.empty() ? "none" : short_digest(session_digest(c.origin.session));
    return "change by " + olkd_proto::encode_field(c.origin.user) + " (peer uid " +
           std::to_string(c.origin.uid) + ") [session " + session + "]: " + c.what;
}

} // namespace

std::string failure_line(uint32 opcode, const char *why)
{
    return at_level(log_level::err, "request " + std::to_string(opcode) + " failed: " + why);
}

namespace {

// The pending change ended by `end`, which `done` tells of.
int32 end_pending(store &db, void (store::*end)(), const char *done, std::string &what)
{
    // A pending change held with nothing in it yet is ended all the same: its holder
    // lets it go.
    if (!db.has_pending() && !db.holder())
        return OLKD_SIM_ERR_NOTHING_PENDING;
    (db.*end)();
    what = done;
    return OLKD_SIM_OK;
}

} // namespace

int32 commit_pending(store &db, std::string &what)
{
    return end_pending(db, &store::commit_pending, "pending change committed", what);
}

int32 abort_pending(store &db, std::string &what)
{
    return end_pending(db, &store::drop_pending, "pending change aborted", what);
}

writer::writer(store &db, kept_reads &kept, log_sink log, change_check check)
    : db_(db), kept_(kept), log_(std::move(log)), check_(std::move(check))
{
}

void writer::run(queued_change &c)
{
    check_outcome checked;
    if (check_) {
        checked = check_(c);
        if (checked.status != OLKD_SIM_OK) {
            c.status = checked.status;
            return;
        }
    }
    queued_change *const one[] = {checked.instead != nullptr ? checked.instead : &c};
    run_queued(one);
    if (checked.instead != nullptr) {
        c.status = checked.instead->status;
        c.what = checked.instead->what;
    }
}

void writer::run_batch(std::span<queued_change *const> changes)
{
    if (!changes.empty())
        run_queued(changes);
}

// Queues the changes, together. With no batch being applied, this thread applies one at
// once: these changes and every change queued meanwhile. Else it waits to be answered, or
// to apply the next batch: a batch done answers its changes and hands the writing on to
// the first change still queued, which is the first of the changes queued with it.
void writer::run_queued(std::span<queued_change *const> changes)
{
    queued_change &own = *changes.front();
    {
        std::unique_lock<std::mutex> lock(queue_mu_);
        queue_.insert(queue_.end(), changes.begin(), changes.end());
        if (writing_) {
            lock.unlock();
            // Answered (`done_` set before the release), or handed the writing, which
            // stays taken.
            own.woken_.acquire();
            if (own.done_)
                return;
        } else {
            writing_ = true;
        }
    }
    batch b;
    take_queued(b);
    const std::vector<std::string> lines = apply_batch(b);
    // The batch is answered before its lines are logged, and the next batch may begin
    // meanwhile; the batches' lines still come in the order of their commits.
    std::lock_guard<std::mutex> in_order(log_mu_);
    answer_batch(b, own);
    try {
        for (const std::string &line : lines)
            log_(line);
    } catch (const std::bad_alloc &) {
        // The changes are answered; out of memory, their lines are lost.
    }
}

bool writer::take_queued(batch &b)
{
    std::lock_guard<std::mutex> lock(queue_mu_);
    if (b.empty()) // the batch's first changes: taken without allocating
        b.swap(queue_);
    else // out of memory, the changes stay queued for the next batch
        b.insert(b.end(), queue_.begin(), queue_.end());
    const bool took = !queue_.empty();
    queue_.clear();
    return took;
}

void writer::answer_batch(const batch &b, const queued_change &own)
{
    queued_change *next = nullptr;
    {
        std::lock_guard<std::mutex> lock(queue_mu_);
        for (queued_change *q : b)
            q->done_ = true;
        if (queue_.empty())
            writing_ = false;
        else
            next = queue_.front();
    }
    // The next batch first, then the answers.
    if (next != nullptr)
        next->woken_.release();
    for (queued_change *q : b) {
        if (q != &own)
            q->woken_.release();
    }
}

// One transaction for the batch, and for the changes queued while it is applied; then
// one commit, after which every change it holds is durable. The lines to log, in the
// order applied.
std::vector<std::string> writer::apply_batch(batch &b)
{
    outcome out;
    {
        std::lock_guard<std::mutex> lock(write_mu_);
        try {
            store::transaction t(db_);
            for (size_t i = 0;; ++i) {
                // The changes queued while the batch was being applied join it, until
                // none is left: then the batch commits.
                if (i == b.size() && !take_queued(b))
                    break;
                if (!db_.in_transaction()) {
                    out.applied = true; // what was applied is gone with the transaction
                    throw storage_error("the transaction was rolled back");
                }
                apply_one(*b[i], out);
            }
            if (out.applied)
                commit_batch(b, t);
        } catch (const std::exception &e) {
            fail_batch(b, out, e);
        }
        out.news = db_.take_journal_news();
    }
    return log_lines(b, out);
}

// The change in a savepoint of its own, so that a refused change, or one that failed to
// store, rolls back alone.
void writer::apply_one(queued_change &c, outcome &out)
{
    if (c.abandoned()) {
        c.status = OLKD_SIM_ERR_BUSY;
        c.what.clear();
        out.dropped.push_back(at_level(log_level::warning,
                                       "request " + std::to_string(c.opcode) + " of uid " +
                                           std::to_string(c.origin.uid) +
                                           " dropped: its client hung up before it was applied"));
        return;
    }
    try {
        store::savepoint sp(db_);
        assert(db_.in_transaction());
        c.status = c.apply(db_);
        if (c.status == OLKD_SIM_OK) {
            sp.release();
            out.applied = true;
        }
    } catch (const std::bad_alloc &) {
        c.status = OLKD_SIM_ERR_BUSY;
        out.failure = failure_line(c.opcode, "out of memory");
    } catch (const storage_error &e) {
        c.status = OLKD_SIM_ERR_STORAGE;
        out.failure = failure_line(c.opcode, e.what());
    }
    if (c.status != OLKD_SIM_OK)
        c.what.clear();
}

// The entries the batch may change are noted before its commit, so that a read whose
// state holds the commit finds them noted.
void writer::commit_batch(const batch &b, store::transaction &t)
{
    std::vector<changed_entry> entries;
    for (const queued_change *c : b) {
        if (c->status == OLKD_SIM_OK)
            entries.push_back(c->entry);
    }
    kept_.note(version_ + 1, entries);
    t.commit();
    ++version_;
    failed_for_.clear();
}

// The commit failed, or a failure took the transaction with it: nothing of the batch is
// applied, and every change that was to be is answered "storage" (a refusal keeps its
// own status only when the batch held nothing applied).
void writer::fail_batch(const batch &b, outcome &out, const std::exception &e)
{
    if (out.applied) {
        // Whatever the state is now, what was read before is not it.
        kept_.forget(version_ + 1);
        ++version_;
    }
    for (queued_change *c : b) {
        if (c->status == OLKD_SIM_OK || out.applied) {
            c->status = OLKD_SIM_ERR_STORAGE;
            c->what.clear();
        }
    }
    // Logged once for as long as batches fail for the same reason (changes refused until
    // a restart fail every batch alike): each refused request is logged at a bounded rate
    // by the server.
    try {
        if (failed_for_ == e.what())
            return;
        failed_for_ = e.what();
        out.failure = at_level(log_level::err, std::string("a batch of ") +
                                                   std::to_string(b.size()) +
                                                   " change(s) failed: " + e.what());
    } catch (const std::bad_alloc &) {
    }
}

// Every change has its answer by now; out of memory, only lines are lost.
std::vector<std::string> writer::log_lines(const batch &b, outcome &out) const
{
    std::vector<std::string> lines;
    try {
        if (out.news)
            lines.push_back(std::move(*out.news));
        if (out.failure)
            lines.push_back(std::move(*out.failure));
        for (std::string &line : out.dropped)
            lines.push_back(std::move(line));
        for (const queued_change *c : b) {
            if (c->status == OLKD_SIM_OK && !c->what.empty())
                lines.push_back(change_line(*c));
        }
    } catch (const std::bad_alloc &) {
    }
    return lines;
}

void writer::watch_storage()
{
    // Never waits for the writer: while a batch is being applied (or a read goes under
    // the writer's lock), this check is skipped; the batch checks the journal itself.
    std::unique_lock<std::mutex> lock(write_mu_, std::try_to_lock);
    if (!lock.owns_lock())
        return;
    try {
        if (const auto news = db_.watch_journal())
            log_(at_level(log_level::warning, *news));
    } catch (const std::bad_alloc &) {
        // Out of memory, the line is lost; the next commit checks the journal again.
    }
}

} // namespace olkd_sim
