/*
 * Tests for a widget that draws an island under a notch, a character rising from it and a speech
 * bubble below, all driven by a StageModel. The fixture writes an atlas image to a temporary
 * folder and points an ArtStore at it. It wires the model's answer and action callbacks into
 * vectors and builds a 185×32-notch view whose animation time comes from the member t. Each test
 * calls show, then run() to move both the model's clock and the view's animations. It then checks
 * frame(), bubbleLayout(), rendered pixels, click regions or the accessibility tree, using
 * synthetic mouse clicks or accessible press actions as input.
 */
#include "tests/views/ArtFixtures.h"
#include "tests/views/QtApp.h"
#include "support/ManualClock.h"
#include "support/TempDir.h"

#include "WrenlingsUI/views/kit/Palette.h"
#include "WrenlingsUI/views/stage/StageView.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QMouseEvent>

#include <limits>

namespace wrenlings {
namespace {

using E = Expression;

// Shared setup: each test starts with a closed stage, an empty event log and animation time 0.
class StageViewTest : public ::testing::Test {
  protected:
    // The atlas is saved under dir/"kapi" before the ArtStore rooted at dir.path() is built, so
    // the "kapi" pack has art; the "ghost" pack used later has no such folder.
    void SetUp() override {
        testing::qtApp();
        // Cell 0 (happy) is opaque from 8/64 down; the others fully.
        ASSERT_TRUE(
            testing::saveImage(testing::makeAtlas(1024, 512, 4, 256, {8}), dir / "kapi" / "atlas.png"));
        // Happy comes first, so it maps to atlas cell 0, the cell whose colour and transparent top
        // the pixel checks rely on.
        pack = testing::makePack(
            "kapi", {E::happy, E::curious, E::caring, E::sleepy, E::annoyed, E::angry, E::proud, E::love});
        pack.name = "Kapi";
        art = std::make_shared<ArtStore>(dir.path(), std::map<std::string, std::filesystem::path>{},
                                         std::map<std::string, Pack>{});
        // The model shares the fixture's ManualClock, so its delays pass only when a test calls
        // clock->advance.
        stage = std::make_shared<StageModel>(clock);
        stage->onAnswer = [this](const SchedulerEvent& e) { events.push_back(e); };
        stage->onAction = [this](const std::string& id) { actions.push_back(id); };
        regions = std::make_shared<ClickRegions>();
        // The last argument is false, so a closed island is not painted;
        // ClosedIslandIsDrawnWhenAsked builds a second view with true to show the difference.
        view = std::make_unique<StageView>(stage, art, QSizeF(185, 32), false);
        view->setClickRegions(regions);
        // Animations read time only from t, so they move only when a test changes t.
        view->setTimeSource([this] { return t; });
    }

    // Runs the model's delays and lets every animation finish.
    void run(double seconds) {
        clock->advance(seconds);
        // Adding 10 to t puts every running animation far past its end, so advanceAnimations lands
        // each on its final value; CloseButtonFadesIn instead adds 0.05 to catch a midpoint.
        t += 10;
        view->advanceAnimations();
    }

    // Converting to one fixed format keeps pixel and qAlpha reads comparable between tests.
    QImage render() { return view->grab().toImage().convertToFormat(QImage::Format_ARGB32); }

