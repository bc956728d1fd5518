// The transport's check of the daemon's answer (olkd_answer.hpp) fed arbitrary messages
// the way the transport's receive loop feeds it: each message lands in the room the
// decoder offers and is cut there, marked truncated, when it is longer. Whatever comes,
// the decoder must end with the announced data whole, or fail with a reason in errno,
// and leak nothing.
//
// Input: messages, each a 4-byte descriptor and its bytes. Descriptor byte 0 bit 0
// clear: the message is the next `length` input bytes (fewer when the input ends);
// set: it is `length` copies of byte 0, at most 128 KiB. Bytes 1..3 hold `length`,
// least significant first. When the input ends the connection ends: an empty message.
#include "olkd_answer.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using olkd_transport::answer_decoder;

constexpr size_t kMaxFill = 128 * 1024;

void require(bool condition)
{
    if (!condition)
        std::abort();
}

uint32_t word_at(const std::vector<unsigned char> &b, size_t offset)
{
    uint32_t value = 0;
    std::memcpy(&value, b.data() + offset, sizeof value);
    return value;
}

// The next message of the input; empty once the input has ended.
std::vector<unsigned char> next_message(const uint8_t *data, size_t size, size_t *at)
{
    if (size - *at < 4) {
        *at = size;
        return {};
    }
    const uint8_t mode = data[*at];
    const size_t length = data[*at + 1] | size_t{data[*at + 2]} << 8 | size_t{data[*at + 3]} << 16;
    *at += 4;
    if ((mode & 1) != 0)
        return std::vector<unsigned char>(std::min(length, kMaxFill), mode);
    const size_t n = std::min(length, size - *at);
    std::vector<unsigned char> message(data + *at, data + *at + n);
    *at += n;
    return message;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    answer_decoder answer;
    if (!answer.start())
        return 0;
    std::vector<unsigned char> header; // the first message as taken
    std::vector<unsigned char> taken;  // the data: what followed the header, in order
    size_t at = 0;
    for (bool first = true;; first = false) {
        const std::vector<unsigned char> message = next_message(data, size, &at);
        const size_t room = answer.room();
        require(room > 0 && room <= (first ? sizeof(olkd_wire_answer_t) : 0) + OLKD_WIRE_CHUNK);
        const size_t len = std::min(message.size(), room);
        if (len > 0)
            std::memcpy(answer.space(), message.data(), len);
        std::vector<unsigned char> &into = first ? header : taken;
        into.insert(into.end(), message.begin(),
                    message.begin() + static_cast<std::ptrdiff_t>(len));
        if (first && header.size() > sizeof(olkd_wire_answer_t)) {
            taken.assign(header.begin() + sizeof(olkd_wire_answer_t), header.end());
            header.resize(sizeof(olkd_wire_answer_t));
        }

        errno = 0;
        const answer_decoder::step step = answer.take(len, message.size() > room);
        if (step == answer_decoder::step::failed) {
            require(errno == ECONNRESET || errno == EPROTO || errno == EMSGSIZE ||
                    errno == ENOMEM);
            require(!message.empty() || errno == ECONNRESET);
            return 0;
        }
        require(!message.empty()); // the end of the connection never completes an answer
        if (step == answer_decoder::step::more)
            continue;

        // Done: a well-formed header, then exactly the data it announced, whole, in the
        // first message after the header and in the messages after it.
        require(header.size() == sizeof(olkd_wire_answer_t));
        require(word_at(header, 0) == OLKD_WIRE_MAGIC && word_at(header, 4) == OLKD_WIRE_VERSION);
        require(static_cast<int32>(word_at(header, 8)) == answer.status() && answer.status() >= 0);
        require(word_at(header, 12) == static_cast<uint32_t>(answer.size()));
        require(taken.size() == static_cast<size_t>(answer.size()));
        void *got = answer.release();
        require((got == nullptr) == taken.empty());
        require(taken.empty() || std::memcmp(got, taken.data(), taken.size()) == 0);
        std::free(got);
        return 0;
    }
}
