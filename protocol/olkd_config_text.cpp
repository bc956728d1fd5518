// The configuration read's text: fields, lines, and the two directions of each line.
#include "olkd_config_text.hpp"

#include "bmp_template.h"
#include "cli_role_list_util.h"
#include "olkd.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace olkd_proto {

namespace {

// The bits of the ranges' identifiers that a set can hold set, or cleared; `set` has
// all its bytes.
void put_ids(id_set &set, const std::vector<id_range> &ranges, bool on)
{
    for (const id_range &r : ranges) {
        const uint32 hi = std::min<uint32>(r.hi, BMP_TEMPLATE_BITS - 1);
        for (uint32 n = r.lo; n <= hi; ++n) {
            const auto bit = static_cast<unsigned char>(1u << (n % 8));
            set[n / 8] = static_cast<unsigned char>(on ? set[n / 8] | bit : set[n / 8] & ~bit);
        }
    }
}

bool holds_none(const id_set &set)
{
    return std::all_of(set.begin(), set.end(), [](unsigned char b) { return b == 0; });
}

// ---- writing ------------------------------------------------------------------------

void line(std::string &out, std::initializer_list<std::string_view> fields)
{
    bool first = true;
    for (std::string_view f : fields) {
        if (!first)
            out += ' ';
        out += f;
        first = false;
    }
    out += '\n';
}

// An interface list on the wire: every range as LO-HI, even a range of one index.
std::string intf_list(const std::vector<intf_mono_range_t> &ranges)
{
    std::string out;
    for (const auto &r : ranges) {
        if (!out.empty())
            out += ',';
        out += std::to_string(r.lower_if_index) + '-' + std::to_string(r.upper_if_index);
    }
    return out;
}

// An attribute's lines, when it has any.
void append_attribute(std::string &out, const role_attribute &a, const std::string &name,
                      const role_row &role)
{
    switch (a.kind) {
    case attribute_kind::text:
        if (!(role.*a.text).empty())
            line(out, {a.word, name, encode_field(role.*a.text)});
        return;
    case attribute_kind::switches:
        for (const restriction &k : kRestrictions)
            line(out, {a.word, name, k.word, on_off(role.*k.field)});
        return;
    case attribute_kind::allowed_set:
        if (const std::string ids = id_list(role.*a.ids); !ids.empty())
            line(out, {a.word, name, ids});
        return;
    case attribute_kind::interfaces:
        if (role.has_intf)
            line(out, {a.word, name, std::to_string(role.intf_size),
                       std::to_string(role.intf_mask), encode_field(intf_list(role.intf_ranges))});
        return;
    }
}

// ---- reading ------------------------------------------------------------------------

// Whether a field is the word of the grammar: compared in place, its length known.
template <size_t N> bool is(std::string_view field, const char (&word)[N])
{
    return field.size() == N - 1 && std::memcmp(field.data(), word, N - 1) == 0;
}

// A role or group name of an answer: one that a read of that entry alone can name.
bool entry_name_ok(std::string_view name)
{
    return !name.empty() && name.size() <= kEntryNameMax;
}


#if !defined(__SSE2__)
// The bytes of `word` equal to `c`: the high bit of each such byte set, and no other
// bit (exact, unlike the quicker test for a zero byte, which may mark the bytes after
// one).
uint64_t bytes_equal(uint64_t word, unsigned char c)
{
    constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
    const uint64_t x = word ^ (0x0101010101010101ull * c);
    return ~(((x & kLow7) + kLow7) | x | kLow7);
}

// The high bits of the eight bytes of `marked` as bits 0 to 7.
uint32_t packed(uint64_t marked)
{
    return static_cast<uint32_t>((marked * 0x0002040810204081ull) >> 56);
}
#endif

// Which of the 16 bytes of `text` from `at` (zero bytes past its end) end a line, are
// blanks or are '%': bit i for the byte at + i.
struct marks {
    uint32_t ends, blanks, percents;
};

marks marks_at(std::string_view text, size_t at)
{
    char tail[16] = {};
    const char *p = text.data() + at;
    if (text.size() - at < sizeof tail) {
        std::memcpy(tail, p, text.size() - at);
        p = tail;
    }
#if defined(__SSE2__)
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const auto of = [bytes](char c) {
        return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(c))));
    };