    // Sends a left press and then a release at the same point, synchronously, as a real click
    // would.
    void click(QPointF at) {
        QMouseEvent press(QEvent::MouseButtonPress, at, view->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(view.get(), &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, view->mapToGlobal(at), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view.get(), &release);
    }

    // Pill rects are relative to the bubble, so the bubble's top-left is added to get view
    // coordinates; a missing pill fails the test and returns a null point.
    QPointF pillCentre(const std::string& action) {
        const auto f = view->frame();
        for (const auto& p : view->bubbleLayout().pills) {
            if (p.action == action)
                return p.rect.center() + f.bubble.topLeft();
        }
        ADD_FAILURE() << "no pill " << action;
        return {};
    }

    // The default visit is the "kapi" character's "water" reminder, spoken happily; tests pass
    // other text to check wrapping.
    Visit reminder(std::string text = "Time for a glass of water.") {
        return Visit{"kapi", "water", Line{std::move(text), E::happy}, VisitKind::reminder};
    }

    // True only if every pixel has alpha 0, including for an image with no pixels.
    static bool isTransparent(const QImage& img) {
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (qAlpha(img.pixel(x, y)) != 0)
                    return false;
        return true;
    }

    testing::TempDir dir;
    Pack pack;
    // Created during member initialisation, so the clock exists before SetUp hands it to the
    // StageModel.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<ArtStore> art;
    std::shared_ptr<StageModel> stage;
    std::shared_ptr<ClickRegions> regions;
    std::unique_ptr<StageView> view;
    std::vector<SchedulerEvent> events;
    std::vector<std::string> actions;
    double t = 0;
};

TEST_F(StageViewTest, ClosedStageDrawsNothingAndTakesNoClicks) {
    // The view keeps this fixed size whatever its state; a closed island is 185 + 20 = 205 wide
    // and centred, (340 − 205) / 2 = 67.5.
    EXPECT_EQ(view->size(), QSize(340, 370));
    const auto f = view->frame();
    EXPECT_EQ(f.island, QRectF(67.5, 0, 205, 32)); // the notch's size plus the ears
    EXPECT_DOUBLE_EQ(f.islandOpacity, 0);
    EXPECT_TRUE(isTransparent(render()));
    EXPECT_TRUE(regions->rects().empty());
}

TEST_F(StageViewTest, ClosedIslandIsDrawnWhenAsked) {
    StageView always(stage, art, QSizeF(185, 32), true);
    const QImage img = always.grab().toImage();
    // x = 170 is the centre column of the 340-wide view; y = 16 is inside the 32-high island and y
    // = 40 is below it.
    EXPECT_EQ(testing::pixel(img, 170, 16), Palette::island);
    EXPECT_EQ(testing::pixel(img, 170, 40).alpha(), 0);
    EXPECT_EQ(testing::pixel(img, 70, 25).alpha(), 0); // beside the body, under the ear
}

TEST_F(StageViewTest, PeekingCharacterRisesBeforeTheBubble) {
    stage->show(reminder(), pack);
    // Clock time 0.3 is past the character's rise (0.22) but before the bubble starts (0.62).
    run(0.3); // risen at 0.22, the bubble not yet (0.62)
    const auto f = view->frame();
    // Notch height 32, plus a gap of 2, plus 0.86 of the 150-high character gives 163.
    const double islandHeight = 32 + 2 + 150 * 0.86;
    EXPECT_EQ(f.island, QRectF(65, 0, 210, islandHeight));
    EXPECT_DOUBLE_EQ(f.islandRadius, 28);
    EXPECT_TRUE(f.drawsCharacter);
    // The character is centred, (340 − 150) / 2 = 95, and sits just under the notch at 32 + 2 =
    // 34.
    EXPECT_EQ(f.character, QRectF(95, 34, 150, 150));
    EXPECT_DOUBLE_EQ(f.characterOpacity, 1);
    EXPECT_DOUBLE_EQ(f.bubbleOpacity, 0);

    const QImage img = render();
    EXPECT_EQ(testing::pixel(img, 75, 20), Palette::island);         // the open island's body
    EXPECT_EQ(testing::pixel(img, 170, 120), testing::cellColor(0)); // the happy frame
    // Cell 0 is transparent for its top 8/64 (about 19 px of 150), so the island shows through at
    // y = 36.
    EXPECT_EQ(testing::pixel(img, 170, 34 + 2), Palette::island);    // blank top of the frame
    EXPECT_EQ(testing::pixel(img, 170, 250).alpha(), 0);             // no bubble yet
    // Regions come in order: island first, then character; the bubble and close button are
    // appended later.
    ASSERT_EQ(regions->rects().size(), 2u);
    EXPECT_EQ(regions->rects()[0], (Rect{65, 0, 210, islandHeight}));
    EXPECT_EQ(regions->rects()[1], (Rect{95, 34, 150, 150}));
}

TEST_F(StageViewTest, ReminderBubbleShowsSpeakerLineAndAnswers) {
    stage->show(reminder(), pack);
    run(0.7);
    const auto f = view->frame();
    const auto layout = view->bubbleLayout();
    // The 290-wide bubble is centred too: (340 − 290) / 2 = 25.
    EXPECT_EQ(f.bubble.topLeft(), QPointF(25, 32 + 164));
    EXPECT_DOUBLE_EQ(f.bubble.width(), 290);
    EXPECT_DOUBLE_EQ(f.bubbleOpacity, 1);
    ASSERT_TRUE(layout.speaker);
    EXPECT_EQ(layout.speakerText, "KAPI");
    ASSERT_EQ(layout.pills.size(), 2u);
    EXPECT_EQ(layout.pills[0].title, "Later");
    EXPECT_FALSE(layout.pills[0].prominent);
    EXPECT_EQ(layout.pills[1].title, "Done");
    EXPECT_TRUE(layout.pills[1].prominent);
    EXPECT_LT(layout.pills[0].rect.right(), layout.pills[1].rect.left()); // Later, then Done
    // The pill row is centred in the bubble.
    EXPECT_NEAR(layout.pills[0].rect.left() - 0, 290 - layout.pills[1].rect.right(), 1.0);

    const QImage img = render();
    EXPECT_EQ(testing::pixel(img, 30, int(f.bubble.center().y())), Palette::white);
    const QRectF done = layout.pills[1].rect.translated(f.bubble.topLeft());
    EXPECT_EQ(testing::pixel(img, int(done.left() + 3), int(done.center().y())), Palette::blue);
    const QRectF later = layout.pills[0].rect.translated(f.bubble.topLeft());
    EXPECT_EQ(testing::pixel(img, int(later.left() + 3), int(later.center().y())), Palette::pill);
    // A shadow below the bubble, faint and never cut off by the panel.
    EXPECT_GT(testing::pixel(img, 170, int(f.bubble.bottom() + 3)).alpha(), 0);
    // At least 14 px is left below the bubble for its shadow inside the 370-high view.
    EXPECT_LE(f.bubble.bottom() + 14, 370);
    ASSERT_EQ(regions->rects().size(), 3u);
    EXPECT_EQ(regions->rects()[2], (Rect{25, 196, 290, f.bubble.height()}));
}

TEST_F(StageViewTest, ClickingDoneAnswersAndTheRowGoes) {
    stage->show(reminder(), pack);
    run(0.7);
    const double before = view->frame().bubble.height();
    click(pillCentre("done"));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], SchedulerEvent::reminderDone("kapi", "water"));
    EXPECT_TRUE(stage->answered());
    // A short run lets the removal of the answer row finish before the layout is read again.
    run(0.1);
    EXPECT_TRUE(view->bubbleLayout().pills.empty());
    EXPECT_LT(view->frame().bubble.height(), before);
    EXPECT_EQ(view->bubbleLayout().textLines.join(" "), "Time for a glass of water.");
    // The bubble's click region follows its new height.
    EXPECT_DOUBLE_EQ(regions->rects()[2].height, view->frame().bubble.height());
}

TEST_F(StageViewTest, ClickingLaterSnoozes) {
    stage->show(reminder(), pack);
    run(0.7);
    click(pillCentre("later"));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], SchedulerEvent::reminderSnoozed("kapi", "water"));
}

