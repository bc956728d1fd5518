// The decoder of request records: one table of fields per record, their offsets and
// sizes taken from the record types of olkd.h, the words of their values from the tables
// beside the enumerations.
#include "olkd_role_decode.h"

#include "olkd_role_words.h"

#include "cli_role_list_util.h"
#include "cmi.h"
#include "olkd.h"
#include "olkd_config_text.hpp"
#include "olkd_role_util.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

namespace olkd_role
{

namespace
{

// How a field's bytes read.
enum class kind {
    number,       // a 32-bit word, in decimal
    integer,      // a signed 32-bit word (an int of the layout), in decimal
    operation,    // an olkd_config_operation_t, in hexadecimal and in words
    no_flag,      // 0 set, 1 delete
    text,         // up to the first zero byte
    bits,         // a bit set: the identifiers it holds, as ranges
    reserved,     // travels as the initialiser left it
    intf_ranges,  // the range_count ranges in use of an interface list
    permission,   // role_rule_permission_t
    access_type,  // role_rule_access_type_t
    access_scope, // role_rule_access_scope_t
};

// One line of the decoded output: where the field lies in its record and how its bytes are turned
// into text.
struct field {
    const char *name;
    size_t offset;
    size_t size;
    // Picks the branch in value_of_field. The kinds read as a 32-bit word take four bytes at
    // `offset` whatever `size` says, so they suit 4-byte members.
    kind how;
};

// Takes offset and size from the record type itself, so a changed layout carries over to the
// tables. `member` may be a path such as vsan_entry.vsan_mask.size, and its spelling becomes the
// name shown. The null pointer is not followed, since sizeof does not evaluate its operand.
#define OLKD_FIELD(type, member, how)                                                              \
    field                                                                                          \
    {                                                                                              \
#member, offsetof(type, member), sizeof(static_cast <type *>(nullptr)->member), how        \
    }

using perm_group = olkd_perm_group_conf_cli_wrapper_t;
using comp_group = olkd_role_comp_group_conf_cli_wrapper_t;

// Must stay in the order of the offsets: fields_of takes the bytes between one entry's end and the
// next one's start as alignment, and an entry out of order would make that length wrap around. A
// member left out of the table is reported as alignment when its bytes are not 0.
constexpr field kPermGroupFields[] = {
    OLKD_FIELD(perm_group, operation, kind::operation),
    OLKD_FIELD(perm_group, no_flag, kind::no_flag),
    OLKD_FIELD(perm_group, entry_name, kind::text),
    OLKD_FIELD(perm_group, description, kind::text),
    OLKD_FIELD(perm_group, vsan_entry.vsan_mask.size, kind::integer),
    OLKD_FIELD(perm_group, vsan_entry.vsan_mask.bits, kind::bits),
    OLKD_FIELD(perm_group, vsan_entry.unused, kind::reserved),
    OLKD_FIELD(perm_group, vlan_entry.vlan_mask.size, kind::integer),
    OLKD_FIELD(perm_group, vlan_entry.vlan_mask.bits, kind::bits),
    OLKD_FIELD(perm_group, vlan_entry.unused, kind::reserved),
    OLKD_FIELD(perm_group, intf_entry.size, kind::number),
    OLKD_FIELD(perm_group, intf_entry.range_count, kind::number),
    OLKD_FIELD(perm_group, intf_entry.mask, kind::integer),
    OLKD_FIELD(perm_group, intf_entry.range, kind::intf_ranges),
    OLKD_FIELD(perm_group, vrf_entry, kind::text),
    OLKD_FIELD(perm_group, rule_entry.id, kind::number),
    OLKD_FIELD(perm_group, rule_entry.perms, kind::permission),
    OLKD_FIELD(perm_group, rule_entry.access_type, kind::access_type),
    OLKD_FIELD(perm_group, rule_entry.access_scope, kind::access_scope),
    OLKD_FIELD(perm_group, rule_entry.access_entity, kind::text),
};

// Held to the same order by offset as the table above.
constexpr field kCompGroupFields[] = {
    OLKD_FIELD(comp_group, operation, kind::operation),
    OLKD_FIELD(comp_group, no_flag, kind::no_flag),
    OLKD_FIELD(comp_group, comp_grp_name, kind::text),
    OLKD_FIELD(comp_group, comp_name, kind::text),
};

#undef OLKD_FIELD

// The 4-byte value of the distribution request and of the feature-name query, named as
// the library names them.
constexpr field kValueFields[] = {{"value", 0, sizeof(uint32), kind::number}};
constexpr field kEnableFields[] = {{"enable", 0, sizeof(uint32), kind::number}};
constexpr field kMaskFields[] = {{"req_type_bitmask", 0, sizeof(uint32), kind::number}};

// A payload layout: its title in the output, its exact size and its fields. The span points into
// one of the static tables.
struct record {
    const char *type;
    size_t size;
    std::span<const field> fields;
};

// Searched by size alone with the first match taken, so two records of equal size could not be
// told apart here.
constexpr record kRecords[] = {
    {"olkd_perm_group_conf_cli_wrapper_t", sizeof(perm_group), kPermGroupFields},
    {"olkd_role_comp_group_conf_cli_wrapper_t", sizeof(comp_group), kCompGroupFields},
    {"a 32-bit value", sizeof(uint32), kValueFields},
};

// This one and kMask stay out of kRecords: they are 4 bytes long like the plain value there, and
// the opcode is needed to tell them apart.
constexpr record kEnable = {"the distribution switch", sizeof(uint32), kEnableFields};
constexpr record kMask = {"the feature-list mask", sizeof(uint32), kMaskFields};

} // namespace

size_t largest_record_size()
{
    size_t largest = 0;
    for (const record &r : kRecords)
        largest = std::max(largest, r.size);
    return largest;
}

namespace
{

// The size must match exactly; the decoding relies on it, because the offsets in the tables are
// then all inside the payload. Returns null when no record has that size.
const record *record_of_size(size_t size)
{
    for (const record &r : kRecords) {
        if (r.size == size)
            return &r;
    }
    return nullptr;
}

// The record of a request: its 4-byte value by its opcode, any other by its size.
const record *record_of(uint32 opcode, size_t size)
{
    // The size is tested along with the opcode, so a request with this opcode and another payload
    // length is not read as a 4-byte value.
    if (size == sizeof(uint32) && opcode == OLKD_OPC_FABRIC_DISTRIBUTE)
        return &kEnable;
    if (size == sizeof(uint32) && opcode == OLKD_OPC_FEATURE_NAMES_GET)
        return &kMask;
    return record_of_size(size);
}

// The offset of the range count that an interface list's ranges are read with.
constexpr size_t kIntfCount = offsetof(perm_group, intf_entry.range_count);

// Turns each entry of the lists kept beside the enumerations into a name and its value; further
// arguments of an entry are dropped by the ellipsis. A constant added to a list gets its name here
// without another edit.
#define OLKD_DECODE_NAME(name, value, ...) {#name, value},
constexpr word_value kOpcodes[] = {OLKD_REQUEST_OPCODES(OLKD_DECODE_NAME)};
constexpr word_value kOperations[] = {OLKD_CONFIG_OPERATIONS(OLKD_DECODE_NAME)};
constexpr word_value kMessageTypes[] = {CMI_MSG_TYPES(OLKD_DECODE_NAME)};
#undef OLKD_DECODE_NAME

// The constant's name of `value`, or "unknown".
const char *name_in(std::span<const word_value> table, uint32 value)
{
    const char *name = olkd_role::word_of(table, value);
    return name != nullptr ? name : "unknown";
}

uint32 word_at(std::span<const unsigned char> bytes, size_t offset)
{
    // Copied with memcpy because the payload is a plain run of bytes that may not be aligned for a
    // uint32. The value is read in the byte order of the host, and the caller must make sure that
    // four bytes follow `offset`.
    uint32 value = 0;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

// A text field in double quotes, '"' and '\' escaped and unprintable bytes as \xNN.
std::string text_of(std::span<const unsigned char> bytes)
{
    // The search stops at the end of the field, so a field filled to its last byte is shown whole
    // and marked as having no terminator. Bytes after the first zero are not shown here; hex_dump
    // shows them.
    const auto end = std::find(bytes.begin(), bytes.end(), 0);
    std::string out = "\"";
    for (auto it = bytes.begin(); it != end; ++it) {
        const char c = static_cast<char>(*it);
        if (c == '"' || c == '\\')
            out += '\\';
        // Escaping goes byte by byte, after the backslash for a quote or a backslash has been
        // added: a"b comes out as "a\"b".
        out += printable(std::string_view(&c, 1));
    }
    return out + (end == bytes.end() ? "\" (no terminator)" : "\"");
}

std::string bits_of(std::span<const unsigned char> bytes)
{
    const olkd_proto::id_set set(bytes.begin(), bytes.end());
    const std::string ids = olkd_proto::id_list(set);
    return ids.empty() ? "none" : ids;
}

std::string reserved_of(std::span<const unsigned char> bytes)
{
    // The lambda returns the byte itself, which counts when it is not 0: 00 01 00 gives "3 bytes,
    // 1 not 0".
    const auto set = std::count_if(bytes.begin(), bytes.end(), [](unsigned char b) { return b; });
    return std::to_string(bytes.size()) + " bytes, " +
           (set == 0 ? std::string("all 0") : std::to_string(set) + " not 0");
}

std::string intf_ranges_of(std::span<const unsigned char> record, const field &f)
{
    const uint32 count = word_at(record, kIntfCount);
    // The count comes from the payload and may exceed the array. Capping it keeps the loop inside
    // the range field, and the note added below tells the reader that the count was larger.
    const size_t shown = std::min<size_t>(count, OLK_INTF_RANGE_MAX);
    std::vector<olkd_proto::id_range> ranges;
    for (size_t i = 0; i < shown; ++i) {
        const size_t at = f.offset + i * sizeof(olk_intf_mono_range_t);
        // Each range is two words, the first index and then the last, so the second lies
        // sizeof(if_index_t) further on.
        ranges.push_back({word_at(record, at), word_at(record, at + sizeof(if_index_t))});
    }
    std::string out = ranges.empty() ? "none" : olkd_proto::range_list(ranges);
    if (count > OLK_INTF_RANGE_MAX)
        out += " (range_count is over " + std::to_string(OLK_INTF_RANGE_MAX) + ")";
    return out;
}

// The number comes first and is shown even when the table has a word, so the output can be
// compared with the raw bytes; an unknown value is the number alone.
std::string word_and_number(std::span<const word_value> table, uint32 value)
{
    const char *word = olkd_role::word_of(table, value);
    return std::to_string(value) + (word != nullptr ? std::string(" ") + word : "");
}

std::string value_of_field(std::span<const unsigned char> record, const field &f)
{
    // subspan needs the field to lie inside the record, which holds because the record was chosen
    // by its exact size.
    const auto bytes = record.subspan(f.offset, f.size);
    switch (f.how) {
    case kind::number:
        return std::to_string(word_at(record, f.offset));
    case kind::integer:
        // The same four bytes as for `number`, read as signed: FF FF FF FF is shown as -1 and not
        // as 4294967295.
        return std::to_string(static_cast<int32>(word_at(record, f.offset)));
    case kind::operation: {
        const uint32 op = word_at(record, f.offset);
        // 0 gets its own word, because name_in would call a value missing from the table
        // "unknown".
        return hex_of(op) + " " + (op == 0 ? "none" : name_in(kOperations, op));
    }
    case kind::no_flag: {
        const uint32 flag = word_at(record, f.offset);
        // The unset marker is told apart from other unexpected values, which appear as a plain
        // number.
        return flag == 0                    ? "0 set"
               : flag == 1                  ? "1 delete"
               : flag == OLKD_NO_FLAG_UNSET ? hex_of(flag) + " unset"
                                            : std::to_string(flag);
    }
    case kind::text:
        return text_of(bytes);
    case kind::bits:
        return bits_of(bytes);
    case kind::reserved:
        return reserved_of(bytes);
    case kind::intf_ranges:
        return intf_ranges_of(record, f);
    case kind::permission:
        return word_and_number(kPermissions, word_at(record, f.offset));
    case kind::access_type:
        return word_and_number(kAccessTypes, word_at(record, f.offset));
    case kind::access_scope:
        return word_and_number(kAccessScopes, word_at(record, f.offset));
    }
    // Each kind returns inside the switch. A new kind without a case would end here and show an
    // empty value.
    return {};
}

// The bytes between two fields (alignment), shown only where they are not 0.
std::string alignment(std::span<const unsigned char> record, size_t from, size_t to)
{
    // `to` must not be less than `from`, or the length wraps around. Two fields that touch give an
    // empty gap, for which all_of is true, so nothing is printed. A field ending at 5 before one
    // at 8 leaves bytes 5 to 7 to look at.
    const auto gap = record.subspan(from, to - from);
    if (std::all_of(gap.begin(), gap.end(), [](unsigned char b) { return b == 0; }))
        return {};
    char line[64];
    // The widths match the field lines in fields_of, so the columns line up; the longest names in
    // the tables have 25 characters and fit the 26 reserved.
    std::snprintf(line, sizeof line, "  %5zu  %-26s  ", from, "(alignment)");
    return line + reserved_of(gap) + "\n";
}

std::string fields_of(const record &r, std::span<const unsigned char> bytes)
{
    std::string out;
    // End of the last field handled; the gap from here to the next field, or to the end of the
    // record, is checked for bytes that are not 0.
    size_t end = 0;
    for (const field &f : r.fields) {
        out += alignment(bytes, end, f.offset);
        char line[64];
        std::snprintf(line, sizeof line, "  %5zu  %-26s  ", f.offset, f.name);
        out += line + value_of_field(bytes, f) + "\n";
        end = f.offset + f.size;
    }
    // The padding after the last field belongs to the record too.
    return out + alignment(bytes, end, bytes.size());
}

} // namespace

// Sixteen bytes a row, with a run of equal rows shortened to one "*" line. 64 zero bytes give the
// row at 00000000, a "*" and the closing 00000040.
std::string hex_dump(std::span<const unsigned char> bytes)
{
    std::string out;
    std::span<const unsigned char> before;
    bool starred = false;
    for (size_t at = 0; at < bytes.size(); at += 16) {
        const auto row = bytes.subspan(at, std::min<size_t>(16, bytes.size() - at));
        // A row is compared with the last one printed, which the skipped rows all equal. A shorter
        // last row is not skipped, so the end of the data stays visible.
        if (row.size() == 16 && before.size() == 16 &&
            std::equal(row.begin(), row.end(), before.begin())) {
            if (!starred)
                out += "  *\n";
            starred = true;
            continue;
        }
        // A view into `bytes`, not a copy; it stays valid because `bytes` outlives the loop.
        before = row;
        starred = false;
        char buf[32];
        std::snprintf(buf, sizeof buf, "  %08zx ", at);
        std::string line = buf;
        std::string chars;
        for (size_t i = 0; i < 16; ++i) {
            if (i == 8)
                line += ' ';
            if (i < row.size()) {
                std::snprintf(buf, sizeof buf, " %02x", row[i]);
                line += buf;
                chars += row[i] >= 0x20 && row[i] < 0x7F ? static_cast<char>(row[i]) : '.';
            } else {
                // Three blanks stand for each absent byte, so the character column of a short last
                // row starts where the others do.
                line += "   ";
            }
        }
        out += line + "  |" + chars + "|\n";
    }
    char end[32];
    // The closing offset is the total length, which also shows how far a "*" at the end reaches.
    // Empty input gives this line alone.
    std::snprintf(end, sizeof end, "  %08zx\n", bytes.size());
    return out + end;
}

std::string decode_record(std::span<const unsigned char> bytes, bool hex_too, std::string &error)
{
    // With no opcode at hand the size alone decides, so a 4-byte input is shown as a plain value
    // and not as the switch or the mask that record_of could pick.
    const record *r = record_of_size(bytes.size());
    if (r == nullptr) {
        // `error` is written only on this path, so the caller can tell failure by it; the empty
        // string returned goes with it.
        error = std::to_string(bytes.size()) +
                " bytes are no request record (a permission-group record has " +
                std::to_string(sizeof(perm_group)) + ", a component-group record " +
                std::to_string(sizeof(comp_group)) + ", a value 4)";
        return {};
    }
    return std::string(r->type) + " (" + std::to_string(bytes.size()) + " bytes)\n" +
           fields_of(*r, bytes) + (hex_too ? hex_dump(bytes) : std::string());
}

std::string decode_request(const captured_request &r, bool hex_too)
{
    // The header is complete before the payload is looked at, so an unknown opcode or payload
    // still shows what was to be sent.
    std::string out = "request: opcode " + hex_of(r.opcode) + " " + name_in(kOpcodes, r.opcode) +
                      ", message type " + std::to_string(r.msg_type) + " " +
                      name_in(kMessageTypes, r.msg_type) + ", service " +
                      std::to_string(r.service) + ", options " + std::to_string(r.options) + ": ";
    if (r.payload.empty())
        return out + "no payload\n";
    // A null result is no failure here, unlike in decode_record: the payload is then given by its
    // size, with the hex dump if asked for, and without fields.
    const record *rec = record_of(r.opcode, r.payload.size());
    out += std::string(rec != nullptr ? rec->type : "a payload") + " (" +
           std::to_string(r.payload.size()) + " bytes)\n";
    if (rec != nullptr)
        out += fields_of(*rec, r.payload);
    return out + (hex_too ? hex_dump(r.payload) : std::string());
}

} // namespace olkd_role
