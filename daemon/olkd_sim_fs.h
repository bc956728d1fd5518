// File-system pieces shared by olkd-sim's socket and its state file: whose files the
// daemon trusts, the way to them that no other user may change, the lock that keeps a
// second daemon away, and how a mode is written.
#ifndef OLKD_SIM_FS_H
#define OLKD_SIM_FS_H

#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace olkd_sim {

// Root and the daemon's own (effective) uid: the owners of what the daemon may rely on.
bool trusted_owner(uid_t uid);

// What a way checked by check_way leads to, for its messages: "the socket", what a user
// who could change the way could do ("put another program in olkd-sim's place"), and
// the end of the fix (", such as /run/olkd", or empty).
struct way_end {
    const char *what;
    const char *harm;
    const char *example;
};

// Whether other users could change what `path` (absolute, or from the working
// directory) leads to: every directory and link on the way must belong to root or the
// daemon's uid, and no other user may write such a directory unless it is sticky
// (where others cannot rename what is not theirs); a link's target is checked the same
// way. The last entry is checked as a directory (`to_directory`), or else only when it
// is a link: a file's owner and mode are its caller's to check. What does not exist
// yet passes: the daemon makes it. False with `error` naming the entry and the fix.
bool check_way(const std::string &path, bool to_directory, const way_end &end, std::string &error);

// Whether `st` (of lstat, or of fstat on a descriptor opened without following links)
// is an entry the daemon may open or make its own at `path` on its way: of `type`
// (S_IFREG, S_IFSOCK), not a link, of the daemon's uid, and written by no other user.
// In a sticky directory another user may have put it there first. False with `error`
// naming its owner, what that owner could do (`harm`, "hold the lock") and the fix.
bool own_entry(const std::string &path, const struct stat &st, mode_t type, const char *harm,
               std::string &error);

// The path from the working directory when it is relative.
std::string absolute(const std::string &path);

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
