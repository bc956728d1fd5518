// The command language: the reader of a command's words, the help made from the verb
// table, the global options from their table, and the splitting of script lines.
#include "olkd_role_parse.h"

#include "olkd_role_reader.hpp"
#include "olkd_role_words.h"

#include "olkd.h"
#include "olkd_role_util.h"

#include <algorithm>

namespace olkd_role
{

namespace
{

// Shown by reader::role after the library has refused a name. The text decides nothing itself, so
// it has to be kept in step with that check, and with kToolWords, which states the same rules in
// the general help.
constexpr const char kRoleNameRules[] =
    "a role name has 1 to 32 characters: an ASCII letter first, then ASCII letters, "
    "digits, '-', '_' or '.'";

// ---- the usage lines of the verb table --------------------------------------------------

// The lines of a row's usage, each the words after "olkd-role OBJECT".
std::vector<std::string_view> usage_lines(const verb &v)
{
    // The lines are views, not copies, so the text they look at must outlive the returned vector.
    std::vector<std::string_view> lines;
    olkd_proto::each_piece(v.usage, '\n',
                           [&lines](std::string_view line) { lines.push_back(line); });
    return lines;
}

std::string_view first_word(std::string_view line)
{
    // Without a blank, find gives npos and substr then takes the whole line, so a line that is
    // just a verb comes back complete.
    return line.substr(0, line.find(' '));
}

std::string_view after_first_word(std::string_view line)
{
    // The blank stays at the front of the result: "create ROLE" gives " ROLE" and a lone "list"
    // gives nothing. listed_commands can therefore join a verb and this rest with no separator of
    // its own.
    const size_t blank = line.find(' ');
    return blank == std::string_view::npos ? std::string_view() : line.substr(blank);
}

std::string command_line(const verb &v, std::string_view line)
{
    // An empty usage line stands for the object alone, so no blank is put after it.
    return std::string(v.object) + (line.empty() ? "" : " ") + std::string(line);
}

// A row's usage lines for the tool's list of commands: lines that differ only in their
// verb as one, "role create|delete ROLE".
std::string listed_commands(const verb &v)
{
    const std::vector<std::string_view> lines = usage_lines(v);
    std::string out;
    // No step in the loop header: `next` starts at i + 1 and is copied back at the end, so each
    // round uses up at least one line.
    for (size_t i = 0; i < lines.size();) {
        std::string verbs(first_word(lines[i]));
        size_t next = i + 1;
        // Merges neighbours only. "create ROLE" followed by "delete ROLE" becomes "create|delete
        // ROLE", but a line with another ending between them would keep them apart, so the order
        // of lines in a row's usage shapes this list.
        for (; next < lines.size() && after_first_word(lines[next]) == after_first_word(lines[i]);
             ++next)
            verbs += "|" + std::string(first_word(lines[next]));
        out += "  " + command_line(v, verbs + std::string(after_first_word(lines[i]))) + "\n";
        i = next;
    }
    return out;
}

std::string object_help(const verb &v)
{
    // The first line starts with "usage: " and later ones with seven blanks, the same width, so
    // that the commands stand under each other.
    std::string out;
    for (const std::string_view line : usage_lines(v))
        out += std::string(out.empty() ? "usage: " : "       ") + "olkd-role " +
               command_line(v, line) + "\n";
    return out + "\n" + v.help;
}

// ---- global options -----------------------------------------------------------------

// A global option: its names, the name of its value (none for a switch), the fields of
// the invocation it sets, and its help.
struct global_option {
    const char *short_name; // or null
    const char *name;
    // Must be set in the same rows as `text`: match_option accepts "--name=VALUE" by this field,
    // while read_global_options looks at `text` to decide whether to store a value.
    const char *value; // or null: a switch
    // A pointer to the member to set, which lets one loop serve every row. It must not be null,
    // since the readers write through it without a check.
    bool invocation::*given;
    std::string invocation::*text; // where the value goes, or null
    // May hold line breaks; listed_options indents the lines after the first.
    const char *help;
};

// The order of the rows is the order in the help, the manual page and the completion. A new option
// needs a row here and its fields in `invocation`; rules about what it may be combined with go
// into check_combination.
constexpr global_option kGlobalOptions[] = {
    {"-f", "--file", "FILE", &invocation::has_script, &invocation::script,
     "run the commands of FILE, one per line ('-' reads standard input)"},
    {nullptr, "--keep-going", nullptr, &invocation::keep_going, nullptr,
     "in a script, go on after a request that failed"},
    {nullptr, "--check", nullptr, &invocation::check, nullptr,
     "with -f: read the whole script and run every check that\n"
     "needs no change (names, values, features against the\n"
     "daemon's list); send no change; name every line that fails"},
    {nullptr, "--atomic", nullptr, &invocation::atomic, nullptr,
     "with -f or apply: one pending change (distribution on, the\n"
     "changes, commit), aborted at the first failure: then\n"
     "nothing is applied"},
    {nullptr, "--dry-run", nullptr, &invocation::dry_run, nullptr,
     "send no change: print each request the library builds,\n"
     "field by field, and take it as done; reads still go to\n"
     "the daemon"},
    {nullptr, "--hex", nullptr, &invocation::hex, nullptr,
     "with --dry-run or decode: a hex dump of each record too"},
    {nullptr, "--socket", "PATH", &invocation::has_socket, &invocation::socket,
     "the daemon's socket (default: $OLKD_SOCKET, else /run/olkd/olkd.sock)"},
    {nullptr, "--timeout", "MS", &invocation::has_timeout, &invocation::timeout,
     "how long a request waits for the daemon, in milliseconds\n"
     "(default: $OLKD_TIMEOUT_MS, else 5000)"},
    {nullptr, "--debug", nullptr, &invocation::debug, nullptr,
     "print role, rule, restriction and allowed-value records to\n"
     "standard error before they are sent, and the transport's own\n"
     "report of a failure"},
    {nullptr, "--version", nullptr, &invocation::version, nullptr, "print the version"},
    {"-h", "--help", nullptr, &invocation::help, nullptr,
     "this help; COMMAND --help explains one command"},
};

// Width of the column with the option names, not counting the two blanks before it. The widest
// entry, "-f, --file FILE", has 15 characters and so leaves two blanks before its help.
constexpr size_t kOptionColumn = 17;

std::string listed_options()
{
    std::string out;
    for (const global_option &o : kGlobalOptions) {
        std::string left = std::string(o.short_name != nullptr ? o.short_name : "") +
                           (o.short_name != nullptr ? ", " : "") + o.name +
                           (o.value != nullptr ? std::string(" ") + o.value : "");
        // Pads to the column; a name that is too long for it still gets one blank, so that it
        // cannot run into its help text.
        left.resize(std::max(kOptionColumn, left.size() + 1), ' ');
        std::string help = o.help;
        // Puts 19 blanks (2 + 17) after each line break to bring the next line under the first.
        // Stepping `nl` past the break is what ends the loop; without it find would return the
        // same break again.
        for (size_t nl = 0; (nl = help.find('\n', nl)) != std::string::npos; nl += 1)
            help.insert(nl + 1, 2 + kOptionColumn, ' ');
        out += "  " + left + help + "\n";
    }
    return out;
}

// Ends with the "Commands:" heading, so tool_help has to put the list of commands directly after
// it.
constexpr const char kToolUsage[] =
    "usage: olkd-role [OPTIONS] COMMAND [ARGS...]\n"
    "       olkd-role [OPTIONS] -f FILE [--keep-going|--check|--atomic]\n"
    "\n"
    "Changes and shows the role configuration kept by the shell daemon.\n"
    "\n"
    "Commands:\n";

// Ends with the heading of the options, so listed_options has to follow directly.
constexpr const char kToolWords[] =
    "\n"
    "A command takes exactly the words shown; write '--' before a word that starts\n"
    "with '-'. ROLE has 1 to 32 characters: an ASCII letter first, then ASCII letters,\n"
    "digits, '-', '_' or '.'. Predefined roles cannot be created, deleted or changed.\n"
    "\n"
    "Options (before the command):\n";

// Describes the statuses that main returns; a change to one of those needs a change here.
constexpr const char kToolExitStatus[] =
    "\n"
    "Exit status:\n"
    "  0  success\n"
    "  1  the daemon or the library refused a request\n"
    "  2  a usage error: nothing was sent\n"
    "  3  the daemon could not be reached, or did not answer: a change may or may not\n"
    "     have been made ('olkd-role show' tells)\n"
    "A script exits with the highest status of its commands.\n";

std::string tool_help()
{
    // The commands come from the verb table and the options from theirs, so a new row in either
    // appears here without further work.
    std::string out = kToolUsage;
    for (const verb &v : verbs())
        out += listed_commands(v);
    return out + kToolWords + listed_options() + kToolExitStatus;
}

// The option `arg` names: its row and whether it came as "--name=VALUE".
struct option_match {
    // Null when no row matched; otherwise it points into kGlobalOptions, which lives as long as
    // the program.
    const global_option *option = nullptr;
    bool inline_value = false;
};

option_match match_option(const std::string &arg)
{
    // A whole name is compared first, long or short. The "=" form works for long names of options
    // that take a value: "--timeout=250" matches, while "--hex=1" and "-f=x" match no row and are
    // told as unknown.
    for (const global_option &o : kGlobalOptions) {
        const std::string_view name = o.name;
        if (arg == name || (o.short_name != nullptr && arg == o.short_name))
            return {&o, false};
        // The size test comes first because it makes arg[name.size()] a valid index.
        if (o.value != nullptr && arg.size() > name.size() && arg.starts_with(name) &&
            arg[name.size()] == '=')
            return {&o, true};
    }
    return {};
}

// Reads the global options before the command; `i` is left at its first word.
std::optional<usage_error> read_global_options(const std::vector<std::string> &args, size_t &i,
                                               invocation &inv)
{
    // Stops at the first word that is no option, which includes a lone "-". Options typed after
    // the command are left for parse_command.
    for (; i < args.size(); ++i) {
        const std::string &arg = args[i];
        // Before the command every word starting with '-' is a global option.
        if (arg.size() < 2 || arg[0] != '-')
            return std::nullopt;
        // Steps over the "--", so that it does not become the command's first word.
        if (arg == "--") {
            ++i;
            return std::nullopt;
        }
        const option_match m = match_option(arg);
        // A command option given first ("--json show") belongs after the command.
        if (m.option == nullptr)
            return usage_error{"unknown option " + quoted(arg) + " (see olkd-role --help)", {}};
        // Set before the value is checked. That does no harm, as parse_invocation returns the
        // error and drops the invocation.
        inv.*m.option->given = true;
        if (m.option->text == nullptr)
            continue;
        // The name for the messages: as typed ("-f" or "--file") when the value is a word of its
        // own, the long name alone for the "=" form, so that the value is not repeated as part of
        // the option.
        const std::string typed = m.inline_value ? m.option->name : arg;
        std::string &value = inv.*m.option->text;
        if (!m.inline_value && i + 1 >= args.size())
            return usage_error{typed + " needs a value", {}};
        // For "--timeout=250" the name has 9 characters, so the value starts at 10. Otherwise the
        // next word is taken whatever it looks like, even with a leading '-', which is what lets
        // "-f -" name standard input. An option given twice keeps its last value.
        value = m.inline_value ? arg.substr(typed.size() + 1) : args[++i];
        // Catches both "--socket=" and an empty word after "--socket".
        if (value.empty())
            return usage_error{typed + " needs a value", {}};
    }
    return std::nullopt;
}

// The options that only go with others, and a command or a script to run.
std::optional<usage_error> check_combination(const invocation &inv)
{
    // Help and version run nothing, so they are let through with whatever else was given, even
    // without a command.
    if (inv.help || inv.version)
        return std::nullopt;
    // Just the first word as typed; the command is not parsed yet. The tests for "apply" and
    // "decode" below therefore need that word to come first.
    const std::string command = inv.words.empty() ? std::string() : inv.words.front();
    if (inv.has_script && !inv.words.empty())
        return usage_error{"a script (-f) and a command cannot be given together", {}};
    if (inv.keep_going && !inv.has_script)
        return usage_error{"--keep-going applies to a script (-f FILE) only", {}};
    if (!inv.has_script && inv.words.empty())
        return usage_error{"no command given (see olkd-role --help)", {}};
    if (inv.check && !inv.has_script)
        return usage_error{"--check applies to a script (-f FILE) only", {}};
    if (inv.check && (inv.atomic || inv.dry_run))
        return usage_error{"--check sends no change: it goes with neither --atomic nor --dry-run",
                           {}};
    // A script may hold any commands, so with -f the first word is not looked at.
    if (inv.atomic && !inv.has_script && command != "apply")
        return usage_error{"--atomic applies to a script (-f FILE) or to apply only", {}};
    if (inv.atomic && inv.keep_going)
        return usage_error{"--atomic stops at the first failure: it cannot go with --keep-going",
                           {}};
    if (inv.hex && !inv.dry_run && command != "decode")
        return usage_error{"--hex goes with --dry-run or decode", {}};
    // Text that is no number, a number above the limit and 0 itself all come out as 0 here, so one
    // test refuses the three of them.
    if (inv.has_timeout && !decimal(inv.timeout, 0x7FFFFFFFu).value_or(0))
        return usage_error{"--timeout takes a whole number of milliseconds from 1 to 2147483647, "
                           "not " +
                               quoted(inv.timeout),
                           {}};
    return std::nullopt;
}

// ---- commands -------------------------------------------------------------------------

// A command's words: the options (the words before "--" that start with '-') and the
// rest.
struct split_words {
    std::vector<std::string> words;
    std::vector<std::string> options;
};

split_words split_options(const std::vector<std::string> &all)
{
    // The first "--" is dropped and makes all later words literal, a second "--" among them. For
    // "role -- --x" the words are "role" and "--x" and there are no options.
    split_words out;
    bool literal = false;
    for (const std::string &w : all) {
        if (!literal && w == "--")
            literal = true;
        else if (!literal && is_command_option(w))
            out.options.push_back(w);
        else
            out.words.push_back(w);
    }
    return out;
}

bool asks_for_help(const std::vector<std::string> &options)
{
    // A "--help" after "--" is among the words, not the options, so it does not ask for help.
    return std::any_of(options.begin(), options.end(),
                       [](const std::string &o) { return o == "--help" || o == "-h"; });
}

// `help [COMMAND]`.
parse_result help_command(const split_words &w)
{
    // A request for help by option has been answered by parse_command before this point, so
    // whatever option is left is unknown.
    if (!w.options.empty())
        return usage_error{"help: unknown option " + quoted(w.options.front()), {}};
    help_cmd c;
    // words[0] is "help" itself. With no second word the topic stays empty, which help_text takes
    // as the help of the whole tool.
    c.topic = w.words.size() > 1 ? w.words[1] : std::string();
    if (w.words.size() > 2 || (!c.topic.empty() && !find_verb(c.topic)))
        return usage_error{"help: no command " + quoted(c.topic), {}};
    return c;
}

// An option the row does not take.
std::optional<usage_error> unknown_option(const verb &v, const std::vector<std::string> &options)
{
    // Names the first option that does not fit and ignores the rest.
    for (const std::string &o : options) {
        if (std::find(v.options.begin(), v.options.end(), o) != v.options.end())
            continue;
        // Also returned as the topic of the error, so that main's hint points to the help of this
        // command instead of the general one.
        const std::string object = v.object;
        if (v.options.empty())
            return usage_error{object + ": unknown option " + quoted(o) + " (" + object +
                                   " takes none; write '--' before a word that starts with '-')",
                               object};
        std::string expected;
        // Builds "--a, --b or --c": nothing before the first, " or " before the last, a comma
        // between the others. A single option gets no separator because the first case is tested
        // before the last.
        for (size_t i = 0; i < v.options.size(); ++i)
            expected += (i == 0                      ? ""
                         : i + 1 == v.options.size() ? " or "
                                                     : ", ") +
                        std::string(v.options[i]);
        return usage_error{
            object + ": unknown option " + quoted(o) + " (expected " + expected + ")", object};
    }
    return std::nullopt;
}

// The edits (a letter added, taken away, changed, or two swapped) between two words.
size_t edits_between(std::string_view a, std::string_view b)
{
    // d[i][j] is the number of edits from the first i letters of `a` to the first j of `b`; the
    // answer is in the last cell. The extra row and column stand for the empty beginnings.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    // Against an empty word, each letter costs one edit.
    for (size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t j = 1; j <= b.size(); ++j) {
            // Equal letters cost nothing, different ones count as one change.
            const size_t change = d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, change});
            // Two neighbouring letters swapped count as one edit, not two: "shwo" against "show"
            // gives 1. The test on i and j keeps the look back by two inside the table.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

// The command a mistyped word is closest to, when it is near enough: one edit for a word
// of up to four letters, two for a longer one.
std::string near_command(std::string_view word)
{
    // For "shwo" one edit is allowed, and the swap that leads to "show" uses it up. A five-letter
    // word may be two edits away.
    const size_t allowed = word.size() <= 4 ? 1 : 2;
    std::string best;
    // One more than allowed, so that the test below refuses anything too far off and `best` stays
    // empty when nothing is near.
    size_t fewest = allowed + 1;
    for (const verb &v : verbs()) {
        // More letters than an edit each can bridge: no near miss of this one.
        if (word.size() > std::string_view(v.object).size() + allowed)
            continue;
        const size_t edits = edits_between(word, v.object);
        // Strictly less, so among equally near commands the first in the table wins.
        if (edits < fewest) {
            fewest = edits;
            best = v.object;
        }
    }
    return best;
}

usage_error unknown_command(const std::string &object, bool see_help)
{
    // The topic of the error stays empty, since an unknown word has no help of its own; main then
    // points to the general help. `see_help` adds the pointer to the message text too.
    const std::string near = near_command(object);
    return {"unknown command " + quoted(object) +
                (near.empty() ? "" : "; did you mean " + quoted(near) + "?") +
                (see_help ? " (see olkd-role --help)" : ""),
            {}};
}

// ---- script lines ---------------------------------------------------------------------

// Reads the words of one line a piece at a time (a character, quoted text or an
// escape); the first problem found is kept.
class line_reader
{
  public:
    // Keeps a view of the line, which must outlive the reader. An object reads one line once, as
    // words() moves its result out.
    explicit line_reader(std::string_view line) : line_(line) {}

