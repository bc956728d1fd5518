/*
 * The statuses olkd-sim answers with (the daemon's own status of a request, passed by
 * the library to its caller unchanged). 0 is success. Every refused request changes
 * nothing.
 *
 * OLKD_SIM_STATUSES(X) lists name, value and words once, for the daemon and for the
 * command-line front end's messages.
 *
 * OLKD_SIM_RULE_ID_MAX: rule ids run from 1 to it; olkd-sim refuses any other with
 * OLKD_SIM_ERR_BAD_VALUE, and olkd-role before sending.
 */
#ifndef OLKD_SIM_STATUS_H
#define OLKD_SIM_STATUS_H

#define OLKD_SIM_STATUSES(X)                                                                \
    X(OLKD_SIM_OK, 0, "done")                                                               \
    X(OLKD_SIM_ERR_BAD_REQUEST, 1, "the request is malformed")                              \
    X(OLKD_SIM_ERR_UNKNOWN_OPCODE, 2, "the daemon does not know this request")              \
    X(OLKD_SIM_ERR_BAD_NAME, 3, "a name is empty, too long, not terminated or not well formed") \
    X(OLKD_SIM_ERR_UNKNOWN_ROLE, 4, "no such role")                                         \
    X(OLKD_SIM_ERR_ROLE_EXISTS, 5, "the role already exists")                               \
    X(OLKD_SIM_ERR_ROLE_PREDEFINED, 6, "the role is predefined and cannot be changed")      \
    X(OLKD_SIM_ERR_UNKNOWN_RULE, 7, "the role has no such rule")                            \
    X(OLKD_SIM_ERR_UNKNOWN_GROUP, 8, "no such component group")                             \
    X(OLKD_SIM_ERR_GROUP_EXISTS, 9, "the component group already exists")                   \
    X(OLKD_SIM_ERR_UNKNOWN_MEMBER, 10, "the component group has no such component")         \
    X(OLKD_SIM_ERR_MEMBER_EXISTS, 11, "the component is already in the group")              \
    X(OLKD_SIM_ERR_NOTHING_PENDING, 12, "there is no pending change to commit or abort")    \
    X(OLKD_SIM_ERR_NOT_PERMITTED, 13, "this user may not use this daemon")                  \
    X(OLKD_SIM_ERR_STORAGE, 14, "the daemon could not store the change")                    \
    X(OLKD_SIM_ERR_BAD_VALUE, 15, "a value is out of range, empty or not terminated")       \
    X(OLKD_SIM_ERR_PENDING, 16, "commit or abort the pending change first")                 \
    X(OLKD_SIM_ERR_TOO_LARGE, 17, "the answer would be too large; read one entry at a time")  \
    X(OLKD_SIM_ERR_BUSY, 18, "the daemon is busy; try again later")                         \
    X(OLKD_SIM_ERR_LOCKED, 19, "the configuration is locked by another session")            \
    X(OLKD_SIM_ERR_FABRIC_LOCKED, 20, "the fabric configuration is locked by a session on another switch") \
    X(OLKD_SIM_ERR_FABRIC_UNREACHABLE, 21, "the fabric store cannot be reached")              \
    X(OLKD_SIM_ERR_OUTCOME_UNKNOWN, 22, "the outcome is unknown")                             \
    X(OLKD_SIM_ERR_FABRIC_TOO_LARGE, 23, "the configuration is too large for one fabric commit")

#define OLKD_SIM_RULE_ID_MAX 256

#define OLKD_SIM_STATUS_ENUM(name, value, words) name = value,
enum olkd_sim_status { OLKD_SIM_STATUSES(OLKD_SIM_STATUS_ENUM) };
#undef OLKD_SIM_STATUS_ENUM

#endif /* OLKD_SIM_STATUS_H */
