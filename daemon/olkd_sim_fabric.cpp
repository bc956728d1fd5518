// The fabric: the lock, the commit and the replicas of the role configuration through
// etcd (see the header).
#include "olkd_sim_fabric.h"

#include "olkd_sim_log_level.h"

#include "olkd_fabric_text.hpp"

#include "olkd.h"
#include "olkd_pending_force.h"

#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace olkd_sim {

namespace {

constexpr char kConfigKey[] = "config";
constexpr char kDistributionKey[] = "distribution";
constexpr char kLockKey[] = "lock";

// The pieces of a text between single blanks.
std::vector<std::string> words_of(const std::string &text)
{
    std::vector<std::string> words;
    olkd_proto::each_piece(text, ' ', [&](std::string_view w) { words.emplace_back(w); });
    return words;
}

bool is_too_large(const etcd::status &s)
{
    return s.kind == etcd::error_kind::refused &&
           s.message.find("request is too large") != std::string::npos;
}

} // namespace

bool valid_switch_name(const std::string &name)
{
    if (name.empty() || name.size() > 64)
        return false;
    for (const char c : name) {
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '-'))
            return false;
    }
    return true;
}

std::string holder_text(const fabric_holder &h)
{
    return "switch " + olkd_proto::encode_field(h.switch_name) + " user " +
           olkd_proto::encode_field(h.who.user) + " uid " + std::to_string(h.who.uid) +
           " session " + olkd_proto::encode_field(h.who.digest);
}

bool read_holder(const std::string &text, fabric_holder &h)
{
    const std::vector<std::string> w = words_of(text);
    unsigned long uid = 0;
    fabric_holder read;
    if (w.size() != 8 || w[0] != "switch" || w[2] != "user" || w[4] != "uid" ||
        w[6] != "session" || !olkd_proto::read_number(w[5], uid) ||
        !olkd_proto::decode_field(w[1], read.switch_name) ||
        !olkd_proto::decode_field(w[3], read.who.user) ||
        !olkd_proto::decode_field(w[7], read.who.digest))
        return false;
    read.who.uid = static_cast<uid_t>(uid);
    h = std::move(read);
    return true;
}

std::string fabric_config_text(rows_reader &rows, view v)
{
    std::string out;
    olkd_proto::append_distribution(out, true, false); // the holder is the lock's
    rows.each_role(v, [&](const role_row &r, const std::vector<rule_row> &rules) {
        olkd_proto::append_role(out, r, rules);
        return true;
    });
    out += '\n';
    rows.each_group(v, [&](const std::string &g, const std::vector<std::string> &members) {
        olkd_proto::append_group(out, g, members);
        return true;
    });
    return out;
}

std::string read_fabric_config(const std::string &text, olkd_proto::config_answer &out)
{
    const size_t blank = text.find("\n\n");
    if (blank == std::string::npos)
        return "no empty line after the roles";
    std::string error = olkd_proto::decode_answer(OLKD_CONFIG_OPERATION_ROLE_ROLE_LIST_GET,
                                                  std::string_view(text).substr(0, blank + 1), out);
    if (error.empty())
        error = olkd_proto::decode_answer(OLKD_CONFIG_OPERATION_ROLE_COMP_GROUP_LIST_GET,
                                          std::string_view(text).substr(blank + 2), out);
    return error;
}

// What the fabric has and this switch is to take, as one change of the writer: the
// distribution setting, the configuration of a commit (which replaces the running one
// and the pending rows), the revision applied, the lease. A revision older than the one
// applied changes nothing.
class fabric::update final : public queued_change {
  public:
    update() : queued_change(OLKD_OPC_ROLE_COMMIT, {"fabric", "", 0}) {}
    explicit update(const queued_change &asked) : queued_change(asked.opcode, asked.origin) {}
    ~update() override = default;

