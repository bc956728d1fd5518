// olkd-role's own cmi_req_resp: the requests the library builds pass through it on their
// way to the transport stand-in, and changes stop here in a dry run or a check.
#include "olkd_role_capture.hpp"

#include "olkd_role_decode.h"
#include "olkd_role_progress.hpp"

#include "cmi.h"
#include "olkd.h"
#include "olkd_config_read.h"

#include "olkd_role_text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <iostream>

namespace olkd_role
{

namespace
{

capture g_how = capture::none;
bool g_hex = false;
std::string g_where;
std::string g_dir;
unsigned g_written = 0;

using req_resp = int32 (*)(uint32, cmi_msg_t, const void *, void **, int32 *, const char *,
                           const char *, int32, mts_q_handle_t, int32);

// The transport's definition: the next one after the executable's, in the stand-in.
req_resp transport()
{
    static const auto next = reinterpret_cast<req_resp>(dlsym(RTLD_NEXT, "cmi_req_resp"));
    return next;
}

// The requests that only read, which still go to the daemon.
bool is_read(uint32 opcode)
{
    return opcode == OLKD_OPC_FEATURE_NAMES_GET || opcode == OLKD_OPC_CONFIG_GET;
}

} // namespace

void capture_changes(capture how, bool hex)
{
    g_how = how;
    g_hex = hex;
}

void capture_source(const std::string &where)
{
    g_where = where;
}

void capture_records(const std::string &dir)
{
    g_dir = dir;
}

// The record of a change into the next file of the capture directory.
void write_record(uint32 opcode, const void *payload, size_t size)
{
    char name[32];
    std::snprintf(name, sizeof name, "/%04u-0x%X.rec", ++g_written, static_cast<unsigned>(opcode));
    const std::string path = g_dir + name;
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (size > 0)
        file.write(static_cast<const char *>(payload), static_cast<std::streamsize>(size));
    file.close();
    if (!file) {
        std::cout.flush();
        std::cerr << "olkd-role: --capture: cannot write " << printable(path) << ": "
                  << std::strerror(errno) << '\n';
    }
}

} // namespace olkd_role

// The library's and olkd-role's own requests come here (the definition is exported, so
// the library binds to it).
extern "C" __attribute__((visibility("default"))) int32
cmi_req_resp(uint32 opcode, cmi_msg_t msg_type, const void *payload, void **recv_data,
             int32 *data_size, const char *username, const char *session_id, int32 service,
             mts_q_handle_t q, int32 options)
{
    using namespace olkd_role;
    const size_t size =
        data_size != nullptr && *data_size > 0 ? static_cast<size_t>(*data_size) : 0;
    if (!g_dir.empty() && !is_read(opcode))
        write_record(opcode, payload, payload != nullptr ? size : 0);
    if (g_how == capture::none || is_read(opcode)) {
        const req_resp send = transport();
        if (send == nullptr) {
            errno = ENOSYS;
            return -1;
        }
        return send(opcode, msg_type, payload, recv_data, data_size, username, session_id, service,
                    q, options);
    }
    if (g_how == capture::print) {
        const captured_request r{
            opcode,
            static_cast<uint32>(msg_type),
            service,
            options,
            {static_cast<const unsigned char *>(payload), payload != nullptr ? size : 0}};
        clear_progress();
        if (!g_where.empty())
            std::cout << "# " << g_where << '\n';
        std::cout << decode_request(r, g_hex);
    }
    if (recv_data != nullptr)
        *recv_data = nullptr;
    if (data_size != nullptr)
        *data_size = 0;
    return 0;
}
