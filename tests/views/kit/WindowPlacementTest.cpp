#include "WrenlingsUI/views/kit/WindowPlacement.h"

#include <QMargins>

#include <gtest/gtest.h>

#include <cmath>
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

// Screens at a scale, in device pixels: their height and the panels above and below the work area.
struct ScaledScreen {
    double scale;
    int height;
    int panelAbove;
    int panelBelow;
};

void PrintTo(const ScaledScreen& s, std::ostream* os) {
    *os << s.height << " px at " << s.scale << ", panels " << s.panelAbove << " and " << s.panelBelow;
}

class WindowPlacementRoom : public ::testing::TestWithParam<ScaledScreen> {};

// Qt's conversion between device and logical pixels: each place and each length on its own, to the nearest,
// halves up.
int qtRound(double v) {
    return static_cast<int>(std::floor(v + 0.5));
}

// Whatever the window manager's frame (title bars and borders of real themes) and whether the window is
// placed by its frame's corner or by its own, a frame flush with either end of the room lies inside the work
// area in device pixels, and the room is at most a few logical pixels smaller than the area.
TEST_P(WindowPlacementRoom, KeepsFlushFramesInsideTheAreaInDevicePixels) {
    const ScaledScreen s = GetParam();
    const double f = s.scale;
    const int areaStart = s.panelAbove, areaEnd = s.height - s.panelBelow;
    const int logicalStart = qtRound(areaStart / f), logicalLength = qtRound((areaEnd - areaStart) / f);
    for (int above : {0, 18, 20, 21, 23, 27, 30}) {
        for (int below : {0, 1, 4, 5, 6}) {
            SCOPED_TRACE(std::to_string(above) + " above, " + std::to_string(below) + " below");
            const int marginAbove = qtRound(above / f), marginBelow = qtRound(below / f);
            const QRect area(0, logicalStart, 800, logicalLength);
            const QRect room =
                WindowPlacement::room(area, QPoint(0, 0), f, QMargins(0, marginAbove, 0, marginBelow));
            EXPECT_TRUE(area.contains(room));
            EXPECT_GE(room.height(), logicalLength - 4);
            // Frames from the room's start to its end, and shorter ones flush with either end.
            const int end = room.bottom() + 1;
            for (auto [top, bottom] : {std::pair{room.top(), end}, std::pair{room.top(), end - 101},
                                       std::pair{room.top() + 101, end}}) {
                const int inner = bottom - top - marginAbove - marginBelow;
                // By the frame's corner; by the window's, the frame around it.
                const int byFrame = qtRound(top * f);
                const int byWindow = qtRound((top + marginAbove) * f) - above;
                for (int frameTop : {byFrame, byWindow}) {
                    const int frameEnd = frameTop + above + qtRound(inner * f) + below;
                    EXPECT_GE(frameTop, areaStart) << "logical " << top << " to " << bottom;
                    EXPECT_LE(frameEnd, areaEnd) << "logical " << top << " to " << bottom;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Scales, WindowPlacementRoom,
                         ::testing::Values(ScaledScreen{1.25, 768, 0, 24}, ScaledScreen{1.5, 1080, 0, 24},
                                           ScaledScreen{1.75, 1080, 0, 24}, ScaledScreen{1.25, 1080, 27, 0},
                                           ScaledScreen{1.5, 1440, 25, 31}, ScaledScreen{1.75, 1440, 27, 33},
                                           ScaledScreen{2, 1440, 25, 0}, ScaledScreen{2.25, 2160, 0, 37},
                                           ScaledScreen{3, 2160, 28, 28}, ScaledScreen{1, 768, 0, 24}),
                         [](const ::testing::TestParamInfo<ScaledScreen>& info) {
                             return "screen" + std::to_string(info.index);
                         });

} // namespace
} // namespace wrenlings