TEST_F(StageViewTest, HoverShowsTheCloseButtonAndClosingReportsIgnored) {
    stage->show(reminder(), pack);
    run(0.7);
    // Without hover the close button is fully transparent.
    EXPECT_DOUBLE_EQ(view->frame().closeOpacity, 0);
    stage->setHovering(true);
    // run(0) leaves the clock alone and only lets animations, here the close fade, finish.
    run(0);
    const auto f = view->frame();
    // The button sits 5 px left of and above the bubble's corner at (25, 196).
    EXPECT_EQ(f.closeButton, QRectF(20, 191, 18, 18));
    EXPECT_DOUBLE_EQ(f.closeOpacity, 1);
    ASSERT_EQ(regions->rects().size(), 4u);
    EXPECT_EQ(regions->rects()[3], (Rect{20, 191, 18, 18}));
    const QImage img = render();
    EXPECT_EQ(testing::pixel(img, 22, 200), Palette::white);

    click(f.closeButton.center());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], SchedulerEvent::reminderIgnored("kapi", "water"));
    EXPECT_TRUE(stage->justClosed());
    // During the grace period only the square where the button was still takes clicks near it.
    run(0);
    const auto& rects = regions->rects();
    ASSERT_FALSE(rects.empty());
    EXPECT_EQ(rects.back(), (Rect{20, 191, 18, 18}));
}

