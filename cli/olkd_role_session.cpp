// What a command came to, from a result code.
#include "olkd_role_session.hpp"

#include "olkd_cmi_intf.h"
#include "olkd_sim_status.h"

namespace olkd_role
{

result result_of(syserr_t code, const session &s, std::string_view check)
{
    if (code == 0)
        return {};
    const bool unknown = OLKD_ERR_IS_TRANSPORT(code) || code == OLKD_SIM_ERR_OUTCOME_UNKNOWN;
    return {unknown ? kExitNoAnswer : kExitFailed,
            describe_failure(code, s.socket, check), code};
}

} // namespace olkd_role
