#include "platform/HelperThread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include <sched.h>

namespace kalvex::platform {
namespace {

// Hand-offs in quick succession meet the helper while it still spins; slow ones find it
// asleep, or find the caller asleep in Wait. Either way Wait returns only once the task has
// run, with what it wrote visible, and no task is lost or run twice.
struct HandOff {
    const char* name;
    int tasks;
    std::chrono::microseconds taskTakes;
    std::chrono::microseconds callerPausesBetween;
};

class HelperThreadTest : public testing::TestWithParam<HandOff> {};

TEST_P(HelperThreadTest, WaitReturnsOnceTheTaskHasRunWithItsResult) {
    const HandOff& handOff = GetParam();
    HelperThread helper;
    std::vector<int> written;
    int runs = 0;
    for (int i = 0; i < handOff.tasks; ++i) {
        std::this_thread::sleep_for(handOff.callerPausesBetween);
        helper.Start([&, i] {
            std::this_thread::sleep_for(handOff.taskTakes);
            written.push_back(i);
            ++runs;
        });
        helper.Wait();
        ASSERT_EQ(runs, i + 1);
        ASSERT_EQ(written.back(), i);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pace, HelperThreadTest,
    testing::Values(HandOff{"Quick", 20000, std::chrono::microseconds(0),
                            std::chrono::microseconds(0)},
                    HandOff{"TaskOutlastsTheCallersSpin", 20, std::chrono::milliseconds(2),
                            std::chrono::microseconds(0)},
                    HandOff{"CallerOutlastsTheHelpersSpin", 20, std::chrono::microseconds(0),
                            std::chrono::milliseconds(2)}),
    [](const testing::TestParamInfo<HandOff>& info) { return std::string(info.param.name); });

// On one processor neither side spins: the other could not run meanwhile.
TEST(HelperThreadOneProcessorTest, HandsOffOnOneProcessor) {
    struct Affinity {
        cpu_set_t all;
        ~Affinity() { sched_setaffinity(0, sizeof all, &all); }  // for the tests that follow
    } before{};
    ASSERT_EQ(sched_getaffinity(0, sizeof before.all, &before.all), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &before.all)) {
            CPU_SET(cpu, &one);
            break;
        }
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    HelperThread helper;  // its thread inherits the one processor
    int runs = 0;
    for (int i = 0; i < 2000; ++i) {
        helper.Start([&] { ++runs; });
        helper.Wait();
        ASSERT_EQ(runs, i + 1);
    }
}

TEST(HelperThreadLifetimeTest, EndsWhetherItNeverWorkedOrSleepsAfterWork) {
    { HelperThread idle; }
    HelperThread slept;
    bool ran = false;
    slept.Start([&] { ran = true; });
    slept.Wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // past its spin: asleep
    EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace kalvex::platform
