// The global options' table and the reading of an invocation's options.
#include "olkd_role_options.h"

#include "olkd_role_reader.hpp"

#include <algorithm>
#include <optional>

namespace olkd_role
{

namespace
{

constexpr global_option kGlobalOptions[] = {
    {"-f", "--file", "FILE", &invocation::has_script, &invocation::script,
     "run the commands of FILE, one per line ('-' reads standard input)"},
    {nullptr, "--keep-going", nullptr, &invocation::keep_going, nullptr,
     "in a script, go on after a request that failed"},
    {nullptr, "--check", nullptr, &invocation::check, nullptr,
     "with -f or apply: read the whole script and check every\n"
     "line (names, values, features against the daemon's list,\n"
     "and what the daemon would answer, its configuration read\n"
     "once); send no change; name every line that fails"},
    {nullptr, "--atomic", nullptr, &invocation::atomic, nullptr,
     "with -f or apply: one pending change (distribution on, the\n"
     "changes, commit), aborted at the first failure: then\n"
     "nothing is applied"},
    {nullptr, "--dry-run", nullptr, &invocation::dry_run, nullptr,
     "send no change: print each request the library builds,\n"
     "field by field, and take it as done; reads still go to\n"
     "the daemon"},
    {nullptr, "--hex", nullptr, &invocation::hex, nullptr,
     "with --dry-run or decode: a hex dump of each record too, in\n"
     "the form 'xxd -r' reads back"},
    {nullptr, "--capture", "DIR", &invocation::has_capture, &invocation::capture,
     "write each change's record to a file of DIR (made when\n"
     "missing), numbered in order, sent or not; 'decode' reads one"},
    {"-v", "--verbose", nullptr, &invocation::verbose, nullptr,
     "with apply: name the entries it leaves as they are too"},
    {"-q", "--quiet", nullptr, &invocation::quiet, nullptr,
     "no progress on standard error (a script, an apply or a show\n"
     "that takes over a second shows it there on a terminal)"},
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

constexpr size_t kOptionColumn = 17;

} // namespace

std::span<const global_option> global_options()
{
    return kGlobalOptions;
}

std::string listed_options()
{
    std::string out;
    for (const global_option &o : kGlobalOptions) {
        std::string left = std::string(o.short_name != nullptr ? o.short_name : "") +
                           (o.short_name != nullptr ? ", " : "") + o.name +
                           (o.value != nullptr ? std::string(" ") + o.value : "");
        left.resize(std::max(kOptionColumn, left.size() + 1), ' ');
        std::string help = o.help;
        for (size_t nl = 0; (nl = help.find('\n', nl)) != std::string::npos; nl += 1)
            help.insert(nl + 1, 2 + kOptionColumn, ' ');
        out += "  " + left + help + "\n";
    }
    return out;
}

option_match match_option(const std::string &arg)
{
    for (const global_option &o : kGlobalOptions) {
        const std::string_view name = o.name;
        if (arg == name || (o.short_name != nullptr && arg == o.short_name))
            return {&o, false};
        if (o.value != nullptr && arg.size() > name.size() && arg.starts_with(name) &&
            arg[name.size()] == '=')
            return {&o, true};
    }
    return {};
}

namespace
{

// "; did you mean '--NAME'?" for a global option near `arg`, else nothing.
std::string near_option(const std::string &arg)
{
    std::vector<std::string_view> names;
    for (const global_option &o : kGlobalOptions)
        names.emplace_back(o.name);
    return did_you_mean(near_word(arg, names));
}

// Takes the global option at args[i] into `inv`, its value too; `i` is left at its last
// word. False when args[i] is no global option.
std::optional<usage_error> take_option(const std::vector<std::string> &args, size_t &i,
                                       invocation &inv, bool &taken)
{
    const std::string &arg = args[i];
    const option_match m = match_option(arg);
    taken = m.option != nullptr;
    if (!taken)
        return std::nullopt;
    inv.*m.option->given = true;
    if (m.option->text == nullptr)
        return std::nullopt;
    const std::string typed = m.inline_value ? m.option->name : arg;
    std::string &value = inv.*m.option->text;
    if (!m.inline_value && i + 1 >= args.size())
        return usage_error{typed + " needs a value", {}};
    value = m.inline_value ? arg.substr(typed.size() + 1) : args[++i];
    if (value.empty())
        return usage_error{typed + " needs a value", {}};
    return std::nullopt;
}

// Reads the global options before the command; `i` is left at its first word.
std::optional<usage_error> read_global_options(const std::vector<std::string> &args, size_t &i,
                                               invocation &inv)
{
    for (; i < args.size(); ++i) {
        const std::string &arg = args[i];
        // Before the command every word starting with '-' is a global option.
        if (arg.size() < 2 || arg[0] != '-')
            return std::nullopt;
        if (arg == "--") {
            ++i;
            return std::nullopt;
        }
        bool taken = false;
        if (auto e = take_option(args, i, inv, taken))
            return e;
        // A command option given first ("--json show") belongs after the command.
        if (!taken)
            return usage_error{"unknown option " + quoted(arg) + near_option(arg) +
                                   " (see olkd-role --help)",
                               {}};
    }
    return std::nullopt;
}

// The command's words from args[i] on, the global options among them taken out; a word
// after "--" is the command's, whatever it is.
std::optional<usage_error> read_command_words(const std::vector<std::string> &args, size_t i,
                                              invocation &inv)
{
    for (; i < args.size(); ++i) {
        if (args[i] == "--") {
            inv.words.insert(inv.words.end(), args.begin() + static_cast<std::ptrdiff_t>(i),
                             args.end());
            return std::nullopt;
        }
        bool taken = false;
        if (auto e = take_option(args, i, inv, taken))
            return e;
        if (!taken)
            inv.words.push_back(args[i]);
    }
    return std::nullopt;
}

// The options that only go with others, and a command or a script to run.
std::optional<usage_error> check_combination(const invocation &inv)
{
    if (inv.help || inv.version)
        return std::nullopt;
    const std::string command = inv.words.empty() ? std::string() : inv.words.front();
    if (inv.has_script && !inv.words.empty())
        return usage_error{"a script (-f) and a command cannot be given together", {}};
    if (inv.keep_going && !inv.has_script)
        return usage_error{"--keep-going applies to a script (-f FILE) only", {}};
    if (!inv.has_script && inv.words.empty())
        return usage_error{"no command given (see olkd-role --help)", {}};
    if (inv.check && !inv.has_script && command != "apply")
        return usage_error{"--check applies to a script (-f FILE) or to apply only", {}};
    if (inv.check && (inv.atomic || inv.dry_run))
        return usage_error{"--check sends no change: it goes with neither --atomic nor --dry-run",
                           {}};
    if (inv.atomic && !inv.has_script && command != "apply")
        return usage_error{"--atomic applies to a script (-f FILE) or to apply only", {}};
    if (inv.atomic && inv.keep_going)
        return usage_error{"--atomic stops at the first failure: it cannot go with --keep-going",
                           {}};
    if (inv.hex && !inv.dry_run && command != "decode")
        return usage_error{"--hex goes with --dry-run or decode", {}};
    if (inv.has_timeout && !decimal(inv.timeout, 0x7FFFFFFFu).value_or(0))
        return usage_error{"--timeout takes a whole number of milliseconds from 1 to 2147483647, "
                           "not " +
                               quoted(inv.timeout),
                           {}};
    return std::nullopt;
}

} // namespace

invocation_result parse_invocation(const std::vector<std::string> &args)
{
    invocation inv;
    size_t i = 0;
    if (auto e = read_global_options(args, i, inv))
        return *e;
    if (auto e = read_command_words(args, i, inv))
        return *e;
    if (auto e = check_combination(inv))
        return *e;
    return inv;
}

} // namespace olkd_role
