// olkd-sim's request handling fed arbitrary frames, against a state file of its own.
//
// Input: a sequence of frames, so that one input can build state (create a role, then
// give it rules) before the frame that matters. Each frame is one byte of flags, two
// bytes of length (little-endian) and that many bytes (fewer when the input ends):
//   flags bit 0  the frame's header is repaired: magic, version and the three lengths
//                made to agree with the bytes (user name and session id keep their
//                lengths where the bytes allow; the payload is the rest);
//   flags bit 1  ignored: the handler serves only peers the server let in, so that the
//                peer's refusal is no case of its own;
//   flags bit 2  with bit 0: a payload shorter than its opcode takes is filled up with
//                zeros, so that an input need not carry the records' empty tails.
// At most kMaxFrames frames are served per input.
//
// Besides crashes and sanitizer reports, an input fails when an answer breaks the
// handler's contract: a status outside the table, data with a refusal, a storage
// failure (the database works here, so none may happen), a refused change that
// committed anything to the state file, or a configuration read that olkd-role cannot
// read back. After an input whose changes took effect the whole configuration is read
// and must be readable too. The state is reset before every input that follows one
// whose changes took effect, so every input starts from the same configuration.
#include "olkd_config_read.h"
#include "olkd_config_text.hpp"
#include "olkd_role_config.h"
#include "olkd_sim_features.h"
#include "olkd_sim_frame.h"
#include "olkd_sim_handler.h"
#include "olkd_sim_status.h"
#include "olkd_sim_store.h"

#include "cmi.h"
#include "olkd.h"
#include "olkd_role_util_standin.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kMaxFrames = 16;
constexpr int32 kLastStatus = OLKD_SIM_ERR_BUSY;

[[noreturn]] void fault(const char *what, int32 status)
{
    std::fprintf(stderr, "fuzz_daemon_frame: %s (status %d)\n", what, status);
    std::abort();
}