    std::optional<bool> distribution;
    std::optional<std::string> config;
    std::int64_t revision = 0; // 0: taken whatever was applied before, and not recorded
    std::optional<std::int64_t> lease;
    // Why pending rows are to go when no commit replaces them (empty: they stay).
    std::string drop_pending;
    bool own_commit = false; // `config` is this switch's pending configuration
    std::string said; // what it did besides, for its log line

    int32 apply(store &db) override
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

  private:
    static void replace_running(store &db, const olkd_proto::config_answer &taken)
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
};

namespace {

// What a check holds until its change is answered: the gate, and the change put in the
// request's place.
template <typename Lock> struct held {
    Lock gate;
    std::optional<fabric::update> instead;
    // Once the change put in the request's place is answered (the hold let go): the
    // revision it applied, so that the watch does not take it again.
    std::function<void(std::int64_t, bool)> applied;

    ~held()
    {
        if (applied && instead && instead->revision != 0)
            applied(instead->revision, instead->status == OLKD_SIM_OK);
    }
};

} // namespace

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

void fabric::run_update(update &u)
{
    queued_change *const one[] = {&u};
    writer_->run_batch(one);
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

// ---- the check before a change ----------------------------------------------------------

check_outcome fabric::check(const queued_change &c)
{
    switch (c.opcode) {
    case OLKD_OPC_FABRIC_DISTRIBUTE:
        return distribute(c);
    case OLKD_OPC_ROLE_COMMIT:
        return commit(c);
    case OLKD_OPC_ROLE_ABORT:
        return end_lock(c);
    case OLKD_OPC_PENDING_FORCE_ABORT:
        return force_end(c);
    default:
        // With distribution off, a change stays on this switch and waits for no one.
        return distribution_ ? take_lock(c) : check_outcome{};
    }
}

int32 fabric::unreachable(const queued_change &c, const etcd::status &s)
{
    log_(at_level(log_level::err, "request " + std::to_string(c.opcode) +
                                      " refused: the fabric store cannot be reached (" +
                                      s.message + ")"));
    return OLKD_SIM_ERR_FABRIC_UNREACHABLE;
}

int32 fabric::locked_by_other(const queued_change &c, const fabric_holder &h)
{
    log_("request " + std::to_string(c.opcode) + " refused: the fabric configuration is locked by " +
         h.who.user + " on " + h.switch_name + " (uid " + std::to_string(h.who.uid) +
         ") [session " + h.who.digest + "]");
    return OLKD_SIM_ERR_FABRIC_LOCKED;
}

bool fabric::lock_of_other(fabric_holder &h, etcd::status &s)
{
    etcd::range_response r;
    s = link_->range(etcd::range_request(key(kLockKey)), r);
    if (!s.ok() || r.kvs.empty())
        return false;
    if (r.kvs[0].lease == lease_) {
        holding_ = true;
        return false;
    }
    if (!read_holder(r.kvs[0].value, h))
        h = {"?", {0, "?", "?"}};
    return true;
}

check_outcome fabric::take_lock(const queued_change &c)
{
    auto hold = std::make_shared<held<std::shared_lock<std::shared_mutex>>>();
    hold->gate = std::shared_lock<std::shared_mutex>(gate_);
    check_outcome out;
    out.hold = hold;
    if (holding_)
        return out;
    pending_holder who = holder_of(c.origin.uid, c.origin.user, c.origin.session);
    who.digest = short_digest(who.digest);
    const fabric_holder me{settings_.switch_name, who};
    etcd::txn_request t;
    t.compares.push_back({etcd::compare::target::create_revision, etcd::compare::result::equal,
                          key(kLockKey), {}, 0, {}});
    t.success.emplace_back(etcd::put_request(key(kLockKey), holder_text(me), lease_));
    t.failure.emplace_back(etcd::range_request(key(kLockKey)));
    etcd::txn_response r;
    etcd::status s = link_->txn(t, r);
    if (s.ok() && !r.succeeded) {
        const auto &kvs = std::get<etcd::range_response>(r.responses.at(0)).kvs;
        if (kvs.empty()) // the lock the comparison saw is read in the same transaction
            return unreachable(c, {etcd::error_kind::bad_answer, "no lock in a failed take", false, 0});
        fabric_holder h;
        if (kvs[0].lease != lease_) {
            if (!read_holder(kvs[0].value, h))
                h = {"?", {0, "?", "?"}};
            return locked_by_other(c, h);
        }
        // Taken by this switch already, in a call whose answer was lost.
    } else if (!s.ok()) {
        // The lock may be taken all the same once etcd is back: the next change finds it
        // this switch's, else the keep-alive frees it.
        if (s.outcome_unknown)
            maybe_locked_ = true;
        return unreachable(c, s);
    }
    holding_ = true;
    log_("fabric: lock taken by " + holder_words(holder_of(c.origin.uid, c.origin.user,
                                                           c.origin.session)));
    // The change goes on what the fabric holds now: the commits before the lock first.
    std::string error;
    if (!sync_whole({}, error)) {
        log_(at_level(log_level::err, "request " + std::to_string(c.opcode) + " refused: " + error));
        return OLKD_SIM_ERR_FABRIC_UNREACHABLE;
    }
    return out;
}

check_outcome fabric::distribute(const queued_change &c)
{
    uint32 on = 0;
    if (c.payload.size() != sizeof on)
        return check_outcome{}; // the handler refuses it
    std::memcpy(&on, c.payload.data(), sizeof on);
    auto hold = std::make_shared<held<std::unique_lock<std::shared_mutex>>>();
    hold->gate = std::unique_lock<std::shared_mutex>(gate_);
    etcd::txn_request t;
    t.compares.push_back({etcd::compare::target::create_revision, etcd::compare::result::equal,
                          key(kLockKey), {}, 0, {}});
    t.success.emplace_back(etcd::put_request(key(kDistributionKey), on != 0 ? "on" : "off"));
    etcd::txn_response r;
    const etcd::status s = link_->txn(t, r);
    if (!s.ok())
        return unreachable(c, s);
    check_outcome out;
    out.hold = hold;
    if (!r.succeeded) { // the lock is held, so distribution is on already
        if (on == 0)
            return OLKD_SIM_ERR_PENDING;
        hold->instead.emplace(c); // nothing to change
        out.instead = &*hold->instead;
        return out;
    }
    distribution_ = on != 0;
    hold->instead.emplace(c);
    hold->instead->distribution = on != 0;
    out.instead = &*hold->instead;
    return out;
}

check_outcome fabric::end_lock(const queued_change &c)
{
    if (!distribution_)
        return check_outcome{};
    auto hold = std::make_shared<held<std::unique_lock<std::shared_mutex>>>();
    hold->gate = std::unique_lock<std::shared_mutex>(gate_);
    if (holding_ && !held_by_other(c)) {
        etcd::txn_request t;
        t.compares.push_back({etcd::compare::target::lease, etcd::compare::result::equal,
                              key(kLockKey), {}, lease_, {}});
        t.success.emplace_back(etcd::delete_request(key(kLockKey)));
        etcd::txn_response r;
        const etcd::status s = link_->txn(t, r);
        if (!s.ok())
            return unreachable(c, s);
        holding_ = false;
    }
    check_outcome out;
    out.hold = hold;
    return out;
}

void fabric::read_pending(const std::function<void(rows_reader &)> &read)
{
    std::unique_ptr<reader> own = db_->take_reader();
    std::unique_lock<std::mutex> under;
    if (!own)
        under = std::unique_lock<std::mutex>(writer_->store_mutex());
    rows_reader &rows = own ? static_cast<rows_reader &>(*own) : *db_;
    {
        rows_reader::read_transaction t(rows);
        read(rows);
    }
    if (own)
        db_->give_back(std::move(own));
}

bool fabric::held_by_other(const queued_change &c)
{
    std::optional<pending_holder> h;
    read_pending([&](rows_reader &rows) { h = rows.holder(); });
    return h && !h->same_as(holder_of(c.origin.uid, c.origin.user, c.origin.session));
}

// A forced abort: of this switch's own pending change, as the writer's step says; of
// another switch's lock, by root alone, which deletes it (that switch drops its pending
// rows when it sees the lock go).
check_outcome fabric::force_end(const queued_change &c)
{
    if (!distribution_)
        return check_outcome{};
    if (holding_)
        return end_lock(c);
    auto hold = std::make_shared<held<std::unique_lock<std::shared_mutex>>>();
    hold->gate = std::unique_lock<std::shared_mutex>(gate_);
    check_outcome out;
    out.hold = hold;
    etcd::range_response r;
    const etcd::status s = link_->range(etcd::range_request(key(kLockKey)), r);
    if (!s.ok())
        return unreachable(c, s);
    if (r.kvs.empty())
        return out;
    fabric_holder h;
    if (!read_holder(r.kvs[0].value, h))
        h = {"?", {0, "?", "?"}};
    if (c.origin.uid != 0)
        return locked_by_other(c, h);
    etcd::txn_request t;
    t.compares.push_back({etcd::compare::target::create_revision, etcd::compare::result::equal,
                          key(kLockKey), {}, r.kvs[0].create_revision, {}});
    t.success.emplace_back(etcd::delete_request(key(kLockKey)));
    etcd::txn_response done;
    const etcd::status d = link_->txn(t, done);
    if (!d.ok())
        return unreachable(c, d);
    hold->instead.emplace(c);
    hold->instead->said = "the lock of " + h.who.user + " on " + h.switch_name +
                          " (uid " + std::to_string(h.who.uid) + ") broken by force";
    hold->instead->drop_pending = "the fabric's lock was broken by force";
    out.instead = &*hold->instead;
    return out;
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

check_outcome fabric::commit(const queued_change &c)
{
    if (!distribution_)
        return check_outcome{};
    auto hold = std::make_shared<held<std::unique_lock<std::shared_mutex>>>();
    hold->gate = std::unique_lock<std::shared_mutex>(gate_);
    check_outcome out;
    out.hold = hold;
    if (!holding_) {
        fabric_holder h;
        etcd::status s;
        if (lock_of_other(h, s))
            return locked_by_other(c, h);
        if (!s.ok())
            return unreachable(c, s);
        if (!holding_)
            return out; // nothing pending here: the commit step says so
    }
    // What is pending, whole: no change of it is under way (the gate).
    std::string text;
    bool pending = false, other = false;
    read_pending([&](rows_reader &rows) {
        const std::optional<pending_holder> h = rows.holder();
        other = h && !h->same_as(holder_of(c.origin.uid, c.origin.user, c.origin.session));
        pending = !other && rows.has_pending();
        if (pending)
            text = fabric_config_text(rows, view::pending);
    });
    if (other)
        return out; // the commit step refuses it
    if (!pending) {
        hold->gate.unlock();
        (void)end_lock(c);
        return OLKD_SIM_ERR_NOTHING_PENDING;
    }
    etcd::txn_request t;
    t.compares.push_back({etcd::compare::target::lease, etcd::compare::result::equal,
                          key(kLockKey), {}, lease_, {}});
    t.success.emplace_back(etcd::put_request(key(kConfigKey), text));
    t.success.emplace_back(etcd::delete_request(key(kLockKey)));
    etcd::txn_response r;
    const etcd::status s = link_->txn(t, r);
    std::int64_t revision = 0;
    if (s.ok() && r.succeeded) {
        revision = r.revision;
    } else if (is_too_large(s)) {
        log_(at_level(log_level::err, "commit refused: the configuration (" +
                                          std::to_string(text.size()) +
                                          " bytes) is over the fabric store's request limit"));
        return OLKD_SIM_ERR_FABRIC_TOO_LARGE;
    } else if (s.ok()) {
        // The lock went with a lease that ran out: what was pending holds no lock.
        holding_ = false;
        hold->instead.emplace(c);
        hold->instead->drop_pending = "the fabric's lock was lost before the commit";
        out.instead = &*hold->instead;
        return out;
    } else if (s.outcome_unknown) {
        // Whether etcd has it: the lock gone with the configuration sent in its place,
        // both read at once.
        etcd::txn_request both;
        both.success.emplace_back(etcd::range_request(key(kLockKey)));
        both.success.emplace_back(etcd::range_request(key(kConfigKey)));
        etcd::txn_response read;
        if (!link_->txn(both, read).ok() || read.responses.size() != 2) {
            log_(at_level(log_level::err, "commit: the outcome is unknown (" + s.message + ")"));
            return OLKD_SIM_ERR_OUTCOME_UNKNOWN;
        }
        const auto &lock = std::get<etcd::range_response>(read.responses[0]);
        const auto &config = std::get<etcd::range_response>(read.responses[1]);
        if (!lock.kvs.empty() && lock.kvs[0].lease == lease_)
            return unreachable(c, s);
        if (config.kvs.empty() || config.kvs[0].value != text) {
            log_(at_level(log_level::err, "commit: the outcome is unknown (" + s.message + ")"));
            return OLKD_SIM_ERR_OUTCOME_UNKNOWN;
        }
        revision = config.kvs[0].mod_revision;
    } else {
        return unreachable(c, s);
    }
    holding_ = false;
    if (settings_.keep_revisions > 0 && revision > settings_.keep_revisions)
        compact_to_ = revision - settings_.keep_revisions;
    hold->instead.emplace(c);
    hold->instead->config = std::move(text);
    hold->instead->revision = revision;
    hold->instead->own_commit = true;
    own_commit_ = revision; // the watch leaves it to this request
    hold->applied = [this](std::int64_t rev, bool ok) {
        if (ok)
            return applied(rev);
        // Not applied here although the fabric has it: taken whole at the next turn.
        log_(at_level(log_level::err, "fabric: revision " + std::to_string(rev) +
                                          " committed but not applied here; taking it whole"));
        resync_ = true;
    };
    out.instead = &*hold->instead;
    return out;
}

int32 fabric::state_text(std::string &text)
{
    etcd::txn_request t;
    t.success.emplace_back(etcd::range_request(key(kConfigKey), key(kLockKey) + std::string(1, '\0')));
    t.success.emplace_back(etcd::range_request::prefix(key("switches/")));
    etcd::txn_response r;
    if (!link_->txn(t, r).ok() || r.responses.size() != 2)
        return OLKD_SIM_ERR_FABRIC_UNREACHABLE;
    olkd_proto::fabric_state state;
    state.switch_name = settings_.switch_name;
    state.prefix = settings_.prefix;
    for (const etcd::key_value &kv : std::get<etcd::range_response>(r.responses[0]).kvs) {
        if (kv.key == key(kDistributionKey))
            state.distribution = kv.value == "on";
        else if (kv.key == key(kConfigKey))
            state.revision = kv.mod_revision;
        else if (fabric_holder h; kv.key == key(kLockKey) && read_holder(kv.value, h))
            state.lock = olkd_proto::fabric_lock{h.switch_name, h.who.user, h.who.uid, h.who.digest};
    }
    const std::string members = key("switches/");
    for (const etcd::key_value &kv : std::get<etcd::range_response>(r.responses[1]).kvs) {
        const std::int64_t applied = olkd_proto::number_of<std::int64_t>(kv.value).value_or(0);
        state.members.push_back({kv.key.substr(members.size()), applied,
                                 applied < state.revision ? state.revision - applied : 0});
    }
    text = olkd_proto::encode_fabric_state(state);
    return OLKD_SIM_OK;
}

// ---- the threads ------------------------------------------------------------------------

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
