#include "olkd_role_config.h"

#include "olkd_role_words.h"

#include "cli_role_list_util.h"

#include <cstdio>
#include <limits>

namespace olkd_role {

namespace {

// ---- reading the answer -------------------------------------------------------------

// A percent-encoded field; "%" alone is the empty text.
bool decode_field(std::string_view field, std::string &out)
{
    out.clear();
    if (field == "%")
        return true;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '%') {
            out += field[i];
            continue;
        }
        if (i + 2 >= field.size())
            return false;
        const auto byte = number_of<unsigned char>(field.substr(i + 1, 2), 16);
        if (!byte)
            return false;
        out += static_cast<char>(*byte);
        i += 2;
    }
    return true;
}

std::vector<std::string_view> fields_of(std::string_view line)
{
    std::vector<std::string_view> fields;
    size_t start = 0;
    while (true) {
        const size_t blank = line.find(' ', start);
        fields.push_back(line.substr(start, blank == std::string_view::npos ? blank : blank - start));
        if (blank == std::string_view::npos)
            return fields;
        start = blank + 1;
    }
}

bool on_off(std::string_view word, bool &out)
{
    out = word == "on";
    return word == "on" || word == "off";
}

bool ranges_of(const std::string &text, std::vector<id_range> &out)
{
    if (text.empty()) {
        out.clear();
        return true;
    }
    auto parsed = parse_ranges(text, 0, std::numeric_limits<uint32>::max(), "identifier");
    if (std::holds_alternative<usage_error>(parsed))
        return false;
    out = std::get<std::vector<id_range>>(std::move(parsed));
    return true;
}

// One line of the answer, its fields decoded; an error message or empty.
std::string parse_line(const std::vector<std::string_view> &raw, config_view &out)
{
    std::vector<std::string> f(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        if (!decode_field(raw[i], f[i]))
            return "field " + std::to_string(i + 1) + " is not percent-encoded";
    }
    const std::string &kind = f[0];
    const size_t n = f.size();
    auto bad = [&] { return "malformed '" + printable(kind) + "' line"; };

    if (kind == "distribution") {
        if (n != 4 || !on_off(f[1], out.distribution) || f[2] != "pending" ||
            (f[3] != "yes" && f[3] != "no"))
            return bad();
        out.pending = f[3] == "yes";
        return {};
    }
    if (kind == "role") {
        if (n != 3 || f[1].empty() || (f[2] != "predefined" && f[2] != "user"))
            return bad();
        role_view r;
        r.name = f[1];
        r.predefined = f[2] == "predefined";
        out.roles.push_back(std::move(r));
        return {};
    }
    if (kind == "group") {
        if (n != 2 || f[1].empty())
            return bad();
        out.has_groups = true;
        out.groups.push_back({f[1], {}});
        return {};
    }
    if (kind == "member") {
        if (n != 3)
            return bad();
        if (out.groups.empty() || out.groups.back().name != f[1])
            return "member of '" + printable(f[1]) + "' outside its group";
        out.groups.back().members.push_back(f[2]);
        return {};
    }

    // The remaining lines belong to the role named before them.
    if (n < 2)
        return bad();
    if (out.roles.empty() || out.roles.back().name != f[1])
        return "'" + printable(kind) + "' line of '" + printable(f[1]) + "' outside its role";
    role_view &r = out.roles.back();
    if (kind == "descr" && n == 3) {
        r.descr = f[2];
    } else if (kind == "restrict" && n == 4) {
        bool on = false;
        if (!on_off(f[3], on))
            return bad();
        if (f[2] == "vsan")
            r.restrict_vsan = on;
        else if (f[2] == "vlan")
            r.restrict_vlan = on;
        else if (f[2] == "intf")
            r.restrict_intf = on;
        else if (f[2] == "vrf")
            r.restrict_vrf = on;
        else
            return bad();
    } else if ((kind == "vsans" || kind == "vlans") && n == 3) {
        if (!ranges_of(f[2], kind == "vsans" ? r.vsans : r.vlans))
            return bad();
    } else if (kind == "intf" && n == 5) {
        r.has_intf = true;
        const auto size = number_of<uint32>(f[2]);
        const auto mask = number_of<int32>(f[3]);
        if (!size || !mask || !ranges_of(f[4], r.intf))
            return bad();
        r.intf_size = *size;
        r.intf_mask = *mask;
    } else if (kind == "vrf" && n == 3) {
        r.vrf = f[2];
    } else if (kind == "rule" && n == 7) {
        const auto id = number_of<uint32>(f[2]);
        const auto type = number_of<uint32>(f[4]);
        const auto scope = number_of<uint32>(f[5]);
        if (!id || (f[3] != "permit" && f[3] != "deny") || !type || !scope)
            return bad();
        r.rules.push_back({*id, f[3] == "deny", *type, *scope, f[6]});
    } else {
        return "unknown line '" + printable(kind) + "' or wrong number of fields";
    }
    return {};
}

