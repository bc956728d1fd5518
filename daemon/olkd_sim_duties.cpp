// The periodic duties' thread.
#include "olkd_sim_duties.h"

#include <algorithm>
#include <system_error>

namespace olkd_sim {

bool duties::start(std::vector<duty> list, std::string &error)
{
    list_ = std::move(list);
    try {
        thread_ = std::thread([this] { run_until_stopped(); });
    } catch (const std::system_error &e) {
        error = std::string("cannot start the thread of the periodic duties: ") + e.what();
        return false;
    }
    return true;
}

void duties::stop()
{
    {
        std::lock_guard<std::mutex> lock(mu_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void duties::run_until_stopped()
{
    using clock = std::chrono::steady_clock;
    std::vector<clock::time_point> due;
    for (const duty &d : list_)
        due.push_back(clock::now() + d.every);
    std::unique_lock<std::mutex> lock(mu_);
    while (!stopping_) {
        const auto next = std::min_element(due.begin(), due.end());
        if (next == due.end()) {
            wake_.wait(lock, [this] { return stopping_; });
            break;
        }
        if (wake_.wait_until(lock, *next, [this] { return stopping_; }))
            break;
        const size_t i = static_cast<size_t>(next - due.begin());
        lock.unlock();
        list_[i].run();
        due[i] = clock::now() + list_[i].every;
        lock.lock();
    }
}

} // namespace olkd_sim
