// Decoding of request frames and encoding of answer headers.
#include "olkd_sim_frame.h"

#include <cstring>

namespace olkd_sim {

// Nothing is written to out until every check has passed, so a refused frame leaves it as it was.
decoded decode_request(const unsigned char *frame, size_t len, request &out)
{
    olkd_wire_request_t h;
    if (frame == nullptr || len < sizeof h)
        return decoded::foreign;
    // Copied out, since the frame's bytes need not be aligned for the struct.
    std::memcpy(&h, frame, sizeof h);
    if (h.magic != OLKD_WIRE_MAGIC || h.version != OLKD_WIRE_VERSION)
        return decoded::foreign;
    if (h.user_len > OLKD_WIRE_MAX_TEXT || h.session_len > OLKD_WIRE_MAX_TEXT ||
        h.payload_len > OLKD_WIRE_MAX_PAYLOAD)
        return decoded::malformed;
    // Widened first, so that the sum is made in size_t. With lengths 5, 3 and 4 the body is 12
    // bytes, the session starts at offset 5 and the payload at 8.
    const size_t body = size_t{h.user_len} + h.session_len + h.payload_len;
    if (len != sizeof h + body)
        return decoded::malformed;
    const auto *text = reinterpret_cast<const char *>(frame + sizeof h);
    out.opcode = h.opcode;
    out.msg_type = h.msg_type;
    out.service = h.service;
    out.q = h.q;
    out.options = h.options;
    out.user = std::string_view(text, h.user_len);
    out.session = std::string_view(text + h.user_len, h.session_len);
    out.payload_len = h.payload_len;
    out.payload = h.payload_len ? frame + sizeof h + h.user_len + h.session_len : nullptr;
    return decoded::ok;
}

std::string encode_answer_header(int32 status, size_t data_len)
{
    // The struct's memory is sent as it stands, in the host's byte order.
    const olkd_wire_answer_t a = {OLKD_WIRE_MAGIC, OLKD_WIRE_VERSION, status,
                                  static_cast<uint32>(data_len)};
    return std::string(reinterpret_cast<const char *>(&a), sizeof a);
}

} // namespace olkd_sim
