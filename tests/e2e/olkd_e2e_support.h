// Pieces of the olkd-sim tests: request records and frames built from the wire
// layout's byte offsets (not from the daemon's code), a raw client of the socket, and
// a running olkd-sim in a temporary folder of its own.
#ifndef OLKD_E2E_SUPPORT_H
#define OLKD_E2E_SUPPORT_H

#include "olkd_test_bytes.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace olkd_e2e {

using olkd_test::bytes;
using olkd_test::put_text;
using olkd_test::put_u32;

// Request opcodes and record operation codes, as numbers.
enum : uint32_t {
    kOpcRoleConfig = 0x38F,
    kOpcRoleDescr = 0x391,
    kOpcRoleName = 0x397,
    kOpcFeatureNames = 0x1DE4,
    kOpcDistribute = 0x1DF1,
    kOpcCommit = 0x1DF2,
    kOpcAbort = 0x1DF3,
    kOpcCompGroup = 0x1E01,
    kOpcConfigGet = 0x1E10,
    kOpcForceAbort = 0x1E11, // olkd-sim's own: the pending change dropped whoever holds it
};
enum : uint32_t {
    kOpRoleName = 0x1001,
    kOpRoleDesc = 0x1002,
    kOpRule = 0x1003,
    kOpPermitVsan = 0x100B,
    kOpPermitVlan = 0x100C,
    kOpPermitIntf = 0x100D,
    kOpPermitVrf = 0x100E,
    kOpVsanRestriction = 0x1083,
    kOpVlanRestriction = 0x1084,
    kOpIntfRestriction = 0x1085,
    kOpVrfRestriction = 0x1086,
    kOpCompGroup = 0x2001,
    kOpCompGroupComp = 0x2002,
    kOpRoleListGet = 0x2003,
    kOpCompGroupListGet = 0x2004,
};
enum : uint32_t { kGet = 1, kGetNext = 2, kSet = 3, kDelete = 4 };

// The 2376-byte permission-group record, zero but for operation (0), no_flag (4) and
// entry_name (8).
bytes perm_group(uint32_t operation, uint32_t no_flag, const std::string &role);
// Field offsets of the permission-group record.
constexpr size_t kDescr = 41, kVsanSize = 172, kVsanBits = 176, kVlanSize = 888, kVlanBits = 892,
                 kIntfSize = 1604, kIntfCount = 1608, kIntfMask = 1612, kIntfRanges = 1616,
                 kVrf = 2128, kRuleId = 2164, kRulePerms = 2168, kRuleType = 2172,
                 kRuleScope = 2176, kRuleEntity = 2180;
// A rule request: the record with its rule entry.
bytes rule_record(uint32_t no_flag, const std::string &role, uint32_t id, uint32_t perms,
                  uint32_t type, uint32_t scope, const std::string &entity);
// A VSAN (kOpPermitVsan) or VLAN set request of the identifiers `ids`, size word 4096.
bytes id_set_record(uint32_t operation, uint32_t no_flag, const std::string &role,
                    const std::vector<unsigned> &ids);
// The 76-byte component-group record.
bytes comp_group(uint32_t operation, uint32_t no_flag, const std::string &group,
                 const std::string &comp = "");
// The 44-byte configuration read; `names` (offset 41) 1 reads the names only.
bytes config_get(uint32_t operation, uint32_t pending = 0, const std::string &name = "",
                 unsigned char names = 0);
bytes u32_payload(uint32_t value);

// A request frame: the 40-byte header (magic, version, opcode, msg_type, service, q,
// options, user_len, session_len, payload_len), the texts and the payload.
bytes frame(uint32_t opcode, uint32_t msg_type, uint32_t service, const bytes &payload,
            const std::string &user = "admin", const std::string &session = "pts-7");
// The frame's usual message type and service for its opcode.
bytes request(uint32_t opcode, const bytes &payload, const std::string &user = "admin",
              const std::string &session = "pts-7");

// A raw client of the daemon's socket.
class raw_client {
  public:
    explicit raw_client(const std::string &socket_path);
    ~raw_client();
    raw_client(const raw_client &) = delete;
    raw_client &operator=(const raw_client &) = delete;
    bool connected() const { return fd_ >= 0; }
    bool send(const bytes &message);
    // Reads one answer (header message and its data). False when the connection was
    // closed or the answer was not well formed.
    bool receive(int32_t &status, std::string &data, int timeout_ms = 5000);
    // Sends a frame and reads the answer; -1 when none came.
    int32_t ask(const bytes &message, std::string *data = nullptr);
    // True when the daemon closed the connection (within the time-out).
    bool closed_by_peer(int timeout_ms = 5000);
    // True when a message (or the end) waits to be read.
    bool readable(int timeout_ms);
    // Reads one message: its length, 0 at the end, -1 on a time-out or an error.
    ssize_t next_message(std::string &message, int timeout_ms = 5000);

  private:
    int fd_ = -1;
};

// The status and data of a request on a fresh connection.
int32_t ask(const std::string &socket_path, const bytes &message, std::string *data = nullptr);
// The configuration read's text: roles (with the distribution line), or groups.
std::string roles_text(const std::string &socket_path, uint32_t pending = 0,
                       const std::string &name = "");
std::string groups_text(const std::string &socket_path, uint32_t pending = 0);

// A temporary folder, removed with everything in it.
class temp_dir {
  public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir &) = delete;
    temp_dir &operator=(const temp_dir &) = delete;
    const std::string &path() const { return path_; }

  private:
    std::string path_;
};

// olkd-sim started on `socket` and `state`, its log in `log`.
class daemon_process {
  public:
    daemon_process(std::string socket, std::string state, std::string log,
                   std::vector<std::string> extra_args = {});
    ~daemon_process(); // kills what still runs
    daemon_process(const daemon_process &) = delete;
    daemon_process &operator=(const daemon_process &) = delete;

    // Starts it and waits until the socket accepts; false when it exited instead.
    bool start();
    // Stops it with `sig` and returns the exit status (-1 on a signal death or time-out).
    int stop(int sig = 15);
    void kill9();
    // Runs it to its end (for starts that must fail): the exit status.
    int run_to_exit();
    // Starts it under this uid and gid from now on (the log is opened before).
    void run_as(uid_t uid, gid_t gid);
    // Starts it with these of the standard descriptors closed from now on.
    void close_at_start(std::vector<int> fds) { closed_ = std::move(fds); }
    void signal(int sig);
    // Waits for it to exit: the exit status, or -1 (still running after the time-out, or
    // ended by a signal).
    int wait_exit(int timeout_ms);
    pid_t pid() const { return pid_; }
    bool running() const { return pid_ > 0; }
    std::string log_text() const;
    const std::string &socket() const { return socket_; }

  private:
    std::string socket_, state_, log_;
    std::vector<std::string> extra_;
    pid_t pid_ = -1;
    uid_t uid_ = static_cast<uid_t>(-1);
    gid_t gid_ = static_cast<gid_t>(-1);
    std::vector<int> closed_;
};

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &content);

// Runs `body` in a child process under the uid, gid and supplementary groups given: its
// exit status, 100 when the ids could not be taken, -1 when it did not exit.
int run_as(uid_t uid, gid_t gid, const std::vector<gid_t> &groups,
           const std::function<int()> &body);

} // namespace olkd_e2e

#endif // OLKD_E2E_SUPPORT_H
