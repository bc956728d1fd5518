// olkd-role's own cmi_req_resp: the requests the library builds pass through it on their
// way to the transport stand-in, and changes stop here in a dry run or a check.
#include "olkd_role_capture.hpp"

#include "olkd_role_decode.h"

#include "cmi.h"
#include "olkd.h"
#include "olkd_config_read.h"

#include <cerrno>
#include <dlfcn.h>
#include <iostream>

namespace olkd_role
{

namespace
{

capture g_how = capture::none;
bool g_hex = false;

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

} // namespace olkd_role

// The library's and olkd-role's own requests come here (the definition is exported, so
// the library binds to it).
extern "C" __attribute__((visibility("default"))) int32
cmi_req_resp(uint32 opcode, cmi_msg_t msg_type, const void *payload, void **recv_data,
             int32 *data_size, const char *username, const char *session_id, int32 service,
             mts_q_handle_t q, int32 options)
{
    using namespace olkd_role;
    if (g_how == capture::none || is_read(opcode)) {
        const req_resp send = transport();
        if (send == nullptr) {
            errno = ENOSYS;
            return -1;
        }
        return send(opcode, msg_type, payload, recv_data, data_size, username, session_id, service,
                    q, options);
    }
    const size_t size =
        data_size != nullptr && *data_size > 0 ? static_cast<size_t>(*data_size) : 0;
    if (g_how == capture::print) {
        const captured_request r{
            opcode,
            static_cast<uint32>(msg_type),
            service,
            options,
            {static_cast<const unsigned char *>(payload), payload != nullptr ? size : 0}};
        std::cout << decode_request(r, g_hex);
    }
    if (recv_data != nullptr)
        *recv_data = nullptr;
    if (data_size != nullptr)
        *data_size = 0;
    return 0;
}
