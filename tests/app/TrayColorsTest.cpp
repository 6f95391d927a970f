// The colours an XEmbed tray publishes, read from a private Xvfb where a window of the test holds the tray's
// selection as a tray does.
#include "Wrenlings/tray/TrayColors.h"

#include "system/X11Fixture.h"
#include "system/XvfbServer.h"

#include <gtest/gtest.h>

namespace wrenlings {
namespace {

// The test's Xvfb may be missing; then the test is skipped, not failed.
TEST(TrayColors, TheForegroundOfTheTrayThatHoldsTheScreensSelection) {
    if (!testing::XvfbServer::installed())
        GTEST_SKIP() << "no Xvfb";
    testing::XvfbServer server("640x480x24");
    // An empty display name means the server did not start, and failure() says why.
    ASSERT_FALSE(server.display().empty()) << server.failure();
    testing::X11Fixture fixture(server.display());
    ASSERT_TRUE(fixture.x);
    auto& x = *fixture.x;

    // While no window owns screen 0's tray selection, there is no foreground to read.
    EXPECT_EQ(TrayColors::foreground(x), std::nullopt) << "no tray runs";

    // This window acts as the tray: it owns _NET_SYSTEM_TRAY_S0, and each case below writes its
    // colours property.
    const xcb_window_t tray = fixture.window(0, 0, 10, 10, false);
    xcb_set_selection_owner(x.raw(), tray, x.atom("_NET_SYSTEM_TRAY_S0"), XCB_CURRENT_TIME);
    // Flushes the ownership change to the server before foreground() looks up the owner.
    fixture.sync();

    // Foreground, error, warning and success: 16 bits a channel in 32-bit cardinals.
    const std::vector<uint32_t> light{0xffff, 0xeeee, 0xdddd, 0xffff, 0, 0, 0xffff, 0xffff, 0, 0, 0xffff, 0};
    // One published property: the words to write (none deletes it), the type they are written as,
    // and the foreground expected, or none.
    struct Case {
        const char* what;
        std::optional<std::vector<uint32_t>> words;
        xcb_atom_t type;
        std::optional<QColor> expected;
    };
    // Each expected channel is the top byte of a 16-bit value (0xeeee gives 0xee, 0x2020 gives
    // 0x20). A value past 16 bits counts as full: 0x1ffff gives 0xff.
    const std::vector<Case> cases{
        {"no colours published", std::nullopt, XCB_ATOM_CARDINAL, std::nullopt},
        {"a light foreground", light, XCB_ATOM_CARDINAL, QColor(0xff, 0xee, 0xdd)},
        {"a dark foreground", std::vector<uint32_t>{0x2020, 0x3030, 0x4040, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         XCB_ATOM_CARDINAL, QColor(0x20, 0x30, 0x40)},
        {"values beyond 16 bits are full", std::vector<uint32_t>{0x1ffff, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         XCB_ATOM_CARDINAL, QColor(0xff, 0, 0)},
        {"too few values", std::vector<uint32_t>{0xffff, 0xffff, 0xffff}, XCB_ATOM_CARDINAL, std::nullopt},
        {"not cardinals", light, XCB_ATOM_INTEGER, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All cases share one window, so a case without words deletes the property rather than
        // leaving the previous case's colours in place.
        if (c.words)
            fixture.setProperty(tray, "_NET_SYSTEM_TRAY_COLORS", c.type, *c.words);
        else
            xcb_delete_property(x.raw(), tray, x.atom("_NET_SYSTEM_TRAY_COLORS"));
        fixture.sync();
        const auto read = TrayColors::foreground(x);
        // Asserting here stops the loop before expected is dereferenced when it holds no colour.
        ASSERT_EQ(read.has_value(), c.expected.has_value());
        if (read) {
            // Only the RGB values are compared, so alpha plays no part.
            EXPECT_EQ(read->rgb(), c.expected->rgb());
        }
    }

    // Another screen's tray is not ours.
    EXPECT_EQ(TrayColors::foreground(x, 1), std::nullopt);
}

} // namespace
} // namespace wrenlings
