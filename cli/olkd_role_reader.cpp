// The reader of one command's words, the usage that its messages quote, and the checks
// of numbers and lists that the parsers share.
#include "olkd_role_reader.hpp"

#include "olkd.h"
#include "olkd_role_util.h"

#include <algorithm>

namespace olkd_role
{

namespace
{

constexpr const char kRoleNameRules[] =
    "a role name has 1 to 32 characters: an ASCII letter first, then ASCII letters, "
    "digits, '-', '_' or '.'";

} // namespace

// ---- usage ----------------------------------------------------------------------------

std::vector<std::string_view> usage::each() const
{
    std::vector<std::string_view> out;
    olkd_proto::each_piece(lines, '\n', [&out](std::string_view line) { out.push_back(line); });
    return out;
}

std::string usage::command_line(std::string_view line) const
{
    return std::string(object) + (line.empty() ? "" : " ") + std::string(line);
}

std::string usage::of(std::string_view verb) const
{
    std::string out;
    for (const std::string_view line : each()) {
        if (verb.empty() || first_word(line) == verb)
            out += (out.empty() ? "olkd-role " : ", or olkd-role ") + command_line(line);
    }
    return out;
}

std::string_view first_word(std::string_view line)
{
    return line.substr(0, line.find(' '));
}

std::string_view after_first_word(std::string_view line)
{
    const size_t blank = line.find(' ');
    return blank == std::string_view::npos ? std::string_view() : line.substr(blank);
}

// ---- the reader -----------------------------------------------------------------------

reader::reader(const std::vector<std::string> &words, const std::vector<std::string> &options,
               usage command, bool plain_values)
    : words_(words), options_(options), usage_(command), topic_(command.object),
      plain_values_(plain_values)
{
}

bool reader::option(std::string_view option) const
{
    return std::find(options_.begin(), options_.end(), option) != options_.end();
}

void reader::fail(std::string message)
{
    if (error_.empty())
        error_ = std::move(message);
}

void reader::refuse(std::string message)
{
    if (error_.empty())
        refused_ = true;
    fail(std::move(message));
}

void reader::check_value(const std::string &text, std::string_view what)
{
    if (plain_values_ && !printable_as_is(text))
        fail(topic_ + ": the " + std::string(what) + " " + quoted(text) +
             " holds a line end or another control character, which a value may not hold (a "
             "script writes one in $'...' as \\n, \\t or \\xHH)");
}

void reader::missing(std::string_view what)
{
    fail(topic_ + ": " + std::string(what) + " missing (usage: " + usage_.of(verb_) + ")");
}

std::string reader::next(std::string_view what)
{
    if (failed())
        return {};
    if (pos_ >= words_.size()) {
        missing(what);
        return {};
    }
    return words_[pos_++];
}

std::string reader::name(std::string_view what, size_t max)
{
    std::string word = next(what);
    if (!failed())
        check_text(word, what, 1, max);
    return word;
}

std::string reader::role(role_use use)
{
    std::string word = name("role name", OLKD_ROLE_NAME_MAX_LEN);
    if (failed() || use == role_use::read)
        return word;
    // The library reads the name up to its first zero byte: one inside is no name.
    const bool whole = word.find('\0') == std::string::npos;
    if (use == role_use::change &&
        (!whole || olkd_perm_group_role_name_verify2(0, word.c_str(), OLKD_ROLE_VERIFY_SYNTAX) < 0))
        refuse(topic_ + ": the role name " + quoted(word) + " is not valid: " + kRoleNameRules);
    else if (whole && role_is_static_role(word.c_str()) != 0)
        refuse(topic_ + ": the role " + quoted(word) + " is predefined and cannot be changed");
    return word;
}

void reader::check_text(const std::string &text, std::string_view what, size_t min, size_t max)
{
    if (text.size() < min)
        fail(topic_ + ": the " + std::string(what) + " is empty");
    else if (text.size() > max)
        fail(topic_ + ": the " + std::string(what) + " has " + std::to_string(text.size()) +
             " characters, more than " + std::to_string(max));
}

uint32 reader::choice(std::span<const word_value> table, std::string_view what)
{
    if (!failed() && left() == 0)
        fail(topic_ + ": " + std::string(what) + " missing (expected " + word_choices(table) + ")");
    const std::string word = next(what);
    if (failed())
        return 0;
    const auto value = value_of(table, word);
    if (!value) {
        std::vector<std::string_view> words;
        for (const word_value &w : table)
            words.emplace_back(w.word);
        fail(topic_ + ": unknown " + std::string(what) + " " + quoted(word) + " (expected " +
             word_choices(table) + ")" + did_you_mean(near_word(word, words)));
    }
    return value.value_or(0);
}

bool reader::verb(std::span<const word_value> verbs)
{
    const bool is_first = choice(verbs, "verb") == 1;
    if (!failed())
        verb_ = words_[pos_ - 1];
    return is_first;
}

std::vector<id_range> reader::ranges(std::string_view what, uint32 min, uint32 max)
{
    const std::string list = next(std::string(what) + " list");
    if (failed())
        return {};
    auto parsed = parse_ranges(list, min, max, what);
    if (auto *e = std::get_if<usage_error>(&parsed)) {
        fail(topic_ + ": " + e->message);
        return {};
    }
    return std::get<std::vector<id_range>>(std::move(parsed));
}

std::string reader::rest()
{
    std::string out;
    for (const size_t first = pos_; pos_ < words_.size(); ++pos_) {
        if (pos_ > first)
            out += ' ';
        out += words_[pos_];
    }
    return out;
}

void reader::end(std::string_view why)
{
    if (failed() || pos_ >= words_.size())
        return;
    fail(topic_ + ": unexpected " + quoted(words_[pos_]) + " (" +
         (why.empty() ? "usage: " + usage_.of(verb_) : std::string(why)) + ")");
}

// ---- words and numbers ----------------------------------------------------------------

bool is_command_option(const std::string &word)
{
    if (word.size() < 2 || word[0] != '-')
        return false;
    const char second = word[1];
    return (second == '-' && word.size() > 2) || (second >= 'a' && second <= 'z') ||
           (second >= 'A' && second <= 'Z');
}

std::optional<uint32> decimal(std::string_view text, uint32 max)
{
    const auto value = number_of<uint32>(text);
    return value && *value <= max ? value : std::nullopt;
}

bool all_digits(std::string_view text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

std::optional<uint32> mask_number(std::string_view text)
{
    if (text.starts_with("0x") || text.starts_with("0X"))
        return number_of<uint32>(text.substr(2), 16);
    return number_of<uint32>(text);
}

uint32 command_type_bits()
{
    uint32 bits = 0;
    for (const word_value &w : kCommandTypes)
        bits |= 1u << w.value;
    return bits;
}

std::variant<std::vector<id_range>, usage_error> parse_ranges(std::string_view text, uint32 min,
                                                              uint32 max, std::string_view what)
{
    if (text.empty())
        return usage_error{"the list is empty", {}};
    const std::string name(what);
    const auto out_of_range = [&](std::string_view value) {
        return usage_error{name + " " + std::string(value) + " is out of range (" +
                               std::to_string(min) + " to " + std::to_string(max) + ")",
                           {}};
    };
    std::vector<id_range> out;
    std::optional<usage_error> fault;
    const auto fail = [&fault](usage_error e) {
        fault = std::move(e);
        return false;
    };
    olkd_proto::each_range_text(text, [&](std::string_view item, std::string_view lo_text,
                                          std::string_view hi_text) {
        // Digits that make no 32-bit number are a number out of range all the same.
        for (const std::string_view t : {lo_text, hi_text}) {
            if (all_digits(t) && !number_of<uint32>(t))
                return fail(out_of_range(t));
        }
        const auto lo = number_of<uint32>(lo_text);
        const auto hi = number_of<uint32>(hi_text);
        if (!lo || !hi)
            return fail({quoted(item) + " is not a number or a range LO-HI (like 1-10,20)", {}});
        for (const uint32 v : {*lo, *hi}) {
            if (v < min || v > max)
                return fail(out_of_range(std::to_string(v)));
        }
        if (*lo > *hi)
            return fail(
                {"the range " + printable(item) + " is out of order (write the lower bound first)",
                 {}});
        out.push_back({*lo, *hi});
        return true;
    });
    if (fault)
        return *std::move(fault);
    return out;
}


} // namespace olkd_role
