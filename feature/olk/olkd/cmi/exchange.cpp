// The request exchange that every operation ends in, and the bounded text copy.
#include "olkd_cmi_impl.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace olkd_cmi_impl {

syserr_t exchange(const request &req, response *keep) noexcept
{
    void *recv_data = nullptr;
    int32 data_size = req.size;
    const int32 status = cmi_req_resp(req.opcode, req.msg_type, req.payload, &recv_data,
                                      &data_size, req.username, req.session_id, req.service,
                                      req.q, req.options);
    if (status < 0) {
        // Read once: the printer may change errno, and the code returned must be the
        // one printed.
        const int err = errno;
        olk_print_mts_error_message(req.print_level, err);
        return OLKD_ERR_TRANSPORT(static_cast<unsigned>(err));
    }
    if (keep != nullptr && status == 0) {
        keep->data = recv_data;
        keep->size = data_size;
        return 0;
    }
    if (recv_data != nullptr)
        std::free(recv_data);
    return static_cast<syserr_t>(status);
}

void copy_text(char *dst, std::size_t span, const char *src, std::size_t max_chars) noexcept
{
    const std::size_t len = strnlen(src, max_chars < span ? max_chars : span);
    std::memcpy(dst, src, len);
    std::memset(dst + len, 0, span - len);
}

} // namespace olkd_cmi_impl
