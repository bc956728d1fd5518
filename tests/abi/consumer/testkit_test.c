/*
 * A caller's test of its own code against the installed library and the testkit
 * doubles: the code under test creates a role; the test scripts the daemon's answer and
 * checks the request that crossed the transport, byte by byte where it matters.
 */
#include <olkd_cmi/olkd_cmi_helpers.h>
#include <olkd_cmi/olkd_cmi_intf.h>
#include <olkd_cmi/olkd_testkit.h>

#include <stdio.h>
#include <string.h>

/* The caller's code under test. */
static syserr_t create_role(const char *name)
{
    const olkd_cmi_role_modify_info_t info = {0, name, 0, 0, 0, SET_REQ, "admin", "pts-0", 0};
    return olkd_cmi_role_name_modify(&info);
}

static int failures;

static void expect(int ok, const char *what)
{
    if (!ok) {
        fprintf(stderr, "failed: %s\n", what);
        ++failures;
    }
}

/* A 32-bit word of the recorded payload, in the host's byte order. */
static uint32 word_at(const unsigned char *payload, size_t offset)
{
    uint32 w;
    memcpy(&w, payload + offset, sizeof w);
    return w;
}

int main(void)
{
    const olkd_tk_call_t *call;
    char words[OLKD_CMI_RESULT_TEXT_SIZE];
    syserr_t result;

    olkd_tk_reset();
    olkd_tk_script_status(5); /* the daemon: the role exists */
    result = create_role("netops");
    expect(result == 5, "the daemon's status is passed on");
    expect(strcmp(olkd_cmi_result_text(result, words, sizeof words), "the role already exists") ==
               0,
           "the status in olkd-sim's words");
    expect(olkd_tk_call_count() == 1, "one request");
    call = olkd_tk_call(0);
    if (call == NULL)
        return 1;
    expect(call->opcode == 0x397u, "opcode 0x397");
    expect(call->msg_type == GET_REQ, "message type GET_REQ");
    expect(call->size_in == 2376, "the whole 2376-byte record");
    expect(call->service == 37 && call->options == 15, "service 37, options 15");
    expect(strcmp(call->username_text, "admin") == 0, "the user name");
    expect(call->payload_copy != NULL, "a payload");
    if (call->payload_copy != NULL) {
        expect(word_at(call->payload_copy, 0) == 0x1001u, "operation at 0: role name");
        expect(word_at(call->payload_copy, 4) == 0u, "no_flag at 4: create");
        expect(memcmp(call->payload_copy + 8, "netops", 7) == 0, "entry_name at 8");
    }

    olkd_tk_reset();
    expect(create_role("server-admin") == OLKD_ERR_ROLE_NOT_MODIFIABLE, "server-admin refused");
    expect(olkd_tk_call_count() == 0, "nothing sent for a refusal");

    printf("testkit caller: %d failures\n", failures);
    return failures == 0 ? 0 : 1;
}
