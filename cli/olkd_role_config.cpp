#include "olkd_role_config.h"

#include "olkd_role_attributes.hpp"

#include "olkd_role_text.h"
#include "olkd_role_words.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <new>

namespace olkd_role {

using olkd_proto::attribute_kind;
using olkd_proto::config_answer;
using olkd_proto::group_entry;
using olkd_proto::id_list;
using olkd_proto::id_range;
using olkd_proto::id_ranges;
using olkd_proto::intf_ranges;
using olkd_proto::kRestrictions;
using olkd_proto::on_off;
using olkd_proto::range_list;
using olkd_proto::restriction;
using olkd_proto::role_entry;
using olkd_proto::role_row;
using olkd_proto::rule_row;

namespace {

// ---- text ---------------------------------------------------------------------------

template <typename T> void put_number(text_buffer &out, T value)
{
    // Sixteen bytes hold a 32-bit value with its sign, at most 11 characters as in -2147483648, so
    // `ec` is not looked at; a wider T would need more room.
    char buf[16];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    out.put(std::string_view(buf, static_cast<size_t>(end - buf)));
}

void put_printable(text_buffer &out, std::string_view text)
{
    if (printable_as_is(text))
        out.put(text);
    else
        out.put(printable(text));
}

// A value the table has no word for is shown as its number, so it stays visible in the output.
void put_word_or_number(text_buffer &out, std::span<const word_value> table, uint32 value)
{
    if (const char *word = word_of(table, value))
        out.put(word);
    else
        put_number(out, value);
}

// An attribute's line, when it has one.
void text_attribute(text_buffer &out, const attribute &a, const role_row &r)
{
    const olkd_proto::role_attribute &of = a.of;
    switch (of.kind) {
    case attribute_kind::text:
        if ((r.*of.text).empty())
            return;
        break;
    case attribute_kind::allowed_set:
        if ((r.*of.ids).empty())
            return;
        break;
    case attribute_kind::interfaces:
        if (!r.has_intf)
            return;
        break;
    case attribute_kind::switches:
        break;
    }
    out.put("  ");
    out.put(a.label);
    out.put(": ");
    switch (of.kind) {
    case attribute_kind::text:
        put_printable(out, r.*of.text);
        break;
    case attribute_kind::switches:
        for (const restriction &k : kRestrictions) {
            if (&k != kRestrictions)
                out.put(", ");
            out.put(k.word);
            out.put(' ');
            out.put(on_off(r.*k.field));
        }
        break;
    case attribute_kind::allowed_set:
        out.put(id_list(r.*of.ids));
        break;
    case attribute_kind::interfaces:
        out.put(range_list(intf_ranges(r)));
        out.put(" (size ");
        put_number(out, r.intf_size);
        out.put(", mask ");
        put_number(out, r.intf_mask);
        out.put(")");
        break;
    }
    out.put('\n');
}

void text_role(text_buffer &out, const role_entry &entry)
{
    const role_row &r = entry.role;
    out.put("role ");
    put_printable(out, r.name);
    out.put(r.predefined ? " (predefined)\n" : "\n");
    for (const attribute &a : kAttributes)
        text_attribute(out, a, r);
    for (const rule_row &rule : entry.rules) {
        out.put("  rule ");
        put_number(out, rule.id);
        out.put(": ");
        put_word_or_number(out, kPermissions, rule.perms);
        out.put(' ');
        put_word_or_number(out, kAccessTypes, rule.access_type);
        out.put(' ');
        put_word_or_number(out, kAccessScopes, rule.access_scope);
        if (!rule.entity.empty()) {
            out.put(' ');
            if (plain_word(rule.entity))
                put_printable(out, rule.entity);
            else
                out.put(quote_word(rule.entity));
        }
        out.put('\n');
    }
}

// ---- JSON ---------------------------------------------------------------------------

// Length of the valid UTF-8 sequence at the start of `s`, or 0.
size_t utf8_length(std::string_view s)
{
    // The first byte is read unchecked, so `s` must not be empty. Lead bytes C0 and C1 could only
    // start overlong forms, and those from F5 on lie above U+10FFFF; both fall through to 0.
    const auto c = static_cast<unsigned char>(s[0]);
    size_t len;
    uint32 min;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text counts as invalid; without this test the loop
    // would read past the view.
    if (s.size() < len)
        return 0;
    // The shift leaves the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07
    // for four. C2 A9 gives 2, then 2 << 6 | 0x29 = 0xA9.
    uint32 cp = c & (0x7Fu >> len);
    for (size_t i = 1; i < len; ++i) {
        const auto t = static_cast<unsigned char>(s[i]);
        if ((t & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (t & 0x3Fu);
    }
    // Rejects overlong forms, surrogates and values past the last code point: E0 80 80 has a valid
    // shape but decodes to 0, below the 0x800 that three bytes must reach.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

// A JSON string. Bytes that are not valid UTF-8 become U+FFFD: JSON text is UTF-8.
void put_json_string(text_buffer &out, std::string_view text)
{
    out.put('"');
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out.put('\\');
            out.put(text[i++]);
        } else if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04X", c);
            out.put(buf);
            ++i;
        } else if (c < 0x80) {
            out.put(text[i++]);
        } else if (const size_t len = utf8_length(text.substr(i)); len > 0) {
            out.put(text.substr(i, len));
            i += len;
        } else {
            out.put("\\uFFFD");
            // Steps over one byte, not the length the lead byte promised, so valid text right
            // after a broken sequence is kept. E2 followed by "a" gives one U+FFFD and then the
            // "a".
            ++i;
        }
    }
    out.put('"');
}

std::string_view json_bool(bool b)
{
    return b ? "true" : "false";
}

// Each range is a pair, also when it holds one number: 1 to 5 and 7 give [[1, 5], [7, 7]]. No
// ranges give [].
void put_json_ranges(text_buffer &out, const std::vector<id_range> &ranges)
{
    out.put('[');
    for (const id_range &r : ranges) {
        out.put(&r != ranges.data() ? ", [" : "[");
        put_number(out, r.lo);
        out.put(", ");
        put_number(out, r.hi);
        out.put(']');
    }
    out.put(']');
}

// A reader of the JSON must expect either type here: a string for a known value, a bare number for
// an unknown one.
void put_json_word(text_buffer &out, std::span<const word_value> table, uint32 value)
{
    if (const char *word = word_of(table, value))
        put_json_string(out, word);
    else
        put_number(out, value);
}

// An attribute's member of a role's object, after a comma.
void json_attribute(text_buffer &out, const attribute &a, const role_row &r)
{
    const olkd_proto::role_attribute &of = a.of;
    out.put(",\n      \"");
    out.put(a.key);
    out.put("\": ");
    switch (of.kind) {
    case attribute_kind::text:
        if (a.null_unset && (r.*of.text).empty())
            out.put("null");
        else
            put_json_string(out, r.*of.text);
        return;
    case attribute_kind::switches:
        out.put('{');
        for (const restriction &k : kRestrictions) {
            if (&k != kRestrictions)
                out.put(", ");
            put_json_string(out, k.word);
            out.put(": ");
            out.put(json_bool(r.*k.field));
        }
        out.put('}');
        return;
    case attribute_kind::allowed_set:
        put_json_ranges(out, id_ranges(r.*of.ids));
        return;
    case attribute_kind::interfaces:
        if (!r.has_intf) {
            out.put("null");
            return;
        }
        out.put("{\"size\": ");
        put_number(out, r.intf_size);
        out.put(", \"mask\": ");
        put_number(out, r.intf_mask);
        out.put(", \"ranges\": ");
        put_json_ranges(out, intf_ranges(r));
        out.put('}');
        return;
    }
}

void json_role(text_buffer &out, const role_entry &entry)
{
    const role_row &r = entry.role;
    out.put("    {\n      \"name\": ");
    put_json_string(out, r.name);
    out.put(",\n      \"predefined\": ");
    out.put(json_bool(r.predefined));
    for (const attribute &a : kAttributes)
        json_attribute(out, a, r);
    out.put(",\n      \"rules\": [");
    for (const rule_row &rule : entry.rules) {
        out.put(&rule != entry.rules.data() ? ",\n        " : "\n        ");
        out.put("{\"id\": ");
        put_number(out, rule.id);
        out.put(", \"permission\": ");
        put_json_word(out, kPermissions, rule.perms);
        out.put(", \"access\": ");
        put_json_word(out, kAccessTypes, rule.access_type);
        out.put(", \"scope\": ");
        put_json_word(out, kAccessScopes, rule.access_scope);
        out.put(", \"entity\": ");
        put_json_string(out, rule.entity);
        out.put('}');
    }
    out.put(entry.rules.empty() ? "]\n" : "\n      ]\n");
    out.put("    }");
}

} // namespace

void put_json_text(text_buffer &out, std::string_view text)
{
    put_json_string(out, text);
}

void text_buffer::grow(size_t bytes)
{
    void *more = std::realloc(data_, bytes);
    if (more == nullptr)
        throw std::bad_alloc();
    data_ = static_cast<char *>(more);
    room_ = bytes;
}

show_writer::show_writer(bool json, bool groups) : json_(json), with_groups_(groups) {}

void show_writer::distribution(bool on, bool pending,
                               const std::optional<olkd_proto::holder_row> &holder)
{
    if (json_) {
        text_.put("{\n  \"distribution\": ");
        text_.put(json_bool(on));
        text_.put(",\n  \"pending\": ");
        text_.put(json_bool(pending));
        text_.put(",\n  \"holder\": ");
        if (holder) {
            text_.put("{\"user\": ");
            put_json_string(text_, holder->user);
            text_.put(", \"uid\": ");
            text_.put(std::to_string(holder->uid));
            text_.put(", \"session\": ");
            put_json_string(text_, holder->session);
            text_.put("}");
        } else {
            text_.put("null");
        }
        text_.put(",\n  \"roles\": [");
    } else {
        text_.put("distribution: ");
        text_.put(on_off(on));
        text_.put(pending ? " (a change is pending" : " (nothing pending");
        if (holder) {
            text_.put(", held by ");
            text_.put(holder_text(*holder));
        }
        text_.put(")\n");
    }
}

void show_writer::role(const role_entry &entry)
{
    if (json_) {
        text_.put(roles_ > 0 ? ",\n" : "\n");
        json_role(text_, entry);
    } else {
        text_.put('\n');
        text_role(text_, entry);
    }
    ++roles_;
}

void show_writer::end_roles()
{
    // Called by the first group and again by finish(), so the flag keeps the array from being
    // closed twice. An array without roles closes on the same line, as "roles": [].
    if (json_ && !roles_ended_)
        text_.put(roles_ == 0 ? "]" : "\n  ]");
    roles_ended_ = true;
}

void show_writer::group(const group_entry &g)
{
    if (json_) {
        if (groups_ == 0) {
            end_roles();
            text_.put(",\n  \"component_groups\": [");
        }
        text_.put(groups_ > 0 ? ",\n    " : "\n    ");
        text_.put("{\"name\": ");
        put_json_string(text_, g.name);
        text_.put(", \"members\": [");
        for (const std::string &m : g.members) {
            if (&m != g.members.data())
                text_.put(", ");
            put_json_string(text_, m);
        }
        text_.put("]}");
    } else {
        text_.put("\ngroup ");
        put_printable(text_, g.name);
        text_.put("\n  members:");
        if (g.members.empty())
            text_.put(" none");
        for (const std::string &m : g.members) {
            text_.put(&m != g.members.data() ? ", " : " ");
            put_printable(text_, m);
        }
        text_.put('\n');
    }
    ++groups_;
}

void show_writer::finish()
{
    if (json_) {
        end_roles();
        if (groups_ > 0)
            text_.put("\n  ]");
        else if (with_groups_)
            text_.put(",\n  \"component_groups\": []");
        text_.put("\n}\n");
    }
}

namespace {

std::string render(const config_answer &config, bool json, bool groups)
{
    show_writer w(json, groups);
    w.distribution(config.distribution, config.pending, config.holder);
    for (const role_entry &r : config.roles)
        w.role(r);
    for (const group_entry &g : config.groups)
        w.group(g);
    w.finish();
    return std::string(w.text());
}

} // namespace

std::string render_text(const config_answer &config)
{
    return render(config, false, true);
}

std::string render_json(const config_answer &config, bool groups)
{
    return render(config, true, groups);
}

std::string json_string(std::string_view text)
{
    text_buffer out;
    put_json_string(out, text);
    return std::string(out.text());
}

std::string json_strings(const std::vector<std::string> &items)
{
    std::string out = "[";
    for (const std::string &item : items)
        out += (out.size() > 1 ? ", " : "") + json_string(item);
    return out + "]";
}

} // namespace olkd_role
