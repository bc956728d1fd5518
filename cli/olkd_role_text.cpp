// The text of olkd-role: the reader of a line's words, and the ways a word is written
// back.
#include "olkd_role_text.h"

#include "olkd_config_text.hpp"

#include <algorithm>
#include <cstdio>

namespace olkd_role
{

namespace
{

// Reads the words of one line a piece at a time (a character, quoted text or an
// escape); the first problem found is kept.
class line_reader
{
  public:
    explicit line_reader(std::string_view line) : line_(line) {}

    std::variant<std::vector<std::string>, usage_error> words()
    {
        for (size_t i = 0; i < line_.size() && error_.empty() && !comment(i);)
            i = piece(i);
        if (!error_.empty())
            return usage_error{error_, {}};
        end_word();
        return std::move(words_);
    }

  private:
    // '#' at the start of a word comments out the rest of the line.
    bool comment(size_t i) const { return line_[i] == '#' && !in_word_; }

    // The piece at `i`; the position after it.
    size_t piece(size_t i)
    {
        const char c = line_[i];
        if (c == '\0')
            return fail("the line holds a zero byte");
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            end_word();
            return i + 1;
        }
        if (c == '$' && i + 1 < line_.size() && line_[i + 1] == '\'')
            return with_escapes(i + 1);
        if (c == '\'' || c == '"')
            return quoted(i);
        if (c == '\\')
            return escaped(i);
        if (is_control_byte(c))
            return control(c);
        add(c);
        return i + 1;
    }

    size_t control(char c)
    {
        const std::string shown = printable(std::string(1, c));
        return fail("the line holds the control character " + shown + " (write it in $'...' as " +
                    shown + ")");
    }

    // $'...': \n, \t, \r, \\, \', \" and \xHH stand for their bytes; any other byte
    // as it is, but a control character other than a tab or a carriage return.
    size_t with_escapes(size_t open)
    {
        for (size_t j = open + 1; j < line_.size(); ++j) {
            const char c = line_[j];
            if (c == '\'') {
                in_word_ = true;
                return j + 1;
            }
            if (c == '\0')
                return fail("the line holds a zero byte");
            if (c != '\t' && c != '\r' && is_control_byte(c))
                return control(c);
            if (c != '\\') {
                word_ += c;
                continue;
            }
            if (++j >= line_.size())
                break;
            const std::string_view simple = "n\nt\tr\r\\\\''\"\"";
            if (const size_t at = simple.find(line_[j]); at != std::string_view::npos && at % 2 == 0) {
                word_ += simple[at + 1];
                continue;
            }
            unsigned byte = 0;
            if (line_[j] != 'x' || j + 2 >= line_.size() ||
                !olkd_proto::read_number(line_.substr(j + 1, 2), byte, 16))
                return fail("unknown escape in $'...' (\\n, \\t, \\r, \\\\, \\', \\\" or "
                            "\\xHH)");
            if (byte == 0)
                return fail("the line holds a zero byte");
            word_ += static_cast<char>(byte);
            j += 2;
        }
        return fail("unterminated $' quote");
    }

    // '...' literally, "..." with \" and \\ escapes.
    size_t quoted(size_t open)
    {
        const char quote = line_[open];
        const size_t close = closing_quote(open);
        if (close == std::string_view::npos)
            return fail(std::string("unterminated ") + quote + " quote");
        for (size_t j = open + 1; j < close; ++j) {
            if (line_[j] == '\0')
                return fail("the line holds a zero byte");
            if (line_[j] != '\t' && line_[j] != '\r' && is_control_byte(line_[j]))
                return control(line_[j]);
            if (quote == '"' && line_[j] == '\\' && (line_[j + 1] == '"' || line_[j + 1] == '\\'))
                ++j;
            word_ += line_[j];
        }
        in_word_ = true;
        return close + 1;
    }

    size_t closing_quote(size_t open) const
    {
        const char quote = line_[open];
        for (size_t j = open + 1; j < line_.size(); ++j) {
            if (line_[j] == quote)
                return j;
            if (quote == '"' && line_[j] == '\\' && j + 1 < line_.size())
                ++j;
        }
        return std::string_view::npos;
    }

