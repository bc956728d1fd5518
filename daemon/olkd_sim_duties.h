// The daemon's periodic work, on a thread of its own, so that the accepting loop only
// accepts: each duty runs once every period of its own, until the duties are stopped.
// main starts them once the service is made and stops them with the daemon.
#ifndef OLKD_SIM_DUTIES_H
#define OLKD_SIM_DUTIES_H

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace olkd_sim {

// One periodic duty: what it does, and how long after its last run it runs again. It
// runs on the duties' thread, one duty at a time, and must not throw.
struct duty {
    std::chrono::milliseconds every;
    std::function<void()> run;
};

class duties {
  public:
    duties() = default;
    ~duties() { stop(); }
    duties(const duties &) = delete;
    duties &operator=(const duties &) = delete;

    // Starts the thread; false with `error` when it cannot be started.
    bool start(std::vector<duty> list, std::string &error);
    // Stops the thread, waiting for a duty being run, and returns once it has ended.
    void stop();

  private:
    void run_until_stopped();

    std::vector<duty> list_;
    std::mutex mu_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace olkd_sim

#endif // OLKD_SIM_DUTIES_H
