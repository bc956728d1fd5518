// olkd-sim's socket in the file system. Clients find the daemon by the socket's path, so
// whoever can change a directory on that way could put another program in its place:
// every directory and link on the way must belong to root or the daemon's uid, and no
// other user may write a directory there unless it is sticky (where others cannot
// rename what is not theirs). A lock on the file PATH.lock beside the socket, held for
// the daemon's lifetime, keeps a second daemon off the same socket; the lock file stays
// behind, so that two daemons never lock two different files of one name.
#ifndef OLKD_SIM_SOCKET_H
#define OLKD_SIM_SOCKET_H

#include <memory>
#include <string>
#include <sys/types.h>

namespace olkd_sim {

struct socket_options {
    std::string path;
    // The socket's mode; its directory, when the daemon makes it, gets the owner's
    // rwx and search (x) for the group and for others where the socket lets them in.
    mode_t mode = 0600;
    gid_t group = static_cast<gid_t>(-1); // -1: the daemon's own group
};

// The directory mode that lets in whom the socket mode lets in, writable by its owner
// only.
mode_t directory_mode(mode_t socket_mode);

class listener {
  public:
    // Checks the way to the socket, makes its directory when missing, takes the lock,
    // replaces a stale socket left by a daemon that was killed, and listens. Null with
    // `error` saying why (a second daemon is named by its pid); `warning` tells of an
    // existing directory that does not let in whom the options name.
    static std::unique_ptr<listener> open(const socket_options &options, std::string &error,
                                          std::string &warning);
    // Stops listening, removes the socket when it is still the one it made, and
    // releases the lock.
    ~listener();
    listener(const listener &) = delete;
    listener &operator=(const listener &) = delete;

    int fd() const { return fd_; }

  private:
    listener() = default;
    std::string path_;
    int fd_ = -1;
    int lock_fd_ = -1;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
};

} // namespace olkd_sim

#endif // OLKD_SIM_SOCKET_H
