// The requests olkd-sim answers, one frame at a time, without sockets.
//
// Every request is validated whole before anything changes: the frame (olkd_wire.h),
// the opcode with its message type, service value and exact payload size, the record's
// operation code, a no_flag of 0 or 1, terminated non-empty names, and the values. A
// refused request changes nothing and is answered with a status of
// olkd_sim_status.h. A change is applied in a savepoint of the transaction of its batch,
// committed before the answer.
//
// The requests are served from one dispatch table, kRoutes (olkd_sim_handler.cpp): a
// row per opcode with the message types, the service and the exact payload size it
// comes with, and its handler; an opcode that carries a request record has a table of
// its operation codes, a row per code with its message types and handler. What each
// request does is said beside its handler there.
//
// Every request but the feature list goes to service 37. While distribution is on,
// changes go to the pending configuration and are checked against it. The pending change
// belongs to its holder (olkd_sim_owner.h), the peer's uid and the session of its first
// change: another's change, commit, abort or distribution switch is refused with
// OLKD_SIM_ERR_LOCKED; the forced abort (olkd_pending_force.h) is for root or the
// holder's uid.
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

#include "olkd_sim_answer.h"
#include "olkd_sim_features.h"
#include "olkd_sim_kept_reads.h"
#include "olkd_sim_store.h"
#include "olkd_sim_writer.h"

#include <cstddef>
#include <functional>
#include <string>
#include <sys/types.h>

namespace olkd_sim {

// Who sent a frame, from the socket's peer credentials: a peer the server serves (it
// refuses every other peer before the handler sees any frame of it).
struct peer {
    uid_t uid = 0;
    pid_t pid = 0;
    // The connection, when there is one: a change whose peer hung up before it was
    // applied is dropped (nobody would hear of it; the client took it as not answered).
    int fd = -1;
};

class service {
  public:
    // `check` runs before each change a client asks for (the writer's seam, see
    // olkd_sim_writer.h); none: every change is applied.
    service(store &db, feature_list features, log_sink log, change_check check = {});

    // Answers one request frame. Safe to call from several threads at once, and every
    // answer reflects one consistent state. A read goes on a reader of its own beside
    // the changes; a read of a whole list is made once for each committed state. A
    // change goes through the writer (olkd_sim_writer.h): it waits for the changes
    // already queued to be applied and committed; then the next one to be served
    // applies every change queued meanwhile, commits them at once, and answers them
    // all. Never throws; out of memory, a request is answered busy.
    answer handle_frame(const unsigned char *frame, size_t len, const peer &who);

    // The answer of the fabric's read (olkd_fabric_read.h), when there is a fabric: its
    // status, and its text. Set before the service serves.
    using fabric_reader = std::function<int32(std::string &text)>;
    void set_fabric_reader(fabric_reader r) { fabric_ = std::move(r); }

    // Answers the feature list with `features` from now on (the feature file reread).
    void replace_features(feature_list features) { features_.replace(std::move(features)); }

    // Checks that the state file's journal is still where a restart finds it, as every
    // commit does (olkd_sim_store.h), and logs what it finds once. Never waits for the
    // writer: while a batch is being applied, the check is left to that batch.
    void watch_storage();

    // The writer every change goes through: where batches that no client sent are
    // queued (writer::run_batch).
    writer &change_writer() { return writer_; }

  private:
    // Logs why a request failed; out of memory, the line is lost, nothing else.
    void log_failure(uint32 opcode, const char *why);

    store &db_;
    feature_answers features_;
    log_sink log_;
    kept_reads kept_;
    writer writer_;
    fabric_reader fabric_;
};

} // namespace olkd_sim

#endif // OLKD_SIM_HANDLER_H
