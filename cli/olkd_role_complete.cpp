// The completion: the usage lines read token by token against the words typed.
#include "olkd_role_complete.h"

#include "olkd_role_parse.h"
#include "olkd_role_reader.hpp"
#include "olkd_role_words.h"

#include <algorithm>
#include <optional>

namespace olkd_role
{

namespace
{

// The words a token of a usage line stands for: itself, its alternatives ("on|off"), or
// the words of its placeholder; names and files are marked in `out`.
void candidates_of(std::string_view token, completion &out)
{
    if (token.starts_with('[') && token.ends_with(']'))
        token = token.substr(1, token.size() - 2);
    const auto add = [&out](std::span<const word_value> table) {
        for (const word_value &w : table)
            out.words.emplace_back(w.word);
    };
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
    olkd_proto::each_piece(line, ' ', [&out](std::string_view token) {
        if (!token.starts_with("[-") && !token.empty())
            out.push_back(token);
    });
    return out;
}

// The scope whose features fit the token `at`, an ENTITY after a SCOPE (and, where the
// line has one, after the ACCESS command-group), from the words typed.
std::optional<uint32> feature_scope_at(const std::vector<std::string_view> &tokens, size_t at,
                                       const std::vector<std::string> &typed)
{
    if (tokens[at] != "ENTITY")
        return std::nullopt;
    std::optional<uint32> scope;
    bool command_group = true;
    for (size_t i = 0; i < at && i < typed.size(); ++i) {
        if (tokens[i] == "SCOPE")
            scope = value_of(kAccessScopes, typed[i]);
        else if (tokens[i] == "ACCESS")
            command_group = typed[i] == "command-group";
    }
    return command_group ? scope : std::nullopt;
}

// After the object: the words that fit the next position of any usage line that the
// words typed so far fit.
void complete_command(const verb &v, const std::vector<std::string> &typed, completion &out)
{
    for (const char *option : v.options)
        out.words.emplace_back(option);
    for (const std::string_view line : usage_of(v).each()) {
        const std::vector<std::string_view> tokens = word_tokens(line);
        // A token with "..." takes every word from it on.
        size_t k = 0, t = 0;
        while (k < typed.size() && t < tokens.size() && fits(tokens[t], typed[k])) {
            ++k;
            if (tokens[t].find("...") == std::string_view::npos)
                ++t;
        }
        if (k == typed.size() && t < tokens.size()) {
            candidates_of(tokens[t], out);
            if (const auto scope = feature_scope_at(tokens, t, typed))
                out.feature_scope = scope;
        }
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
        if (m.option == nullptr)
            continue;
        out.options.*m.option->given = true;
        if (m.option->text == nullptr)
            continue;
        if (m.inline_value) {
            out.options.*m.option->text =
                words[i].substr(std::string_view(m.option->name).size() + 1);
        } else if (i + 1 == words.size()) {
            out.files = m.option->text != &invocation::timeout;
            return std::nullopt;
        } else {
            out.options.*m.option->text = words[++i];
        }
    }
    return i;
}

// Before the command: every global option and every command.
void first_words(completion &out)
{
    for (const global_option &o : global_options()) {
        if (o.short_name != nullptr)
            out.words.emplace_back(o.short_name);
        out.words.emplace_back(o.name);
    }
    for (const verb &v : verbs())
        out.words.emplace_back(v.object);
    out.words.emplace_back("help");
}

// After the command's object at `words[at]`: what its usage lines take next.
void command_words(const std::vector<std::string> &words, size_t at, completion &out)
{
    const std::string &object = words[at];
    std::vector<std::string> typed;
    for (size_t j = at + 1; j < words.size(); ++j) {
        if (!is_command_option(words[j]) && words[j] != "--")
            typed.push_back(words[j]);
    }
    if (object == "help" && typed.empty()) {
        for (const verb &v : verbs())
            out.words.emplace_back(v.object);
    } else if (const verb *v = find_verb(object)) {
        complete_command(*v, typed, out);
        out.predefined = object == "show";
    }
}

void drop_repeats(std::vector<std::string> &words)
{
    std::vector<std::string> unique;
    for (std::string &w : words) {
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
    if (!object)
        return out;
    if (*object == words.size())
        first_words(out);
    else
        command_words(words, *object, out);
    drop_repeats(out.words);
    return out;
}

} // namespace olkd_role
