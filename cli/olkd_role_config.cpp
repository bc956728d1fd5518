#include "olkd_role_config.h"

#include "olkd_role_words.h"

#include "cli_role_list_util.h"

#include <charconv>
#include <cstdio>

namespace olkd_role {

using olkd_proto::config_answer;
using olkd_proto::group_entry;
using olkd_proto::id_list;
using olkd_proto::id_range;
using olkd_proto::id_ranges;
using olkd_proto::intf_ranges;
using olkd_proto::kRestrictions;
using olkd_proto::range_list;
using olkd_proto::restriction;
using olkd_proto::role_entry;
using olkd_proto::role_row;
using olkd_proto::rule_row;

namespace {

// ---- text ---------------------------------------------------------------------------

const char *permission_word(const rule_row &rule)
{
    return rule.perms == RULE_PERMISSION_DENY ? "deny" : "permit";
}

const char *on_off_word(bool on) { return on ? "on" : "off"; }

void put_number(std::string &out, uint32 value)
{
    char buf[16];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, end);
}

void put_word_or_number(std::string &out, std::span<const word_value> table, uint32 value)
{
    if (const char *word = word_of(table, value))
        out += word;
    else
        put_number(out, value);
}

void text_role(std::string &out, const role_entry &entry)
{
    const role_row &r = entry.role;
    out += "role ";
    out += printable(r.name);
    out += r.predefined ? " (predefined)\n" : "\n";
    if (!r.descr.empty()) {
        out += "  description: ";
        out += printable(r.descr);
        out += '\n';
    }
    out += "  restrictions: ";
    for (const restriction &k : kRestrictions) {
        if (&k != kRestrictions)
            out += ", ";
        out += k.word;
        out += ' ';
        out += on_off_word(r.*k.field);
    }
    out += '\n';
    if (!r.vsans.empty())
        out += "  allowed vsans: " + id_list(r.vsans) + "\n";
    if (!r.vlans.empty())
        out += "  allowed vlans: " + id_list(r.vlans) + "\n";
    if (r.has_intf)
        out += "  allowed interfaces: " + range_list(intf_ranges(r)) + " (size " +
               std::to_string(r.intf_size) + ", mask " + std::to_string(r.intf_mask) + ")\n";
    if (!r.vrf.empty()) {
        out += "  allowed vrf: ";
        out += printable(r.vrf);
        out += '\n';
    }
    for (const rule_row &rule : entry.rules) {
        out += "  rule ";
        put_number(out, rule.id);
        out += ": ";
        out += permission_word(rule);
        out += ' ';
        put_word_or_number(out, kAccessTypes, rule.access_type);
        out += ' ';
        put_word_or_number(out, kAccessScopes, rule.access_scope);
        if (!rule.entity.empty()) {
            out += ' ';
            out += quote_word(rule.entity);
        }
        out += '\n';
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

void json_role(std::string &out, const role_entry &entry)
{
    const role_row &r = entry.role;
    out += "    {\n";
    out += "      \"name\": " + json_string(r.name) + ",\n";
    out += "      \"predefined\": " + json_bool(r.predefined) + ",\n";
    out += "      \"description\": " + json_string(r.descr) + ",\n";
    std::string restrictions;
    for (const restriction &k : kRestrictions)
        restrictions += std::string(restrictions.empty() ? "" : ", ") + json_string(k.word) + ": " +
                        json_bool(r.*k.field);
    out += "      \"restrictions\": {" + restrictions + "},\n";
    out += "      \"vsans\": " + json_ranges(id_ranges(r.vsans)) + ",\n";
    out += "      \"vlans\": " + json_ranges(id_ranges(r.vlans)) + ",\n";
    if (r.has_intf)
        out += "      \"interfaces\": {\"size\": " + std::to_string(r.intf_size) +
               ", \"mask\": " + std::to_string(r.intf_mask) +
               ", \"ranges\": " + json_ranges(intf_ranges(r)) + "},\n";
    else
        out += "      \"interfaces\": null,\n";
    out += "      \"vrf\": " + json_string(r.vrf) + ",\n";
    out += "      \"rules\": [";
    const std::vector<rule_row> &rules = entry.rules;
    for (size_t i = 0; i < rules.size(); ++i) {
        const rule_row &rule = rules[i];
        out += i > 0 ? ",\n        " : "\n        ";
        out += "{\"id\": " + std::to_string(rule.id) + ", \"permission\": " +
               json_string(permission_word(rule)) +
               ", \"access\": " + json_word(kAccessTypes, rule.access_type) +
               ", \"scope\": " + json_word(kAccessScopes, rule.access_scope) +
               ", \"entity\": " + json_string(rule.entity) + "}";
    }
    out += rules.empty() ? "]\n" : "\n      ]\n";
    out += "    }";
}

} // namespace

show_writer::show_writer(bool json, std::ostream *out) : json_(json), out_(out) {}

void show_writer::distribution(bool on, bool pending)
{
    if (json_) {
        text_ += "{\n";
        text_ += "  \"distribution\": " + json_bool(on) + ",\n";
        text_ += "  \"pending\": " + json_bool(pending) + ",\n";
        text_ += "  \"roles\": [";
    } else {
        text_ += std::string("distribution: ") + on_off_word(on) +
                 (pending ? " (a change is pending)\n" : " (nothing pending)\n");
    }
    flush(false);
}

void show_writer::role(const role_entry &entry)
{
    if (json_) {
        text_ += roles_ > 0 ? ",\n" : "\n";
        json_role(text_, entry);
    } else {
        text_ += "\n";
        text_role(text_, entry);
    }
    ++roles_;
    flush(false);
}

void show_writer::end_roles()
{
    if (json_ && !roles_ended_)
        text_ += roles_ == 0 ? "]" : "\n  ]";
    roles_ended_ = true;
}

void show_writer::group(const group_entry &g)
{
    if (json_) {
        if (groups_ == 0) {
            end_roles();
            text_ += ",\n  \"component_groups\": [";
        }
        text_ += groups_ > 0 ? ",\n    " : "\n    ";
        text_ += "{\"name\": " + json_string(g.name) + ", \"members\": [";
        for (size_t m = 0; m < g.members.size(); ++m)
            text_ += (m > 0 ? ", " : "") + json_string(g.members[m]);
        text_ += "]}";
    } else {
        text_ += "\ngroup " + printable(g.name) + "\n  members:";
        if (g.members.empty())
            text_ += " none";
        for (size_t i = 0; i < g.members.size(); ++i)
            text_ += (i > 0 ? ", " : " ") + printable(g.members[i]);
        text_ += "\n";
    }
    ++groups_;
    flush(false);
}

std::string show_writer::finish()
{
    if (json_) {
        end_roles();
        if (groups_ > 0)
            text_ += "\n  ]";
        text_ += "\n}\n";
    }
    flush(true);
    return std::move(text_);
}

void show_writer::flush(bool all)
{
    // Written out in pieces of some 64 KiB: memory stays small whatever the answer.
    if (out_ != nullptr && (all || text_.size() >= 65536)) {
        out_->write(text_.data(), static_cast<std::streamsize>(text_.size()));
        text_.clear();
    }
}

namespace {

std::string render(const config_answer &config, bool json)
{
    show_writer w(json);
    w.distribution(config.distribution, config.pending);
    for (const role_entry &r : config.roles)
        w.role(r);
    for (const group_entry &g : config.groups)
        w.group(g);
    return w.finish();
}

} // namespace

std::string render_text(const config_answer &config)
{
    return render(config, false);
}

std::string render_json(const config_answer &config)
{
    return render(config, true);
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