TEST_F(StageViewTest, CloseButtonFadesInWithTheBubbleNotAheadOfIt) {
    stage->show(reminder(), pack);
    stage->setHovering(true);
    run(0.5);
    // The clock reaches 0.62, the bubble's start, while the small step in t leaves its fade-in
    // only partly done.
    clock->advance(0.12); // the bubble arrives, and with it the close button
    t += 0.05;
    view->advanceAnimations();
    const auto f = view->frame();
    ASSERT_LT(f.bubbleOpacity, 0.5);
    ASSERT_GT(f.closeOpacity, 0.5);
    // Where the button sticks out to the left of the (still scaled) bubble, it is no more opaque than the
    // bubble itself.
    const double k = f.bubbleScale;
    const QImage img = render();
    int most = 0;
    // With scale k the button spans y 196 − 5k to 196 + 13k and x from 170 − 150k to the bubble's
    // edge at 170 − 145k; these bounds assume scaling about (170, 196), and the loop skips one
    // pixel at each edge.
    for (int y = int(196 - 5 * k) + 1; y < int(196 + 13 * k); ++y)
        for (int x = int(170 - 150 * k) + 1; x < int(170 - 145 * k) - 1; ++x)
            most = std::max(most, qAlpha(img.pixel(x, y)));
    EXPECT_GT(most, 0);
    // ceil allows the bubble's opacity to round up once converted to an alpha byte.
    EXPECT_LE(most, int(std::ceil(f.bubbleOpacity * 255)));
}

TEST_F(StageViewTest, PullBackEndsWithNothingDrawn) {
    stage->show(reminder(), pack);
    run(0.7);
    stage->retract();
    run(0.1);
    auto f = view->frame();
    EXPECT_DOUBLE_EQ(f.bubbleOpacity, 0);
    EXPECT_DOUBLE_EQ(f.characterOpacity, 0);
    // The bubble and character are gone after 0.1, but the island stays open until 0.34.
    EXPECT_DOUBLE_EQ(f.islandOpacity, 1); // still open until 0.34
    run(0.7);
    f = view->frame();
    EXPECT_DOUBLE_EQ(f.islandOpacity, 0);
    EXPECT_TRUE(isTransparent(render()));
    EXPECT_TRUE(regions->rects().empty());
}

TEST_F(StageViewTest, AClosedIslandDoesNotCutTheArtOfItsLastCharacterAgain) {
    stage->show(reminder(), pack);
    run(0.7);
    ASSERT_TRUE(art->isCached(pack.id));
    stage->retract();
    run(0.8);
    // keepOnly({}) evicts every pack, so a render of the closed stage must not load the last
    // character's art again.
    art->keepOnly({});
    render();
    EXPECT_FALSE(art->isCached(pack.id));
}

TEST_F(StageViewTest, LongLinesWrapAtTheBubblesWidthAndStayInsideThePanel) {
    std::string longText;
    // Sixty copies of "stretch " give 480 characters, more than the bubble can hold.
    for (int i = 0; i < 60; ++i)
        longText += "stretch ";
    stage->show(reminder(longText), pack);
    run(0.7);
    const auto f = view->frame();
    const auto layout = view->bubbleLayout();
    EXPECT_DOUBLE_EQ(f.bubble.width(), 290);
    EXPECT_GT(layout.textLines.size(), 2);
    // U+2026 is the ellipsis marking text cut off at the last line.
    EXPECT_TRUE(layout.textLines.last().endsWith(QChar(0x2026)));
    EXPECT_LE(f.bubble.bottom() + 14, 370);
    // Text is cut before the answer pills would be pushed out of the panel.
    EXPECT_EQ(layout.pills.size(), 2u); // the answers are never pushed out

    // A medium line wraps without being cut.
    stage->show(reminder("Stand up, roll your shoulders back and take three slow breaths before you go on."),
                pack);
    run(0.5);
    EXPECT_GE(view->bubbleLayout().textLines.size(), 2);
    EXPECT_FALSE(view->bubbleLayout().textLines.join("").contains(QChar(0x2026)));
}

