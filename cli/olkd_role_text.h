// The text of olkd-role: the words of a script or command line split as the command
// language reads them, and every way a word is written back: for a script line
// (line_word), for a message (quoted), for the terminal (printable), and both at once
// (quote_word). Pure: no I/O.
#ifndef OLKD_ROLE_TEXT_H
#define OLKD_ROLE_TEXT_H

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace olkd_role
{

// What olkd-role cannot read of what it was given: the message, and the object (a
// command's first word) whose help would help, or empty.
struct usage_error {
    std::string message;
    std::string topic;
    // The words are right, but what they name is refused (a name that is not valid, a
    // predefined role): a refusal of the content (exit 1), not a usage error (exit 2).
    bool refused = false;
    bool operator==(const usage_error &) const = default;
};

// The words of one script line: blanks and tabs separate words, '#' at the start of
// a word comments out the rest of the line, '...' quotes literally, "..." quotes with
// \" and \\ escapes, $'...' quotes with \n, \t, \r, \\, \', \" and \xHH escapes,
// a backslash outside quotes takes the next character literally. A control character
// other than a tab or a carriage return is refused but in $'...' as an escape. An
// empty or comment line gives no words.
std::variant<std::vector<std::string>, usage_error> split_line(std::string_view line);

// A word of a script or command line as split_line reads it back: as it is when it is
// plain (not empty, and no blank, tab, carriage return, quote, backslash or '#' in it),
// in $'...' with escapes when it holds a control byte other than a tab or a carriage
// return, else in double quotes with '"' and '\' escaped.
std::string line_word(std::string_view word);
bool plain_word(std::string_view word);

// Whether a byte is a control character: below 0x20, or 0x7F.
bool is_control_byte(char ch);

// Text with every byte below 0x20 and 0x7F shown as \xNN, so that nothing typed or
// kept by the daemon can drive the terminal.
std::string printable(std::string_view text);
// Whether printable() leaves the text as it is: it holds no such byte.
bool printable_as_is(std::string_view text);

// A word of the user's or the daemon's in a message: printable, in single quotes.
std::string quoted(std::string_view word);

// A word as the command language reads it back (line_word, but with no $'...'),
// printable: unprintable bytes shown as \xNN.
std::string quote_word(std::string_view word);

// The one of `choices` a mistyped word is closest to, when it is near enough: one edit
// (a letter added, taken away, changed, or two swapped) for a word of up to four
// letters, two for a longer one; empty for none. And "; did you mean 'NEAR'?" for a
// message, empty for none.
std::string near_word(std::string_view word, const std::vector<std::string_view> &choices);
std::string did_you_mean(const std::string &near);

// What a message names a command by: its first three words, printable.
std::string label_of(const std::vector<std::string> &words);

} // namespace olkd_role

#endif // OLKD_ROLE_TEXT_H