#else
    uint64_t lo, hi; // the first byte in the lowest bits
    std::memcpy(&lo, p, 8);
    std::memcpy(&hi, p + 8, 8);
    if constexpr (std::endian::native == std::endian::big) {
        lo = __builtin_bswap64(lo);
        hi = __builtin_bswap64(hi);
    }
    const auto of = [lo, hi](unsigned char c) {
        return packed(bytes_equal(lo, c)) | packed(bytes_equal(hi, c)) << 8;
    };
#endif
    return {of('\n'), of(' '), of('%')};
}

// The fields of the line that starts at `start`, separated by one blank each, into
// `fields`, 16 bytes at a time; whether any holds a '%' into `percent`. The position of
// the line's end, or npos when the text ends before it.
size_t split_line(std::string_view text, size_t start, std::vector<std::string_view> &fields,
                  bool &percent)
{
    fields.clear();
    uint32_t percents = 0;
    size_t field = start;
    for (size_t at = start; at < text.size(); at += 16) {
        const marks m = marks_at(text, at);
        // The bytes before the line's end, when it is in these.
        const uint32_t line = m.ends != 0 ? (m.ends & (0 - m.ends)) - 1 : 0xFFFF;
        percents |= m.percents & line;
        for (uint32_t blanks = m.blanks & line; blanks != 0; blanks &= blanks - 1) {
            const size_t blank = at + static_cast<size_t>(std::countr_zero(blanks));
            fields.emplace_back(text.data() + field, blank - field);
            field = blank + 1;
        }
        if (m.ends != 0) {
            const size_t end = at + static_cast<size_t>(std::countr_zero(m.ends));
            fields.emplace_back(text.data() + field, end - field);
            percent = percents != 0;
            return end;
        }
    }
    return std::string_view::npos;
}

bool read_on_off(std::string_view word, bool &out)
{
    out = is(word, "on");
    return out || is(word, "off");
}

// "1-10,20": identifiers and inclusive ranges LO-HI, lower bound first; empty: none.
std::optional<std::vector<id_range>> read_ranges(std::string_view text)
{
    std::vector<id_range> out;
    if (text.empty())
        return out;
    const bool read = each_range_text(
        text, [&out](std::string_view, std::string_view lo_text, std::string_view hi_text) {
            const auto lo = number_of<uint32>(lo_text);
            const auto hi = number_of<uint32>(hi_text);
            if (!lo || !hi || *lo > *hi)
                return false;
            out.push_back({*lo, *hi});
            return true;
        });
    if (!read)
        return std::nullopt;
    return out;
}

bool read_set(std::string_view text, id_set &out)
{
    const auto ranges = read_ranges(text);
    if (!ranges)
        return false;
    for (const id_range &r : *ranges) {
        if (r.hi >= BMP_TEMPLATE_BITS)
            return false;
    }
    out.clear();
    add_ids(out, *ranges);
    return true;
}

bool read_intf(std::string_view text, std::vector<intf_mono_range_t> &out)
{
    const auto ranges = read_ranges(text);
    if (!ranges)
        return false;
    out.clear();
    for (const id_range &r : *ranges)
        out.push_back({r.lo, r.hi});
    return true;
}

// One decoded line: its fields, the first being its kind. A field with no '%' is a view
// of the answer's text; a decoded one, of the line's own storage.
using fields = std::vector<std::string_view>;

// What has been read of an answer: the distribution line, and the role or group being
// read, handed on when the next one starts or at the end.
struct reading {
    bool distribution = false;
    bool pending = false;
    std::optional<holder_row> holder;
    bool has_role = false;
    role_entry role;
    bool has_group = false;
    group_entry group;
};

