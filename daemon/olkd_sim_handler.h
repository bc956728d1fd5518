// The requests olkd-sim answers, one frame at a time, without sockets.
//
// Every request is validated whole before anything changes: the frame (olkd_wire.h),
// the opcode with its message type, service value and exact payload size, the record's
// operation code, a no_flag of 0 or 1, terminated non-empty names, and the values. A
// refused request changes nothing and is answered with a status of
// olkd_sim_status.h. A change is applied in a savepoint of the transaction of its batch,
// committed before the answer.
// The requests are served from one dispatch table (olkd_sim_handler.cpp) with a row
// per opcode below, and a table of operation codes for each opcode with a record.
//
//   opcode   message type      payload   what it does
//   0x397    GET_REQ           2376      ROLE_NAME: create (no_flag 0) a role whose
//                                        name passes the role utility library's name
//                                        rules, or delete (1) a role with its rules
//   0x391    SET_REQ           2376      ROLE_DESC: set (at most 127 characters) or clear
//   0x38F    SET_REQ           2376      ROLE_RULE: add (a rule of the same id is
//                                        replaced) or delete by id; *_RESTRICTION: on (0)
//                                        or off (1)
//   0x38F    SET_REQ (no_flag 0)  2376   PERMIT_VSAN / PERMIT_VLAN: add the set's ids to
//            DELETE_REQ (1)              the allowed ones, or remove them;
//                                        PERMIT_INTF: set the interface list, or clear it;
//                                        PERMIT_VRF: set the allowed VRF, or clear it
//   0x1DE4   GET_REQ (296)     4         the feature list: mask 0 all, else bit
//                                        1 << command_type selects a command type
//   0x1E01   SET_REQ           76        COMP_GROUP: create or delete a group with its
//                                        members; COMP_GROUP_COMP: add or remove a member
//   0x1DF1   SET_REQ           4         distribution on (non-zero) or off; off is refused
//                                        while a change is pending
//   0x1DF2   SET_REQ           0         commit the pending change
//   0x1DF3   SET_REQ           0         abort the pending change
//   0x1E10   GET_REQ           44        the configuration read of olkd_config_read.h
//
// Every request but the feature list goes to service 37. While distribution is on,
// changes go to the pending configuration and are checked against it.
//
// Values: rule ids 1 to 256; perms permit or deny; access type 1 to 4; a known access
// scope; an access entity of at most 192 characters, empty only with scope ALL. A
// VSAN or VLAN set holds BMP_TEMPLATE_BITS in its size word, at least one identifier,
// and only identifiers 1 to 4094. An interface list has 1 to 64 ranges, each with
// lower <= upper. Names have 1 to 32 characters; so has a VRF. A role created has a
// well-formed name (olkd_perm_group_role_name_verify2 with OLKD_ROLE_VERIFY_SYNTAX,
// else OLKD_SIM_ERR_BAD_NAME); a component group created, or a component added, has a
// name of at most 31 characters, as many as the library sends. Every other request
// takes any name, so what a state file written before holds stays readable and
// deletable.
#ifndef OLKD_SIM_HANDLER_H
#define OLKD_SIM_HANDLER_H

#include "olkd_sim_features.h"
#include "olkd_sim_frame.h"
#include "olkd_sim_store.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace olkd_sim {

// Who sent a frame, from the socket's peer credentials: a peer the server serves (it
// refuses every other peer before the handler sees any frame of it).
struct peer {
    uid_t uid = 0;
    pid_t pid = 0;
};

// An answer longer than one message is made in blocks of this many bytes (a whole
// number of messages), so that it never moves while it grows.
constexpr size_t kAnswerBlock = size_t{1} << 20;

// The data of an answer: none, a text kept whole (a feature answer), or blocks of text
// shared by every answer that sends them (a configuration read kept for the state it
// was read from); either is sent from where it is, without copying. The first block
// holds one message, each further block a whole number of them.
class answer_data {
  public:
    using blocks = std::vector<std::string>;

    answer_data() = default;
    explicit answer_data(std::shared_ptr<const std::string> kept) : kept_(std::move(kept)) {}
    explicit answer_data(std::shared_ptr<const blocks> shared) : shared_(std::move(shared)) {}

    size_t size() const;
    bool empty() const { return size() == 0; }
    // The whole data as one text.
    operator std::string() const;

    // The data in order, piece by piece.
    size_t pieces() const;
    std::string_view piece(size_t i) const;

  private:
    std::shared_ptr<const std::string> kept_;
    std::shared_ptr<const blocks> shared_;
};

