// Scripts as configurations: the script form of each change and the configuration a
// script describes; the plan of changes between two configurations is olkd_role_plan.cpp's.
#include "olkd_role_script.h"

#include "olkd_role_attributes.hpp"
#include "olkd_role_config.h"

#include "olkd_role_reader.hpp"
#include "olkd_role_words.h"

#include "cli_role_list_util.h"
#include "olkd.h"
#include "olkd_cmi_intf.h"

#include <algorithm>
#include <unordered_map>

namespace olkd_role
{

using olkd_proto::attribute_kind;
using olkd_proto::config_answer;
using olkd_proto::group_entry;
using olkd_proto::id_set;
using olkd_proto::intf_ranges;
using olkd_proto::role_entry;
using olkd_proto::role_row;
using olkd_proto::rule_row;

namespace
{

// ---- the tables of a role's values ------------------------------------------------------

// The allowed set that changes of `attr_type` change, or null.
id_set role_row::*set_of_type(int attr_type)
{
    const attribute *a = attribute_of_type(attr_type);
    return a != nullptr && a->of.kind == attribute_kind::allowed_set ? a->of.ids : nullptr;
}

// The object of the commands that change the attribute whose answer word is `word`.
constexpr const char *object_of(std::string_view word)
{
    for (const attribute &a : kAttributes) {
        if (a.of.word == word)
            return a.object;
    }
    return "?";
}

// The interface list a script sets: its size word holds the list's capacity, its mask 0.
constexpr uint32 kIntfSize = OLK_INTF_RANGE_MAX;

// ---- the script form of a change --------------------------------------------------------

// One script line, word by word: fixed words as they are, values as split_line reads
// them back; "--" before the first value that would read as an option.
class line_writer
{
  public:
    // The problem list is kept by reference and appended to, so it must outlive the writer and may
    // already hold entries of earlier lines.
    explicit line_writer(std::vector<std::string> &problems) : problems_(problems) {}

    line_writer &word(std::string_view w)
    {
        // words_ keeps the plain words beside the finished text, because label_of names the line
        // in messages by its first three.
        words_.emplace_back(w);
        add(std::string(w));
        return *this;
    }

    line_writer &value(std::string_view v)
    {
        if (!literal_ && (is_command_option(std::string(v)) || v == "--")) {
            add("--");
            literal_ = true;
        }
        words_.emplace_back(v);
        add(line_word(v));
        return *this;
    }

    line_writer &number(uint32 n) { return word(std::to_string(n)); }

    // The word of `value` in `table`; a number, and a problem, when it has none.
    line_writer &word_of_value(std::span<const word_value> table, uint32 value,
                               std::string_view what)
    {
        if (const char *w = olkd_role::word_of(table, value))
            return word(w);
        // The number keeps the line readable for a diff, which ignores problems, while the noted
        // problem makes export_script withhold its whole text.
        problems_.push_back(label_of(words_) + ": the " + std::string(what) + " " +
                            std::to_string(value) + " has no word that olkd-role reads");
        return number(value);
    }

    std::string text() { return text_; }

  private:
    void add(const std::string &w) { text_ += (text_.empty() ? "" : " ") + w; }

