// What a command came to, from a result code.
#include "olkd_role_session.hpp"

#include "olkd_role_client.hpp"
#include "olkd_role_fabric.hpp"

#include "olkd_cmi_intf.h"
#include "olkd_sim_status.h"

namespace olkd_role
{

result result_of(syserr_t code, const session &s, std::string_view check)
{
    if (code == 0)
        return {};
    std::string message = describe_failure(code, s.socket, check);
    // Locked: who holds the pending change, as far as it can still be read.
    if (code == OLKD_SIM_ERR_LOCKED) {
        if (const auto state = distribution_state(s); state && state->holder)
            message += "; it is held by " + holder_text(*state->holder);
    }
    // Locked by another switch: by whom, as far as the fabric can still be read.
    if (code == OLKD_SIM_ERR_FABRIC_LOCKED) {
        if (olkd_proto::fabric_state state; read_fabric(s, state).status == kExitOk && state.lock)
            message += "; it is held by " + fabric_lock_words(*state.lock);
    }
    const bool unknown = OLKD_ERR_IS_TRANSPORT(code) || code == OLKD_SIM_ERR_OUTCOME_UNKNOWN;
    return {unknown ? kExitNoAnswer : kExitFailed, std::move(message), code};
}

} // namespace olkd_role
