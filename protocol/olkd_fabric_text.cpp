// The fabric read's answer, written and read (see the header).
#include "olkd_fabric_text.hpp"

#include "olkd_config_text.hpp"

namespace olkd_proto {

namespace {

std::string number(int64_t n)
{
    return std::to_string(n);
}

// The fields of one line, decoded; false when one does not decode.
bool fields_of(std::string_view line, std::vector<std::string> &out)
{
    out.clear();
    return each_piece(line, ' ', [&](std::string_view f) {
        out.emplace_back();
        return decode_field(f, out.back());
    });
}

} // namespace

std::string encode_fabric_state(const fabric_state &s)
{
    std::string out = "switch " + encode_field(s.switch_name) + " " + encode_field(s.prefix) + "\n";
    if (s.switch_name.empty())
        return out;
    out += std::string("distribution ") + on_off(s.distribution) + "\nrevision " +
           number(s.revision) + "\n";
    if (s.lock)
        out += "lock " + encode_field(s.lock->switch_name) + " " + encode_field(s.lock->user) + " " +
               std::to_string(s.lock->uid) + " " + encode_field(s.lock->session) + "\n";
    for (const fabric_member &m : s.members)
        out += "member " + encode_field(m.name) + " " + number(m.applied) + " " + number(m.lag) +
               "\n";
    return out;
}

std::string decode_fabric_state(std::string_view text, fabric_state &out)
{
    out = {};
    size_t n = 0;
    std::vector<std::string> f;
    std::string error;
    // The lines in the order of the grammar: switch, distribution, revision, then lock
    // (at most once) and members.
    enum { want_switch, want_distribution, want_revision, want_rest, done } at = want_switch;
    if (text.empty() || text.back() != '\n')
        return "the answer does not end with a line end";
    text.remove_suffix(1);
    each_piece(text, '\n', [&](std::string_view line) {
        ++n;
        const auto bad = [&](const char *why) {
            error = "line " + std::to_string(n) + ": " + why + ": " + encode_field(line);
            return false;
        };
        if (!fields_of(line, f) || f.empty())
            return bad("a field does not decode");
        if (at == want_switch && f[0] == "switch" && f.size() == 3) {
            out.switch_name = f[1];
            out.prefix = f[2];
            at = out.switch_name.empty() ? done : want_distribution;
        } else if (at == want_distribution && f[0] == "distribution" && f.size() == 2 &&
                   (f[1] == "on" || f[1] == "off")) {
            out.distribution = f[1] == "on";
            at = want_revision;
        } else if (at == want_revision && f[0] == "revision" && f.size() == 2 &&
                   read_number(f[1], out.revision)) {
            at = want_rest;
        } else if (at == want_rest && f[0] == "lock" && f.size() == 5 && !out.lock &&
                   out.members.empty()) {
            fabric_lock l{f[1], f[2], 0, f[4]};
            if (!read_number(f[3], l.uid))
                return bad("not a uid");
            out.lock = l;
        } else if (at == want_rest && f[0] == "member" && f.size() == 4) {
            fabric_member m{f[1], 0, 0};
            if (!read_number(f[2], m.applied) || !read_number(f[3], m.lag))
                return bad("not a revision");
            out.members.push_back(m);
        } else {
            return bad("not a line of the fabric's state here");
        }
        return true;
    });
    if (error.empty() && at != want_rest && at != done)
        error = "the answer ends before its revision line";
    return error;
}

} // namespace olkd_proto