TEST_F(StageViewTest, CharacterWithoutArtLeavesIslandAndBubble) {
    // "ghost" has no atlas folder under dir, so the ArtStore finds no art for it.
    Pack missing = testing::makePack("ghost", {E::happy});
    stage->show(Visit{"ghost", "hello", Line{"Hi!", E::happy}, VisitKind::greeting}, missing);
    run(0.7);
    const auto f = view->frame();
    EXPECT_FALSE(f.drawsCharacter);
    EXPECT_DOUBLE_EQ(f.islandOpacity, 1);
    EXPECT_DOUBLE_EQ(f.bubbleOpacity, 1);
    const QImage img = render();
    // With no character drawn, the island itself shows where the character would stand.
    EXPECT_EQ(testing::pixel(img, 170, 60), Palette::island);
    // No region for a character that is not drawn.
    for (const auto& r : regions->rects())
        EXPECT_NE(r, (Rect{95, 34, 150, 150}));
}

TEST_F(StageViewTest, ActionPillsReportTheirIDAndPokeReportsTheCharacter) {
    // The third argument is the hold time (std::nullopt here; infinity in the held-reminder test),
    // followed by custom action pills.
    stage->show(Visit{"kapi", "peek", Line{"Try me", E::curious}, VisitKind::greeting}, pack, std::nullopt,
                {StageAction{"keep", "Keep", true}, StageAction{"other", "Another", false}});
    run(0.7);
    const auto layout = view->bubbleLayout();
    ASSERT_EQ(layout.pills.size(), 2u);
    EXPECT_EQ(layout.pills[0].title, "Keep");
    EXPECT_EQ(layout.pills[1].title, "Another");
    // A click on the character is reported as a poke through onAnswer, not as an action.
    click(view->frame().character.center());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], SchedulerEvent::poke("kapi"));
    click(pillCentre("other"));
    // Action pills report their id through onAction and add nothing to events.
    EXPECT_EQ(actions, std::vector<std::string>{"other"});
    run(0.1);
    EXPECT_TRUE(view->bubbleLayout().pills.empty());
}

// What assistive technology is offered, as role and name of each part in view order.
std::vector<std::pair<QAccessible::Role, QString>> offered(StageView& view) {
    std::vector<std::pair<QAccessible::Role, QString>> parts;
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&view);
    if (iface == nullptr) {
        ADD_FAILURE() << "no accessible interface";
        return parts;
    }
    for (int i = 0; i < iface->childCount(); ++i) {
        QAccessibleInterface* c = iface->child(i);
        parts.emplace_back(c->role(), c->text(QAccessible::Name));
        EXPECT_EQ(iface->indexOfChild(c), i);
        EXPECT_EQ(c->parent(), iface);
    }
    return parts;
}

// Presses the first child whose name matches; "Kapi" names both the character and the speaker
// text, and the character comes first in view order.
void press(StageView& view, const QString& name) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&view);
    for (int i = 0; i < iface->childCount(); ++i) {
        QAccessibleInterface* c = iface->child(i);
        if (c->text(QAccessible::Name) == name) {
            ASSERT_NE(c->actionInterface(), nullptr) << name.toStdString();
            c->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
            return;
        }
    }
    ADD_FAILURE() << "nothing named " << name.toStdString();
}