    std::vector<std::string> &problems_;
    std::vector<std::string> words_;
    std::string text_;
    bool literal_ = false;
};

const char *either(bool first, const char *a, const char *b)
{
    return first ? a : b;
}

// The write overloads are picked by command type in script_line_of. Their word order has to be the
// one parse_command reads, which export_script checks by parsing each line again. A creation of
// the role ops gives "role create ops".
void write(line_writer &l, const role_cmd &c)
{
    l.word("role").word(either(c.create, "create", "delete")).value(c.role);
}

void write(line_writer &l, const description_cmd &c)
{
    l.word(object_of("descr")).word(either(c.set, "set", "clear")).value(c.role);
    if (c.set)
        l.value(c.text);
}

// The entity is written just for scopes that name one; a rule whose scope is RULE_ACCESS_SCOPE_ALL
// ends with its scope word.
void write(line_writer &l, const rule_add_cmd &c)
{
    l.word("rule").word("add").value(c.role).number(static_cast<uint32>(c.id));
    l.word_of_value(kPermissions, c.perm, "permission");
    l.word_of_value(kAccessTypes, c.access_type, "access type");
    l.word_of_value(kAccessScopes, c.access_scope, "scope");
    if (c.access_scope != RULE_ACCESS_SCOPE_ALL)
        l.value(c.entity);
}

void write(line_writer &l, const rule_remove_cmd &c)
{
    l.word("rule").word("remove").value(c.role).number(static_cast<uint32>(c.id));
}

void write(line_writer &l, const restriction_cmd &c)
{
    const char *kind = word_of(kRestrictionKinds, c.operation);
    l.word(object_of("restrict")).word(olkd_proto::on_off(c.on)).value(c.role);
    l.word(kind != nullptr ? kind : "?");
}

void write(line_writer &l, const allowed_ids_cmd &c)
{
    const attribute *a = attribute_of_type(c.attr_type);
    l.word(a != nullptr ? a->object : "?");
    l.word(either(c.add, "add", "remove")).value(c.role).word(olkd_proto::range_list(c.ids));
}

void write(line_writer &l, const interfaces_cmd &c)
{
    l.word(object_of("intf")).word(either(c.set, "set", "clear")).value(c.role);
    if (c.set)
        l.word(olkd_proto::range_list(c.ranges));
}

void write(line_writer &l, const vrf_cmd &c)
{
    l.word(object_of("vrf")).word(either(c.set, "set", "clear")).value(c.role);
    if (c.set)
        l.value(c.vrf);
}

void write(line_writer &l, const group_cmd &c)
{
    l.word("group").word(either(c.create, "create", "delete")).value(c.group);
}

void write(line_writer &l, const member_cmd &c)
{
    l.word("member").word(either(c.add, "add", "remove")).value(c.group).value(c.component);
}

void write(line_writer &l, const distribution_cmd &c)
{
    l.word("distribution").word(olkd_proto::on_off(c.on));
}

// The commands that change no role or group have no script form (distribution on, which
// a configuration holds, has its own above). A change without a writer does not build.
template <typename Cmd>
    requires(Cmd::kind != command_kind::change)
void write(line_writer &, const Cmd &)
{
}

// ---- the configuration a script describes ---------------------------------------------

// Builds the configuration line by line; the first problem of each line is kept.
class builder
{
  public:
    // The name is kept as a view, so the caller's string must live as long as the builder.
    explicit builder(std::string_view name) : name_(name) {}

    void line(const script_line &l)
    {
        line_ = &l;
        const size_t told = errors_.size();
        std::visit([this](const auto &c) { take(c); }, l.cmd);
        if (errors_.size() == told) {
            std::vector<std::string> ignored; // what a script holds reads back
            out_.line_of_text[script_line_of(l.cmd, ignored)] = l.number;
        }
    }

    // Moves the configuration out, so it is to be called once, after the last line and after
    // errors() was found empty.
    desired_config result() { return std::move(out_); }
    std::vector<std::string> &errors() { return errors_; }

  private:
    void fail(const std::string &message)
    {
        // Gives messages such as "NAME:7: role create ops: ...". It returns nothing, which lets a
        // take() leave with "return fail(...)".
        errors_.push_back(std::string(name_) + ":" + std::to_string(line_->number) + ": " +
                          line_->label + ": " + message);
    }

    // The pointer goes into a vector that grows with each role created, so it holds just until the
    // next creation; callers use it within one line and do not keep it. On null the error is
    // already noted, and the caller has nothing more to report.
    role_entry *role(const std::string &name)
    {
        if (const auto at = role_at_.find(name); at != role_at_.end())
            return &out_.config.roles[at->second];
        fail("the role " + quoted(name) + " is not created before this line");
        return nullptr;
    }

