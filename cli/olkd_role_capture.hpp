// Inside olkd-role: what becomes of the changes the library hands to the transport.
// olkd-role defines cmi_req_resp itself (olkd_role_capture.cpp); the library, whose
// call of it is an undefined dynamic symbol, binds to the executable's definition
// first. That definition hands every request to the transport stand-in, which it finds
// as the next definition of the symbol, unless changes are captured: then a change (any
// request but the two reads, the feature list and the configuration read) is printed or
// only taken, and answered with success, and nothing of it is sent.
#ifndef OLKD_ROLE_CAPTURE_HPP
#define OLKD_ROLE_CAPTURE_HPP

#include <string>

namespace olkd_role
{

enum class capture {
    none,  // every request is sent
    print, // the dry run: each change printed field by field on standard output
    take,  // the check of a script: each change taken silently
};

// From now on, the changes are handled as `how` says; `hex` adds a hex dump to each
// printed change.
void capture_changes(capture how, bool hex);

// The command or script line the requests from now on come from, which a printed change
// names on a line of its own before it ("# roles.conf:4: rule add netops").
void capture_source(const std::string &where);

// From now on each change's record is also written to a file of `dir` of its own,
// numbered in order ("0001-0x397.rec"), whether it is sent or not; empty: none is. A
// file that cannot be written is told on standard error, and the request goes on.
void capture_records(const std::string &dir);

} // namespace olkd_role

#endif // OLKD_ROLE_CAPTURE_HPP
