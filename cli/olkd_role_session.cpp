// What a command came to, from a result code.
#include "olkd_role_session.hpp"

#include "olkd_cmi_intf.h"

namespace olkd_role
{

result result_of(syserr_t code, const session &s, std::string_view check)
{
    if (code == 0)
        return {};
    return {OLKD_ERR_IS_TRANSPORT(code) ? kExitNoAnswer : kExitFailed,
            describe_failure(code, s.socket, check), code};
}

} // namespace olkd_role
