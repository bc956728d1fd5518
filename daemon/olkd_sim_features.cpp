// The built-in feature list, the feature file and the packed answer.
#include "olkd_sim_features.h"

#include "common_role_intf.h"
#include "olkd_wire.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <strings.h>

namespace olkd_sim {

namespace {

struct command_type_name {
    const char *name;
    olkd_perm_group_command_type_t type;
};

// The strings are the words of the macro list, the same source that the command line tool's table
// uses.
#define OLKD_SIM_COMMAND_TYPE_WORD(name, value, word, scope) {word, name},
constexpr command_type_name kCommandTypes[] = {
    OLKD_PERM_GROUP_COMMAND_TYPES(OLKD_SIM_COMMAND_TYPE_WORD)};
#undef OLKD_SIM_COMMAND_TYPE_WORD

// The name must fit in feature_name, as nothing is checked here; load_features tests the size
// first. Clearing the whole entry matters because feature_answer sends its raw bytes: the rest of
// a short name is zero, while a name of the full 32 bytes has no terminator.
olkd_role_feature_name_entry_t entry(olkd_perm_group_command_type_t type, const std::string &name)
{
    olkd_role_feature_name_entry_t e;
    std::memset(&e, 0, sizeof e);
    e.command_type = type;
    std::memcpy(e.feature_name, name.data(), name.size());
    return e;
}

// Accepts the word in either case or the type's plain decimal number, so "SHOW" and "4" both work
// but "04" does not. type is left untouched when nothing matches.
bool parse_command_type(const std::string &word, olkd_perm_group_command_type_t &type)
{
    for (const auto &c : kCommandTypes) {
        if (strcasecmp(word.c_str(), c.name) == 0 ||
            word == std::to_string(static_cast<int>(c.type))) {
            type = c.type;
            return true;
        }
    }
    return false;
}

// The word of a command type, as a feature file names it.
std::string type_word(int type)
{
    for (const auto &c : kCommandTypes) {
        if (static_cast<int>(c.type) == type)
            return c.name;
    }
    return std::to_string(type);
}

} // namespace

// An entry is a pair of type and name, so a feature such as vlan has one entry for show and
// another for config.
feature_list default_features()
{
    const std::pair<olkd_perm_group_command_type_t, const char *> kDefaults[] = {
        {OLKD_PERM_GROUP_COMMAND_TYPE_SHOW, "interface"},
        {OLKD_PERM_GROUP_COMMAND_TYPE_SHOW, "vlan"},
        {OLKD_PERM_GROUP_COMMAND_TYPE_SHOW, "zone"},
        {OLKD_PERM_GROUP_COMMAND_TYPE_CONFIG, "interface"},
        {OLKD_PERM_GROUP_COMMAND_TYPE_CONFIG, "vlan"},
        {OLKD_PERM_GROUP_COMMAND_TYPE_CONFIG, "aaa"},
        {OLKD_PERM_GROUP_COMMAND_TYPE_CONFIG, "snmp"},
        {OLKD_PERM_GROUP_COMMAND_TYPE_CLEAR, "counters"},
        {OLKD_PERM_GROUP_COMMAND_TYPE_DEBUG, "fcdomain"},
        {OLKD_PERM_GROUP_COMMAND_TYPE_EXEC, "copy"},
        {OLKD_PERM_GROUP_COMMAND_TYPE_EXEC, "ping"},
        {OLKD_PERM_GROUP_COMMAND_TYPE_READ, "system"},
        {OLKD_PERM_GROUP_COMMAND_TYPE_READ_WRITE, "radius"},
        {OLKD_PERM_GROUP_COMMAND_TYPE_COMMAND, "terminal"},
    };
    feature_list out;
    for (const auto &[type, name] : kDefaults)
        out.push_back(entry(type, name));
    return out;
}

// The list is built aside and moved to out at the very end, so a failure leaves the caller's list
// as it was and sets error.
bool load_features(const std::string &path, feature_list &out, std::string &error)
{
    std::ifstream in(path);
    if (!in) {
        error = "cannot read the feature file " + path;
        return false;
    }
    feature_list list;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        std::istringstream words(line);
        std::string type_word, name, extra;
        // The read comes first, so type_word[0] is not looked at on a blank line. Skipped lines
        // still count towards the line number in messages.
        if (!(words >> type_word) || type_word[0] == '#')
            continue;
        olkd_perm_group_command_type_t type{};
        const std::string where = path + ":" + std::to_string(number) + ": ";
        if (!parse_command_type(type_word, type)) {
            error = where + "unknown command type \"" + type_word + "\"";
            return false;
        }
        // Exactly two words are allowed; a comment after the name counts as a third and is
        // refused.
        if (!(words >> name) || words >> extra) {
            error = where + "expected \"COMMAND_TYPE NAME\"";
            return false;
        }
        if (name.size() > OLKD_FEATURE_NAME_SIZE) {
            error = where + "a feature name has at most 32 bytes";
            return false;
        }
        list.push_back(entry(type, name));
    }
    // getline stops in the same way at the end of the file and on a read error; bad() tells them
    // apart, so a partly read file is not accepted.
    if (in.bad()) {
        error = "cannot read the feature file " + path;
        return false;
    }
    // Every query of all features must fit in one answer.
    constexpr size_t kMaxFeatures = OLKD_WIRE_MAX_RESPONSE / sizeof(olkd_role_feature_name_entry_t);
    if (list.size() > kMaxFeatures) {
        error = "the feature file " + path + " lists " + std::to_string(list.size()) +
                " features; an answer holds at most " + std::to_string(kMaxFeatures);
        return false;
    }
    out = std::move(list);
    return true;
}