    group_entry *group(const std::string &name)
    {
        if (const auto at = group_at_.find(name); at != group_at_.end())
            return &out_.config.groups[at->second];
        fail("the group " + quoted(name) + " is not created before this line");
        return nullptr;
    }

    void take(const role_cmd &c)
    {
        if (!c.create)
            return fail("a configuration holds no deletion (--prune deletes the roles that "
                        "the file does not create)");
        if (!role_at_.emplace(c.role, out_.config.roles.size()).second)
            return fail("the role " + quoted(c.role) + " is created a second time");
        role_entry r;
        r.role.name = c.role;
        out_.config.roles.push_back(std::move(r));
        out_.line_of_entity["role " + c.role] = line_->number;
    }

    void take(const description_cmd &c)
    {
        // An empty string stands for no description, so clearing it and setting an empty text come
        // to the same; the planner's text() relies on this.
        if (role_entry *r = role(c.role))
            r->role.descr = c.set ? c.text : std::string();
    }

    void take(const rule_add_cmd &c)
    {
        if (role_entry *r = role(c.role))
            add_rule(r->rules, c);
    }

    void take(const rule_remove_cmd &c)
    {
        // Removing an id that the role does not have changes nothing and is no error.
        if (role_entry *r = role(c.role))
            std::erase_if(r->rules, [&](const rule_row &x) { return x.id == uint32(c.id); });
    }

    void take(const restriction_cmd &c)
    {
        // The role is looked up first, so that a missing one is reported whatever the operation
        // is.
        role_entry *r = role(c.role);
        if (const olkd_proto::restriction *f = olkd_proto::restriction_of(c.operation);
            r != nullptr && f != nullptr)
            r->role.*f->field = c.on;
    }

    void take(const allowed_ids_cmd &c)
    {
        role_entry *r = role(c.role);
        if (const auto ids = set_of_type(c.attr_type); r != nullptr && ids != nullptr)
            (c.add ? olkd_proto::add_ids : olkd_proto::remove_ids)(r->role.*ids, c.ids);
    }

    void take(const interfaces_cmd &c)
    {
        role_entry *r = role(c.role);
        if (r == nullptr)
            return;
        // A set line replaces the whole list; it does not extend it. The size and mask words are
        // filled in as olkd-role sends them, because the planner compares them with the daemon's,
        // and other values here would show up as a change. has_intf tells an empty list from no
        // list.
        r->role.has_intf = c.set;
        r->role.intf_size = c.set ? kIntfSize : 0;
        r->role.intf_mask = 0;
        r->role.intf_ranges.clear();
        for (const id_range &range : c.ranges)
            r->role.intf_ranges.push_back({range.lo, range.hi});
    }

    void take(const vrf_cmd &c)
    {
        if (role_entry *r = role(c.role))
            r->role.vrf = c.set ? c.vrf : std::string();
    }

    void take(const group_cmd &c)
    {
        if (!c.create)
            return fail("a configuration holds no deletion (--prune deletes the groups that "
                        "the file does not create)");
        if (!group_at_.emplace(c.group, out_.config.groups.size()).second)
            return fail("the group " + quoted(c.group) + " is created a second time");
        out_.config.has_groups = true;
        out_.config.groups.push_back({c.group, {}});
        out_.line_of_entity["group " + c.group] = line_->number;
    }

    void take(const member_cmd &c)
    {
        if (group_entry *g = group(c.group))
            change_members(g->members, c);
    }

    void take(const distribution_cmd &c)
    {
        out_.distribution = c.on;
        out_.line_of_entity["distribution"] = line_->number;
    }

    // A query or a step of the pending change has no place in a configuration; a change
    // without its own take() does not build.
    template <typename Cmd>
        requires(Cmd::kind != command_kind::change)
    void take(const Cmd &)
    {
        fail("this command has no place in a configuration");
    }