// Writes the data of an answer into its blocks: the first of one message, then blocks
// of kAnswerBlock.
class answer_writer {
  public:
    void append(std::string_view text);
    size_t size() const { return size_; }
    std::shared_ptr<const answer_data::blocks> finish();

  private:
    answer_data::blocks blocks_;
    size_t size_ = 0;
};

struct answer {
    int32 status = 0;
    answer_data data;
    bool close = false; // close the connection after the answer
};

// A role or component group a change may have changed, by name; no name: it may have
// changed anything (distribution, commit, abort).
struct changed_entry {
    bool group = false;
    std::string name;
};

// The reads of a whole list kept for the state's version they were read at: roles and
// groups, of the running and of the pending view, whole or of the names alone. Each is
// kept whole, to be sent again, and entry by entry: after a commit, a list read again
// reads only the entries the commits since may have changed and takes the rest from
// what is kept.
struct kept_reads {
    // One role or group of a list, with its lines of the answer.
    struct entry {
        std::string name;
        std::string lines;
    };
    using entries = std::vector<std::shared_ptr<const entry>>; // by name, in binary order
    struct read {
        uint64_t version = 0;
        std::shared_ptr<const answer_data::blocks> data; // null: none kept
        std::shared_ptr<const entries> each;             // the same data, entry by entry
    };
    // The entries a commit may have changed, with the version that commit makes.
    struct commit_entry {
        uint64_t version;
        changed_entry entry;
    };
    // The entries changed are noted for at most this many of the last changes.
    static constexpr size_t kNotedMax = 4096;

    // Notes what the commit that makes `version` may change: called before that commit,
    // so that a read whose state holds the commit finds it noted.
    void note(uint64_t version, const std::vector<changed_entry> &changes) noexcept;
    // Notes that the commit that makes `version` may have changed anything.
    void forget(uint64_t version) noexcept;
    // The names of roles (or groups) that the commits after `version` may have changed,
    // as noted so far; none when they are not all known.
    std::optional<std::vector<std::string>> changed_since(uint64_t version, bool groups);

    std::mutex mu;
    read reads[2][2][2]; // [groups][pending][names]
    // What the commits after `known` changed, entry by entry: a read kept at a version
    // before `known` cannot be brought up to date from it.
    uint64_t known = 0;
    std::deque<commit_entry> changed;
};

// Receives one line per change (no line end).
using log_sink = std::function<void(const std::string &)>;

class service {
  public:
    service(store &db, feature_list features, log_sink log);

    // Answers one request frame. Safe to call from several threads at once, and every
    // answer reflects one consistent state. A read goes on a reader of its own beside
    // the changes; a read of a whole list is made once for each committed state. A change waits for the changes already queued to be applied and
    // committed; then the next one to be served applies every change queued meanwhile
    // (each in a savepoint of its own, so that a refused change rolls back alone),
    // commits them at once, and answers them all: no change waits for a batch that is
    // not coming. Never throws; out of memory, a request is answered busy.
    answer handle_frame(const unsigned char *frame, size_t len, const peer &who);

    // Answers the feature list with `features` from now on (the feature file reread).
    void replace_features(feature_list features) { features_.replace(std::move(features)); }

    // Checks that the state file's journal is still where a restart finds it, as every
    // commit does (olkd_sim_store.h), and logs what it finds once. Never waits for the
    // writer: while a batch is being applied, the check is left to that batch.
    void watch_storage();

    // A change as it waits in the queue: the writer fills in its status.
    struct queued_change;

  private:
    void run_change(queued_change &c);
    std::vector<std::string> apply_batch(std::vector<queued_change *> &batch);
    // Adds the changes queued to the batch; false when there were none.
    bool take_queued(std::vector<queued_change *> &batch);
    // Logs why a request failed; out of memory, the line is lost, nothing else.
    void log_failure(uint32 opcode, const char *why);

    store &db_;
    feature_answers features_;
    log_sink log_;
    // The state's version: counts the commits that applied a change. A read of the
    // whole list of roles or groups of each view is kept with the version it was read
    // at, and sent again while that is the version.
    std::atomic<uint64_t> version_{0};
    kept_reads kept_;
    // The writer: whoever applies a batch holds write_mu_; the queue of changes waiting.
    std::mutex write_mu_;
    std::mutex queue_mu_;
    std::vector<queued_change *> queue_;
    bool writing_ = false;
    std::mutex log_mu_; // held by the batch whose lines are being logged
};

} // namespace olkd_sim

#endif // OLKD_SIM_HANDLER_H