    // A backslash outside quotes: the next character literally.
    size_t escaped(size_t i)
    {
        if (i + 1 >= line_.size())
            return fail("a backslash ends the line");
        if (line_[i + 1] == '\0')
            return fail("the line holds a zero byte");
        add(line_[i + 1]);
        return i + 2;
    }

    void add(char c)
    {
        word_ += c;
        in_word_ = true;
    }

    void end_word()
    {
        if (in_word_)
            words_.push_back(std::move(word_));
        word_.clear();
        in_word_ = false;
    }

    size_t fail(std::string message)
    {
        if (error_.empty())
            error_ = std::move(message);
        return line_.size();
    }

    std::string_view line_;
    std::vector<std::string> words_;
    std::string word_;
    bool in_word_ = false;
    std::string error_;
};

} // namespace

bool is_control_byte(char ch)
{
    const auto c = static_cast<unsigned char>(ch);
    return c < 0x20 || c == 0x7F;
}

std::variant<std::vector<std::string>, usage_error> split_line(std::string_view line)
{
    return line_reader(line).words();
}

bool plain_word(std::string_view word)
{
    return !word.empty() && word.find_first_of(" \t\r\"'\\#") == std::string_view::npos;
}

namespace
{

// A word in $'...', each control byte, '\' and '\'' escaped.
std::string escaped_word(std::string_view word)
{
    std::string out = "$'";
    for (const char ch : word) {
        const auto c = static_cast<unsigned char>(ch);
        if (ch == '\n' || ch == '\t' || ch == '\r')
            out += ch == '\n' ? "\\n" : ch == '\t' ? "\\t" : "\\r";
        else if (is_control_byte(ch)) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else {
            out += (ch == '\\' || ch == '\'') ? std::string("\\") + ch : std::string(1, ch);
        }
    }
    return out + "'";
}

// A word as split_line reads it back, but for the control bytes other than a tab or a
// carriage return, which stay as they are.
std::string unescaped_word(std::string_view word)
{
    if (plain_word(word))
        return std::string(word);
    std::string out = "\"";
    for (const char c : word) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

} // namespace

std::string line_word(std::string_view word)
{
    const bool escapes = std::any_of(word.begin(), word.end(), [](char c) {
        return c != '\t' && c != '\r' && is_control_byte(c);
    });
    return escapes ? escaped_word(word) : unescaped_word(word);
}

bool printable_as_is(std::string_view text)
{
    return std::none_of(text.begin(), text.end(), is_control_byte);
}

std::string printable(std::string_view text)
{
    if (printable_as_is(text))
        return std::string(text);
    std::string out;
    for (const char ch : text) {
        if (is_control_byte(ch)) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned char>(ch));
            out += buf;
        } else {
            out += ch;
        }
    }
    return out;
}

std::string quoted(std::string_view word)
{
    return "'" + printable(word) + "'";
}

std::string quote_word(std::string_view word)
{
    return printable(unescaped_word(word));
}

namespace
{

// The edits (a letter added, taken away, changed, or two swapped) between two words.
size_t edits_between(std::string_view a, std::string_view b)
{
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t change = d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, change});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

} // namespace

std::string near_word(std::string_view word, const std::vector<std::string_view> &choices)
{
    const size_t allowed = word.size() <= 4 ? 1 : 2;
    std::string best;
    size_t fewest = allowed + 1;
    for (const std::string_view choice : choices) {
        // More letters than an edit each can bridge: no near miss of this one.
        if (word.size() > choice.size() + allowed)
            continue;
        const size_t edits = edits_between(word, choice);
        if (edits < fewest) {
            fewest = edits;
            best = choice;
        }
    }
    return best;
}

std::string did_you_mean(const std::string &near)
{
    return near.empty() ? std::string() : "; did you mean " + quoted(near) + "?";
}

std::string label_of(const std::vector<std::string> &words)
{
    std::string out;
    for (size_t i = 0; i < words.size() && i < 3; ++i)
        out += (i > 0 ? " " : "") + printable(words[i]);
    return out;
}

} // namespace olkd_role
