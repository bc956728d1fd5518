// The requests olkd-sim answers, one frame at a time, without sockets.
//
// Every request is validated whole before anything changes: the frame (olkd_wire.h),
// the opcode with its message type, service value and exact payload size, the record's
// operation code, a no_flag of 0 or 1, terminated non-empty names, and the values. A
// refused request changes nothing and is answered with a status of
// olkd_sim_status.h. A change is one database transaction, committed before the answer.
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

#include <functional>
#include <mutex>
#include <string>
#include <sys/types.h>

namespace olkd_sim {

// Who sent a frame, from the socket's peer credentials.
struct peer {
    uid_t uid = 0;
    pid_t pid = 0;
    bool allowed = false;
};

struct answer {
    int32 status = 0;
    std::string data;
    bool close = false; // close the connection after the answer
};

// Receives one line per change (no line end).
using log_sink = std::function<void(const std::string &)>;

class service {
  public:
    service(store &db, feature_list features, log_sink log);

    // Answers one request frame. Safe to call from several threads at once: requests
    // are served one after the other, so every answer reflects one consistent state.
    // Never throws; out of memory, a request is answered busy.
    answer handle_frame(const unsigned char *frame, size_t len, const peer &who);

    // Checks that the state file's journal is still where a restart finds it, as every
    // change does (olkd_sim_store.h), and logs what it finds once.
    void watch_storage();

  private:
    store &db_;
    feature_list features_;
    log_sink log_;
    std::mutex mu_;
};

} // namespace olkd_sim

#endif // OLKD_SIM_HANDLER_H
