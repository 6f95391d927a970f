/*
 * Draws 200 random identifiers and checks that each is 36 upper-case hex characters, with dashes
 * at 8, 13, 18 and 23, the digit 4 at 14, one of 8, 9, A or B at 19, and that no two are the same.
 */
#include "WrenlingsCore/Uuid.h"

#include <gtest/gtest.h>

#include <set>

using namespace wrenlings;

namespace {

TEST(Uuid, UpperCaseVersionFourText) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string uuid = Uuid::random();
        ASSERT_EQ(uuid.size(), 36u);
        for (std::size_t p = 0; p < uuid.size(); ++p) {
            if (p == 8 || p == 13 || p == 18 || p == 23)
                EXPECT_EQ(uuid[p], '-');
            else
                EXPECT_TRUE((uuid[p] >= '0' && uuid[p] <= '9') || (uuid[p] >= 'A' && uuid[p] <= 'F')) << uuid;
        }
        EXPECT_EQ(uuid[14], '4');
        EXPECT_NE(std::string("89AB").find(uuid[19]), std::string::npos) << uuid;
        seen.insert(uuid);
    }
    EXPECT_EQ(seen.size(), 200u);
}

} // namespace