// ---- text ---------------------------------------------------------------------------

std::string range_text(const std::vector<id_range> &ranges)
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

std::string word_or_number(std::span<const word_value> table, uint32 value)
{
    const char *word = word_of(table, value);
    return word != nullptr ? word : std::to_string(value);
}

const char *on_off_word(bool on) { return on ? "on" : "off"; }

void text_role(std::string &out, const role_view &r)
{
    out += "role " + printable(r.name) + (r.predefined ? " (predefined)\n" : "\n");
    if (!r.descr.empty())
        out += "  description: " + printable(r.descr) + "\n";
    out += std::string("  restrictions: vsan ") + on_off_word(r.restrict_vsan) + ", vlan " +
           on_off_word(r.restrict_vlan) + ", intf " + on_off_word(r.restrict_intf) + ", vrf " +
           on_off_word(r.restrict_vrf) + "\n";
    if (!r.vsans.empty())
        out += "  allowed vsans: " + range_text(r.vsans) + "\n";
    if (!r.vlans.empty())
        out += "  allowed vlans: " + range_text(r.vlans) + "\n";
    if (r.has_intf)
        out += "  allowed interfaces: " + range_text(r.intf) + " (size " +
               std::to_string(r.intf_size) + ", mask " + std::to_string(r.intf_mask) + ")\n";
    if (!r.vrf.empty())
        out += "  allowed vrf: " + printable(r.vrf) + "\n";
    for (const rule_view &rule : r.rules) {
        out += "  rule " + std::to_string(rule.id) + ": " + (rule.deny ? "deny " : "permit ") +
               word_or_number(kAccessTypes, rule.access_type) + " " +
               word_or_number(kAccessScopes, rule.access_scope);
        if (!rule.entity.empty())
            out += " " + quote_word(rule.entity);
        out += "\n";
    }
}

// ---- JSON ---------------------------------------------------------------------------

