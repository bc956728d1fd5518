// The one decoder of the requests the library hands to the transport: the opcode and
// message type in words, the service, options and size, and every field of the record
// at its offset with its value (texts, no_flag, the operation in words, the rule entry,
// bit sets as identifier ranges, interface ranges), built on the record layouts of
// olkd.h; `olkd-role --dry-run` prints captured requests with it, `olkd-role decode` a
// record from a file. Pure: no I/O.
#ifndef OLKD_ROLE_DECODE_H
#define OLKD_ROLE_DECODE_H

#include "types.h"

#include <span>
#include <string>

namespace olkd_role
{

// One request as it crossed the transport's call.
struct captured_request {
    uint32 opcode = 0;
    uint32 msg_type = 0;
    int32 service = 0;
    int32 options = 0;
    std::span<const unsigned char> payload;
};

// The request: a line with its opcode, message type, service, options and size, then
// the record's fields, one a line; with `hex`, then a hex dump of the payload.
std::string decode_request(const captured_request &r, bool hex);

// A record told by its size: the permission-group record (2376 bytes), the
// component-group record (76) or a 32-bit value (4). Empty, with `error` saying why, for
// any other size.
std::string decode_record(std::span<const unsigned char> bytes, bool hex, std::string &error);

// The size of the largest record decode_record tells.
size_t largest_record_size();

// A hex dump: 16 bytes a line after their offset, then as characters; a run of lines
// like the one before as one "*"; last, the size.
std::string hex_dump(std::span<const unsigned char> bytes);

} // namespace olkd_role

#endif // OLKD_ROLE_DECODE_H
