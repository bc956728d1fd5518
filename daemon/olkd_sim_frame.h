// Frames of the wire format (olkd_wire.h) as olkd-sim reads and writes them.
#ifndef OLKD_SIM_FRAME_H
#define OLKD_SIM_FRAME_H

#include "olkd_wire.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace olkd_sim {

// The largest request frame a client may send.
constexpr size_t kMaxRequestFrame =
    sizeof(olkd_wire_request_t) + 2 * OLKD_WIRE_MAX_TEXT + OLKD_WIRE_MAX_PAYLOAD;

// One decoded request; the views point into the frame.
struct request {
    uint32 opcode = 0;
    uint32 msg_type = 0;
    int32 service = 0;
    int32 q = 0;
    int32 options = 0;
    std::string_view user;
    std::string_view session;
    const unsigned char *payload = nullptr;
    size_t payload_len = 0;
};

// The payload as a record of type T; its size was checked against the record's.
template <typename T> T payload_as(const request &req)
{
    T value;
    std::memcpy(&value, req.payload, sizeof value);
    return value;
}

// The text of a fixed field of a record: up to its first zero byte, none when it has
// none.
template <size_t N> std::optional<std::string> text_of(const char (&field)[N])
{
    const void *end = std::memchr(field, 0, N);
    if (end == nullptr)
        return std::nullopt;
    return std::string(field, static_cast<const char *>(end));
}

enum class decoded {
    ok,
    malformed, // a frame of ours whose lengths do not add up or exceed the limits
    foreign,   // too short for a header, or not of this wire format and version
};

decoded decode_request(const unsigned char *frame, size_t len, request &out);

// The answer's header message for `status` and `data_len` bytes of data.
std::string encode_answer_header(int32 status, size_t data_len);

} // namespace olkd_sim

#endif // OLKD_SIM_FRAME_H