std::string malformed(const fields &f)
{
    return "malformed '" + encode_field(f[0]) + "' line";
}

std::string unknown(const fields &f)
{
    return "unknown line '" + encode_field(f[0]) + "' or wrong number of fields";
}

// The digits of a session's digest as the distribution line shows them.
bool digest_ok(std::string_view digits)
{
    return !digits.empty() && digits.size() <= 64 &&
           digits.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::string read_distribution(const fields &f, reading &out)
{
    const bool held = f.size() == 8 && is(f[4], "held");
    if ((f.size() != 4 && !held) || !read_on_off(f[1], out.distribution) ||
        !is(f[2], "pending") || (!is(f[3], "yes") && !is(f[3], "no")))
        return malformed(f);
    out.pending = is(f[3], "yes");
    if (held) {
        holder_row h{std::string(f[5]), 0, std::string(f[7])};
        if (!read_number(f[6], h.uid) || !digest_ok(h.session))
            return malformed(f);
        out.holder = std::move(h);
    }
    return {};
}

std::string read_role(const fields &f, reading &out)
{
    const bool predefined = f.size() == 3 && is(f[2], "predefined");
    if (f.size() != 3 || !entry_name_ok(f[1]) || (!predefined && !is(f[2], "user")))
        return malformed(f);
    // A new role, in the room of the last one's rules: a long list of roles with a few
    // rules each is read without growing a list per role.
    std::vector<rule_row> rules = std::move(out.role.rules);
    rules.clear();
    out.role = {};
    out.role.rules = std::move(rules);
    out.role.role.name = f[1];
    out.role.role.predefined = predefined;
    out.has_role = true;
    return {};
}

std::string read_restriction(const fields &f, role_row &r)
{
    bool on = false;
    if (!read_on_off(f[3], on))
        return malformed(f);
    for (const restriction &k : kRestrictions) {
        if (f[2] == k.word) {
            r.*k.field = on;
            return {};
        }
    }
    return malformed(f);
}

std::string read_intf_line(const fields &f, role_row &r)
{
    const auto size = number_of<uint32>(f[2]);
    const auto mask = number_of<int32>(f[3]);
    r.has_intf = true;
    if (!size || !mask || !read_intf(f[4], r.intf_ranges))
        return malformed(f);
    r.intf_size = *size;
    r.intf_mask = *mask;
    return {};
}

std::string read_rule(const fields &f, reading &out)
{
    uint32 id = 0, type = 0, scope = 0;
    const bool deny = is(f[3], "deny");
    if (!read_number(f[2], id) || (!deny && !is(f[3], "permit")) || !read_number(f[4], type) ||
        !read_number(f[5], scope))
        return malformed(f);
    const uint32 perms = deny ? RULE_PERMISSION_DENY : RULE_PERMISSION_PERMIT;
    out.role.rules.push_back({id, perms, type, scope, std::string(f[6])});
    return {};
}

// An attribute's line: its fields as many as its kind has.
std::string read_attribute(const role_attribute &a, const fields &f, role_row &r)
{
    const size_t n = f.size();
    switch (a.kind) {
    case attribute_kind::text:
        if (n != 3)
            break;
        r.*a.text = f[2];
        return {};
    case attribute_kind::switches:
        if (n != 4)
            break;
        return read_restriction(f, r);
    case attribute_kind::allowed_set:
        if (n != 3)
            break;
        return read_set(f[2], r.*a.ids) ? std::string() : malformed(f);
    case attribute_kind::interfaces:
        if (n != 5)
            break;
        return read_intf_line(f, r);
    }
    return unknown(f);
}

// A line that belongs to the role named before it.
std::string read_role_detail(const fields &f, reading &out)
{
    const std::string_view kind = f[0];
    const size_t n = f.size();
    if (n < 2)
        return malformed(f);
    if (!out.has_role || out.role.role.name != f[1])
        return "'" + encode_field(kind) + "' line of '" + encode_field(f[1]) + "' outside its role";
    // Rules first: most lines are.
    if (is(kind, "rule") && n == 7)
        return read_rule(f, out);
    for (const role_attribute &a : kRoleAttributes) {
        if (kind == a.word)
            return read_attribute(a, f, out.role.role);
    }
    return unknown(f);
}

// A line of a role list; `first` for its first line.
std::string read_role_list_line(const fields &f, bool first, reading &out)
{
    const std::string_view kind = f[0];
    const bool distribution = is(kind, "distribution");
    if (first != distribution) {
        return first ? "the role list does not start with its 'distribution' line"
                     : "a second 'distribution' line";
    }
    if (distribution)
        return read_distribution(f, out);
    if (is(kind, "role"))
        return read_role(f, out);
    if (is(kind, "group") || is(kind, "member"))
        return "'" + std::string(kind) + "' line in a role list";
    return read_role_detail(f, out);
}

// A line of a component-group list.
std::string read_group_list_line(const fields &f, reading &out)
{
    const std::string_view kind = f[0];
    const size_t n = f.size();
    if (is(kind, "group")) {
        if (n != 2 || !entry_name_ok(f[1]))
            return malformed(f);
        out.group = {std::string(f[1]), {}};
        out.has_group = true;
        return {};
    }
    if (is(kind, "member")) {
        if (n != 3)
            return malformed(f);
        if (!out.has_group || out.group.name != f[1])
            return "member of '" + encode_field(f[1]) + "' outside its group";
        out.group.members.emplace_back(f[2]);
        return {};
    }
    return "'" + encode_field(kind) + "' line in a component-group list";
}

} // namespace

