// The two renderings for `show` of the role configuration that the configuration read
// answers (decoded by olkd_proto::decode_answer): readable text and one JSON object.
// Pure: no I/O.
#ifndef OLKD_ROLE_CONFIG_H
#define OLKD_ROLE_CONFIG_H

#include "olkd_config_text.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace olkd_role {

// `show` as text: the distribution line, each role, each component group.
std::string render_text(const olkd_proto::config_answer &config);

// `show --json`: one JSON object with "distribution", "pending", "roles" and, when
// they were read, "component_groups"; ends with a line end.
std::string render_json(const olkd_proto::config_answer &config);

// A word as the command language reads it back: quoted when it is empty or holds
// blanks, quotes, backslashes or '#'; unprintable bytes shown as \xNN.
std::string quote_word(std::string_view word);

} // namespace olkd_role

#endif // OLKD_ROLE_CONFIG_H
