// `olkd-role fabric`: the fabric's state in words or JSON (see the header).
#include "olkd_role_fabric.hpp"

#include "olkd_role_config.h"
#include "olkd_role_text.h"

namespace olkd_role
{

std::string fabric_lock_words(const olkd_proto::fabric_lock &lock)
{
    return printable(lock.user) + " (uid " + std::to_string(lock.uid) + ", session " +
           printable(lock.session) + ") on " + printable(lock.switch_name);
}

std::string fabric_words(const olkd_proto::fabric_state &s)
{
    if (s.switch_name.empty())
        return "this olkd-sim is in no fabric (it runs without --fabric)\n";
    std::string out = "switch " + printable(s.switch_name) + " of the fabric " +
                      printable(s.prefix) + "\ndistribution: " + olkd_proto::on_off(s.distribution) +
                      "\nlast commit: " +
                      (s.revision == 0 ? std::string("none") : "revision " + std::to_string(s.revision)) +
                      "\nlock: " + (s.lock ? "held by " + fabric_lock_words(*s.lock) : "free") +
                      "\nmembers (applied revision, revisions behind the last commit):\n";
    for (const olkd_proto::fabric_member &m : s.members)
        out += "  " + printable(m.name) + " " + std::to_string(m.applied) + " " +
               std::to_string(m.lag) + "\n";
    return out;
}

std::string fabric_json(const olkd_proto::fabric_state &s)
{
    text_buffer out;
    const auto string_field = [&](const char *name, const std::string &value) {
        out.put(name);
        put_json_text(out, value);
    };
    if (s.switch_name.empty())
        return "{\"switch\": null}\n";
    string_field("{\"switch\": ", s.switch_name);
    string_field(", \"prefix\": ", s.prefix);
    out.put(std::string(", \"distribution\": ") + (s.distribution ? "true" : "false") +
            ", \"revision\": " + std::to_string(s.revision) + ", \"lock\": ");
    if (s.lock) {
        string_field("{\"switch\": ", s.lock->switch_name);
        string_field(", \"user\": ", s.lock->user);
        out.put(", \"uid\": " + std::to_string(s.lock->uid));
        string_field(", \"session\": ", s.lock->session);
        out.put("}");
    } else {
        out.put("null");
    }
    out.put(", \"members\": [");
    for (size_t i = 0; i < s.members.size(); ++i) {
        string_field(i == 0 ? "{\"name\": " : ", {\"name\": ", s.members[i].name);
        out.put(", \"applied\": " + std::to_string(s.members[i].applied) +
                ", \"lag\": " + std::to_string(s.members[i].lag) + "}");
    }
    out.put("]}\n");
    return std::string(out.text());
}

} // namespace olkd_role