bool decode_field(std::string_view field, std::string &out)
{
    out.clear();
    if (field == "%")
        return true;
    for (size_t i = 0; i < field.size();) {
        const size_t pct = field.find('%', i);
        out.append(field.substr(i, pct - i));
        if (pct == std::string_view::npos)
            return true;
        if (pct + 2 >= field.size())
            return false;
        const auto byte = number_of<unsigned char>(field.substr(pct + 1, 2), 16);
        if (!byte)
            return false;
        out += static_cast<char>(*byte);
        i = pct + 3;
    }
    return true;
}

const restriction *restriction_of(uint32 operation)
{
    for (const restriction &k : kRestrictions) {
        if (k.operation == operation)
            return &k;
    }
    return nullptr;
}

std::vector<id_range> intf_ranges(const role_row &r)
{
    std::vector<id_range> out;
    for (const intf_mono_range_t &range : r.intf_ranges)
        out.push_back({range.lower_if_index, range.upper_if_index});
    return out;
}

void add_ids(id_set &set, const std::vector<id_range> &ranges)
{
    const bool was_none = set.empty();
    set.resize(BMP_TEMPLATE_BYTES, 0);
    put_ids(set, ranges, true);
    if (was_none && holds_none(set))
        set.clear();
}

void remove_ids(id_set &set, const std::vector<id_range> &ranges)
{
    if (set.empty())
        return;
    set.resize(BMP_TEMPLATE_BYTES, 0);
    put_ids(set, ranges, false);
    if (holds_none(set))
        set.clear();
}

std::vector<id_range> id_ranges(const id_set &set)
{
    std::vector<id_range> out;
    each_id(set, [&out](uint32 n) {
        if (!out.empty() && out.back().hi + 1 == n)
            out.back().hi = n;
        else
            out.push_back({n, n});
    });
    return out;
}

std::string range_list(const std::vector<id_range> &ranges)
{
    std::string out;
    for (const id_range &r : ranges) {
        if (!out.empty())
            out += ',';
        out += std::to_string(r.lo);
        if (r.hi != r.lo)
            out += '-' + std::to_string(r.hi);
    }
    return out;
}

std::string id_list(const id_set &set)
{
    return range_list(id_ranges(set));
}

std::string encode_field(std::string_view text)
{
    if (text.empty())
        return "%";
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x21 || c > 0x7E || c == '%') {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else {
            out += ch;
        }
    }
    return out;
}

