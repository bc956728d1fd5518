/*
 * A shell command handler in miniature, linked with the installed library and the host
 * stand-ins: it commits the pending role configuration. No daemon listens at the socket
 * it is given, so the transport must fail to connect (no such file, errno 2) and the
 * library must report that failure as 0x80540002. The role utility stand-in must know
 * its predefined roles, and the stand-in daemon's statuses come with the package.
 */
#include <olkd_cmi/olkd_cmi_intf.h>
#include <olkd_cmi/olkd_role_util_standin.h>
#include <olkd_cmi/olkd_sim_status.h>

#include "types.h" /* the caller's own */

#include <stdio.h>

int main(void)
{
    const caller_terminal_t terminal = {"admin", "pts-0"};
    const olkd_cmi_role_ryb_modify_info_t info = {0, 0, SET_REQ, terminal.user, terminal.session,
                                                  0};
    const syserr_t result = olkd_cmi_role_commit(&info);
    const size_t predefined = olkd_role_util_predefined_count();
    printf("olkd_cmi_role_commit: 0x%08X; predefined roles: %u\n", (unsigned)result,
           (unsigned)predefined);
    return result == OLKD_ERR_TRANSPORT(2) && predefined > 0 && OLKD_SIM_ERR_NOT_PERMITTED == 13
               ? 0
               : 1;
}
