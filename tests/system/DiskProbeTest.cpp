/*
 * Checks DiskProbe::freePercent, first as pure arithmetic on optional available and total sizes,
 * then against a real volume.
 */
#include "system/DiskProbe.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

namespace DiskProbe = wrenlings::DiskProbe;
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

struct DiskCase {
    const char* name;
    std::optional<double> available;
    std::optional<double> total;
    double expected;
};

class DiskShare : public ::testing::TestWithParam<DiskCase> {};

TEST_P(DiskShare, ComputesFreePercent) {
    const auto& c = GetParam();
    // Each case expects available / total × 100 clamped to 0..100, and 100 whenever a value is
    // missing or non-finite or the total is not positive. For example, 1 of 3 gives 33.33…
    // unrounded and 150 of 100 gives 100.
    EXPECT_DOUBLE_EQ(DiskProbe::freePercent(c.available, c.total), c.expected);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, DiskShare, ::testing::Values(
    DiskCase{"Quarter", 25.0, 100.0, 25.0},
    DiskCase{"NoRounding", 1.0, 3.0, 100.0 / 3.0},
    DiskCase{"TotalZero", 10.0, 0.0, 100.0},
    DiskCase{"TotalNegative", 10.0, -1.0, 100.0},
    DiskCase{"AvailableMissing", std::nullopt, 100.0, 100.0},
    DiskCase{"TotalMissing", 10.0, std::nullopt, 100.0},
    DiskCase{"MoreThanTotalClamped", 150.0, 100.0, 100.0},
    DiskCase{"NegativeClamped", -5.0, 100.0, 0.0},
    DiskCase{"NonFinite", inf, 100.0, 100.0},
    DiskCase{"NaNTotal", 1.0, nan, 100.0}
), [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(DiskProbe, ReadsARealVolume) {
    wrenlings::testing::TempDir dir;
    const double percent = DiskProbe::freePercent(dir.path());
    EXPECT_GE(percent, 0.0);
    EXPECT_LE(percent, 100.0);
    // A path that does not exist reads as 100, the same fallback as a missing size.
    EXPECT_EQ(DiskProbe::freePercent(dir / "missing"), 100.0);
}

} // namespace