void append_distribution(std::string &out, bool on, bool pending,
                         const std::optional<holder_row> &holder)
{
    if (!holder) {
        line(out, {"distribution", on_off(on), "pending", pending ? "yes" : "no"});
        return;
    }
    line(out, {"distribution", on_off(on), "pending", pending ? "yes" : "no", "held",
               encode_field(holder->user), std::to_string(holder->uid),
               encode_field(holder->session)});
}

void append_role_name(std::string &out, const role_row &role)
{
    line(out, {"role", encode_field(role.name), role.predefined ? "predefined" : "user"});
}

void append_role(std::string &out, const role_row &role, const std::vector<rule_row> &rules)
{
    const std::string name = encode_field(role.name);
    append_role_name(out, role);
    for (const role_attribute &a : kRoleAttributes)
        append_attribute(out, a, name, role);
    for (const auto &r : rules) {
        line(out,
             {"rule", name, std::to_string(r.id),
              r.perms == RULE_PERMISSION_DENY ? "deny" : "permit", std::to_string(r.access_type),
              std::to_string(r.access_scope), encode_field(r.entity)});
    }
}

void append_group(std::string &out, const std::string &group,
                  const std::vector<std::string> &members)
{
    const std::string name = encode_field(group);
    line(out, {"group", name});
    for (const auto &m : members)
        line(out, {"member", name, encode_field(m)});
}

std::string decode_answer(uint32 operation, std::string_view text, config_visitor &visit)
{
    const bool roles = operation == OLKD_CONFIG_OPERATION_ROLE_ROLE_LIST_GET;
    if (!roles && operation != OLKD_CONFIG_OPERATION_ROLE_COMP_GROUP_LIST_GET)
        return "operation " + std::to_string(operation) + " reads no configuration list";
    if (roles && text.empty())
        return "line 1: the role list does not start with its 'distribution' line";
    reading now;
    // The role or group read so far handed on: a role or group line starts the next.
    const auto hand_on = [&] {
        if (now.has_role)
            visit.role(now.role);
        if (now.has_group)
            visit.group(now.group);
        now.has_role = now.has_group = false;
    };
    size_t line_no = 0;
    fields f;
    std::vector<std::string> decoded; // of the fields that hold a '%'
    for (size_t start = 0; start < text.size();) {
        ++line_no;
        bool percent = false;
        const size_t end = split_line(text, start, f, percent);
        if (end == std::string_view::npos)
            return "line " + std::to_string(line_no) + ": no line end";
        start = end + 1;
        if (decoded.size() < f.size())
            decoded.resize(f.size());
        for (size_t i = 0; percent && i < f.size(); ++i) {
            if (f[i].find('%') == std::string_view::npos)
                continue;
            if (!decode_field(f[i], decoded[i]))
                return "line " + std::to_string(line_no) + ": field " + std::to_string(i + 1) +
                       " is not percent-encoded";
            f[i] = decoded[i];
        }
        if (is(f[0], "role") || is(f[0], "group"))
            hand_on();
        const std::string e =
            roles ? read_role_list_line(f, line_no == 1, now) : read_group_list_line(f, now);
        if (!e.empty())
            return "line " + std::to_string(line_no) + ": " + e;
        if (roles && line_no == 1)
            visit.distribution(now.distribution, now.pending, now.holder);
    }
    hand_on();
    return {};
}

std::string decode_answer(uint32 operation, std::string_view text, config_answer &out)
{
    struct into : config_visitor {
        explicit into(config_answer &a) : a_(a) {}
        void distribution(bool on, bool pending, const std::optional<holder_row> &holder) override
        {
            a_.distribution = on;
            a_.pending = pending;
            a_.holder = holder;
        }
        void role(const role_entry &entry) override { a_.roles.push_back(entry); }
        void group(const group_entry &entry) override
        {
            a_.has_groups = true;
            a_.groups.push_back(entry);
        }
        config_answer &a_;
    } visit(out);
    return decode_answer(operation, text, visit);
}

} // namespace olkd_proto
