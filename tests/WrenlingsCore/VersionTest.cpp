/*
 * Checks compareVersions and isDottedVersion. Comparison goes part by part as numbers and pads the
 * shorter side with zeros. A leading sign is accepted, while any other text, or a value outside
 * the 64-bit signed range, reads as 0. Each case is also run reversed. isDottedVersion is
 * stricter: only ASCII digits, no empty part, at most 8 parts and at most 9 digits in each.
 */
#include "WrenlingsCore/Version.h"

#include <gtest/gtest.h>

using namespace wrenlings;

namespace {

struct Comparison {
    const char* a;
    const char* b;
    ComparisonResult expected;
};

TEST(Version, ComparesPartByPartAsNumbers) {
    const Comparison cases[] = {
        {"1.0.0", "1.0", ComparisonResult::same},
        {"", "0", ComparisonResult::same},
        {"1.9", "1.10", ComparisonResult::ascending},
        {"2", "1.99.99", ComparisonResult::descending},
        {"1..2", "1.2", ComparisonResult::ascending},
        {"1.-1", "1", ComparisonResult::ascending},
        {"1.x", "1.0", ComparisonResult::same},
        {"beta", "0", ComparisonResult::same},
        {"1.v2", "1", ComparisonResult::same},
        {"1.+2", "1.2", ComparisonResult::same},
        {"1.99999999999999999999", "1.0", ComparisonResult::same}, // out of range counts as 0
        {"1.9223372036854775807", "1.9223372036854775806", ComparisonResult::descending},
        {"1.-9223372036854775808", "1.-9223372036854775807", ComparisonResult::ascending},
        {"01.002", "1.2", ComparisonResult::same},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compareVersions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
        // Negating the int value assumes ascending and descending are each other's negation and
        // same is zero.
        const auto reversed = static_cast<ComparisonResult>(-static_cast<int>(c.expected));
        EXPECT_EQ(compareVersions(c.b, c.a), reversed) << c.b << " vs " << c.a;
    }
}

TEST(Version, DottedVersions) {
    for (const char* good : {"1", "1.0.0", "01.002", "1.2.3.4.5.6.7.8", "123456789", "0.123456789"})
        EXPECT_TRUE(isDottedVersion(good)) << good;
    for (const char* bad : {"", ".", "1.", ".1", "1..2", "1.2.3.4.5.6.7.8.9", "1234567890", "+1", "1.0-beta",
                            " 1.0", "1.0 ", "-1", "1.a", "\xD9\xA1" /* Arabic-Indic one */})
        EXPECT_FALSE(isDottedVersion(bad)) << bad;
}

} // namespace
