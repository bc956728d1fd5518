// The fault sweep: one kind of request made again and again against the fake daemon,
// each time with the transport's Nth system call made to fail (every errno of a list) or
// come back short, or with a sequence of faults from the Nth call on (a socket not ready,
// then the wait for it interrupted; an interruption twice; a socket not ready until the
// deadline), for N from 1 until the request makes fewer calls, once on a fresh
// connection (a new thread) and once on a kept one (the test's thread, after a call
// without a fault). Every request carries its own sequence number as its queue value
// (frame offset 20), by which the fake daemon's log shows what reached it.
//
// Each request must either come back exactly as without the fault, the daemon having
// seen it once, or fail with the errno a fault that took effect explains (the time-out,
// for a socket that stays not ready), the daemon having seen it at most once; and neither
// may take longer than the time-out by more than a margin. Faults the transport is there
// to absorb (an interruption, a socket not ready yet, a kept connection found dead when
// sending), one or several on one request, must leave the request answered. At the end
// no connection and no descriptor is left over.
#ifndef OLKD_FAULT_SWEEP_H
#define OLKD_FAULT_SWEEP_H

#include "olkd_fake_daemon.h"
#include "olkd_transport_faults.h"

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace olkd_test {

constexpr std::chrono::milliseconds kSweepTimeout{250};

// What one request of the sweep gave, as the layer under test saw it. A failure's
// checks of that layer (nothing handed back, the code the library made of it) are the
// caller's; the errno is checked here.
struct attempt_result {
    bool answered; // the request's own answer came back whole
    int err;       // errno right after a failure
};

class fault_sweep : public fake_daemon_test {
  protected:
    void SetUp() override;

    // Starts the fake daemon, in place of any earlier one: each whole request frame gets
    // `answer`, anything else has its connection closed.
    void start_answering(const reply &answer);

    // Sweeps `request`, made with the given sequence number, and prints its figures.
    void sweep(const std::string &name, const std::function<attempt_result(int32 seq)> &make);

  private:
    // How often the daemon got the whole request of a sequence number.
    size_t seen(int32 seq);

    std::mutex mutex_;
    std::map<int32, size_t> seen_;
};

} // namespace olkd_test

#endif // OLKD_FAULT_SWEEP_H
