// The daemon's periodic duties: each runs on the duties' own thread, once every period
// of its own, and none runs once they are stopped.
#include "olkd_sim_duties.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

TEST(duties, each_duty_runs_every_period_on_a_thread_of_its_own_until_stopped)
{
    std::atomic<int> fast{0}, slow{0};
    std::atomic<bool> elsewhere{true};
    const auto caller = std::this_thread::get_id();
    olkd_sim::duties periodic;
    std::string error;
    ASSERT_TRUE(periodic.start({{10ms,
                                 [&] {
                                     elsewhere = elsewhere && std::this_thread::get_id() != caller;
                                     ++fast;
                                 }},
                                {1h, [&] { ++slow; }}},
                               error))
        << error;
    std::this_thread::sleep_for(300ms);
    const auto asked = std::chrono::steady_clock::now();
    periodic.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 200ms) << "the stop waits for no period";
    const int ran = fast;
    EXPECT_GE(ran, 5);
    EXPECT_LE(ran, 31);
    EXPECT_EQ(slow, 0);
    EXPECT_TRUE(elsewhere);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(fast, ran) << "a duty ran after the stop";
}

} // namespace
