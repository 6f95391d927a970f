#include "tests/views/QtApp.h"

#include "WrenlingsUI/views/stage/NotchPanel.h"
#include "WrenlingsUI/views/stage/ScreenSpace.h"

#include <gtest/gtest.h>

namespace wrenlings {
namespace {

TEST(ScreenSpace, ConvertsBetweenQtAndTheStagesSpace) {
    const QRect primary(0, 0, 1512, 982);
    // The drawn island of a 1512 x 982 screen is Qt (663.5, 0).
    EXPECT_EQ(ScreenSpace::fromQt(QRectF(663.5, 0, 185, 32), primary), (Rect{663.5, 950, 185, 32}));
    EXPECT_EQ(ScreenSpace::toQt(Rect{586, 612, 340, 370}, primary), QRect(586, 0, 340, 370));
    // The top pixel row of the primary screen lies on the notch's top edge.
    EXPECT_EQ(ScreenSpace::fromQt(QPointF(700, 0), primary), (Point{700, 982}));
    // A primary screen that is not at the origin of the virtual desktop.
    const QRect shifted(1920, 100, 1512, 982);
    EXPECT_EQ(ScreenSpace::fromQt(QPointF(1920, 1082), shifted), (Point{0, 0}));
    EXPECT_EQ(ScreenSpace::toQt(Rect{0, 950, 185, 32}, shifted), QRect(1920, 100, 185, 32));
}

class NotchPanelTest : public ::testing::Test {
  protected:
    void SetUp() override { testing::qtApp(); }
};

TEST_F(NotchPanelTest, FramelessToolWindowThatStartsClickThrough) {
    NotchPanel panel;
    const auto flags = panel.windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(flags.testFlag(Qt::X11BypassWindowManagerHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(panel.testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_TRUE(panel.testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_TRUE(panel.ignoresMouseEvents());
    EXPECT_FALSE(panel.canBecomeKey());
    EXPECT_FALSE(panel.canBecomeMain());
    EXPECT_FALSE(panel.requestKey());
    bool allow = true;
    panel.allowsKey = [&] { return allow; };
    EXPECT_TRUE(panel.canBecomeKey());
    allow = false;
    EXPECT_FALSE(panel.canBecomeKey()); // asked anew at each call
}

TEST_F(NotchPanelTest, InputShapeIsTheClickRegionsWhileTakingTheMouse) {
    NotchPanel panel;
    panel.place(QRect(586, 0, 340, 370));
    EXPECT_EQ(panel.geometry(), QRect(586, 0, 340, 370)); // taken as proposed
    panel.setClickRegions({Rect{65, 0, 210, 163}, Rect{25.5, 196, 290, 90.2}, Rect{0, 0, 0, 10}});
    EXPECT_TRUE(panel.inputShape().empty()); // still ignoring the mouse
    panel.setIgnoresMouseEvents(false);
    const auto shape = panel.inputShape();
    ASSERT_EQ(shape.size(), 2u); // the empty region gives nothing
    EXPECT_EQ(shape[0], QRect(65, 0, 210, 163));
    EXPECT_EQ(shape[1], QRect(25, 196, 291, 91)); // whole pixels covering the region
    panel.setIgnoresMouseEvents(true);
    EXPECT_TRUE(panel.inputShape().empty());
}

TEST_F(NotchPanelTest, ContentFillsThePanel) {
    NotchPanel panel;
    auto* content = new QWidget;
    panel.setContent(content);
    panel.place(QRect(10, 0, 340, 370));
    EXPECT_EQ(content->parentWidget(), &panel);
    EXPECT_EQ(content->geometry(), QRect(0, 0, 340, 370));
}

} // namespace
} // namespace wrenlings
