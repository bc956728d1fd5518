// A result code in words, from the tables beside the codes: the library's local
// refusals (OLKD_CMI_RESULT_CODES) and olkd-sim's statuses (OLKD_SIM_STATUSES).
#include "olkd_cmi_helpers.h"

#include "olkd_cmi_intf.h"
#include "olkd_sim_status.h"

#include <cstring>

namespace {

struct code_words {
    syserr_t code;
    const char *words;
};

#define OLKD_CMI_CODE_WORDS(name, words) {name, words},
#define OLKD_CMI_STATUS_WORDS(name, value, words) {value, words},
constexpr code_words kLocalRefusals[] = {OLKD_CMI_RESULT_CODES(OLKD_CMI_CODE_WORDS)};
constexpr code_words kDaemonStatuses[] = {OLKD_SIM_STATUSES(OLKD_CMI_STATUS_WORDS)};
#undef OLKD_CMI_CODE_WORDS
#undef OLKD_CMI_STATUS_WORDS

template <size_t N> const char *words_of(const code_words (&table)[N], syserr_t code)
{
    for (const code_words &c : table) {
        if (c.code == code)
            return c.words;
    }
    return nullptr;
}

// Appends to a caller's buffer, cutting what does not fit; the buffer stays terminated.
class text_out {
public:
    text_out(char *buf, size_t size) : buf_(buf), size_(size) { buf_[0] = '\0'; }

    text_out &text(const char *s)
    {
        const size_t room = size_ - 1 - len_;
        const size_t n = strnlen(s, room);
        std::memcpy(buf_ + len_, s, n);
        len_ += n;
        buf_[len_] = '\0';
        return *this;
    }
    text_out &decimal(uint32 v)
    {
        char digits[11];
        char *p = digits + sizeof digits;
        *--p = '\0';
        do {
            *--p = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0);
        return text(p);
    }
    text_out &hex8(uint32 v)
    {
        char digits[11] = "0x";
        for (int i = 0; i < 8; ++i)
            digits[2 + i] = "0123456789ABCDEF"[(v >> (28 - 4 * i)) & 0xFu];
        digits[10] = '\0';
        return text(digits);
    }

private:
    char *buf_;
    size_t size_;
    size_t len_ = 0;
};

// The system's words for an error number: GNU strerror_r, which writes an unknown
// number's words into `scratch` and may return a constant text instead.
void system_words(text_out &out, int err)
{
    char scratch[OLKD_CMI_RESULT_TEXT_SIZE];
    out.text(strerror_r(err, scratch, sizeof scratch));
}

} // namespace

const char *olkd_cmi_result_text(syserr_t code, char *buf, size_t size)
{
    if (buf == nullptr || size == 0)
        return "";
    text_out out(buf, size);
    if (code == 0) {
        out.text("done");
    } else if (OLKD_ERR_IS_LOCAL(code)) {
        if (const char *words = words_of(kLocalRefusals, code))
            out.text(words);
        else
            out.text("local refusal ").hex8(code);
    } else if (OLKD_ERR_IS_TRANSPORT(code)) {
        out.text("transport failure: ");
        system_words(out, static_cast<int>(code & 0xFFFu));
    } else if (code <= 0x7FFFFFFFu) {
        if (const char *words = words_of(kDaemonStatuses, code))
            out.text(words);
        else
            out.text("daemon status ").decimal(code);
    } else {
        out.text("unknown result ").hex8(code);
    }
    return buf;
}
