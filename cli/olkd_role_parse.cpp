// The command language: a command's words split from its options, its row of the verb
// table found (or the command it is closest to named), and its parser run.
#include "olkd_role_parse.h"

#include "olkd_role_options.h"

#include "olkd_role_reader.hpp"
#include "olkd_role_text.h"

#include <algorithm>

namespace olkd_role
{

namespace
{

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
    for (const std::string &o : options) {
        if (std::find(v.options.begin(), v.options.end(), o) != v.options.end())
            continue;
        const std::string object = v.object;
        if (v.options.empty())
            return usage_error{object + ": unknown option " + quoted(o) + " (" + object +
                                   " takes none; write '--' before a word that starts with '-')",
                               object};
        std::string expected;
        for (size_t i = 0; i < v.options.size(); ++i)
            expected += (i == 0                      ? ""
                         : i + 1 == v.options.size() ? " or "
                                                     : ", ") +
                        std::string(v.options[i]);
        // A global option mistyped after the command is as near.
        std::vector<std::string_view> near(v.options.begin(), v.options.end());
        for (const global_option &g : global_options())
            near.emplace_back(g.name);
        return usage_error{object + ": unknown option " + quoted(o) + " (expected " + expected +
                               ")" + did_you_mean(near_word(o, near)),
                           object};
    }
    return std::nullopt;
}

// The command a mistyped word is closest to, or empty.
std::string near_command(std::string_view word)
{
    std::vector<std::string_view> objects;
    for (const verb &v : verbs())
        objects.emplace_back(v.object);
    return near_word(word, objects);
}

usage_error unknown_command(const std::string &object, bool see_help)
{
    const std::string near = near_command(object);
    return {"unknown command " + quoted(object) + did_you_mean(near) +
                (see_help ? " (see olkd-role --help)" : ""),
            {}};
}
} // namespace

parse_result parse_command(const std::vector<std::string> &all, word_source from)
{
    const split_words w = split_options(all);
    const std::string object = w.words.empty() ? std::string() : w.words.front();
    if (asks_for_help(w.options)) {
        if (!object.empty() && !find_verb(object))
            return unknown_command(object, false);
        return help_cmd{object};
    }
    if (w.words.empty())
        return usage_error{"no command given", {}};
    if (object == "help")
        return help_command(w);
    const verb *v = find_verb(object);
    if (v == nullptr)
        return unknown_command(object, true);
    if (auto e = unknown_option(*v, w.options))
        return *e;
    const std::vector<std::string> args(w.words.begin() + 1, w.words.end());
    reader r(args, w.options, usage_of(*v), from == word_source::command_line);
    command c = v->parse(r);
    r.end();
    if (r.failed())
        return r.error();
    return c;
}

} // namespace olkd_role