    std::string_view name_;
    // The line being handled, set by line() before any take() or fail().
    const script_line *line_ = nullptr;
    desired_config out_;
    // Each role's and group's index in out_.config by its name.
    std::unordered_map<std::string, size_t> role_at_;
    std::unordered_map<std::string, size_t> group_at_;
    std::vector<std::string> errors_;
};

} // namespace

void add_rule(std::vector<rule_row> &rules, const rule_add_cmd &c)
{
    const rule_row row{static_cast<uint32>(c.id), c.perm, c.access_type, c.access_scope, c.entity};
    auto at = std::find_if(rules.begin(), rules.end(),
                           [&](const rule_row &x) { return x.id >= row.id; });
    if (at != rules.end() && at->id == row.id)
        *at = row;
    else
        rules.insert(at, row);
}

void change_members(std::vector<std::string> &members, const member_cmd &c)
{
    const auto at = std::lower_bound(members.begin(), members.end(), c.component);
    if (c.add && (at == members.end() || *at != c.component))
        members.insert(at, c.component);
    else if (!c.add && at != members.end() && *at == c.component)
        members.erase(at);
}

parsed_script parse_script(std::string_view name, std::string_view text)
{
    parsed_script out;
    size_t number = 0;
    // After the last line end there is an empty line, which holds no command.
    olkd_proto::each_piece(text, '\n', [&](std::string_view line) {
        const std::string where = std::string(name) + ":" + std::to_string(++number) + ": ";
        auto words = split_line(line);
        if (auto *e = std::get_if<usage_error>(&words)) {
            out.errors.push_back(where + e->message);
            out.bad_words = true;
            return;
        }
        const auto &w = std::get<std::vector<std::string>>(words);
        if (w.empty())
            return;
        auto parsed = parse_command(w);
        if (auto *e = std::get_if<usage_error>(&parsed)) {
            out.errors.push_back(where + e->message);
            out.bad_words = out.bad_words || !e->refused;
        } else
            out.lines.push_back({number, std::get<command>(std::move(parsed)), label_of(w)});
    });
    return out;
}

std::string script_line_of(const command &c, std::vector<std::string> &problems)
{
    line_writer l(problems);
    // The text is returned even when a problem was noted, so a caller that needs a usable line has
    // to watch whether `problems` grew. A command without a script form gives an empty text.
    std::visit([&l](const auto &cmd) { write(l, cmd); }, c);
    return l.text();
}

std::variant<desired_config, std::vector<std::string>>
desired_of(std::string_view name, const std::vector<script_line> &lines)
{
    // The builder carries on after a bad line, so the errors of all lines come back together, and
    // a single one is enough to withhold the configuration.
    builder b(name);
    for (const script_line &l : lines)
        b.line(l);
    if (!b.errors().empty())
        return std::move(b.errors());
    return b.result();
}

size_t line_of(const desired_config &desired, const change &c)
{
    std::vector<std::string> ignored;
    for (const command &added : c.added) {
        if (const auto at = desired.line_of_text.find(script_line_of(added, ignored));
            at != desired.line_of_text.end())
            return at->second;
    }
    const auto at = desired.line_of_entity.find(c.entity);
    return at != desired.line_of_entity.end() ? at->second : 0;
}

desired_config desired_from(const config_answer &config, bool with_distribution)
{
    desired_config out;
    out.config.has_groups = config.has_groups;
    out.config.groups = config.groups;
    for (const role_entry &r : config.roles) {
        // Predefined roles are left out because the script form starts from a daemon that has them
        // already.
        if (!r.role.predefined)
            out.config.roles.push_back(r);
    }
    if (with_distribution)
        out.distribution = config.distribution;
    return out;
}


std::string export_script(const config_answer &config, bool with_distribution,
                          std::vector<std::string> &problems)
{
    // The caller's list may already hold problems, so success is judged by whether it grew in this
    // call, not by whether it is empty.
    const size_t before = problems.size();
    // A list that olkd-role sets holds its capacity in its size word and 0 in its mask.
    for (const role_entry &r : config.roles) {
        if (r.role.has_intf && (r.role.intf_size != kIntfSize || r.role.intf_mask != 0))
            problems.push_back("the interface list of " + quoted(r.role.name) +
                               " has the size word " + std::to_string(r.role.intf_size) +
                               " and the mask word " + std::to_string(r.role.intf_mask) +
                               ", which 'interfaces set' does not send");
    }
    std::string out;
    // Planning from an empty configuration turns every value into an added line, so export and
    // diff share one path. Nothing exists to prune.
    for (const change &c : plan_changes({}, desired_from(config, with_distribution), false)) {
        // A line that already has a writing problem is not read back, so it is not reported twice.
        const size_t told = problems.size();
        const std::string line = script_line_of(c.cmd, problems);
        out += line + "\n";
        if (problems.size() > told)
            continue;
        // What cannot be read back as the same command cannot make it.
        const auto words = split_line(line);
        // Null when the line does not split into words; the next step then stands in a
        // usage_error, so both failures take the same branch below.
        const auto *w = std::get_if<std::vector<std::string>>(&words);
        const auto parsed = w != nullptr ? parse_command(*w) : parse_result(usage_error{});
        if (const auto *e = std::get_if<usage_error>(&parsed))
            problems.push_back(printable(line) + ": " + e->message);
        else if (!(std::get<command>(parsed) == c.cmd))
            problems.push_back(printable(line) + ": reads back as another command");
    }
    // The text is given whole or not at all, so a caller cannot take a partial script for the full
    // configuration.
    return problems.size() == before ? out : std::string();
}

std::string render_diff(const std::vector<change> &changes, std::string_view from,
                        std::string_view to, const diff_marks &marks)
{
    if (changes.empty())
        return {};
    const auto paint = [&](const char *sgr, const std::string &line) {
        return marks.color ? std::string("\x1b[") + sgr + "m" + line + "\x1b[m\n" : line + "\n";
    };
    std::string out =
        paint("1", "--- " + std::string(from)) + paint("1", "+++ " + std::string(to));
    std::string entity;
    std::vector<std::string> ignored; // shown escaped, never read back
    for (size_t i = 0; i < changes.size(); ++i) {
        const change &c = changes[i];
        if (c.entity != entity) {
            entity = c.entity;
            out += paint("36", "@@ " + printable(entity) + " @@");
        }
        std::vector<std::pair<const char *, std::string>> lines;
        for (const command &r : c.removed)
            lines.emplace_back("31", "-" + printable(script_line_of(r, ignored)));
        for (const command &a : c.added)
            lines.emplace_back("32", "+" + printable(script_line_of(a, ignored)));
        if (i < marks.refused.size() && !marks.refused[i].empty() && !lines.empty())
            lines.back().second += "  # refused: " + printable(marks.refused[i]);
        for (const auto &[sgr, line] : lines)
            out += paint(sgr, line);
    }
    return out;
}

std::string render_diff_json(const std::vector<change> &changes, std::string_view from,
                             std::string_view to, const diff_marks &marks)
{
    std::string out = "{\"from\": " + json_string(from) + ", \"to\": " + json_string(to) +
                      ", \"changes\": [";
    std::vector<std::string> ignored; // written as JSON, never read back
    const auto lines = [&](const std::vector<command> &cmds) {
        std::vector<std::string> text;
        for (const command &c : cmds)
            text.push_back(script_line_of(c, ignored));
        return json_strings(text);
    };
    for (size_t i = 0; i < changes.size(); ++i) {
        const change &c = changes[i];
        const std::string refused = i < marks.refused.size() ? marks.refused[i] : std::string();
        out += std::string(i == 0 ? "\n  " : ",\n  ") + "{\"entry\": " + json_string(c.entity) +
               ", \"removed\": " + lines(c.removed) + ", \"added\": " + lines(c.added) +
               ", \"refused\": " + json_string(refused) + "}";
    }
    return out + (changes.empty() ? "]}\n" : "\n]}\n");
}

} // namespace olkd_role
