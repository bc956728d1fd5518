// Inside olkd-role: what becomes of the changes the library hands to the transport.
// olkd-role defines cmi_req_resp itself (olkd_role_capture.cpp); the library, whose
// call of it is an undefined dynamic symbol, binds to the executable's definition
// first. That definition hands every request to the transport stand-in, which it finds
// as the next definition of the symbol, unless changes are captured: then a change (any
// request but the two reads, the feature list and the configuration read) is printed or
// only taken, and answered with success, and nothing of it is sent.
#ifndef OLKD_ROLE_CAPTURE_HPP
#define OLKD_ROLE_CAPTURE_HPP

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

} // namespace olkd_role

#endif // OLKD_ROLE_CAPTURE_HPP
