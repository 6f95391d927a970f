/*
 * Checks that every symbol listed by Symbols::names() renders as an image tinted in the asked
 * colour. Unknown names, a zero size or a zero scale must yield nothing, while a handful of known
 * names must have SVG data. A Qt application is made before each test.
 */
#include "tests/views/QtApp.h"

#include "WrenlingsUI/views/kit/Symbols.h"
#include "WrenlingsUI/views/kit/WRColor.h"

#include <gtest/gtest.h>

namespace wrenlings {
namespace {

class SymbolsTest : public ::testing::Test {
  protected:
    void SetUp() override { testing::qtApp(); }
};

TEST_F(SymbolsTest, EveryNamedSymbolRendersInTheAskedColour) {
    for (auto name : Symbols::names()) {
        const auto img = Symbols::image(name, 24, WRColor::accent, 2);
        ASSERT_TRUE(img) << name;
        // Size 24 at scale 2 gives a 48x48 pixel image.
        EXPECT_EQ(img->size(), QSize(48, 48));
        int inked = 0;
        for (int y = 0; y < img->height(); ++y)
            for (int x = 0; x < img->width(); ++x) {
                // Each pixel is either counted as tinted, or it must not be visible and near
                // black, since that would show a part that kept the SVG's own fill.
                const QColor c = testing::pixel(*img, x, y);
                if (c == WRColor::accent)
                    ++inked;
                // Nothing is left in the SVG's own default black.
                ASSERT_FALSE(c.alpha() > 0 && c.red() < 8 && c.green() < 8 && c.blue() < 8) << name;
            }
        // More than 10 accent pixels shows that the symbol actually drew something.
        EXPECT_GT(inked, 10) << name;
    }
}

TEST_F(SymbolsTest, UnknownNamesAndBadSizesDrawNothing) {
    EXPECT_FALSE(Symbols::svg("no.such.symbol"));
    EXPECT_FALSE(Symbols::image("no.such.symbol", 24, Qt::black));
    EXPECT_FALSE(Symbols::image("xmark", 0, Qt::black));
    EXPECT_FALSE(Symbols::image("xmark", 24, Qt::black, 0));
    for (auto name : {"xmark", "checkmark", "wifi.slash", "lock.fill", "magnifyingglass"})
        EXPECT_TRUE(Symbols::svg(name)) << name;
}

} // namespace
} // namespace wrenlings