// Length of the valid UTF-8 sequence at the start of `s`, or 0.
size_t utf8_length(std::string_view s)
{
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
    if (s.size() < len)
        return 0;
    uint32 cp = c & (0x7Fu >> len);
    for (size_t i = 1; i < len; ++i) {
        const auto t = static_cast<unsigned char>(s[i]);
        if ((t & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (t & 0x3Fu);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

// A JSON string. Bytes that are not valid UTF-8 become U+FFFD: JSON text is UTF-8.
std::string json_string(std::string_view text)
{
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += text[i++];
        } else if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04X", c);
            out += buf;
            ++i;
        } else if (c < 0x80) {
            out += text[i++];
        } else if (const size_t len = utf8_length(text.substr(i)); len > 0) {
            out += text.substr(i, len);
            i += len;
        } else {
            out += "\\uFFFD";
            ++i;
        }
    }
    return out + "\"";
}

std::string json_bool(bool b) { return b ? "true" : "false"; }

std::string json_ranges(const std::vector<id_range> &ranges)
{
    std::string out = "[";
    for (size_t i = 0; i < ranges.size(); ++i) {
        out += i > 0 ? ", [" : "[";
        out += std::to_string(ranges[i].lo) + ", " + std::to_string(ranges[i].hi) + "]";
    }
    return out + "]";
}

std::string json_word(std::span<const word_value> table, uint32 value)
{
    const char *word = word_of(table, value);
    return word != nullptr ? json_string(word) : std::to_string(value);
}

void json_role(std::string &out, const role_view &r)
{
    out += "    {\n";
    out += "      \"name\": " + json_string(r.name) + ",\n";
    out += "      \"predefined\": " + json_bool(r.predefined) + ",\n";
    out += "      \"description\": " + json_string(r.descr) + ",\n";
    out += "      \"restrictions\": {\"vsan\": " + json_bool(r.restrict_vsan) +
           ", \"vlan\": " + json_bool(r.restrict_vlan) + ", \"intf\": " +
           json_bool(r.restrict_intf) + ", \"vrf\": " + json_bool(r.restrict_vrf) + "},\n";
    out += "      \"vsans\": " + json_ranges(r.vsans) + ",\n";
    out += "      \"vlans\": " + json_ranges(r.vlans) + ",\n";
    if (r.has_intf)
        out += "      \"interfaces\": {\"size\": " + std::to_string(r.intf_size) +
               ", \"mask\": " + std::to_string(r.intf_mask) +
               ", \"ranges\": " + json_ranges(r.intf) + "},\n";
    else
        out += "      \"interfaces\": null,\n";
    out += "      \"vrf\": " + json_string(r.vrf) + ",\n";
    out += "      \"rules\": [";
    for (size_t i = 0; i < r.rules.size(); ++i) {
        const rule_view &rule = r.rules[i];
        out += i > 0 ? ",\n        " : "\n        ";
        out += "{\"id\": " + std::to_string(rule.id) + ", \"permission\": " +
               json_string(rule.deny ? "deny" : "permit") +
               ", \"access\": " + json_word(kAccessTypes, rule.access_type) +
               ", \"scope\": " + json_word(kAccessScopes, rule.access_scope) +
               ", \"entity\": " + json_string(rule.entity) + "}";
    }
    out += r.rules.empty() ? "]\n" : "\n      ]\n";
    out += "    }";
}

} // namespace

std::string parse_answer(std::string_view text, config_view &out)
{
    size_t line_no = 0;
    size_t start = 0;
    while (start < text.size()) {
        ++line_no;
        const size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            return "line " + std::to_string(line_no) + ": no line end";
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (std::string e = parse_line(fields_of(line), out); !e.empty())
            return "line " + std::to_string(line_no) + ": " + e;
    }
    return {};
}

std::string render_text(const config_view &config)
{
    std::string out = std::string("distribution: ") + on_off_word(config.distribution) +
                      (config.pending ? " (a change is pending)\n" : " (nothing pending)\n");
    for (const role_view &r : config.roles) {
        out += "\n";
        text_role(out, r);
    }
    for (const group_view &g : config.groups) {
        out += "\ngroup " + printable(g.name) + "\n  members:";
        if (g.members.empty())
            out += " none";
        for (size_t i = 0; i < g.members.size(); ++i)
            out += (i > 0 ? ", " : " ") + printable(g.members[i]);
        out += "\n";
    }
    return out;
}

std::string render_json(const config_view &config)
{
    std::string out = "{\n";
    out += "  \"distribution\": " + json_bool(config.distribution) + ",\n";
    out += "  \"pending\": " + json_bool(config.pending) + ",\n";
    out += "  \"roles\": [";
    for (size_t i = 0; i < config.roles.size(); ++i) {
        out += i > 0 ? ",\n" : "\n";
        json_role(out, config.roles[i]);
    }
    out += config.roles.empty() ? "]" : "\n  ]";
    if (config.has_groups) {
        out += ",\n  \"component_groups\": [";
        for (size_t i = 0; i < config.groups.size(); ++i) {
            const group_view &g = config.groups[i];
            out += i > 0 ? ",\n    " : "\n    ";
            out += "{\"name\": " + json_string(g.name) + ", \"members\": [";
            for (size_t m = 0; m < g.members.size(); ++m)
                out += (m > 0 ? ", " : "") + json_string(g.members[m]);
            out += "]}";
        }
        out += config.groups.empty() ? "]" : "\n  ]";
    }
    return out + "\n}\n";
}

std::string quote_word(std::string_view word)
{
    bool plain = !word.empty();
    for (const char c : word) {
        if (c == ' ' || c == '\t' || c == '"' || c == '\'' || c == '\\' || c == '#')
            plain = false;
    }
    if (plain)
        return printable(word);
    std::string out = "\"";
    for (const char c : word) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return printable(out + "\"");
}

} // namespace olkd_role
