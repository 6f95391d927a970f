/*
 * Checks how UptimeProbe counts days since boot. A table of cases drives uptimeDays with a boot
 * time, a current wall-clock time and an awake time in seconds. Fixture stat files under the
 * fixtures' system/proc folder drive bootTime. A last test reads the live machine and expects a
 * positive, finite count.
 */
#include "system/UptimeProbe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

namespace UptimeProbe = wrenlings::UptimeProbe;
const std::filesystem::path procFixtures = std::filesystem::path(WRENLINGS_FIXTURES_DIR) / "system" / "proc";
constexpr double day = 86'400;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

struct UptimeCase {
    const char* name;
    std::optional<double> boot;
    double now;
    double awake;
    double expectedDays;
};

class UptimeArithmetic : public ::testing::TestWithParam<UptimeCase> {};

// The rows expect the larger of now minus boot and the awake time, in days.
// BootFiveDaysAgoAwakeThree gives 5 over 3, so 5.0. ClockSetBack gives 1 under 2, so 2.0. A NaN or
// unknown input falls back to the other term, and a negative awake time floors at 0.0.
TEST_P(UptimeArithmetic, CountsSleepThroughTheWallClock) {
    const auto& c = GetParam();
    EXPECT_DOUBLE_EQ(UptimeProbe::uptimeDays(c.boot, c.now, c.awake), c.expectedDays);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, UptimeArithmetic, ::testing::Values(
    UptimeCase{"BootFiveDaysAgoAwakeThree", 1'000'000.0, 1'000'000.0 + 5 * day, 3 * day, 5.0},
    UptimeCase{"BootUnknownUsesAwake", std::nullopt, 1'000'000.0 + 5 * day, 3 * day, 3.0},
    // The wall clock was set back past the boot: the awake time is the floor.
    UptimeCase{"ClockSetBack", 1'000'000.0, 1'000'000.0 + day, 2 * day, 2.0},
    UptimeCase{"NonFiniteBoot", nan, 5 * day, day, 1.0},
    UptimeCase{"NonFiniteAwake", 0.5 * day, 2.5 * day, nan, 2.0},
    UptimeCase{"NegativeAwake", std::nullopt, 10 * day, -5.0, 0.0}
), [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(UptimeProbe, ReadsBootTimeFromProcStat) {
    // Only stat-ok carries a usable btime. A missing btime, an unparsable one, or no file at all
    // each give nullopt.
    EXPECT_EQ(UptimeProbe::bootTime(procFixtures / "stat-ok"), 1765600000.0);
    EXPECT_EQ(UptimeProbe::bootTime(procFixtures / "stat-no-btime"), std::nullopt);
    EXPECT_EQ(UptimeProbe::bootTime(procFixtures / "stat-bad-btime"), std::nullopt);
    EXPECT_EQ(UptimeProbe::bootTime("/nonexistent/proc"), std::nullopt);
}

TEST(UptimeProbe, LiveReadingIsPlausible) {
    const double days = UptimeProbe::days();
    EXPECT_TRUE(std::isfinite(days));
    EXPECT_GT(days, 0.0);
    // A missing /proc still answers the awake time.
    EXPECT_GT(UptimeProbe::days("/nonexistent/proc"), 0.0);
}

} // namespace
