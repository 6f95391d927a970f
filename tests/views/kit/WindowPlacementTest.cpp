#include "WrenlingsUI/views/kit/WindowPlacement.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace wrenlings {
namespace {

// The Browse window's frame: 1080 x 720 of content below a menu bar and a title bar, at least 900 x 600.
constexpr QSize browse(1080, 780);
constexpr QSize browseMinimum(900, 660);

struct Case {
    std::string name;
    QSize wanted;
    QSize minimum;
    std::optional<QPoint> topLeft;
    QRect available;
    QRect expected;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class WindowPlacementFrame : public ::testing::TestWithParam<Case> {};

TEST_P(WindowPlacementFrame, FitsTheWorkArea) {
    const Case& c = GetParam();
    const QRect got = WindowPlacement::frame(c.wanted, c.minimum, c.topLeft, c.available);
    EXPECT_EQ(got, c.expected) << c.name << ": got " << got.x() << "," << got.y() << " " << got.width() << "x"
                               << got.height();
}

INSTANTIATE_TEST_SUITE_P(
    Screens, WindowPlacementFrame,
    ::testing::Values(
        // The common laptop screen under a 30 px bottom panel: shorter, centred across, from the top.
        Case{"laptop 1366x768 with a bottom panel", browse, browseMinimum, std::nullopt,
             QRect(0, 0, 1366, 738), QRect(143, 0, 1080, 738)},
        Case{"1024x768 cuts nothing", browse, browseMinimum, std::nullopt, QRect(0, 0, 1024, 768),
             QRect(0, 0, 1024, 768)},
        // 2560 x 1440 at scale 2 is 1280 x 720 logical; a 24 px top bar.
        Case{"scale 2 under a top bar", browse, browseMinimum, std::nullopt, QRect(0, 24, 1280, 696),
             QRect(100, 24, 1080, 696)},
        Case{"an area below the minimum keeps the title bar on screen", browse, QSize(900, 700), std::nullopt,
             QRect(0, 24, 1280, 696), QRect(100, 24, 1080, 700)},
        Case{"narrower than the minimum starts at the left edge", QSize(1000, 500), QSize(900, 400),
             QPoint(300, 300), QRect(0, 0, 800, 600), QRect(0, 50, 900, 500)},
        Case{"where it was, when it fits there", browse, browseMinimum, QPoint(50, 60),
             QRect(0, 0, 1920, 1050), QRect(50, 60, 1080, 780)},
        Case{"moved partly off the right: centred", browse, browseMinimum, QPoint(1000, 100),
             QRect(0, 0, 1920, 1050), QRect(420, 135, 1080, 780)},
        Case{"title bar above the area: centred", browse, browseMinimum, QPoint(200, -20),
             QRect(0, 0, 1920, 1050), QRect(420, 135, 1080, 780)},
        Case{"shrunk where it still fits: kept there", browse, browseMinimum, QPoint(100, 0),
             QRect(0, 0, 1366, 738), QRect(100, 0, 1080, 738)},
        Case{"a second screen left of the primary", browse, browseMinimum, std::nullopt,
             QRect(-1366, 0, 1366, 738), QRect(-1223, 0, 1080, 738)},
        Case{"a small dialog keeps its size", QSize(420, 180), QSize(200, 100), std::nullopt,
             QRect(1920, 0, 1024, 768), QRect(2222, 294, 420, 180)}),
    [](const ::testing::TestParamInfo<Case>& info) { return "case" + std::to_string(info.index); });

} // namespace
} // namespace wrenlings