TEST_F(StageViewTest, AssistiveTechnologyIsOfferedTheCharacterBubbleAndCloseButton) {
    using R = QAccessible::Role;
    using Parts = std::vector<std::pair<R, QString>>;
    // A closed stage offers no children at all.
    EXPECT_EQ(offered(*view), Parts{}); // a closed stage offers nothing

    stage->show(reminder(), pack);
    run(0.3); // the character is out, the bubble not yet
    EXPECT_EQ(offered(*view), (Parts{{R::Graphic, "Kapi"}}));

    run(0.4);
    // The close button is offered while the bubble can be closed, even though it is transparent until the
    // pointer rests on the stage.
    EXPECT_DOUBLE_EQ(view->frame().closeOpacity, 0);
    const Parts reminderParts{
        {R::Graphic, "Kapi"}, {R::StaticText, "Kapi"}, {R::StaticText, "Time for a glass of water."},
        {R::Button, "Later"}, {R::Button, "Done"},     {R::Button, "Close"}};
    EXPECT_EQ(offered(*view), reminderParts);
    // Parts sit where they are drawn.
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(view.get());
    // Child 5 is the close button, the last of reminderParts.
    const QRect close = iface->child(5)->rect();
    // Accessible rects are in global coordinates, so the view's (20, 191) is mapped before
    // comparing.
    EXPECT_EQ(close, QRect(view->mapToGlobal(QPoint(20, 191)), QSize(18, 18)));
    EXPECT_EQ(iface->childAt(close.center().x(), close.center().y()), iface->child(5));

    press(*view, "Done");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], SchedulerEvent::reminderDone("kapi", "water"));
    run(0.1);
    EXPECT_EQ(offered(*view), (Parts{{R::Graphic, "Kapi"},
                                     {R::StaticText, "Kapi"},
                                     {R::StaticText, "Time for a glass of water."},
                                     {R::Button, "Close"}}));
    // This press reaches the character, the first child named "Kapi".
    press(*view, "Kapi"); // the character: an answered card lets a click poke
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1], SchedulerEvent::poke("kapi"));
    press(*view, "Close");
    // Two seconds lets the stage finish closing, after which nothing is offered.
    run(2);
    EXPECT_EQ(offered(*view), Parts{});
}

TEST_F(StageViewTest, AReminderHeldUntilAnsweredOffersNoCloseButton) {
    // An infinite hold keeps the reminder until it is answered, so no close button is offered
    // before then.
    stage->show(reminder(), pack, std::numeric_limits<double>::infinity());
    run(0.7);
    const auto parts = offered(*view);
    ASSERT_FALSE(parts.empty());
    for (const auto& [role, name] : parts)
        EXPECT_NE(name, "Close");
    press(*view, "Later");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], SchedulerEvent::reminderSnoozed("kapi", "water"));
    run(0.1);
    // Once answered, the close button is offered again as the last child.
    EXPECT_EQ(offered(*view).back(), std::make_pair(QAccessible::Button, QString("Close")));
}

TEST_F(StageViewTest, IslandWidthFollowsTheNotch) {
    stage->show(reminder(), pack);
    run(0.7);
    // Open, the island is the notch width plus 20, with the notch counted as at least 190:
    // max(185, 190) + 20 = 210; with a 200 notch, 220.
    EXPECT_DOUBLE_EQ(view->frame().island.width(), 210); // at least 190 wide while open
    view->setNotch(QSizeF(200, 32));
    EXPECT_DOUBLE_EQ(view->frame().island.width(), 220);
}

TEST_F(StageViewTest, NoPackUsesTheDefaultLedge) {
    StageView other(stage, art, QSizeF(185, 32), true);
    // Without a shown pack the island keeps the notch's height of 32.
    EXPECT_DOUBLE_EQ(other.frame().island.height(), 32);
    // Opened without a pack (never happens through the model), the island would use a ledge of 0.9.
    EXPECT_DOUBLE_EQ(StageView::defaultLedge, 0.9);
}

TEST_F(StageViewTest, RendersCrispAtTwiceTheScale) {
    stage->show(reminder(), pack);
    run(0.7);
    // 680×740 is twice 340×370; with a device pixel ratio of 2 the view paints in its usual
    // coordinates, doubled.
    QImage hi(680, 740, QImage::Format_ARGB32_Premultiplied);
    hi.setDevicePixelRatio(2);
    hi.fill(Qt::transparent);
    view->render(&hi);
    const auto f = view->frame();
    EXPECT_EQ(testing::pixel(hi, 60, int(f.bubble.center().y() * 2)), Palette::white);
    // (340, 240) is the logical point (170, 120) inside the happy frame, doubled.
    EXPECT_EQ(testing::pixel(hi, 340, 240), testing::cellColor(0));
}

} // namespace
} // namespace wrenlings