    std::variant<std::vector<std::string>, usage_error> words()
    {
        // The loop has no step of its own, as piece returns the position to go on from. It ends at
        // the end of the line, at a comment or at the first error.
        for (size_t i = 0; i < line_.size() && error_.empty() && !comment(i);)
            i = piece(i);
        if (!error_.empty())
            return usage_error{error_, {}};
        // A word that runs up to the end of the line, or to a comment, has no blank after it to
        // end it.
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
        // Zero bytes are refused here, inside quotes and after a backslash, so none gets into a
        // word by any of the three ways.
        if (c == '\0')
            return fail("the line holds a zero byte");
        // A carriage return counts as a blank, so lines that end in CR LF do not leave one on
        // their last word.
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            end_word();
            return i + 1;
        }
        if (c == '\'' || c == '"')
            return quoted(i);
        if (c == '\\')
            return escaped(i);
        add(c);
        return i + 1;
    }

    // '...' literally, "..." with \" and \\ escapes.
    size_t quoted(size_t open)
    {
        // Inside this class the name `quoted` means this method and hides the function that the
        // rest of the file uses to quote words in messages.
        const char quote = line_[open];
        // The end is found before any text is taken, so an unterminated quote is reported at once,
        // and line_[j + 1] below stays within the line.
        const size_t close = closing_quote(open);
        if (close == std::string_view::npos)
            return fail(std::string("unterminated ") + quote + " quote");
        for (size_t j = open + 1; j < close; ++j) {
            if (line_[j] == '\0')
                return fail("the line holds a zero byte");
            // In double quotes a backslash is dropped just before a double quote or another
            // backslash; in "a\nb" it stays, with the n after it. In single quotes it is an
            // ordinary character.
            if (quote == '"' && line_[j] == '\\' && (line_[j + 1] == '"' || line_[j + 1] == '\\'))
                ++j;
            word_ += line_[j];
        }
        // Set even when nothing was between the quotes, so that '' gives an empty word. The word
        // is not ended here: a"b c"d is read as the single word ab cd.
        in_word_ = true;
        return close + 1;
    }