// The handler over a state file in a temporary folder of this process, and a second
// connection to the same file that resets it.
class sim {
  public:
    sim()
    {
        namespace fs = std::filesystem;
        // Memory-backed when there is one: every change syncs its file.
        const fs::path base = fs::is_directory("/dev/shm") && ::access("/dev/shm", W_OK) == 0
                                  ? fs::path("/dev/shm")
                                  : fs::temp_directory_path();
        std::string dir = (base / "olkd-fuzz-XXXXXX").string();
        if (::mkdtemp(dir.data()) == nullptr)
            fault("cannot make a temporary folder", 0);
        dir_ = dir;
        const std::string path = dir + "/state.db";
        std::vector<std::string> predefined;
        for (size_t i = 0; i < olkd_role_util_predefined_count(); ++i)
            predefined.emplace_back(olkd_role_util_predefined_role(i));
        std::string error;
        db_ = olkd_sim::store::open(path, predefined, error);
        if (!db_) {
            std::fprintf(stderr, "fuzz_daemon_frame: %s\n", error.c_str());
            std::abort();
        }
        svc_ = std::make_unique<olkd_sim::service>(*db_, olkd_sim::default_features(),
                                                   [](const std::string &) {});
        if (sqlite3_open_v2(path.c_str(), &reset_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            fault("cannot open the state file a second time", 0);
    }
    ~sim()
    {
        sqlite3_close(reset_);
        svc_.reset();
        db_.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    olkd_sim::answer handle(const unsigned char *frame, size_t len)
    {
        return svc_->handle_frame(frame, len, {1000, 4242});
    }

    // The answer of a configuration read: roles (pending or running) or groups.
    olkd_sim::answer read(uint32 operation, uint32 pending)
    {
        olkd_config_get_req_t r{};
        r.operation = operation;
        r.pending = pending;
        const olkd_wire_request_t h = {OLKD_WIRE_MAGIC, OLKD_WIRE_VERSION, OLKD_OPC_CONFIG_GET,
                                       GET_REQ, OLKD_CMI_SERVICE_ROLE, 0, 15, 0, 0,
                                       sizeof r};
        unsigned char frame[sizeof h + sizeof r];
        std::memcpy(frame, &h, sizeof h);
        std::memcpy(frame + sizeof h, &r, sizeof r);
        return handle(frame, sizeof frame);
    }

    // Changes whenever the handler has committed a transaction to the state file.
    int64_t version()
    {
        sqlite3_stmt *st = nullptr;
        int64_t v = -1;
        if (sqlite3_prepare_v2(reset_, "PRAGMA data_version", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            v = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
        if (v < 0)
            fault(sqlite3_errmsg(reset_), 0);
        return v;
    }

    // Back to the configuration of a new state file: the predefined roles only,
    // distribution off, nothing pending.
    void reset()
    {
        const char kReset[] = "BEGIN IMMEDIATE;"
                              "DELETE FROM role WHERE predefined = 0 OR layer <> 0;"
                              "DELETE FROM rule; DELETE FROM comp_group; DELETE FROM comp_member;"
                              "UPDATE setting SET value = 0 WHERE key = 'distribution';"
                              "COMMIT;";
        if (sqlite3_exec(reset_, kReset, nullptr, nullptr, nullptr) != SQLITE_OK)
            fault(sqlite3_errmsg(reset_), 0);
    }

  private:
    std::string dir_;
    std::unique_ptr<olkd_sim::store> db_;
    std::unique_ptr<olkd_sim::service> svc_;
    sqlite3 *reset_ = nullptr;
};

sim &the_sim()
{
    static sim s;
    return s;
}

// The payload size an opcode takes, or 0.
size_t payload_size(uint32 opcode)
{
    switch (opcode) {
    case OLKD_OPC_ROLE_NAME:
    case OLKD_OPC_ROLE_DESCR:
    case OLKD_OPC_ROLE_CONFIG:
        return sizeof(olkd_perm_group_conf_cli_wrapper_t);
    case OLKD_OPC_COMP_GROUP:
        return sizeof(olkd_role_comp_group_conf_cli_wrapper_t);
    case OLKD_OPC_FEATURE_NAMES_GET:
    case OLKD_OPC_FABRIC_DISTRIBUTE:
        return sizeof(uint32);
    case OLKD_OPC_CONFIG_GET:
        return sizeof(olkd_config_get_req_t);
    default:
        return 0;
    }
}

// The header made to agree with the frame's bytes; with `pad`, the payload filled up
// to its opcode's size.
void repair(std::vector<unsigned char> &frame, bool pad)
{
    olkd_wire_request_t h;
    if (frame.size() < sizeof h)
        frame.resize(sizeof h, 0);
    std::memcpy(&h, frame.data(), sizeof h);
    if (frame.size() > sizeof h + 2 * OLKD_WIRE_MAX_TEXT + OLKD_WIRE_MAX_PAYLOAD)
        frame.resize(sizeof h + 2 * OLKD_WIRE_MAX_TEXT + OLKD_WIRE_MAX_PAYLOAD);
    size_t left = frame.size() - sizeof h;
    h.magic = OLKD_WIRE_MAGIC;
    h.version = OLKD_WIRE_VERSION;
    h.user_len = static_cast<uint32>(std::min<size_t>({h.user_len, OLKD_WIRE_MAX_TEXT, left}));
    left -= h.user_len;
    h.session_len =
        static_cast<uint32>(std::min<size_t>({h.session_len, OLKD_WIRE_MAX_TEXT, left}));
    left -= h.session_len;
    h.payload_len = static_cast<uint32>(std::min<size_t>(left, OLKD_WIRE_MAX_PAYLOAD));
    if (pad)
        h.payload_len =
            static_cast<uint32>(std::max<size_t>(h.payload_len, payload_size(h.opcode)));
    frame.resize(sizeof h + h.user_len + h.session_len + h.payload_len);
    std::memcpy(frame.data(), &h, sizeof h);
}

bool is_change(uint32 opcode)
{
    switch (opcode) {
    case OLKD_OPC_ROLE_NAME:
    case OLKD_OPC_ROLE_DESCR:
    case OLKD_OPC_ROLE_CONFIG:
    case OLKD_OPC_COMP_GROUP:
    case OLKD_OPC_FABRIC_DISTRIBUTE:
    case OLKD_OPC_ROLE_COMMIT:
    case OLKD_OPC_ROLE_ABORT:
        return true;
    default:
        return false;
    }
}

bool dirty = false; // the last input changed the configuration

// The text of a read of `operation` as olkd-role reads and shows it.
void check_readable(uint32 operation, const std::string &text)
{
    olkd_proto::config_answer view;
    const std::string error = olkd_proto::decode_answer(operation, text, view);
    if (!error.empty()) {
        std::fprintf(stderr, "fuzz_daemon_frame: olkd-role cannot read the configuration: %s\n%s",
                     error.c_str(), text.c_str());
        std::abort();
    }
    olkd_role::render_text(view);
    olkd_role::render_json(view, true);
}

void check_everything_readable(sim &s)
{
    for (const uint32 operation : {OLKD_CONFIG_OPERATION_ROLE_ROLE_LIST_GET,
                                   OLKD_CONFIG_OPERATION_ROLE_COMP_GROUP_LIST_GET}) {
        for (const uint32 pending : {0u, 1u}) {
            const olkd_sim::answer a = s.read(operation, pending);
            if (a.status != OLKD_SIM_OK)
                fault("the configuration cannot be read", a.status);
            check_readable(operation, a.data);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    sim &s = the_sim();
    if (dirty) {
        s.reset();
        dirty = false;
    }
    size_t at = 0;
    for (size_t n = 0; n < kMaxFrames && at + 3 <= size; ++n) {
        const uint8_t flags = data[at];
        const size_t want = data[at + 1] | size_t{data[at + 2]} << 8;
        at += 3;
        const size_t len = std::min(want, size - at);
        std::vector<unsigned char> frame(data + at, data + at + len);
        at += len;
        if ((flags & 1) != 0)
            repair(frame, (flags & 4) != 0);

        olkd_sim::request req;
        const bool decoded =
            olkd_sim::decode_request(frame.data(), frame.size(), req) == olkd_sim::decoded::ok;
        const bool change = decoded && is_change(req.opcode);
        const int64_t before = change ? s.version() : 0;
        const olkd_sim::answer a = s.handle(frame.data(), frame.size());
        if (a.status < 0 || a.status > kLastStatus)
            fault("a status outside the table", a.status);
        if (a.status == OLKD_SIM_ERR_STORAGE)
            fault("a storage failure on a working database", a.status);
        if (a.status != OLKD_SIM_OK && !a.data.empty())
            fault("data with a refusal", a.status);
        if (a.data.size() > OLKD_WIRE_MAX_RESPONSE)
            fault("an answer over the limit", a.status);
        if (change && a.status != OLKD_SIM_OK && s.version() != before)
            fault("a refused change changed the configuration", a.status);
        if (change && a.status == OLKD_SIM_OK)
            dirty = true;
        if (a.status == OLKD_SIM_OK && decoded && req.opcode == OLKD_OPC_CONFIG_GET) {
            olkd_config_get_req_t r;
            std::memcpy(&r, req.payload, sizeof r); // the size was checked
            check_readable(r.operation, a.data);
        }
    }
    if (dirty)
        check_everything_readable(s);
    return 0;
}
