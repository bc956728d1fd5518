/*
 * A shell command handler in miniature: commits the pending role configuration through
 * the installed library and the transport stand-in. No daemon listens at the socket
 * it is given, so the library must report a transport failure, 0x8054xxxx.
 */
#include "olkd_cmi_intf.h"

#include <stdio.h>

int main(void)
{
    const olkd_cmi_role_ryb_modify_info_t info = {1, 0, SET_REQ, "admin", "pts-0", 0};
    const syserr_t result = olkd_cmi_role_commit(&info);
    printf("olkd_cmi_role_commit: 0x%08X\n", (unsigned)result);
    return OLKD_ERR_IS_TRANSPORT(result) ? 0 : 1;
}
