// The check of the daemon's answer (olkd_wire.h), one message at a time and without any
// I/O: the header with up to OLKD_WIRE_CHUNK bytes of data after it, then the rest of the
// data_len bytes in messages of 1 to OLKD_WIRE_CHUNK bytes. The first message lands in
// room for a header and a chunk, allocated by start(); the data buffer is allocated (or
// that room made it) only once its announced length is known to be within the limit.
// The caller receives each message into space(), at most room() bytes, and hands its
// length to take(), saying whether the message was longer than room().
#ifndef OLKD_ANSWER_HPP
#define OLKD_ANSWER_HPP

#include "olkd_wire.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace olkd_transport {

class answer_decoder {
  public:
    enum class step { more, done, failed };

    answer_decoder() = default;
    answer_decoder(const answer_decoder &) = delete;
    answer_decoder &operator=(const answer_decoder &) = delete;
    ~answer_decoder()
    {
        const int saved = errno; // a failure's errno outlives the clean-up
        std::free(first_);
        std::free(data_);
        errno = saved;
    }

    // Makes room for the first message: the header and one chunk of data. False, with
    // errno ENOMEM, when there is no memory for it.
    bool start()
    {
        first_ = static_cast<unsigned char *>(std::malloc(sizeof header_ + OLKD_WIRE_CHUNK));
        if (first_ == nullptr)
            errno = ENOMEM;
        return first_ != nullptr;
    }

    void *space() { return have_header_ ? static_cast<void *>(data_ + got_) : first_; }

    size_t room() const
    {
        if (!have_header_)
            return sizeof header_ + OLKD_WIRE_CHUNK;
        const size_t left = header_.data_len - got_;
        return left < OLKD_WIRE_CHUNK ? left : OLKD_WIRE_CHUNK;
    }

    // Takes the message just received into space(): `len` bytes, 0 when the daemon closed
    // the connection. On `failed` errno says why: ECONNRESET the connection ended before
    // the answer did, EPROTO a message that is not the one expected, EMSGSIZE data over
    // the limit, ENOMEM no memory for the data. Nothing may be taken after done or failed.
    step take(size_t len, bool truncated)
    {
        if (len == 0)
            return fail(ECONNRESET);
        if (truncated || len > room())
            return fail(EPROTO);
        if (have_header_) {
            got_ += len;
            return got_ == header_.data_len ? step::done : step::more;
        }
        if (len < sizeof header_)
            return fail(EPROTO);
        std::memcpy(&header_, first_, sizeof header_);
        const size_t with = len - sizeof header_; // data in the first message
        if (header_.magic != OLKD_WIRE_MAGIC || header_.version != OLKD_WIRE_VERSION ||
            header_.status < 0)
            return fail(EPROTO);
        if (header_.data_len > OLKD_WIRE_MAX_RESPONSE)
            return fail(EMSGSIZE);
        if (with > header_.data_len)
            return fail(EPROTO);
        have_header_ = true;
        if (with == 0) {
            std::free(first_);
            first_ = nullptr;
            if (header_.data_len == 0)
                return step::done;
            data_ = static_cast<unsigned char *>(std::malloc(header_.data_len));
            return data_ != nullptr ? step::more : fail(ENOMEM);
        }
        // The data moves to the front of the first message's room, which becomes the
        // data's own, just as long as announced.
        std::memmove(first_, first_ + sizeof header_, with);
        void *data = std::realloc(first_, header_.data_len);
        if (data == nullptr)
            return fail(ENOMEM);
        first_ = nullptr;
        data_ = static_cast<unsigned char *>(data);
        got_ = with;
        return got_ == header_.data_len ? step::done : step::more;
    }

    // Once done: the daemon's status, the data's length and the data itself, which the
    // caller then owns (null when there is none).
    int32 status() const { return header_.status; }
    int32 size() const { return static_cast<int32>(header_.data_len); }
    void *release()
    {
        void *data = data_;
        data_ = nullptr;
        return data;
    }

  private:
    static step fail(int err)
    {
        errno = err;
        return step::failed;
    }

    olkd_wire_answer_t header_{};
    bool have_header_ = false;
    unsigned char *first_ = nullptr;
    unsigned char *data_ = nullptr;
    size_t got_ = 0;
};

} // namespace olkd_transport

#endif // OLKD_ANSWER_HPP
