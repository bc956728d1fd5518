// The decoder of request records: every field at its offset with its value, for records
// built here byte by byte at the offsets of the wire layout, and the hex dump.
#include "olkd_role_decode.h"

#include "olkd_test_bytes.h"

#include <gtest/gtest.h>

using namespace olkd_role;
using olkd_test::bytes;
using olkd_test::put_text;
using olkd_test::put_u32;

namespace {

// Decodes a record that must be accepted. EXPECT is used rather than ASSERT because a fatal
// assertion needs a void function; a failure is recorded here and the text is still returned for
// the caller to compare.
std::string decoded(const bytes &record, bool hex = false)
{
    std::string error;
    const std::string out = decode_record(record, hex, error);
    EXPECT_EQ(error, "");
    return out;
}

// Sets one identifier in a bit set that starts at byte offset bits, lowest bit first. Id 4094 in
// the set at 176 is byte 176 + 511 = 687, bit 6, the last byte before the field at 688. The size
// field in front of the set is left to the caller, and the offset is not checked.
void set_bit(bytes &record, size_t bits, uint32_t id)
{
    record[bits + id / 8] = static_cast<unsigned char>(record[bits + id / 8] | (1u << (id % 8)));
}

// The output is compared whole, so a line that is missing, added, moved or differently aligned
// fails as well as a wrong value.
TEST(DecodeRecord, EveryFieldOfAPermissionGroupRecordAtItsOffset)
{
    bytes r(2376, 0);
    put_u32(r, 0, 0x1003);
    put_u32(r, 4, 0);
    put_text(r, 8, "net\"ops");
    // The description runs from 41 to 169, which leaves bytes 170 and 171 as padding. One of them
    // is set to show that padding is counted and reported instead of being skipped.
    r[171] = 0x5A; // alignment before the VSAN set
    put_u32(r, 172, 4096);
    // Ids 1 to 3 must be joined to a range and 4094 must stand alone, giving "1-3,4094".
    for (const uint32_t id : {1u, 2u, 3u, 4094u})
        set_bit(r, 176, id);
    // Byte 700 lies in the unused area of 688 to 887; the VLAN entry's own unused area stays zero
    // and shows the other wording, "all 0".
    r[700] = 1; // a reserved byte that is not as initialised
    put_u32(r, 888, 4096);
    for (uint32_t id = 100; id <= 199; ++id)
        set_bit(r, 892, id);
    put_u32(r, 1604, 64);
    put_u32(r, 1608, 2);
    // All bits set is printed as -1, so this field is read as a signed number.
    put_u32(r, 1612, 0xFFFFFFFFu);
    // Ranges are pairs of lower and upper bound, 8 bytes each: (1, 8) prints as "1-8" and (16, 16)
    // as the single "16". Only the two pairs that range_count announces are printed.
    put_u32(r, 1616, 1);
    put_u32(r, 1620, 8);
    put_u32(r, 1624, 16);
    put_u32(r, 1628, 16);
    put_text(r, 2128, "red");
    put_u32(r, 2164, 10);
    put_u32(r, 2168, 2);
    put_u32(r, 2172, 4);
    put_u32(r, 2176, 11);
    put_text(r, 2180, "*");
    EXPECT_EQ(decoded(r), "olkd_perm_group_conf_cli_wrapper_t (2376 bytes)\n"
                          "      0  operation                   0x1003 "
                          "OLKD_CONFIG_OPERATION_ROLE_RULE\n"
                          "      4  no_flag                     0 set\n"
                          "      8  entry_name                  \"net\\\"ops\"\n"
                          "     41  description                 \"\"\n"
                          "    170  (alignment)                 2 bytes, 1 not 0\n"
                          "    172  vsan_entry.vsan_mask.size   4096\n"
                          "    176  vsan_entry.vsan_mask.bits   1-3,4094\n"
                          "    688  vsan_entry.unused           200 bytes, 1 not 0\n"
                          "    888  vlan_entry.vlan_mask.size   4096\n"
                          "    892  vlan_entry.vlan_mask.bits   100-199\n"
                          "   1404  vlan_entry.unused           200 bytes, all 0\n"
                          "   1604  intf_entry.size             64\n"
                          "   1608  intf_entry.range_count      2\n"
                          "   1612  intf_entry.mask             -1\n"
                          "   1616  intf_entry.range            1-8,16\n"
                          "   2128  vrf_entry                   \"red\"\n"
                          "   2164  rule_entry.id               10\n"
                          "   2168  rule_entry.perms            2 deny\n"
                          "   2172  rule_entry.access_type      4 command-group\n"
                          "   2176  rule_entry.access_scope     11 show\n"
                          "   2180  rule_entry.access_entity    \"*\"\n");
}

TEST(DecodeRecord, ValuesOutsideTheirTablesAndFieldsWithoutTerminator)
{
    bytes r(2376, 0);
    put_u32(r, 0, 0x1004);
    put_u32(r, 4, 0xFFFFFFFFu);
    // The name fills all 33 bytes from 8 to 40, so no zero byte ends it and the decoder must stop
    // at the field's edge.
    put_text(r, 8, std::string(33, 'n'));
    // One more than the 64 pairs that fit between 1616 and 2128. The list is then followed by a
    // note on the count.
    put_u32(r, 1608, 65);
    put_u32(r, 2172, 9);
    put_text(r, 2180, "a\x1B");
    const std::string out = decoded(r);
    // Fragments are searched for because the range line is long: its start and its closing note
    // are checked separately.
    for (const char *line : {
             "      0  operation                   0x1004 unknown\n",
             "      4  no_flag                     0xFFFFFFFF unset\n",
             "      8  entry_name                  \"nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn\" (no "
             "terminator)\n",
             "   1616  intf_entry.range            0,0,0,",
             "(range_count is over 64)\n",
             "   2172  rule_entry.access_type      9\n",
             "   2180  rule_entry.access_entity    \"a\\x1B\"\n",
         })
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
}

TEST(DecodeRecord, AComponentGroupRecordAValueAndOtherSizes)
{
    // The size alone tells decode_record which layout to use: 76, 4 or 2376 bytes. The 44 bytes
    // further down match none, so the text is empty and the error names the sizes taken.
    bytes g(76, 0);
    put_u32(g, 0, 0x2002);
    put_u32(g, 4, 1);
    put_text(g, 8, "storage");
    put_text(g, 41, "fcns");
    EXPECT_EQ(decoded(g), "olkd_role_comp_group_conf_cli_wrapper_t (76 bytes)\n"
                          "      0  operation                   0x2002 "
                          "OLKD_CONFIG_OPERATION_ROLE_COMP_GROUP_COMP\n"
                          "      4  no_flag                     1 delete\n"
                          "      8  comp_grp_name               \"storage\"\n"
                          "     41  comp_name                   \"fcns\"\n");
    bytes v(4, 0);
    put_u32(v, 0, 1);
    EXPECT_EQ(decoded(v), "a 32-bit value (4 bytes)\n"
                          "      0  value                       1\n");
    std::string error;
    EXPECT_EQ(decode_record(bytes(44, 0), false, error), "");
    EXPECT_EQ(error, "44 bytes are no request record (a permission-group record has 2376, a "
                     "component-group record 76, a value 4)");
}

TEST(DecodeRequest, TheOpcodeAndMessageTypeInWordsThenTheRecord)
{
    bytes v(4, 0);
    put_u32(v, 0, 1);
    EXPECT_EQ(decode_request({0x1DF1, 3, 37, 15, v}, true),
              "request: opcode 0x1DF1 OLKD_OPC_FABRIC_DISTRIBUTE, message type 3 SET_REQ, "
              "service 37, options 15: the distribution switch (4 bytes)\n"
              "      0  enable                      1\n"
              "  00000000: 0100 0000" + std::string(32, ' ') + "....\n");
    EXPECT_EQ(decode_request({0x1DF3, 3, 37, 15, {}}, false),
              "request: opcode 0x1DF3 OLKD_OPC_ROLE_ABORT, message type 3 SET_REQ, service 37, "
              "options 15: no payload\n");
    EXPECT_EQ(decode_request({0x1234, 9, 1, 2, bytes(3, 0x41)}, false),
              "request: opcode 0x1234 unknown, message type 9 unknown, service 1, options 2: a "
              "payload (3 bytes)\n");
}

// The form `xxd -r` reads: rows of zeros after the first, but the last, as one "*".
TEST(HexDump, SixteenBytesALineInPairsZeroRowsAsOneStar)
{
    bytes b(70, 0);
    put_text(b, 0, "olkd-role decode");
    b[64] = 0x7F;
    b[69] = 0xFF;
    EXPECT_EQ(hex_dump(b), "  00000000: 6f6c 6b64 2d72 6f6c 6520 6465 636f 6465  olkd-role decode\n"
                           "  00000010: 0000 0000 0000 0000 0000 0000 0000 0000  ................\n"
                           "  *\n"
                           "  00000040: 7f00 0000 00ff" +
                               std::string(27, ' ') + "......\n");
    bytes zeros(48, 0);
    EXPECT_EQ(hex_dump(zeros), "  00000000: 0000 0000 0000 0000 0000 0000 0000 0000  ................\n"
                               "  *\n"
                               "  00000020: 0000 0000 0000 0000 0000 0000 0000 0000  ................\n");
}

} // namespace