    size_t closing_quote(size_t open) const
    {
        // Must skip a backslash and the character after it just as quoted() reads them, or an
        // escaped quote would be taken for the end of the text. Returns npos when the quote is not
        // closed.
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
        // Outside quotes any character can be escaped, a blank or a '#' included, except a zero
        // byte. The escaped character goes through add, so it begins a word if none is open and
        // cannot start a comment.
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

    // Does nothing when no word is open, so a run of blanks makes no empty words. The clear is
    // needed because a string that was moved from holds an unspecified value.
    void end_word()
    {
        if (in_word_)
            words_.push_back(std::move(word_));
        word_.clear();
        in_word_ = false;
    }

    // Returns the end of the line as the next position, which also stops the loop in words().
    size_t fail(std::string message)
    {
        if (error_.empty())
            error_ = std::move(message);
        return line_.size();
    }

    std::string_view line_;
    std::vector<std::string> words_;
    std::string word_;
    // Tells an empty word that was typed as '' from no word at all; `word_` is empty in both
    // cases.
    bool in_word_ = false;
    std::string error_;
};

} // namespace

// ---- the reader -----------------------------------------------------------------------

reader::reader(const std::vector<std::string> &words, const std::vector<std::string> &options,
               std::string topic)
    : words_(words), options_(options), topic_(std::move(topic))
{
}

bool reader::option(std::string_view option) const
{
    // Parse functions reached through parse_command see options that their row of the table lists,
    // since others were refused before. Asking for one the row lacks therefore gives false.
    return std::find(options_.begin(), options_.end(), option) != options_.end();
}

void reader::fail(std::string message)
{
    // The first problem wins. A parse function can run on after a failure without a later
    // complaint hiding the cause.
    if (error_.empty())
        error_ = std::move(message);
}

void reader::missing(std::string_view what)
{
    // Once the verb has been read, the usage shown is that of the verb alone; before that it is
    // every line of the object.
    fail(topic_ + ": " + std::string(what) + " missing (usage: " + usage_of(topic_, verb_) + ")");
}

std::string reader::next(std::string_view what)
{
    // After a failure no more words are used and each call gives an empty string, so parse
    // functions need not test after each step. The values they get then mean nothing, and
    // parse_command discards the command.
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
    // Checks the length and nothing else; which characters may appear is left to the caller.
    std::string word = next(what);
    if (!failed())
        check_text(word, what, 1, max);
    return word;
}

std::string reader::role(role_use use)
{
    // For reading, the length is enough, so a predefined role is accepted. Of the other uses,
    // `change` also has the syntax checked, and both tests refuse a predefined role.
    std::string word = name("role name", OLKD_ROLE_NAME_MAX_LEN);
    if (failed() || use == role_use::read)
        return word;
    // The library reads the name up to its first zero byte: one inside is no name.
    const bool whole = word.find('\0') == std::string::npos;
    if (use == role_use::change &&
        (!whole || olkd_perm_group_role_name_verify2(0, word.c_str(), OLKD_ROLE_VERIFY_SYNTAX) < 0))
        fail(topic_ + ": the role name " + quoted(word) + " is not valid: " + kRoleNameRules);
    else if (whole && role_is_static_role(word.c_str()) != 0)
        fail(topic_ + ": the role " + quoted(word) + " is predefined and cannot be changed");
    return word;
}

void reader::check_text(const std::string &text, std::string_view what, size_t min, size_t max)
{
    // The short case is told as "empty", which is true for a `min` of 1; a larger minimum would
    // need another message.
    if (text.size() < min)
        fail(topic_ + ": the " + std::string(what) + " is empty");
    else if (text.size() > max)
        fail(topic_ + ": the " + std::string(what) + " has " + std::to_string(text.size()) +
             " characters, more than " + std::to_string(max));
}

uint32 reader::choice(std::span<const word_value> table, std::string_view what)
{
    // Tested ahead of next() so that the message lists the words to choose from instead of the
    // usage line. The failure then makes next() return at once.
    if (!failed() && left() == 0)
        fail(topic_ + ": " + std::string(what) + " missing (expected " + word_choices(table) + ")");
    const std::string word = next(what);
    if (failed())
        return 0;
    const auto value = value_of(table, word);
    if (!value)
        fail(topic_ + ": unknown " + std::string(what) + " " + quoted(word) + " (expected " +
             word_choices(table) + ")");
    // Returns 0 after a failure, which may also be a value in the table, so failed() is what tells
    // the two apart.
    return value.value_or(0);
}

bool reader::verb(std::span<const word_value> verbs)
{
    // The entry with the value 1 counts as the first verb. The result is false for the other verbs
    // and after a failure alike.
    const bool is_first = choice(verbs, "verb") == 1;
    // Without a failure next() has moved on by one, so the word just read is at pos_ - 1. Keeping
    // it narrows the usage in later messages to the lines of this verb.
    if (!failed())
        verb_ = words_[pos_ - 1];
    return is_first;
}

std::vector<id_range> reader::ranges(std::string_view what, uint32 min, uint32 max)
{
    // The added "list" is for the message about a missing word; parse_ranges gets the bare name
    // for its messages about single values.
    const std::string list = next(std::string(what) + " list");
    if (failed())
        return {};
    auto parsed = parse_ranges(list, min, max, what);
    if (auto *e = std::get_if<usage_error>(&parsed)) {
        // parse_ranges does not know which command it works for, so the object is put in front
        // here.
        fail(topic_ + ": " + e->message);
        return {};
    }
    return std::get<std::vector<id_range>>(std::move(parsed));
}

std::string reader::rest()
{
    std::string out;
    // The words are joined by one blank each, whatever stood between them when typed. No words
    // left gives an empty string, not an error. All words count as used afterwards, so end() finds
    // nothing to complain about.
    for (const size_t first = pos_; pos_ < words_.size(); ++pos_) {
        if (pos_ > first)
            out += ' ';
        out += words_[pos_];
    }
    return out;
}

void reader::end(std::string_view why)
{
    // parse_command calls this after each parse function. One that wants its own reason shown
    // calls it earlier with `why`; the first error is the one kept.
    if (failed() || pos_ >= words_.size())
        return;
    fail(topic_ + ": unexpected " + quoted(words_[pos_]) + " (" +
         (why.empty() ? "usage: " + usage_of(topic_, verb_) : std::string(why)) + ")");
}

// ---- words and numbers ----------------------------------------------------------------

bool is_command_option(const std::string &word)
{
    // "--json" and "-h" are options; "-", "--" and "-5" are not, so a lone dash or a negative
    // number can be typed without "--" before it.
    if (word.size() < 2 || word[0] != '-')
        return false;
    const char second = word[1];
    return (second == '-' && word.size() > 2) || (second >= 'a' && second <= 'z') ||
           (second >= 'A' && second <= 'Z');
}

std::optional<uint32> decimal(std::string_view text, uint32 max)
{
    const auto value = number_of<uint32>(text);
    // Text that is no number and a number above `max` give the same empty result; a caller that
    // must tell them apart has to look at the text, as parse_ranges does with all_digits.
    return value && *value <= max ? value : std::nullopt;
}

bool all_digits(std::string_view text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

std::optional<uint32> mask_number(std::string_view text)
{
    // "0x1F" and "0X1F" give 31. Without the prefix the text is read as a decimal number, so "10"
    // is ten.
    if (text.starts_with("0x") || text.starts_with("0X"))
        return number_of<uint32>(text.substr(2), 16);
    return number_of<uint32>(text);
}

uint32 command_type_bits()
{
    uint32 bits = 0;
    // The values in the table are bit positions, not masks: values 0 and 2 would give 5. They must
    // stay below 32, as a shift of a 32-bit value by 32 or more is undefined.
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
    // Takes the value as text, so that a number too large for 32 bits can be shown as it was
    // typed.
    const auto out_of_range = [&](std::string_view value) {
        return usage_error{name + " " + std::string(value) + " is out of range (" +
                               std::to_string(min) + " to " + std::to_string(max) + ")",
                           {}};
    };
    std::vector<id_range> out;
    std::optional<usage_error> fault;
    // Keeps the error outside the callback, and gives the false that the callback returns for a
    // bad item.
    const auto fail = [&fault](usage_error e) {
        fault = std::move(e);
        return false;
    };
    olkd_proto::each_range_text(text, [&](std::string_view item, std::string_view lo_text,
                                          std::string_view hi_text) {
        // Digits that make no 32-bit number are a number out of range all the same.
        for (const std::string_view t : {lo_text, hi_text}) {
            // 4294967296 is one more than 32 bits hold, so number_of gives nothing for it. Without
            // this test it would be called "not a number" instead of out of range.
            if (all_digits(t) && !number_of<uint32>(t))
                return fail(out_of_range(t));
        }
        const auto lo = number_of<uint32>(lo_text);
        const auto hi = number_of<uint32>(hi_text);
        if (!lo || !hi)
            return fail({quoted(item) + " is not a number or a range LO-HI (like 1-10,20)", {}});
        // Limits come before order, so a range that breaks both rules is told as out of range.
        for (const uint32 v : {*lo, *hi}) {
            if (v < min || v > max)
                return fail(out_of_range(std::to_string(v)));
        }
        // Equal bounds are accepted: 5-5 is the single value 5.
        if (*lo > *hi)
            return fail(
                {"the range " + printable(item) + " is out of order (write the lower bound first)",
                 {}});
        // Ranges are kept in the order typed; overlapping or repeated ones are neither merged nor
        // refused.
        out.push_back({*lo, *hi});
        return true;
    });
    // A bad item spoils the whole list; the ranges read before it are dropped.
    if (fault)
        return *std::move(fault);
    return out;
}

// ---- the public steps -------------------------------------------------------------------

std::string usage_of(std::string_view object, std::string_view verb_word)
{
    const verb *v = find_verb(object);
    if (v == nullptr)
        return {};
    // With an empty verb all lines of the object are joined by ", or "; with a verb, the lines
    // that start with it. A verb that starts no line gives an empty string.
    std::string out;
    for (const std::string_view line : usage_lines(*v)) {
        if (verb_word.empty() || first_word(line) == verb_word)
            out += (out.empty() ? "olkd-role " : ", or olkd-role ") + command_line(*v, line);
    }
    return out;
}

parse_result parse_command(const std::vector<std::string> &all)
{
    const split_words w = split_options(all);
    const std::string object = w.words.empty() ? std::string() : w.words.front();
    // Asked before anything else is checked, so "role create --help" gives help although the role
    // name is missing.
    if (asks_for_help(w.options)) {
        if (!object.empty() && !find_verb(object))
            return unknown_command(object, false);
        // An empty object means help for the whole tool.
        return help_cmd{object};
    }
    if (w.words.empty())
        return usage_error{"no command given", {}};
    // Handled ahead of the lookup in the verb table, with rules of its own for the words that
    // follow.
    if (object == "help")
        return help_command(w);
    const verb *v = find_verb(object);
    if (v == nullptr)
        return unknown_command(object, true);
    // Options are checked against the row before its parse function runs, so a mistyped option is
    // told ahead of a missing word.
    if (auto e = unknown_option(*v, w.options))
        return *e;
    const std::vector<std::string> args(w.words.begin() + 1, w.words.end());
    reader r(args, w.options, object);
    // The command may be half filled when reading failed, so it must not be used before failed()
    // has been asked below.
    command c = v->parse(r);
    // Makes leftover words an error for every command, so that a parse function cannot silently
    // ignore them.
    r.end();
    if (r.failed())
        return r.error();
    return c;
}

invocation_result parse_invocation(const std::vector<std::string> &args)
{
    invocation inv;
    size_t i = 0;
    // Leaves `i` at the first word of the command, or at the end of the arguments when there is
    // none.
    if (auto e = read_global_options(args, i, inv))
        return *e;
    // The words are copied unparsed, the command's own options among them; main gives them to
    // parse_command later, once the transport and the capture are set up.
    inv.words.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
    if (auto e = check_combination(inv))
        return *e;
    return inv;
}

std::variant<std::vector<std::string>, usage_error> split_line(std::string_view line)
{
    // A line that is empty or holds just a comment gives no words and no error.
    return line_reader(line).words();
}

bool plain_word(std::string_view word)
{
    // An empty word is not plain, because without quotes it would vanish from the line. '#' is
    // refused anywhere, although it starts a comment at the beginning of a word alone; a#b thus
    // gets quotes it could do without.
    return !word.empty() && word.find_first_of(" \t\r\"'\\#") == std::string_view::npos;
}

std::string line_word(std::string_view word)
{
    if (plain_word(word))
        return std::string(word);
    std::string out = "\"";
    for (const char c : word) {
        // These are the two characters that a backslash escapes inside double quotes in
        // split_line, so a word such as a"b is written "a\"b" and read back as it was. Blanks and
        // '#' need no more than the quotes.
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

namespace
{

// The words a token of a usage line stands for: itself, its alternatives ("on|off"), or
// the words of its placeholder; names and files are marked in `out`.
void candidates_of(std::string_view token, completion &out)
{
    // The brackets of an optional word go first, so that the "..." in "[ROLE...]" stands at the
    // end when it is looked for below.
    if (token.starts_with('[') && token.ends_with(']'))
        token = token.substr(1, token.size() - 2);
    const auto add = [&out](std::span<const word_value> table) {
        for (const word_value &w : table)
            out.words.emplace_back(w.word);
    };
    // A token that starts with a capital and has no case here is a placeholder whose words cannot
    // be listed, so nothing is offered for it. Anything else is a literal word and is offered as
    // it stands.
    olkd_proto::each_piece(token, '|', [&](std::string_view one) {
        if (one.ends_with("..."))
            one.remove_suffix(3);
        if (one == "ROLE")
            out.roles = true;
        else if (one == "GROUP")
            out.groups = true;
        else if (one == "FILE")
            out.files = true;
        else if (one == "ACCESS")
            add(kAccessTypes);
        else if (one == "SCOPE")
            add(kAccessScopes);
        else if (one == "TYPE")
            add(kCommandTypes);
        else if (!one.empty() && (one[0] < 'A' || one[0] > 'Z'))
            out.words.emplace_back(one);
    });
}

// Whether a typed word fits a token of a usage line: a placeholder takes any word, a
// word or its alternatives only themselves.
bool fits(std::string_view token, const std::string &word)
{
    if (token.starts_with('[') && token.ends_with(']'))
        token = token.substr(1, token.size() - 2);
    // The first letter decides for the whole token, so a token whose first alternative is a
    // placeholder takes any word.
    if (!token.empty() && token[0] >= 'A' && token[0] <= 'Z')
        return true;
    bool found = false;
    olkd_proto::each_piece(token, '|', [&](std::string_view one) { found = found || one == word; });
    return found;
}

// The tokens of a usage line that stand for words, its options left out.
std::vector<std::string_view> word_tokens(std::string_view line)
{
    std::vector<std::string_view> out;
    // Tokens such as "[--json]" are left out because options may stand anywhere and command_words
    // drops the typed ones too. Both sides must do so, or the positions would no longer match.
    olkd_proto::each_piece(line, ' ', [&out](std::string_view token) {
        if (!token.starts_with("[-") && !token.empty())
            out.push_back(token);
    });
    return out;
}

// After the object: the words that fit the next position of any usage line that the
// words typed so far fit.
void complete_command(const verb &v, const std::vector<std::string> &typed, completion &out)
{
    // Offered at every position, whether or not a usage line still takes a word.
    for (const char *option : v.options)
        out.words.emplace_back(option);
    for (const std::string_view line : usage_lines(v)) {
        const std::vector<std::string_view> tokens = word_tokens(line);
        // A token with "..." takes every word from it on.
        size_t k = 0, t = 0;
        // `k` counts the typed words and `t` the tokens. For the line "create ROLE" and the typed
        // word "create" both reach 1, so ROLE is completed next. At a token with "..." `t` stays
        // where it is and further words are tried against the same token.
        while (k < typed.size() && t < tokens.size() && fits(tokens[t], typed[k])) {
            ++k;
            if (tokens[t].find("...") == std::string_view::npos)
                ++t;
        }
        // Offers something if all the typed words fitted and the line has a token left; a line
        // that went another way adds nothing.
        if (k == typed.size() && t < tokens.size())
            candidates_of(tokens[t], out);
    }
}

// The global options typed first, read into `out.options`; the position of the first
// word after them, or none when the word being completed is an option's value (then
// `out.files` says whether a file fits: the script, the socket).
std::optional<size_t> read_typed_options(const std::vector<std::string> &words, completion &out)
{
    size_t i = 0;
    for (; i < words.size() && words[i].size() > 1 && words[i][0] == '-'; ++i) {
        if (words[i] == "--")
            return i + 1;
        const option_match m = match_option(words[i]);
        // An unknown option is passed over, not refused, as completion has nobody to tell an error
        // to and can still help with the words after it.
        if (m.option == nullptr)
            continue;
        // Kept so that main can ask the same daemon, by --socket and --timeout, for role and group
        // names.
        out.options.*m.option->given = true;
        if (m.option->text == nullptr)
            continue;
        if (m.inline_value) {
            out.options.*m.option->text =
                words[i].substr(std::string_view(m.option->name).size() + 1);
        } else if (i + 1 == words.size()) {
            // The value is the word being completed. The script and the socket are files; a
            // time-out is a number, for which there is nothing to offer.
            out.files = m.option->text != &invocation::timeout;
            return std::nullopt;
        } else {
            // Steps over the value, so that it is not mistaken for the command.
            out.options.*m.option->text = words[++i];
        }
    }
    return i;
}

// Before the command: every global option and every command.
void first_words(completion &out)
{
    for (const global_option &o : kGlobalOptions) {
        if (o.short_name != nullptr)
            out.words.emplace_back(o.short_name);
        out.words.emplace_back(o.name);
    }
    for (const verb &v : verbs())
        out.words.emplace_back(v.object);
    // Added by hand because parse_command answers it without the verb table.
    out.words.emplace_back("help");
}

// After the command's object at `words[at]`: what its usage lines take next.
void command_words(const std::vector<std::string> &words, size_t at, completion &out)
{
    const std::string &object = words[at];
    std::vector<std::string> typed;
    for (size_t j = at + 1; j < words.size(); ++j) {
        // Options and "--" fill no position in a usage line, so they must not count as typed
        // words.
        if (!is_command_option(words[j]) && words[j] != "--")
            typed.push_back(words[j]);
    }
    if (object == "help" && typed.empty()) {
        for (const verb &v : verbs())
            out.words.emplace_back(v.object);
    } else if (const verb *v = find_verb(object)) {
        complete_command(*v, typed, out);
        // Showing changes nothing, so it may name predefined roles; for other commands main leaves
        // them out of the role names it prints.
        out.predefined = object == "show";
    }
}

void drop_repeats(std::vector<std::string> &words)
{
    std::vector<std::string> unique;
    for (std::string &w : words) {
        // Keeps the first of equal words and the order they came in. Repeats arise when several
        // usage lines offer the same word, as with the verbs of one object.
        if (std::find(unique.begin(), unique.end(), w) == unique.end())
            unique.push_back(std::move(w));
    }
    words = std::move(unique);
}

} // namespace

completion complete(const std::vector<std::string> &words)
{
    completion out;
    const std::optional<size_t> object = read_typed_options(words, out);
    // The value of a global option is being completed, so neither options nor commands fit;
    // `files` is all there is to tell.
    if (!object)
        return out;
    // Position at the end of the words means that no command has been typed yet.
    if (*object == words.size())
        first_words(out);
    else
        command_words(words, *object, out);
    drop_repeats(out.words);
    return out;
}

std::string manual_text()
{
    std::string out = "# COMMANDS\n\n";
    for (const verb &v : verbs()) {
        // The closing fence follows the help text directly, so the help of each row has to end
        // with a line break for the fence to stand on its own line.
        out += "## " + std::string(v.object) + "\n\n```\n" + object_help(v) + "```\n\n";
    }
    return out + "# OPTIONS\n\nGlobal options come before the command.\n\n```\n" +
           listed_options() + "```\n";
}

std::string help_text(std::string_view topic)
{
    if (topic.empty())
        return tool_help();
    const verb *v = find_verb(topic);
    // An unknown topic gives an empty string, which main turns into a usage error.
    return v != nullptr ? object_help(*v) : std::string();
}

} // namespace olkd_role
