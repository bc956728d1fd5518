// Inside the command language: the reader of one command's words, which the parsers of
// the verb table (olkd_role_verbs.cpp) take their values from, and the checks of
// numbers and lists they share. It knows a command by its object and usage lines alone,
// not the table. Pure: no I/O.
#ifndef OLKD_ROLE_READER_HPP
#define OLKD_ROLE_READER_HPP

#include "olkd_role_text.h"
#include "olkd_role_words.h"

#include "olkd_config_text.hpp"
#include "types.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace olkd_role
{

// An inclusive range of identifiers or interface indices, as the configuration read
// carries them.
using olkd_proto::id_range;

// A command's usage as its row of the verb table gives it: its object (the command's
// first word) and its usage lines, the words after "olkd-role OBJECT", one a line.
struct usage {
    std::string_view object;
    std::string_view lines;

    // Its lines, in order.
    std::vector<std::string_view> each() const;
    // "OBJECT LINE": a line as a command line without the program's name.
    std::string command_line(std::string_view line) const;
    // The lines of `verb` ("olkd-role rule add ROLE ..."), joined by ", or "; every
    // line when `verb` is empty.
    std::string of(std::string_view verb) const;
};

// The first word of a usage line (its verb, where the object has verbs), and the rest
// from the blank after it.
std::string_view first_word(std::string_view line);
std::string_view after_first_word(std::string_view line);

// An option of a command is a word that starts with "--" and more, or with '-' and a
// letter ("-h", "-j"); any other word starting with '-' is a value ("-5 degrees" in a
// description).
bool is_command_option(const std::string &word);

// A decimal number without sign, at most `max`.
std::optional<uint32> decimal(std::string_view text, uint32 max);
bool all_digits(std::string_view text);
// A mask, decimal or hexadecimal after "0x".
std::optional<uint32> mask_number(std::string_view text);
// The mask bits of the command types of the words table: bit 1 << type.
uint32 command_type_bits();

// Rule ids, VSAN and VLAN identifiers, and interface indices that a command takes.
constexpr uint32 kRuleIdMin = 1;
constexpr uint32 kIntfIndexMin = 1;
constexpr uint32 kIntfIndexMax = 0xFFFFFFFFu;

// A list of identifiers and ranges, "1-10,20", each within [min, max]: read as the
// configuration read's answer reads its lists (olkd_proto::each_range_text), with each
// fault named; an empty list, which an answer reads as none, is refused.
std::variant<std::vector<id_range>, usage_error> parse_ranges(std::string_view text, uint32 min,
                                                              uint32 max, std::string_view what);

// What a command does with the role it names: the checks its name must pass.
enum class role_use {
    read,   // show: any name of 1 to 32 characters
    remove, // role delete: not a predefined role; an existing role of any name goes
    change, // create or change: the name rules of the role utility library, and not
            // a predefined role
};

// Reads the words of one command in order; the first problem found is kept.
class reader
{
  public:
    // The words after the object, the options given, and the command's usage, which
    // messages quote.
    reader(const std::vector<std::string> &words, const std::vector<std::string> &options,
           usage command, bool plain_values = false);

    bool failed() const { return !error_.empty(); }
    usage_error error() const { return {error_, topic_, refused_}; }
    size_t left() const { return pos_ < words_.size() ? words_.size() - pos_ : 0; }
    // Whether the command was given `option` (one of its row's options).
    bool option(std::string_view option) const;

    void fail(std::string message);
    // Fails with a refusal of what the words name, not of the words.
    void refuse(std::string message);
    // A value a change sets: on a command line it holds no line end or other control
    // character (a script writes one as an escape in $'...').
    void check_value(const std::string &text, std::string_view what);
    // `what` is missing: the message names it and the usage of the command.
    void missing(std::string_view what);
    // The next word, which must be there: `what` names it in the message.
    std::string next(std::string_view what);
    // A name of 1 to `max` characters.
    std::string name(std::string_view what, size_t max);
    // A role name, checked for what the command does with the role.
    std::string role(role_use use);
    void check_text(const std::string &text, std::string_view what, size_t min, size_t max);
    // One of the words of `table`.
    uint32 choice(std::span<const word_value> table, std::string_view what);
    // The verb of a command whose object has two: true for the first. The usage in
    // messages is then the verb's.
    bool verb(std::span<const word_value> verbs);
    // A list of identifiers or indices and ranges of them (parse_ranges).
    std::vector<id_range> ranges(std::string_view what, uint32 min, uint32 max);
    // The rest of the words joined by one blank.
    std::string rest();
    // No word may be left; `why` says why one is too many, else the usage does.
    void end(std::string_view why = {});

  private:
    const std::vector<std::string> &words_;
    const std::vector<std::string> &options_;
    usage usage_;
    std::string topic_;
    std::string verb_;
    size_t pos_ = 0;
    std::string error_;
    bool refused_ = false; // the error is a refusal of what the words name
    bool plain_values_;
};

} // namespace olkd_role

#endif // OLKD_ROLE_READER_HPP
