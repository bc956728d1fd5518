// The help and the manual, from the rows of the verb table and of the options' table.
#include "olkd_role_manual.h"

#include "olkd_role_options.h"
#include "olkd_role_parse.h"
#include "olkd_role_reader.hpp"

namespace olkd_role
{

namespace
{

// A row's usage lines for the tool's list of commands: lines that differ only in their
// verb as one, "role create|delete ROLE".
std::string listed_commands(const verb &v)
{
    const usage u = usage_of(v);
    const std::vector<std::string_view> lines = u.each();
    std::string out;
    for (size_t i = 0; i < lines.size();) {
        std::string verbs(first_word(lines[i]));
        size_t next = i + 1;
        for (; next < lines.size() && after_first_word(lines[next]) == after_first_word(lines[i]);
             ++next)
            verbs += "|" + std::string(first_word(lines[next]));
        out += "  " + u.command_line(verbs + std::string(after_first_word(lines[i]))) + "\n";
        i = next;
    }
    return out;
}

std::string object_help(const verb &v)
{
    const usage u = usage_of(v);
    std::string out;
    for (const std::string_view line : u.each())
        out += std::string(out.empty() ? "usage: " : "       ") + "olkd-role " +
               u.command_line(line) + "\n";
    return out + "\n" + v.help;
}

constexpr const char kToolUsage[] =
    "usage: olkd-role [OPTIONS] COMMAND [ARGS...]\n"
    "       olkd-role [OPTIONS] -f FILE [--keep-going|--check|--atomic]\n"
    "\n"
    "Changes and shows the role configuration kept by the shell daemon.\n"
    "\n"
    "Commands:\n";

constexpr const char kToolWords[] =
    "\n"
    "A command takes exactly the words shown; write '--' before a word that starts\n"
    "with '-'. ROLE has 1 to 32 characters: an ASCII letter first, then ASCII letters,\n"
    "digits, '-', '_' or '.'. Predefined roles cannot be created, deleted or changed.\n"
    "\n"
    "Options (before or after the command, never after --):\n";

constexpr const char kToolExitStatus[] =
    "\n"
    "Exit status:\n"
    "  0  success\n"
    "  1  what a request holds was refused: by the daemon, the library or olkd-role's\n"
    "     own checks (a name that is not valid, a predefined role, a feature)\n"
    "  2  the words of a command or script line are wrong (an unknown command or\n"
    "     option, a missing or extra word, a number outside its range): nothing was\n"
    "     sent\n"
    "  3  the daemon could not be reached (nothing was sent), or did not answer: a\n"
    "     change may or may not have been made ('olkd-role show' tells)\n"
    "A script exits with the highest status of its commands.\n";

std::string tool_help()
{
    std::string out = kToolUsage;
    for (const verb &v : verbs())
        out += listed_commands(v);
    return out + kToolWords + listed_options() + kToolExitStatus;
}

} // namespace

std::string manual_text()
{
    std::string out = "# COMMANDS\n\n";
    for (const verb &v : verbs()) {
        out += "## " + std::string(v.object) + "\n\n```\n" + object_help(v) + "```\n\n";
    }
    return out +
           "# OPTIONS\n\nGlobal options come before the command or among its words, never "
           "after a *--*.\n\n```\n" +
           listed_options() + "```\n";
}

std::string help_text(std::string_view topic)
{
    if (topic.empty())
        return tool_help();
    const verb *v = find_verb(topic);
    return v != nullptr ? object_help(*v) : std::string();
}

} // namespace olkd_role
