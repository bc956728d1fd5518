// The feature validation fed an arbitrary daemon answer: whatever the status, the
// reported size and the bytes, it must neither read past the answer nor leak it.
//
// Input: byte 0 the rule's scope, byte 1 the answer's shape (bit 0: no buffer at all),
// bytes 2..5 the status, 6..9 the reported data_size, byte 10 the entity's length, then
// the entity, then the answer's bytes. The transport's contract holds: a size it
// reports with a buffer is never more than the buffer holds; a size without a buffer,
// or a negative one, may be anything.
#include "olkd_cmi_intf.h"
#include "olkd_testkit.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 11)
        return 0;
    int32 status = 0;
    int32 data_size = 0;
    std::memcpy(&status, data + 2, 4);
    std::memcpy(&data_size, data + 6, 4);
    const size_t entity_len = data[10] <= size - 11 ? data[10] : size - 11;
    const std::string entity(reinterpret_cast<const char *>(data + 11), entity_len);
    const uint8_t *answer = data + 11 + entity_len;
    const size_t answer_len = size - 11 - entity_len;
    const bool no_buffer = (data[1] & 1) != 0;
    if (!no_buffer && data_size > 0 && static_cast<size_t>(data_size) > answer_len)
        data_size = static_cast<int32>(answer_len);

    olkd_tk_reset();
    olkd_tk_set_access_scope(OLKD_PERM_GROUP_COMMAND_TYPE_CLEAR, RULE_ACCESS_SCOPE_CLEAR);
    olkd_tk_set_access_scope(OLKD_PERM_GROUP_COMMAND_TYPE_CONFIG, RULE_ACCESS_SCOPE_CONFIG);
    olkd_tk_set_access_scope(OLKD_PERM_GROUP_COMMAND_TYPE_SHOW, RULE_ACCESS_SCOPE_SHOW);
    olkd_tk_set_access_scope(OLKD_PERM_GROUP_COMMAND_TYPE_READ, RULE_ACCESS_SCOPE_FEATURE);
    const olkd_tk_answer_t scripted{status, 5, no_buffer ? nullptr : answer, answer_len,
                                    data_size};
    olkd_tk_script_answer(&scripted);
    const auto scope = static_cast<role_rule_access_scope_t>(data[0] & 0x0F);
    olkd_cmi_is_valid_gef_feature(1, scope, entity.c_str());
    if (olkd_tk_release_count() != olkd_tk_response_count())
        std::abort(); // the answer was not released
    return 0;
}
