// File-system pieces shared by olkd-sim's socket and its state file: whose files the
// daemon trusts, the lock that keeps a second daemon away, and how a mode is written.
#ifndef OLKD_SIM_FS_H
#define OLKD_SIM_FS_H

#include <string>
#include <sys/types.h>

namespace olkd_sim {

// Root and the daemon's own (effective) uid: the owners of what the daemon may rely on.
bool trusted_owner(uid_t uid);

// Takes an exclusive lock on the byte at `offset` of the open file, held until the
// process closes a descriptor of the file (see the callers for which descriptors those
// are). False when another process holds it: `holder` is then its pid (0 when the
// lock could not be taken for another reason, with errno set).
bool lock_byte(int fd, off_t offset, pid_t &holder);

// A mode in octal with its leading zero: "0644".
std::string octal(mode_t mode);

std::string errno_text();

// The directory part of a path ("." when it has none) and the rest.
std::string directory_of(const std::string &path);
std::string base_of(const std::string &path);

} // namespace olkd_sim

#endif // OLKD_SIM_FS_H
