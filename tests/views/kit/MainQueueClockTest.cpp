/*
 * Tests for MainQueueClock. milliseconds turns a delay in seconds into whole milliseconds, giving
 * 0 for zero, negative and NaN, int's maximum for huge values and nothing for infinity. after()
 * schedules closures that run on the application thread in deadline order, whatever order they
 * were added in.
 */
#include "tests/views/QtApp.h"

#include "WrenlingsUI/views/kit/MainQueueClock.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QThread>

#include <limits>

namespace wrenlings {
namespace {

TEST(MainQueueClock, DelaysInMilliseconds) {
    EXPECT_EQ(MainQueueClock::milliseconds(0.62), 620);
    EXPECT_EQ(MainQueueClock::milliseconds(0), 0);
    EXPECT_EQ(MainQueueClock::milliseconds(-1), 0);
    EXPECT_EQ(MainQueueClock::milliseconds(std::nan("")), 0);
    EXPECT_EQ(MainQueueClock::milliseconds(std::numeric_limits<double>::infinity()), std::nullopt);
    EXPECT_EQ(MainQueueClock::milliseconds(1e12), std::numeric_limits<int>::max());
}

TEST(MainQueueClock, RunsClosuresOnTheMainThreadInDeadlineOrder) {
    auto& app = testing::qtApp();
    MainQueueClock clock;
    std::vector<int> ran;
    bool onMain = true;
    // Added first but due later, so it must run after the zero-delay closure.
    clock.after(0.03, [&] {
        ran.push_back(2);
        onMain = onMain && QThread::currentThread() == app.thread();
    });
    clock.after(0, [&] { ran.push_back(1); });
    // An infinite delay has no millisecond value, and this closure must not run before the other
    // two have.
    clock.after(std::numeric_limits<double>::infinity(), [&] { ran.push_back(99); });
    QElapsedTimer timer;
    timer.start();
    // Stops once two closures have run, or after five seconds, processing events in 10 ms slices.
    while (ran.size() < 2 && timer.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    EXPECT_TRUE(onMain);
}

} // namespace
} // namespace wrenlings
