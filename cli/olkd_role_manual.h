// The help and the manual of olkd-role, made from the verb table and the global options'
// table: the tool's help, each command's help, and the manual page's sections. Pure: no
// I/O.
#ifndef OLKD_ROLE_MANUAL_H
#define OLKD_ROLE_MANUAL_H

#include <string>
#include <string_view>

namespace olkd_role
{

// The help text of an object (a command's first word), or of the whole tool for an
// empty topic; empty when there is no such object.
std::string help_text(std::string_view topic);

// The commands and the global options, from their tables, as the COMMANDS and OPTIONS
// sections of a manual page in scdoc.
std::string manual_text();

} // namespace olkd_role

#endif // OLKD_ROLE_MANUAL_H
