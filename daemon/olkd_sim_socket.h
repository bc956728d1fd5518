// olkd-sim's socket in the file system. Clients find the daemon by the socket's path, so
// whoever can change a directory on that way could put another program in its place:
// every directory and link on the way must belong to root or the daemon's uid, and no
// other user may write a directory there unless it is sticky (where others cannot
// rename what is not theirs). A lock on the file PATH.lock beside the socket, held for
// the daemon's lifetime, keeps a second daemon off the same socket; the lock file stays
// behind, so that two daemons never lock two different files of one name.
//
// A service manager may make the socket itself and pass it listening (socket
// activation: LISTEN_PID names this process, LISTEN_FDS the number of descriptors
// passed from 3 on). The daemon then serves that socket, checked as its own, and leaves
// it in place at the stop: it is the service manager's, which keeps listening on it and
// so keeps a second daemon off it.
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
    // Serves the socket the service manager passed, `fd`: a Unix SOCK_SEQPACKET socket
    // that listens, bound to a path (not an abstract name) where a socket of root or the
    // daemon's uid lies, on a way checked as for open(). Null with `error` saying why.
    static std::unique_ptr<listener> adopt(int fd, std::string &error);
    // Stops listening; removes the socket when it is still the one it made (never one it
    // adopted), and releases the lock.
    ~listener();
    listener(const listener &) = delete;
    listener &operator=(const listener &) = delete;

    int fd() const { return fd_; }
    const std::string &path() const { return path_; }
    bool adopted() const { return adopted_; }

  private:
    listener() = default;
    bool adopted_ = false;
    std::string path_;
    int fd_ = -1;
    int lock_fd_ = -1;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
};

// The descriptor of the socket the service manager passed to this process, -1 when it
// passed none; -2 with `error` set when it passed more than the one olkd-sim serves.
// LISTEN_PID, LISTEN_FDS and LISTEN_FDNAMES are removed from the environment, so that
// no program the daemon might start takes them for its own.
int passed_socket(std::string &error);

} // namespace olkd_sim

#endif // OLKD_SIM_SOCKET_H
