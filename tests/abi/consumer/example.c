/*
 * A shell command handler: allows VSANs 1 to 10 and 4000 to a role
 * and tells the user, in the library's words, how it went. Exit status
 * 0 when the change was made, 1 when it was refused or failed.
 */
#include <olkd_cmi/olkd_cmi_helpers.h>
#include <olkd_cmi/olkd_cmi_intf.h>

#include <stdio.h>

static int allow_vsans(const char *role)
{
    vsan_bitset_t vsans;
    olkd_cmi_role_allowed_attr_modify_info_t info = {0};
    char words[OLKD_CMI_RESULT_TEXT_SIZE];
    syserr_t result;

    /* The empty set, with the size word the daemon wants. */
    olkd_cmi_vsan_bitset_init(&vsans);
    if (olkd_cmi_vsan_bitset_add(&vsans, 1, 10) != 0 ||
        olkd_cmi_vsan_bitset_add(&vsans, 4000, 4000) != 0)
        return 1;

    info.role_name = role;
    info.attr_type = OLKD_CMI_ATTR_TYPE_VSAN;
    info.vsan_mask = &vsans;
    info.msg_type = SET_REQ;
    info.username = "admin";
    info.session_id = "pts-0";
    result = olkd_cmi_role_allowed_attr_modify(&info);

    printf("allow VSANs 1 to 10 and 4000 to %s: %s (0x%08X)\n", role,
           olkd_cmi_result_text(result, words, sizeof words), (unsigned)result);
    return result == 0 ? 0 : 1;
}

int main(void)
{
    return allow_vsans("netops");
}