// Entries are appended as they lie in memory, in list order. Mask 0 takes them all; otherwise bit
// 1 << N selects type N, so 0x30 takes types 4 and 5.
std::string feature_answer(const feature_list &features, uint32 mask)
{
    std::string data;
    for (const auto &e : features) {
        if (mask == 0 || (mask & (1u << static_cast<unsigned>(e.command_type))) != 0)
            data.append(reinterpret_cast<const char *>(&e), sizeof e);
    }
    return data;
}

std::string feature_changes(const feature_list &before, const feature_list &after)
{
    const auto same = [](const olkd_role_feature_name_entry_t &a,
                         const olkd_role_feature_name_entry_t &b) {
        return a.command_type == b.command_type &&
               std::memcmp(a.feature_name, b.feature_name, sizeof a.feature_name) == 0;
    };
    // The entries of `from` that `in` does not hold, as "show alpha, config beta".
    const auto missing = [&](const feature_list &from, const feature_list &in) {
        std::string words;
        for (const auto &e : from) {
            if (std::any_of(in.begin(), in.end(), [&](const auto &o) { return same(e, o); }))
                continue;
            words += (words.empty() ? "" : ", ") + type_word(e.command_type) + " " +
                     std::string(e.feature_name, ::strnlen(e.feature_name, sizeof e.feature_name));
        }
        return words;
    };
    const std::string added = missing(after, before), removed = missing(before, after);
    if (added.empty() && removed.empty()) {
        const bool in_order = before.size() == after.size() &&
                              std::equal(before.begin(), before.end(), after.begin(), same);
        return in_order ? "" : "the same features in another order";
    }
    std::string text;
    if (!added.empty())
        text = "added " + added;
    if (!removed.empty())
        text += (text.empty() ? "removed " : "; removed ") + removed;
    return text;
}

std::shared_ptr<const std::string> feature_answers::of(uint32 mask)
{
    std::shared_ptr<answers> a;
    {
        std::lock_guard<std::mutex> lock(mu_);
        a = current_;
    }
    const size_t slot = mask == 0 ? kSlots - 1 : mask >> 1;
    std::call_once(a->made[slot], [&] {
        a->text[slot] = std::make_shared<const std::string>(feature_answer(a->features, mask));
    });
    return a->text[slot];
}

void feature_answers::replace(feature_list features)
{
    auto a = std::make_shared<answers>();
    a->features = std::move(features);
    std::lock_guard<std::mutex> lock(mu_);
    current_ = std::move(a);
}

} // namespace olkd_sim
