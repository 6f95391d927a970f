/*
 * Tests drive OnboardingView through an OnboardingModel built from the bundled catalog and packs,
 * with a ManualClock for the model's delays and a separate time value `t` for the view's
 * animations. The fixture's make() builds model, view and click regions. Each test then changes
 * the model directly or sends synthetic mouse, key or accessibility actions, and calls settle() so
 * the view redraws and its animations finish. Checks cover widget geometry in view coordinates,
 * texts, focus, the click regions the view hands out, accessibility interfaces and pixels from a
 * rendered grab. The last two tests check GuidePeek and IslandPortrait on their own.
 */
#include "support/ManualClock.h"
#include "tests/views/QtApp.h"

#include "WrenlingsData/PackLoader.h"
#include "WrenlingsUI/views/kit/Palette.h"
#include "WrenlingsUI/views/kit/WRType.h"
#include "WrenlingsUI/views/setup/CrewWidgets.h"
#include "WrenlingsUI/views/setup/OnboardingSections.h"
#include "WrenlingsUI/views/setup/OnboardingView.h"
#include "WrenlingsUI/views/setup/TimingWidgets.h"
#include "WrenlingsUI/views/stage/GuidePeek.h"
#include "WrenlingsUI/views/stage/StageView.h"
#include "WrenlingsUI/views/stage/StepNav.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPainterPath>
#include <QPointer>

#include <filesystem>

namespace wrenlings {
namespace {

using Step = OnboardingModel::Step;
using Goodbye = OnboardingModel::Goodbye;

// Bundled resources under the source tree named by WRENLINGS_SOURCE_DIR; the catalog, packs, art
// and fonts all load from here.
const std::filesystem::path resources = std::filesystem::path(WRENLINGS_SOURCE_DIR) / "resources";

// Loaded on first use and then shared by every test in the process.
const Catalog& builtInCatalog() {
    static const Catalog catalog = *Catalog::load(resources / "moments.json");
    return catalog;
}

// Loaded once. Each problem the loader reports becomes a non-fatal test failure, so a broken
// bundled pack fails whichever test first asks for the packs.
const PackLoad& builtIn() {
    static const PackLoad load =
        PackLoader::load(std::vector<std::filesystem::path>{resources / "Packs"}, builtInCatalog(),
                         [](std::string_view line) { ADD_FAILURE() << line; });
    return load;
}

// A copy of one built-in pack, looked up by id in the shared load.
Pack builtInPack(const std::string& id) {
    return builtIn().byID().at(id);
}

// Keeps everything of the base pack, theme and art included, and changes only id, name and the
// add-on flag. make() relies on the kept theme to find an art folder for the clone.
Pack clone(const std::string& base, const std::string& id, const std::string& name, bool addOn = false) {
    Pack p = builtInPack(base);
    p.id = id;
    p.name = name;
    p.addOn = addOn;
    return p;
}

// Takes the list by value and drops every pack whose id is listed; ids not present are simply not
// matched.
std::vector<Pack> without(std::vector<Pack> packs, const std::vector<std::string>& ids) {
    std::erase_if(packs, [&ids](const Pack& p) { return std::ranges::find(ids, p.id) != ids.end(); });
    return packs;
}

// Converts the model's Rect into a QRectF so it compares with Qt rectangles.
QRectF rectOf(const Rect& r) {
    return QRectF(r.x, r.y, r.width, r.height);
}

// The widget's frame in the view.
QRectF frameIn(const QWidget* w, const QWidget* view) {
    // Only the origin is mapped; the size is the widget's own, so this is its rectangle in the
    // view's coordinates.
    return QRectF(QRect(w->mapTo(view, QPoint(0, 0)), w->size()));
}

// Every text block in `root` shows its whole text (no ellipsis, nothing cut).
void expectTextUncut(QWidget* root) {
    for (auto* block : root->findChildren<TextBlock*>()) {
        // Hidden blocks and empty texts are skipped, since nothing of them is shown.
        if (!block->isVisibleTo(root) || block->text().isEmpty())
            continue;
        const QStringList lines = block->lines(block->width());
        // The wrapped lines joined again must give the whole text, ignoring whitespace
        // differences, so no word was dropped or replaced by an ellipsis.
        EXPECT_EQ(lines.join(QLatin1Char(' ')).simplified(), block->text().simplified())
            << "cut: " << block->text().toStdString();
        // The block must also be tall enough for those lines; the 0.5 allows for a fractional text
        // height against an integer widget height.
        EXPECT_GE(block->height() + 0.5, block->textHeight(block->width())) << block->text().toStdString();
    }
}

class OnboardingViewTest : public ::testing::Test {
  protected:
    // The QApplication exists before any widget is made.
    void SetUp() override {
        testing::qtApp();
        // The app's own typeface, so that widths are those the app shows.
        static const bool fonts = WRType::registerFrom(resources / "Fonts");
        ASSERT_TRUE(fonts);
    }

    // Builds a fresh model and view for the given packs, crew and settings. Call it again to start
    // over, as the looping tests do.
    void make(std::vector<Pack> packs = builtIn().packs, Crew crew = {}, Settings settings = {}) {
        std::map<std::string, std::filesystem::path> dirs = builtIn().directories;
        std::map<std::string, Pack> byID;
        for (const Pack& p : packs) {
            byID[p.id] = p;
            // A clone's id is not in the built-in directories. It takes the folder of a built-in
            // pack with the same theme; when several share the theme, the last one visited wins.
            if (!dirs.contains(p.id)) {
                // Clones borrow the folder of the built-in pack whose art they share.
                for (const auto& [id, dir] : builtIn().directories)
                    if (builtInPack(id).theme == p.theme)
                        dirs[p.id] = dir;
            }
        }
        art = std::make_shared<ArtStore>(resources / "Packs", dirs, byID);
        model = std::make_shared<OnboardingModel>(builtInCatalog(), std::move(packs), crew, settings, clock);
        view = std::make_unique<OnboardingView>(model, art, QSizeF(185, 32));
        // Motion stays on here, so tests must call settle() for animations and delays to complete.
        view->setReduceMotion(false);
        view->setTimeSource([this] { return t; });
        // The view publishes the rectangles that take clicks into this shared object, read back by
        // regionRects().
        regions = std::make_shared<ClickRegions>();
        view->setClickRegions(regions);
        view->show();
        settle();
    }

    // Draws pending model changes, runs the model's delays and lets every animation finish.
    void settle(double seconds = 0) {
        // Model changes made before this call are drawn first, and only then does the model clock
        // move, so delays run against the current state.
        view->flush();
        clock->advance(seconds);
        // Three passes, each moving the view's time on by 10 and stepping animations. A change
        // raised in one pass, such as a new section after a model delay, is drawn and animated in
        // the next.
        for (int i = 0; i < 3; ++i) {
            view->flush();
            t += 10;
            view->advanceAnimations();
            QCoreApplication::processEvents();
        }
    }

    // A fixed pixel format, so that pixel reads compare the same way in every test.
    QImage render() { return view->grab().toImage().convertToFormat(QImage::Format_ARGB32); }

    // With no point given, the click lands at the widget's centre. The events go straight to the
    // target, so a widget covered by another still receives them; tests that care check childAt
    // first.
    void click(QWidget* target, QPointF at = {-1, -1}) {
        if (at.x() < 0)
            at = QRectF(target->rect()).center();
        QMouseEvent press(QEvent::MouseButtonPress, at, target->mapToGlobal(at), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, target->mapToGlobal(at), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &release);
    }

    // The view's window takes the keyboard, as the panel does when setup shows.
    void activate() {
        // Activation is asynchronous. Events are processed up to 200 times, 10 ms each, until the
        // window is active, and then the test asserts that it is.
        view->activateWindow();
        for (int i = 0; i < 200 && !view->isActiveWindow(); ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        ASSERT_TRUE(view->isActiveWindow());
        settle();
    }

    // A key pressed and released where the keyboard is.
    void key(int k) {
        // The key goes to the focused widget, or to the view when nothing has focus. The QPointer
        // turns null if the press deletes its target, for example when Return rebuilds the
        // section, and the release is then skipped.
        QPointer<QWidget> target = QApplication::focusWidget() ? QApplication::focusWidget() : view.get();
        QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, k, Qt::NoModifier);
        if (target)
            QCoreApplication::sendEvent(target, &release);
        settle();
    }

    static QString focusedName() {
        // Prefers the button's accessible name over its text, so icon or styled buttons are found
        // by name. Gives an empty string when focus is not on a button.
        auto* button = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
        return button ? (button->accessibleName().isEmpty() ? button->text() : button->accessibleName())
                      : QString();
    }

    std::vector<QRectF> regionRects() const {
        std::vector<QRectF> out;
        for (const Rect& r : regions->rects())
            out.push_back(rectOf(r));
        return out;
    }

    // Null when the current section is not a T; tests use this both to fetch a section and to
    // assert which step is shown.
    template <class T> T* section() const { return qobject_cast<T*>(view->section()); }

    static void expectUncut(QWidget* root) { expectTextUncut(root); }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<ArtStore> art;
    std::shared_ptr<OnboardingModel> model;
    std::unique_ptr<OnboardingView> view;
    std::shared_ptr<ClickRegions> regions;
    double t = 0;
};

TEST_F(OnboardingViewTest, GreetingHangsTheGuideAboveItsCard) {
    make();
    // The expected numbers come from the message below: 190 + 20 wide and 32 + 2 + 150 high give
    // 210 x 184, centred at x 75 in the 360-wide view.
    EXPECT_EQ(view->size(), QSize(360, 760));
    EXPECT_EQ(view->peekRect(), QRectF(75, 0, 210, 184))
        << "island 190 + 20 wide; notch 32 + 2 + cell 150 high";
    const QRectF card = view->cardRect();
    // 19 + 322 + 19 = 360, so the card sits centred in the view; its top is 184 + 10.
    EXPECT_EQ(card.x(), 19);
    EXPECT_EQ(card.width(), 322);
    EXPECT_EQ(card.y(), 194) << "10 under the peek";
    EXPECT_EQ(view->speechCard()->text(), "Hi! I'm Roru. I just moved into your notch, and it's so cozy!");
    EXPECT_EQ(view->speechCard()->note(), "My friends and I will remind you to eat, drink water, sit up and "
                                          "sleep. We stay quiet during calls.");
    auto* hello = section<HelloSection>();
    ASSERT_TRUE(hello);
    ASSERT_TRUE(hello->friendsRow());
    EXPECT_EQ(hello->friendsRow()->faceRects().size(), 8u);
    EXPECT_EQ(hello->friendsRow()->accessibleName(),
              "Roru's friends: Mirchi, Melo, Sir Pounce, Kapi, Bolt, Coach Flex, Ticky and Boo");
    EXPECT_EQ(hello->nav()->leadingButton()->text(), "Skip setup");
    EXPECT_TRUE(hello->nav()->continueButton()->isEnabled());
    EXPECT_EQ(hello->nav()->dots()->current(), 1);
    EXPECT_EQ(hello->nav()->dots()->accessibleName(), "Step 1 of 4");
    // Order matters: the peek comes first and the card second.
    EXPECT_EQ(regionRects(), (std::vector<QRectF>{view->peekRect(), card}));
    EXPECT_GE(card.bottom(), frameIn(hello->nav(), view.get()).bottom() + 14);
    expectUncut(view->card());

    const QImage img = render();
    // Pixels are sampled on the island near the top, on the card's left edge at mid-height, and in
    // two places that must stay transparent.
    EXPECT_EQ(testing::pixel(img, 180, 8), Palette::island);
    EXPECT_EQ(testing::pixel(img, int(card.left()) + 6, int(card.center().y())), Palette::white);
    EXPECT_EQ(testing::pixel(img, 5, 750).alpha(), 0) << "the panel is clear below the card";
    EXPECT_EQ(testing::pixel(img, 5, 100).alpha(), 0) << "and beside the island";
}

TEST_F(OnboardingViewTest, GuideDropsInOnceAfterAQuarterSecond) {
    make();
    // The view counts itself introduced at once, even though the guide's drop is still pending.
    EXPECT_TRUE(view->introduced());
    EXPECT_FALSE(view->guidePeek()->peeked());
    EXPECT_EQ(view->guidePeek()->frame().faceOpacity, 0);
    // One microsecond short of 0.25 s the guide has not dropped; the next microsecond crosses the
    // threshold.
    settle(0.25 - 0.000001);
    EXPECT_FALSE(view->guidePeek()->peeked());
    settle(0.000001);
    EXPECT_TRUE(view->guidePeek()->peeked());
    const auto f = view->guidePeek()->frame();
    EXPECT_EQ(f.faceOpacity, 1);
    // The face is 150 square, centred in the 210-wide peek ((210 − 150) / 2 = 30) and placed 34
    // down, under the 32-high notch plus 2.
    EXPECT_EQ(f.face, QRectF(30, 34, 150, 150));
    EXPECT_EQ(view->guidePeek()->accessibleName(), "Roru, peeking from the notch");

    // Later peeks (another face, the host) never drop in again.
    model->next();
    model->hover("melo", true);
    settle();
    EXPECT_EQ(view->guidePeek()->identity(), "melo");
    EXPECT_TRUE(view->guidePeek()->peeked());
}

TEST_F(OnboardingViewTest, HiddenCardKeepsTheFirstGuideFromDroppingIn) {
    // The model is hidden before the view exists, so the view sees a hidden card from
    // construction. No settle() runs, which shows the guide appears without waiting for the drop.
    std::vector<Pack> packs = builtIn().packs;
    art = nullptr;
    model = std::make_shared<OnboardingModel>(builtInCatalog(), packs, Crew{}, Settings{}, clock);
    model->setCardHidden(true);
    art = std::make_shared<ArtStore>(resources / "Packs", builtIn().directories, builtIn().byID());
    view = std::make_unique<OnboardingView>(model, art, QSizeF(185, 32));
    view->setReduceMotion(false);
    view->setTimeSource([this] { return t; });
    EXPECT_TRUE(view->guidePeek()->peeked()) << "shown at once";
    EXPECT_TRUE(view->introduced());
}

TEST_F(OnboardingViewTest, CrewStepShowsChipsRowsAndTheHoveredFace) {
    make();
    model->next();
    settle();
    auto* crew = section<CrewSection>();
    ASSERT_TRUE(crew);
    // Ten chips; the first is the locked Eyes chip, on and explained by its tooltip, while every
    // other chip has no tooltip and is not locked.
    ASSERT_EQ(crew->chips().size(), 10u);
    EXPECT_EQ(crew->chips()[0]->text(), "Eyes");
    EXPECT_EQ(crew->chips()[0]->accessibleName(), "Eyes, locked");
    EXPECT_EQ(crew->chips()[0]->toolTip(), "Roru always stays in your crew.");
    EXPECT_TRUE(crew->chips()[0]->isChecked());
    for (std::size_t i = 1; i < crew->chips().size(); ++i) {
        EXPECT_TRUE(crew->chips()[i]->toolTip().isEmpty());
        EXPECT_FALSE(crew->chips()[i]->isLocked());
    }
    ASSERT_EQ(crew->rows().size(), 3u);
    // A rule separates neighbouring rows, so three rows give two rules.
    ASSERT_EQ(crew->rules().size(), 2u);
    EXPECT_EQ(crew->rules()[0]->indent(), 50);
    EXPECT_EQ(crew->rows()[0]->nameText()->text(), "Roru");
    EXPECT_EQ(crew->rows()[0]->lineText()->text(), "Rests your eyes");
    EXPECT_EQ(crew->rows()[0]->themeText()->text(), "Eyes");
    EXPECT_FALSE(crew->rows()[0]->changeButton()) << "the guide's row has nothing to change to";
    EXPECT_EQ(crew->rows()[0]->face()->accessibleName(), "Roru, Eyes, host");
    EXPECT_EQ(crew->rows()[1]->face()->accessibleName(), "Sir Pounce, Posture");

    // The host badge sits on the lower edge of the first face.
    QWidget* badge = crew->rows()[0]->hostBadge();
    ASSERT_TRUE(badge);
    EXPECT_FALSE(crew->rows()[1]->hostBadge());
    const QRectF face = frameIn(crew->rows()[0]->face(), view.get());
    const QRectF badgeFrame = frameIn(badge, view.get());
    EXPECT_NEAR(badgeFrame.center().x(), face.center().x(), 1);
    // The badge centre sits 6 pixels below the face's bottom edge, within a pixel, and must not
    // reach the next face or leave its own row.
    EXPECT_NEAR(badgeFrame.center().y(), face.bottom() + 6, 1);
    EXPECT_FALSE(badgeFrame.intersects(frameIn(crew->rows()[1]->face(), view.get()))) << "off the next face";
    EXPECT_LE(badgeFrame.bottom(), frameIn(crew->rows()[0], view.get()).bottom()) << "above the rule";

    EXPECT_EQ(crew->footer()->text(), "Hover a face to see it peek from your notch.");
    EXPECT_EQ(crew->footer()->style().color, Palette::muted);
    EXPECT_GE(crew->footer()->height(), 28);
    EXPECT_FALSE(crew->note()->isVisibleTo(view.get()));
    EXPECT_EQ(view->face(), Expression::curious);
    expectUncut(view->card());

    // Kept to check below that the card does not change height when the speech line changes.
    const double cardHeight = view->cardRect().height();
    model->hover("melo", true);
    settle();
    EXPECT_EQ(view->guidePeek()->identity(), "melo");
    EXPECT_EQ(view->face(), Expression::happy);
    EXPECT_TRUE(crew->footer()->text().startsWith(QStringLiteral("Melo: \u201C")));
    EXPECT_EQ(crew->footer()->style().color, Palette::body);
    EXPECT_EQ(view->speechCard()->text(), "I'm already in. Pick 2 more friends to join me!");
    // Eyes is locked, so toggling it answers with an eyes line instead of removing the theme; the
    // card height must stay the same for that line.
    model->hover("melo", false);
    model->toggle("eyes");
    settle();
    EXPECT_EQ(view->guidePeek()->identity(), "roru");
    EXPECT_EQ(view->speechCard()->text(), QString::fromUtf8(OnboardingModel::eyesLines[0].data()));
    EXPECT_EQ(view->cardRect().height(), cardHeight) << "the card keeps room for every eyes line";
    EXPECT_EQ(regionRects(), (std::vector<QRectF>{view->peekRect(), view->cardRect()}));

    // The pointer on a face (its circle, not the square corners) previews that character.
    FaceView* posture = section<CrewSection>()->rows()[1]->face();
    // (1, 1) is a square corner outside the face's circle, so no pack is hovered; (20, 20) is
    // inside and previews Sir Pounce. A Leave event clears the preview.
    QMouseEvent corner(QEvent::MouseMove, QPointF(1, 1), posture->mapToGlobal(QPointF(1, 1)), Qt::NoButton,
                       Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(posture, &corner);
    EXPECT_FALSE(model->hoveredPack());
    QMouseEvent inside(QEvent::MouseMove, QPointF(20, 20), posture->mapToGlobal(QPointF(20, 20)),
                       Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(posture, &inside);
    EXPECT_EQ(model->hoveredPack(), "sir-pounce");
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(posture, &leave);
    EXPECT_FALSE(model->hoveredPack());
}

// The crew step's card as the user sees it: the chips, the list, the note, the footer and the buttons
// one under the other without overlapping, each row at least as tall as it asks, the host badge on its
// face, every chip inside the card and the first thing under the pointer at its centre, no text cut.
void expectCrewCardLaidOut(OnboardingView* view, CrewSection* crew) {
    const QRectF card = view->cardRect();
    std::vector<QWidget*> stack;
    // The stack is the crew section's direct children that are visible and managed by its layout,
    // sorted by their layout index so neighbours are compared in screen order.
    for (QWidget* w : crew->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (w->isVisibleTo(view) && crew->layout()->indexOf(w) >= 0)
            stack.push_back(w);
    std::ranges::sort(stack, {}, [crew](QWidget* w) { return crew->layout()->indexOf(w); });
    for (std::size_t i = 0; i < stack.size(); ++i) {
        const QRectF frame = frameIn(stack[i], view);
        EXPECT_TRUE(card.contains(frame)) << stack[i]->metaObject()->className() << " leaves the card";
        // No widget may be shorter than its minimum size hint, and each must start at or below the
        // bottom of the one before.
        EXPECT_GE(stack[i]->height(), stack[i]->minimumSizeHint().height())
            << stack[i]->metaObject()->className() << " squashed";
        if (i > 0) {
            EXPECT_LE(frameIn(stack[i - 1], view).bottom(), frame.top())
                << stack[i - 1]->metaObject()->className() << " runs into "
                << stack[i]->metaObject()->className();
        }
    }
    for (ThemeChip* chip : crew->chips()) {
        const QRectF frame = frameIn(chip, view);
        EXPECT_TRUE(card.contains(frame)) << chip->text().toStdString() << " leaves the card";
        EXPECT_GE(chip->height(), chip->sizeHint().height()) << chip->text().toStdString();
        const QPoint centre = frame.center().toPoint();
        // The chip's centre is hit-tested through the view; a chip covered by a later sibling
        // would fail here even though direct clicks still reach it.
        QWidget* hit = view->childAt(centre);
        EXPECT_TRUE(hit == chip || chip->isAncestorOf(hit)) << chip->text().toStdString() << " is covered";
    }
    for (std::size_t i = 0; i < crew->rows().size(); ++i) {
        CrewRow* row = crew->rows()[i];
        EXPECT_GE(row->height(), row->minimumSizeHint().height()) << row->theme() << " squashed";
        if (i > 0) {
            EXPECT_LE(frameIn(crew->rows()[i - 1], view).bottom(), frameIn(row, view).top());
        }
        // Only the host's row has a badge. It must sit on its face and stay inside the crew list.
        if (QWidget* badge = row->hostBadge()) {
            const QRectF face = frameIn(row->face(), view);
            EXPECT_NEAR(frameIn(badge, view).center().y(), face.bottom() + 6, 1) << "badge off its face";
            EXPECT_TRUE(frameIn(crew->crewList(), view).contains(frameIn(badge, view)));
        }
    }
    expectTextUncut(view->card());
}

TEST_F(OnboardingViewTest, CrewCardIsLaidOutAgainAfterEveryPick) {
    struct Case {
        const char* name;
        std::vector<const char*> taps; // chips tapped in order, by their text
    };
    // Starting from the default crew of Eyes, Posture and Water: "one off" drops Posture, "off and
    // on again" restores it, and the later cases reach the three-theme limit before swapping.
    const Case cases[] = {
        {"first layout", {}},
        {"one off", {"Posture"}},
        {"off and on again", {"Posture", "Posture"}},
        {"one on below the limit", {"Posture", "Tech"}},
        {"swap at the limit", {"Tech", "Posture", "Tech"}},
        {"swap twice", {"Posture", "Tech", "Tech", "Sleep"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh model and view, so picks from one case do not carry into
        // the next.
        make();
        model->next();
        settle();
        for (const char* text : c.taps) {
            // The section is fetched again on every tap because a pick can rebuild the card and
            // its chips.
            auto* crew = section<CrewSection>();
            ThemeChip* chip = nullptr;
            for (auto* candidate : crew->chips())
                if (candidate->text() == text)
                    chip = candidate;
            ASSERT_TRUE(chip) << text;
            // The tap goes where the user sees the chip: through the view, not to the chip directly.
            const QPoint at = frameIn(chip, view.get()).center().toPoint();
            QWidget* target = view->childAt(at);
            ASSERT_TRUE(target == chip || (target && chip->isAncestorOf(target))) << text << " is covered";
            click(chip);
            settle();
            expectCrewCardLaidOut(view.get(), section<CrewSection>());
        }
        expectCrewCardLaidOut(view.get(), section<CrewSection>());
    }
}

TEST_F(OnboardingViewTest, StepNavigationButtonsDriveTheModel) {
    make();
    // Each click is followed by settle() so the next section exists before its buttons are used.
    click(section<HelloSection>()->nav()->continueButton());
    settle();
    EXPECT_EQ(model->step(), Step::crew);
    ASSERT_TRUE(section<CrewSection>());
    EXPECT_EQ(section<CrewSection>()->nav()->leadingButton()->text(), "Back");
    EXPECT_EQ(section<CrewSection>()->nav()->dots()->current(), 2);
    click(section<CrewSection>()->nav()->continueButton());
    settle();
    EXPECT_EQ(model->step(), Step::timing);
    click(section<TimingSection>()->nav()->leadingButton());
    settle();
    EXPECT_EQ(model->step(), Step::crew);
    click(section<CrewSection>()->nav()->leadingButton());
    settle();
    // On the first step the leading button is Skip setup, which jumps straight to the final step.
    click(section<HelloSection>()->nav()->leadingButton());
    settle();
    EXPECT_EQ(model->step(), Step::set) << "Skip setup";
    EXPECT_TRUE(section<YoureSetSection>());
}

TEST_F(OnboardingViewTest, ChipsForwardTapsAndTheLimitHintTurnsTheFooterBlue) {
    make();
    model->next();
    settle();
    auto* crew = section<CrewSection>();
    ThemeChip* tech = nullptr;
    for (auto* chip : crew->chips())
        if (chip->text() == "Tech")
            tech = chip;
    ASSERT_TRUE(tech);
    // With three themes already chosen, tapping a fourth sets the limit hint instead of adding it,
    // and the footer turns blue.
    click(tech);
    settle();
    EXPECT_TRUE(model->limitHint());
    EXPECT_EQ(crew->footer()->text(), "That's your 3. Tap one off to swap it.");
    EXPECT_EQ(crew->footer()->style().color, Palette::blue);
    // Tapping the locked chip answers with an eyes line and leaves Eyes selected first.
    click(crew->chips()[0]);
    settle();
    EXPECT_TRUE(model->eyesLine()) << "the locked chip answers with a line";
    EXPECT_EQ(model->selectedThemes().front(), "eyes");
}

TEST_F(OnboardingViewTest, AReadersToggleOnAChipChangesTheCrewAsATapDoes) {
    make();
    model->next();
    settle();
    // Finds the chip by its text and runs the accessibility toggle action on it. FAIL inside the
    // lambda only ends the lambda, so an ASSERT on the model follows each call.
    const auto toggle = [&](const QString& name) {
        for (auto* chip : section<CrewSection>()->chips())
            if (chip->text() == name) {
                QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(chip);
                ASSERT_TRUE(iface && iface->actionInterface());
                EXPECT_EQ(iface->role(), QAccessible::CheckBox);
                iface->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
                settle();
                return;
            }
        FAIL() << name.toStdString();
    };
    toggle("Posture");
    // Turning Posture off leaves Eyes and Water; turning Sleep on appends it, so the model keeps
    // themes in the order they were picked.
    EXPECT_EQ(model->selectedThemes(), (std::vector<std::string>{"eyes", "water"}));
    toggle("Sleep");
    EXPECT_EQ(model->selectedThemes(), (std::vector<std::string>{"eyes", "water", "sleep"}));
    // Every chip's accessible checked state must match its on state after the changes.
    for (auto* chip : section<CrewSection>()->chips()) {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(chip);
        EXPECT_EQ(iface->state().checked, chip->isOn()) << chip->text().toStdString();
    }
}

TEST_F(OnboardingViewTest, OneThemeHasNoRuleAndAWaitingLinkShowsABlueNote) {
    // With Roru removed and only Posture on, there is a single row and no rule. The waiting link
    // shows a blue note in Medium weight; compare DemiBold once an add-on is tapped.
    make(without(builtIn().packs, {"roru"}));
    model->next();
    model->toggle("posture");
    model->setWaitingLink("Sir Pounce");
    settle();
    auto* crew = section<CrewSection>();
    EXPECT_EQ(crew->rows().size(), 1u);
    EXPECT_TRUE(crew->rules().empty());
    EXPECT_TRUE(crew->note()->isVisibleTo(view.get()));
    EXPECT_EQ(crew->note()->text(), "Sir Pounce opens in Browse after setup.");
    EXPECT_EQ(crew->note()->style().color, Palette::blue);
    EXPECT_EQ(crew->note()->style().font.weight(), QFont::Medium);
    EXPECT_EQ(view->speechCard()->text(), "Who should move in? Pick up to 3.");
    expectUncut(view->card());
}

TEST_F(OnboardingViewTest, LongListOfAlternativesScrollsInsideItsRow) {
    auto packs = builtIn().packs;
    // Nine Water clones plus an add-on give Melo's row ten alternatives, more than the list can
    // show at its maximum height.
    for (int i = 0; i < 9; ++i)
        packs.push_back(clone("melo", "drop-" + std::to_string(i), "Drop " + std::to_string(i)));
    packs.push_back(clone("melo", "rain", "Rain", true));
    make(packs);
    model->next();
    model->toggleChange("water");
    settle();
    auto* crew = section<CrewSection>();
    CrewRow* water = crew->rows()[2];
    ASSERT_TRUE(water->isOpen());
    EXPECT_FALSE(water->lineText()) << "the row line gives way to the list";
    ASSERT_TRUE(water->changeList());
    EXPECT_EQ(water->changeButton()->accessibleName(), "Change Melo");
    EXPECT_EQ(water->changeButton()->accessibleDescription(), "Shows the other Water characters");
    // The list is capped at maxHeight, rounded up, while its content is taller, so it must scroll
    // inside the row rather than stretch the card.
    EXPECT_LE(water->changeList()->height(), std::ceil(ChangeList::maxHeight));
    EXPECT_GT(water->changeList()->contentHeight(water->changeList()->width()), ChangeList::maxHeight);
    const auto& options = water->changeList()->options();
    ASSERT_EQ(options.size(), 10u);
    EXPECT_EQ(options.back()->accessibleName(), "Rain, Water, add-on");
    EXPECT_EQ(options.front()->accessibleName(), "Drop 0, Water");
    EXPECT_LE(view->cardRect().bottom(), 760) << "the card stays inside the panel";
    // The list lies on the crew list's own tint, not on a white scroll area.
    QWidget* viewport = water->changeList()->scrollArea()->viewport();
    // A point 12 pixels in from the viewport's right edge and 2 down, over empty list area, must
    // show the inset tint.
    const QPoint empty = viewport->mapTo(view.get(), QPoint(viewport->width() - 12, 2));
    EXPECT_EQ(testing::pixel(render(), empty.x(), empty.y()), Palette::inset);

    // Tapping the add-on does not change the pick: Water stays Melo, the model records the tap,
    // and the note turns DemiBold.
    click(options.back());
    settle();
    EXPECT_TRUE(model->addOnTapped());
    EXPECT_EQ(model->picks().at("water"), "melo");
    EXPECT_EQ(crew->note()->style().color, Palette::blue);
    EXPECT_EQ(crew->note()->style().font.weight(), QFont::DemiBold);

    // The section is fetched again because the tap rebuilt the rows. Picking Drop 0 changes the
    // pick and closes the row's list.
    click(section<CrewSection>()->rows()[2]->changeList()->options().front());
    settle();
    EXPECT_EQ(model->picks().at("water"), "drop-0");
    EXPECT_FALSE(section<CrewSection>()->rows()[2]->isOpen());
}

TEST_F(OnboardingViewTest, TimingStepAsksWhatThePickedThemesNeed) {
    make();
    // From Eyes, Posture and Water, the toggles leave Eyes, Meals and Sleep, which ask for
    // bedtime, lunch and dinner; birthday and start at login follow.
    model->next();
    model->toggle("posture");
    model->toggle("water");
    model->toggle("meals");
    model->toggle("sleep");
    model->next();
    int asked = 0;
    // Counts calendar requests; nothing on this step should ask.
    model->onRequestCalendar = [&asked] { ++asked; };
    settle();
    auto* timing = section<TimingSection>();
    ASSERT_TRUE(timing);
    std::vector<std::string> titles, notes;
    for (auto* row : timing->rows()) {
        titles.push_back(row->titleText()->text().toStdString());
        notes.push_back(row->noteText() ? row->noteText()->text().toStdString() : "-");
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"Bedtime", "Lunch", "Dinner", "Birthday", "Start at login"}));
    EXPECT_EQ(notes, (std::vector<std::string>{"for Boo", "for Mirchi", "for Mirchi", "optional", "-"}));
    // Five rows give four rules, and the timing rules start at indent 0, unlike the crew's 50.
    EXPECT_EQ(timing->rules().size(), 4u);
    EXPECT_EQ(timing->rules()[0]->indent(), 0);
    EXPECT_EQ(view->speechCard()->text(), "When do you eat and sleep? I'm still learning Earth hours!");
    EXPECT_EQ(view->face(), Expression::caring);

    const QRectF box = frameIn(timing->box(), view.get());
    // The question box is narrower than 286 and centred on the card within a pixel.
    EXPECT_LT(box.width(), 286) << "the questions keep their own width";
    EXPECT_NEAR(box.center().x(), view->cardRect().center().x(), 1);
    for (auto* row : timing->rows())
        EXPECT_GE(row->height(), 34);
    expectUncut(view->card());

    TimeStepper* bedtime = timing->rows()[0]->stepper();
    EXPECT_EQ(bedtime->label(), "11:00 PM");
    EXPECT_GE(bedtime->labelText()->width(), 62);
    // Each time button says which time it moves.
    const std::pair<const char*, const char*> names[] = {{"Bedtime earlier", "Bedtime later"},
                                                         {"Lunch earlier", "Lunch later"},
                                                         {"Dinner earlier", "Dinner later"}};
    std::size_t steppers = 0;
    for (auto* row : timing->rows()) {
        if (!row->stepper())
            continue;
        ASSERT_LT(steppers, std::size(names));
        EXPECT_EQ(row->stepper()->minusButton()->accessibleName(), names[steppers].first);
        EXPECT_EQ(row->stepper()->plusButton()->accessibleName(), names[steppers].second);
        auto* iface = QAccessible::queryAccessibleInterface(row->stepper()->plusButton());
        ASSERT_TRUE(iface);
        EXPECT_EQ(iface->text(QAccessible::Name), names[steppers].second);
        ++steppers;
    }
    EXPECT_EQ(steppers, std::size(names));
    // Each plus adds 30 minutes, and past midnight the label wraps to AM: 11:00 PM, then 11:30 PM,
    // then 12:00 AM.
    click(bedtime->plusButton());
    settle();
    EXPECT_EQ(section<TimingSection>()->rows()[0]->stepper()->label(), "11:30 PM");
    click(section<TimingSection>()->rows()[0]->stepper()->plusButton());
    settle();
    EXPECT_EQ(section<TimingSection>()->rows()[0]->stepper()->label(), "12:00 AM");
    // Lunch shows its default, yet mealTimes stays empty, so a shown default is not stored until
    // it is changed.
    EXPECT_EQ(timing->rows()[1]->stepper()->label(), "1:00 PM") << "lunch shows its default";
    EXPECT_TRUE(model->mealTimes().empty());

    BlueSwitch* login = timing->rows()[4]->loginSwitch();
    auto* iface = QAccessible::queryAccessibleInterface(login);
    ASSERT_TRUE(iface);
    EXPECT_EQ(iface->text(QAccessible::Name), "Start at login");
    EXPECT_EQ(iface->text(QAccessible::Value), "On");
    // Start at login begins On; one click turns it off, moves the knob to 0, and does not request
    // the calendar.
    click(login);
    settle();
    EXPECT_FALSE(model->startAtLogin());
    EXPECT_EQ(iface->text(QAccessible::Value), "Off");
    EXPECT_EQ(login->knobPosition(), 0);
    EXPECT_EQ(asked, 0);
}

TEST_F(OnboardingViewTest, CalendarAndBirthdayControlsFollowTheModel) {
    make();
    model->next();
    // Posture off and Schedule on leave Eyes, Water and Schedule: three timing rows, with the
    // calendar first.
    model->toggle("posture");
    model->toggle("schedule");
    model->next();
    int asked = 0;
    model->onRequestCalendar = [&asked] { ++asked; };
    settle();
    auto* timing = section<TimingSection>();
    ASSERT_EQ(timing->rows().size(), 3u);
    TimingRow* calendar = timing->rows()[0];
    EXPECT_EQ(calendar->noteText()->text(), "for Ticky");
    ASSERT_TRUE(calendar->allowButton());
    EXPECT_TRUE(calendar->allowButton()->isVisibleTo(view.get()));
    EXPECT_FALSE(calendar->allowedMark()->isVisibleTo(view.get()));
    EXPECT_EQ(calendar->allowButton()->toolTip(), "Lets the Schedule character warn you before meetings");
    // The allow button only calls the model's callback. The button turns into the Allowed mark
    // once the model says access is granted.
    click(calendar->allowButton());
    EXPECT_EQ(asked, 1);
    model->setCalendarAllowed(true);
    settle();
    EXPECT_FALSE(calendar->allowButton()->isVisibleTo(view.get()));
    EXPECT_TRUE(calendar->allowedMark()->isVisibleTo(view.get()));
    EXPECT_EQ(calendar->allowedMark()->accessibleName(), "Allowed");

    BirthdayControl* birthday = timing->rows()[1]->birthday();
    ASSERT_TRUE(birthday);
    EXPECT_EQ(birthday->monthButton()->text(), "Month");
    EXPECT_TRUE(birthday->monthButton()->isPlaceholder());
    EXPECT_EQ(birthday->dayButton()->text(), "Day");
    EXPECT_FALSE(birthday->removeButton()->isVisibleTo(view.get()));
    EXPECT_EQ(birthday->dayChoices().size(), 31);
    EXPECT_EQ(birthday->monthChoices().size(), 12);
    // Choices are 0-based and months 1-based: index 1 sets month 2. February then offers 29 days,
    // and index 28 is day 29.
    birthday->monthChoices()[1]->trigger();
    settle();
    EXPECT_EQ(model->birthdayMonth(), 2);
    EXPECT_EQ(birthday->monthButton()->text(), BirthdayControl::months()[1]);
    EXPECT_FALSE(birthday->monthButton()->isPlaceholder());
    EXPECT_TRUE(birthday->dayButton()->isPlaceholder());
    EXPECT_TRUE(birthday->removeButton()->isVisibleTo(view.get()));
    EXPECT_EQ(birthday->dayChoices().size(), 29);
    birthday->dayChoices()[28]->trigger();
    settle();
    EXPECT_EQ(birthday->dayButton()->text(), "29");
    EXPECT_EQ(birthday->removeButton()->accessibleName(), "Remove birthday");
    // Remove clears the month and hides itself again.
    click(birthday->removeButton());
    settle();
    EXPECT_FALSE(model->birthdayMonth());
    EXPECT_FALSE(birthday->removeButton()->isVisibleTo(view.get()));
    expectUncut(view->card());
}

TEST_F(OnboardingViewTest, BirthdayGridsOpenInsideTheCardCoveringNoButton) {
    make();
    model->next();
    model->next();
    settle();
    auto* timing = section<TimingSection>();
    ASSERT_TRUE(timing);
    BirthdayControl* birthday = nullptr;
    for (auto* row : timing->rows())
        if (row->birthday())
            birthday = row->birthday();
    ASSERT_TRUE(birthday);
    using Grid = BirthdayControl::Grid;
    struct Case {
        const char* name;
        MenuLabelButton* button;
        Grid grid;
        int choices;
        QString pick;
    };
    // Picking months()[2] gives month 3, and "30" gives day 30; both are checked after the loop.
    const Case cases[] = {
        {"month", birthday->monthButton(), Grid::month, 12, BirthdayControl::months()[2]},
        {"day", birthday->dayButton(), Grid::day, 31, "30"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The closed height is read before opening, so the card must grow for the grid and come
        // back within a pixel after a choice.
        const double closedHeight = view->cardRect().height();
        click(c.button);
        settle();
        ASSERT_EQ(birthday->openGrid(), c.grid);
        QWidget* grid = c.grid == Grid::month ? birthday->monthGrid() : birthday->dayGrid();
        ASSERT_TRUE(grid->isVisibleTo(view.get()));
        const QRectF gridFrame = frameIn(grid, view.get());
        EXPECT_LE(gridFrame.height(), 200) << "not a list as tall as the card";
        EXPECT_LE(gridFrame.width(), 300);
        EXPECT_TRUE(view->cardRect().contains(gridFrame)) << "inside the card";
        EXPECT_GT(view->cardRect().height(), closedHeight) << "the card grows to hold it";
        // No other visible button in the card may lie under the open grid.
        for (auto* other : view->card()->findChildren<QAbstractButton*>()) {
            if (grid->isAncestorOf(other) || !other->isVisibleTo(view.get()))
                continue;
            EXPECT_FALSE(gridFrame.intersects(frameIn(other, view.get()))) << other->text().toStdString();
        }
        // The last click region is the grown card, so clicks on the grid are taken by the panel.
        EXPECT_EQ(regionRects().back(), view->cardRect()) << "the taller card takes its clicks";
        std::vector<QAbstractButton*> cells;
        for (auto* cell : grid->findChildren<QAbstractButton*>())
            if (cell->isVisibleTo(grid))
                cells.push_back(cell);
        ASSERT_EQ(static_cast<int>(cells.size()), c.choices);
        QAbstractButton* picked = nullptr;
        for (QAbstractButton* cell : cells) {
            EXPECT_EQ(cell->font().family().toStdString(), std::string(WRType::familyName));
            EXPECT_TRUE(QRectF(grid->rect()).contains(frameIn(cell, grid))) << cell->text().toStdString();
            // Each cell uses the app's font and is at least as wide as its text.
            EXPECT_GE(cell->width(), cell->fontMetrics().horizontalAdvance(cell->text())) << "text cut";
            if (cell->text() == c.pick)
                picked = cell;
        }
        ASSERT_TRUE(picked);
        click(picked);
        settle();
        EXPECT_EQ(birthday->openGrid(), Grid::none) << "a choice closes the grid";
        EXPECT_FALSE(grid->isVisibleTo(view.get()));
        EXPECT_NEAR(view->cardRect().height(), closedHeight, 1);
    }
    EXPECT_EQ(model->birthdayMonth(), 3);
    EXPECT_EQ(model->birthdayDay(), 30);
    EXPECT_EQ(birthday->dayButton()->text(), "30");

    // The button again closes its grid; the other button swaps it.
    click(birthday->monthButton());
    click(birthday->dayButton());
    EXPECT_EQ(birthday->openGrid(), Grid::day);
    click(birthday->dayButton());
    EXPECT_EQ(birthday->openGrid(), Grid::none);
}

TEST_F(OnboardingViewTest, TheKeyboardStartsOnContinueWithAVisibleRingAndReturnPressesIt) {
    make();
    activate();
    auto* hello = section<HelloSection>();
    ASSERT_TRUE(hello);
    QAbstractButton* next = hello->nav()->continueButton();
    EXPECT_TRUE(next->hasFocus());
    const auto ring = view->focusRingRect();
    ASSERT_TRUE(ring);
    const QRectF frame = frameIn(next, view.get());
    EXPECT_TRUE(ring->contains(frame));
    // Three pixels above Continue's top, inside the ring over the white card, blue must exceed red
    // by more than 40.
    const QColor drawn = testing::pixel(render(), int(frame.center().x()), int(frame.top()) - 3);
    EXPECT_GT(drawn.blue(), drawn.red() + 40) << "the ring shows over the white card";

    // Tab and Shift+Tab go round the card's controls; the arrows too.
    key(Qt::Key_Tab);
    EXPECT_TRUE(hello->nav()->leadingButton()->hasFocus());
    key(Qt::Key_Backtab);
    EXPECT_TRUE(next->hasFocus());
    key(Qt::Key_Left);
    EXPECT_TRUE(hello->nav()->leadingButton()->hasFocus());
    key(Qt::Key_Down);
    EXPECT_TRUE(next->hasFocus());

    // Return presses Continue, and on the next step focus lands on that step's Continue.
    key(Qt::Key_Return);
    EXPECT_EQ(model->step(), Step::crew);
    auto* crew = section<CrewSection>();
    ASSERT_TRUE(crew);
    EXPECT_TRUE(crew->nav()->continueButton()->hasFocus()) << "the keyboard stays on Continue";
}

TEST_F(OnboardingViewTest, SpaceAndReturnActOnTheFocusedControlThroughEveryStep) {
    std::vector<Pack> packs = builtIn().packs;
    // A second Water character, so a row below has a Change button to focus.
    packs.push_back(clone("melo", "drop", "Drop"));
    make(packs);
    activate();
    key(Qt::Key_Return);
    ASSERT_EQ(model->step(), Step::crew);
    // Space on chips swaps Posture for Sleep; the keyboard stays on the chip when the card is built again.
    const auto focusChip = [this](const QString& title) {
        // Tabs at most 40 times, so a control that never gets focus fails the assert instead of
        // looping forever.
        for (int i = 0; i < 40 && focusedName() != title; ++i)
            key(Qt::Key_Tab);
        return focusedName() == title;
    };
    ASSERT_EQ(model->selectedThemes(), (std::vector<std::string>{"eyes", "posture", "water"}));
    for (const QString& title : {QStringLiteral("Posture"), QStringLiteral("Sleep")}) {
        ASSERT_TRUE(focusChip(title)) << title.toStdString();
        // Space on Posture turns it off, Space on Sleep turns it on, and focus stays on each chip
        // after the rebuild, giving Eyes, Water, Sleep.
        key(Qt::Key_Space);
        EXPECT_EQ(focusedName(), title);
    }
    EXPECT_EQ(model->selectedThemes(), (std::vector<std::string>{"eyes", "water", "sleep"}));
    // Return on a row's Change opens its list; Escape closes it.
    QString change;
    // The first row with a Change button supplies the name to tab to.
    for (CrewRow* row : section<CrewSection>()->rows())
        if (row->changeButton() && change.isEmpty())
            change = row->changeButton()->accessibleName();
    ASSERT_FALSE(change.isEmpty());
    ASSERT_TRUE(focusChip(change));
    key(Qt::Key_Return);
    ASSERT_TRUE(model->changingTheme());
    EXPECT_EQ(focusedName(), change);
    key(Qt::Key_Escape);
    EXPECT_FALSE(model->changingTheme());

    ASSERT_TRUE(focusChip(QStringLiteral("Continue")));
    key(Qt::Key_Space);
    ASSERT_EQ(model->step(), Step::timing);
    EXPECT_EQ(focusedName(), "Continue") << "the keyboard stays on Continue from step to step";

    // The birthday: Space opens the day grid with the keyboard in it, the arrows move by day and by week,
    // Return chooses and the keyboard goes back to the button.
    ASSERT_TRUE(focusChip(QStringLiteral("Birthday day")));
    key(Qt::Key_Space);
    BirthdayControl* birthday = nullptr;
    for (auto* row : section<TimingSection>()->rows())
        if (row->birthday())
            birthday = row->birthday();
    ASSERT_TRUE(birthday);
    ASSERT_EQ(birthday->openGrid(), BirthdayControl::Grid::day);
    // The day grid opens with focus on day 1. Down moves a week and Right a day: 1 → 8 → 9.
    EXPECT_EQ(focusedName(), "1");
    ASSERT_TRUE(view->focusRingRect());
    EXPECT_TRUE(view->cardRect().contains(*view->focusRingRect()));
    key(Qt::Key_Down);
    key(Qt::Key_Right);
    EXPECT_EQ(focusedName(), "9");
    key(Qt::Key_Return);
    EXPECT_EQ(model->birthdayDay(), 9);
    EXPECT_EQ(birthday->openGrid(), BirthdayControl::Grid::none);
    EXPECT_EQ(focusedName(), "Birthday day");
    // Space reopens the grid and Escape closes it, with focus returning to the button.
    key(Qt::Key_Space);
    key(Qt::Key_Escape);
    EXPECT_EQ(birthday->openGrid(), BirthdayControl::Grid::none) << "Escape closes the grid";
    EXPECT_EQ(focusedName(), "Birthday day");

    // Space flips "Start at login".
    ASSERT_TRUE(focusChip(QStringLiteral("Start at login")));
    const bool login = model->startAtLogin();
    key(Qt::Key_Space);
    EXPECT_NE(model->startAtLogin(), login);

    ASSERT_TRUE(focusChip(QStringLiteral("Continue")));
    key(Qt::Key_Return);
    EXPECT_EQ(model->step(), Step::sample);
    // Return answers the practice reminder with Done, where the keyboard starts.
    settle(1);
    ASSERT_FALSE(view->practiceView()->bubbleLayout().pills.empty());
    key(Qt::Key_Return);
    EXPECT_TRUE(model->sampleAnswered());
    settle(0.2);
    // The reply shows after 0.2 s; waiting sampleFallback then moves on to the final step.
    EXPECT_EQ(view->practiceView()->stage().line()->text, std::string(OnboardingModel::sampleDoneReply));
    settle(OnboardingModel::Timing::sampleFallback);
    ASSERT_EQ(model->step(), Step::set);
    settle();
    auto* set = section<YoureSetSection>();
    ASSERT_TRUE(set);
    // On the final step focus starts on the default button, and Return there ends without Browse.
    EXPECT_TRUE(set->defaultButton()->hasFocus()) << focusedName().toStdString();
    key(Qt::Key_Return);
    EXPECT_TRUE(model->goodbye());
    EXPECT_FALSE(model->endsInBrowse());
}

// The ring goes round the whole label of the button with the keyboard, also where the button is a bare
// word: the label's text rectangle lies inside the ring, a capsule as on the pills.
TEST_F(OnboardingViewTest, TheRingSurroundsTheWholeLabelOfEachButton) {
    struct Case {
        Step step;
        QString name; // the start of the button's name
    };
    const Case cases[] = {
        {Step::hello, QStringLiteral("Skip setup")}, {Step::hello, QStringLiteral("Continue")},
        {Step::crew, QStringLiteral("Back")},        {Step::crew, QStringLiteral("Continue")},
        {Step::crew, QStringLiteral("Change ")},
    };
    std::vector<Pack> packs = builtIn().packs;
    packs.push_back(clone("melo", "drop", "Drop"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        make(packs);
        // Crew cases advance one step after activation, then tab to the first button whose name
        // starts with the case's name.
        activate();
        if (c.step == Step::crew)
            model->next();
        settle();
        ASSERT_EQ(model->step(), c.step);
        for (int i = 0; i < 40 && !focusedName().startsWith(c.name); ++i)
            key(Qt::Key_Tab);
        ASSERT_TRUE(focusedName().startsWith(c.name)) << focusedName().toStdString();
        auto* button = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
        const auto ring = view->focusRing();
        ASSERT_TRUE(ring);
        // A capsule: the corner radius is half the ring's height.
        EXPECT_DOUBLE_EQ(ring->radius, ring->rect.height() / 2) << "a capsule";
        QPainterPath outline;
        outline.addRoundedRect(ring->rect, ring->radius, ring->radius);
        // The label: one line of the button's text in its font, in the middle of the button.
        const QFontMetricsF fm(button->font());
        // The label is one line of the text at the button's font metrics, centred on the button in
        // view coordinates; the whole label must lie inside the rounded outline.
        QRectF label(0, 0, fm.horizontalAdvance(button->text()), fm.height());
        label.moveCenter(
            QRectF(QPointF(button->mapTo(view.get(), QPoint(0, 0))), QSizeF(button->size())).center());
        EXPECT_TRUE(outline.contains(label))
            << "ring " << ring->rect.left() << "," << ring->rect.top() << " " << ring->rect.width() << "x"
            << ring->rect.height() << ", label " << label.left() << "," << label.top() << " " << label.width()
            << "x" << label.height();
    }
}

// The practice bubble's pills take the keyboard as the card's controls do: it starts on Done, which the
// bubble asks for, with the ring around it; Tab, Shift+Tab and the arrows go round the pills; Return, Enter
// and Space answer with the pill that has the keyboard.
TEST_F(OnboardingViewTest, ThePracticePillsTakeTheKeyboardStartingOnDone) {
    struct Case {
        std::vector<int> moves;
        int answerKey;
        std::string answer;
    };
    // With only two pills every move flips the focus, so two Tabs return to Done; Return, Enter
    // and Space all answer.
    const Case cases[] = {
        {{}, Qt::Key_Return, "done"},
        {{}, Qt::Key_Space, "done"},
        {{}, Qt::Key_Enter, "done"},
        {{Qt::Key_Tab}, Qt::Key_Return, "later"},
        {{Qt::Key_Tab, Qt::Key_Tab}, Qt::Key_Space, "done"},
        {{Qt::Key_Backtab}, Qt::Key_Space, "later"},
        {{Qt::Key_Left}, Qt::Key_Return, "later"},
        {{Qt::Key_Right, Qt::Key_Down}, Qt::Key_Return, "done"},
        {{Qt::Key_Up}, Qt::Key_Space, "later"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "moves " << c.moves.size() << ", key " << c.answerKey);
        make();
        activate();
        // Three next() calls from the greeting reach the practice step; the second of settle lets
        // its bubble appear.
        model->next();
        model->next();
        model->next();
        settle(1);
        StageView* stage = view->practiceView();
        ASSERT_TRUE(stage);
        ASSERT_TRUE(view->hasFocus()) << "the practice step keeps the keyboard in the panel";
        // A pill's rectangle is in bubble coordinates; it is shifted by the bubble's corner in the
        // stage and the stage's place in the view. Gives an empty rectangle when no pill has that
        // action.
        const auto pillIn = [&](const std::string& action) {
            const StageView::Pill* found = nullptr;
            const auto layout = stage->bubbleLayout();
            for (const auto& pill : layout.pills)
                if (pill.action == action)
                    found = &pill;
            return found
                       ? found->rect.translated(stage->frame(layout).bubble.topLeft() + QPointF(stage->pos()))
                       : QRectF();
        };
        const auto expectRingOn = [&](const std::string& action) {
            const QRectF pill = pillIn(action);
            const QRectF other = pillIn(action == "done" ? "later" : "done");
            ASSERT_FALSE(pill.isEmpty()) << action;
            const auto ring = view->focusRingRect();
            ASSERT_TRUE(ring) << "no ring on " << action;
            // The ring must equal the pill exactly and stay off the other pill; in the picture,
            // only the focused pill has blue above it.
            EXPECT_EQ(*ring, pill) << action;
            EXPECT_FALSE(ring->intersects(other)) << action;
            const QImage picture = render();
            const QColor above = testing::pixel(picture, int(pill.center().x()), int(pill.top()) - 3);
            EXPECT_GT(above.blue(), above.red() + 40) << "the ring shows above " << action;
            const QColor beside = testing::pixel(picture, int(other.center().x()), int(other.top()) - 3);
            EXPECT_LT(beside.blue(), beside.red() + 20) << "no ring above the other pill";
        };
        expectRingOn("done");
        std::string at = "done";
        for (int move : c.moves) {
            key(move);
            at = at == "done" ? "later" : "done";
            expectRingOn(at);
        }
        ASSERT_EQ(at, c.answer);
        key(c.answerKey);
        settle(0.2);
        ASSERT_TRUE(model->sampleAnswered());
        EXPECT_EQ(stage->stage().line()->text,
                  std::string(c.answer == "done" ? OnboardingModel::sampleDoneReply
                                                 : OnboardingModel::sampleLaterReply));
    }
}

TEST_F(OnboardingViewTest, PracticeShowsTheStageAloneAndAnswersThroughIt) {
    make();
    model->next();
    model->next();
    model->next();
    settle();
    ASSERT_TRUE(view->practiceView());
    EXPECT_FALSE(view->guidePeek());
    EXPECT_FALSE(view->card());
    // The stage sits 10 pixels in from the left, so its click rectangles are shifted by 10 in x to
    // compare with the view's regions.
    EXPECT_EQ(view->practiceView()->geometry(), QRect(10, 0, 340, 370));
    settle(1);
    const auto stageRects = view->practiceView()->clickRects();
    ASSERT_FALSE(stageRects.empty());
    std::vector<QRectF> shifted;
    for (const Rect& r : stageRects)
        shifted.push_back(rectOf(r).translated(10, 0));
    EXPECT_EQ(regionRects(), shifted);
    EXPECT_EQ(view->practiceView()->bubbleLayout().pills.size(), 2u);

    // Each button offered to assistive technology lies where the stage draws it and answers clicks.
    StageView* stage = view->practiceView();
    auto* stageFace = QAccessible::queryAccessibleInterface(stage);
    ASSERT_TRUE(stageFace);
    const QRect stageOnScreen(stage->mapToGlobal(QPoint(0, 0)), stage->size());
    std::vector<QString> buttons;
    std::optional<QPoint> doneAt;
    // Only children with the Button role are checked; each must lie inside the stage on screen and
    // match the pill drawn under the same title.
    for (int i = 0; i < stageFace->childCount(); ++i) {
        QAccessibleInterface* part = stageFace->child(i);
        if (part->role() != QAccessible::Button)
            continue;
        const QString name = part->text(QAccessible::Name);
        buttons.push_back(name);
        const QRect onScreen = part->rect();
        EXPECT_TRUE(stageOnScreen.contains(onScreen)) << name.toStdString();
        for (const auto& pill : stage->bubbleLayout().pills) {
            if (pill.title != name)
                continue;
            if (pill.action == "done")
                doneAt = onScreen.center();
            const QRectF drawn = pill.rect.translated(stage->frame(stage->bubbleLayout()).bubble.topLeft());
            EXPECT_EQ(QRect(stage->mapFromGlobal(onScreen.topLeft()), onScreen.size()), drawn.toAlignedRect())
                << name.toStdString();
        }
        // The point a screen reader clicks: the view under it is the stage itself.
        EXPECT_EQ(view->childAt(view->mapFromGlobal(onScreen.center())), stage) << name.toStdString();
    }
    EXPECT_GE(buttons.size(), 2u) << "the two pills at least";

    // A click where "Done" is offered answers the reminder.
    ASSERT_TRUE(doneAt);
    // The click goes to the stage at the point offered to assistive technology for Done, converted
    // to stage coordinates.
    click(stage, QPointF(stage->mapFromGlobal(*doneAt)));
    settle(0.2);
    EXPECT_EQ(view->practiceView()->stage().line()->text, std::string(OnboardingModel::sampleDoneReply));
    // Five seconds is past the reply and the move to the final step; the practice view goes and
    // the guide returns without dropping in again.
    settle(5);
    EXPECT_EQ(model->step(), Step::set);
    EXPECT_FALSE(view->practiceView());
    ASSERT_TRUE(view->guidePeek());
    EXPECT_TRUE(view->guidePeek()->peeked()) << "back without a drop";
    EXPECT_TRUE(section<YoureSetSection>());
}

TEST_F(OnboardingViewTest, FinalStepGraceKeepsASecondClickFromGoingAnywhere) {
    make();
    model->skipSetup();
    settle();
    auto* set = section<YoureSetSection>();
    ASSERT_TRUE(set);
    ASSERT_EQ(set->buttons().size(), 2u);
    EXPECT_EQ(set->buttons()[0]->text(), "Browse characters");
    EXPECT_EQ(set->buttons()[1]->text(), "Let's go");
    EXPECT_EQ(set->buttons()[0]->width(), set->buttons()[1]->width());
    EXPECT_EQ(set->buttons()[0]->height(), 34);
    // Each button has at least 12 pixels to spare beyond its text width.
    for (auto* b : set->buttons())
        EXPECT_LE(QFontMetricsF(b->font()).horizontalAdvance(b->text()), b->width() - 12)
            << b->text().toStdString();
    EXPECT_EQ(set->dots()->current(), 4);
    EXPECT_EQ(view->face(), Expression::love);
    EXPECT_EQ(view->speechCard()->text(),
              "Welcome back! I missed you. Hover the notch any time to see what's next.");
    const double fullHeight = view->cardRect().height();
    // setCardHeight equals the full card height until a goodbye begins; there is no grace yet.
    EXPECT_EQ(view->setCardHeight(), fullHeight);
    EXPECT_EQ(view->clickGrace(), nullptr);

    const double t0 = clock->now();
    click(set->buttons()[1]);
    settle();
    EXPECT_EQ(model->goodbye(), Goodbye::saying);
    EXPECT_EQ(view->speechCard()->text(), "We'll be right here in your notch.\nSee you soon!");
    EXPECT_FALSE(view->section());
    EXPECT_LT(view->cardRect().height(), fullHeight);
    EXPECT_EQ(view->setCardHeight(), fullHeight) << "frozen when the goodbye began";
    ASSERT_TRUE(view->clickGrace());
    // The grace keeps the full card's area, at x 19 and y 194 as in the greeting, 322 wide and as
    // tall as before the card shrank, so a second click there lands on it.
    const QRectF grace(19, 194, 322, fullHeight);
    EXPECT_EQ(frameIn(view->clickGrace(), view.get()), grace);
    // During the goodbye the regions are the peek, the shrunken card and the grace, in that order.
    EXPECT_EQ(regionRects(), (std::vector<QRectF>{view->peekRect(), view->cardRect(), grace}));
    EXPECT_TRUE(view->speechCard()->offersSkip());

    // The second click of a double click lands on the grace and does nothing.
    click(view->clickGrace(), QPointF(200, fullHeight - 10));
    settle();
    EXPECT_EQ(model->goodbye(), Goodbye::saying);

    // Half a second after the first click the grace hides and stops taking clicks.
    clock->advanceToSeconds(t0 + 0.5);
    settle();
    EXPECT_FALSE(view->clickGrace()->isVisibleTo(view.get()));
    EXPECT_EQ(regionRects(), (std::vector<QRectF>{view->peekRect(), view->cardRect()}));

    // Tapping the card ends the goodbye. The panel then takes no clicks, the card fades to 0, and
    // the island closes to 205 x 32, the 185 notch plus 20.
    click(view->card());
    settle();
    EXPECT_EQ(model->goodbye(), Goodbye::leaving) << "a tap on the card ends the goodbye";
    EXPECT_EQ(view->face(), Expression::love);
    EXPECT_TRUE(regionRects().empty()) << "the panel lets every click through";
    EXPECT_EQ(view->cardOpacity(), 0);
    EXPECT_TRUE(view->guidePeek()->closed());
    EXPECT_EQ(view->guidePeek()->frame().island.size(), QSizeF(205, 32)) << "the island closes to the notch";
    settle(1);
    EXPECT_EQ(model->step(), Step::done);
    EXPECT_FALSE(model->panelMayBecomeKey());
}

TEST_F(OnboardingViewTest, BrowseEndingKeepsTheGraceAfterTheGuideLeaves) {
    make();
    model->skipSetup();
    settle();
    const double t0 = clock->now();
    click(section<YoureSetSection>()->buttons()[0]);
    settle();
    EXPECT_EQ(view->speechCard()->text(), "See you in your notch!");
    // Browse ends faster: by 0.35 s the guide has left with a happy face and no wave, yet the
    // grace stays the only click region until 0.5 s.
    clock->advanceToSeconds(t0 + 0.35);
    settle();
    EXPECT_EQ(model->goodbye(), Goodbye::leaving);
    EXPECT_EQ(view->face(), Expression::happy);
    EXPECT_TRUE(view->guidePeek()->closed()) << "without a wave";
    ASSERT_EQ(regionRects().size(), 1u);
    EXPECT_EQ(regionRects()[0], frameIn(view->clickGrace(), view.get()));
    clock->advanceToSeconds(t0 + 0.5);
    settle();
    EXPECT_TRUE(regionRects().empty());
}

TEST_F(OnboardingViewTest, TappingTheGuideCutsTheGoodbyeShort) {
    make();
    // A tap on the guide before any goodbye leaves the model as it was.
    click(view->guidePeek());
    EXPECT_FALSE(model->goodbye()) << "nothing to cut before the goodbye";
    model->skipSetup();
    settle();
    model->finishWithGoodbye();
    settle();
    click(view->guidePeek());
    EXPECT_EQ(model->goodbye(), Goodbye::leaving);
    settle();
    ASSERT_TRUE(view->clickGrace());
    EXPECT_EQ(regionRects(), (std::vector<QRectF>{frameIn(view->clickGrace(), view.get())}))
        << "only the grace still takes clicks";
}

TEST_F(OnboardingViewTest, SpeechCardOffersSkipOnlyWhileTheGoodbyeIsSaid) {
    make();
    model->skipSetup();
    settle();
    auto* iface = QAccessible::queryAccessibleInterface(view->speechCard());
    ASSERT_TRUE(iface);
    ASSERT_TRUE(iface->actionInterface());
    // Before the goodbye the speech card offers no actions; during it, only Skip, which cuts the
    // goodbye short.
    EXPECT_TRUE(iface->actionInterface()->actionNames().isEmpty());
    EXPECT_TRUE(iface->text(QAccessible::Name).startsWith("Roru: Welcome back!"));
    model->finishWithGoodbye();
    settle();
    iface = QAccessible::queryAccessibleInterface(view->speechCard());
    EXPECT_EQ(iface->actionInterface()->actionNames(), QStringList{"Skip"});
    iface->actionInterface()->doAction("Skip");
    EXPECT_EQ(model->goodbye(), Goodbye::leaving);
    // The announced text joins the two lines with a space, where the shown text has a line break.
    EXPECT_EQ(view->lastAnnouncement(), "We'll be right here in your notch. See you soon!")
        << "the guide's lines reach assistive technology";
}

TEST_F(OnboardingViewTest, ReduceMotionShowsEveryChangeAtOnce) {
    make();
    // Only flush() runs, with no settle(), so each change must be complete at once: no fade, no
    // face fade, no hop; after 2.5 s of goodbye there is no wave, and face and card are gone.
    view->setReduceMotion(true);
    model->next();
    view->flush();
    EXPECT_FALSE(view->isAnimating()) << "no fade between cards";
    EXPECT_TRUE(section<CrewSection>()->isVisibleTo(view.get()));
    model->hover("kapi", true);
    view->flush();
    EXPECT_EQ(view->guidePeek()->identity(), "kapi");
    EXPECT_FALSE(view->isAnimating());
    EXPECT_EQ(view->guidePeek()->frame().faceOpacity, 1);
    model->hover("kapi", false);
    model->toggle("eyes");
    view->flush();
    EXPECT_EQ(view->guidePeek()->frame().scale, 1) << "no hop";
    model->back();
    model->skipSetup();
    model->finishWithGoodbye();
    view->flush();
    clock->advance(2.5);
    view->flush();
    const auto f = view->guidePeek()->frame();
    EXPECT_EQ(f.angle, 0) << "no wave";
    EXPECT_EQ(f.faceOpacity, 0);
    EXPECT_EQ(view->cardOpacity(), 0);
}

TEST_F(OnboardingViewTest, WithoutGuideOrHostTheIslandPeeksAlone) {
    make(without(builtIn().packs, {"roru"}));
    // The list is copied first because toggle changes selectedThemes while the loop runs over it.
    for (const std::string& theme : std::vector<std::string>(model->selectedThemes()))
        model->toggle(theme);
    settle();
    EXPECT_EQ(view->guidePeek()->identity(), "none");
    EXPECT_FALSE(view->guidePeek()->frame().drawsFace);
    // With no guide and no host, the island is drawn without a face, at 0.93 of the 150 cell plus
    // 34.
    EXPECT_EQ(view->guidePeek()->frame().island.height(), 0.93 * 150 + 34);

    model->toggle("water");
    settle();
    EXPECT_EQ(view->guidePeek()->identity(), "melo") << "the host peeks instead";
}

TEST_F(OnboardingViewTest, CharacterNamesAreAlwaysPlainText) {
    auto packs = without(builtIn().packs, {"melo"});
    // A clone keeping id melo, with markup in its name, replaces the real Melo.
    Pack odd = clone("melo", "melo", "<b>Melo</b> <img src=x>");
    packs.push_back(odd);
    make(packs);
    model->next();
    settle();
    CrewRow* water = section<CrewSection>()->rows()[2];
    EXPECT_EQ(water->nameText()->text(), "<b>Melo</b> <img src=x>");
    // The label and accessible name show the name as typed. The tooltip escapes it inside <qt>, so
    // a rich-text tooltip shows the markup as text.
    EXPECT_EQ(water->face()->toolTip(), "<qt>&lt;b&gt;Melo&lt;/b&gt; &lt;img src=x&gt;</qt>");
    EXPECT_EQ(water->face()->accessibleName(), "<b>Melo</b> <img src=x>, Water");
}

TEST_F(OnboardingViewTest, NewNotchSizeMovesThePeekAndTheCard) {
    make();
    view->setNotch(QSizeF(200, 40));
    // A 200 x 40 notch gives a 220 x 192 peek (200 + 20, and 40 + 2 + 150); the card follows 10
    // below at 202.
    EXPECT_EQ(view->peekRect().size(), QSizeF(220, 192));
    EXPECT_EQ(view->cardRect().y(), 202);
    EXPECT_EQ(regionRects().front(), view->peekRect());
}

TEST(GuidePeekMotion, WaveSwingsAndComesToRest) {
    // The wave swings −7, +6, −3.5 degrees at 0.1, 0.22 and 0.31 s, and rests at 0 from 0.38 s.
    EXPECT_EQ(GuidePeek::waveAngle(0), 0);
    EXPECT_NEAR(GuidePeek::waveAngle(0.1), -7, 1e-9);
    EXPECT_NEAR(GuidePeek::waveAngle(0.22), 6, 1e-9);
    EXPECT_NEAR(GuidePeek::waveAngle(0.31), -3.5, 1e-9);
    EXPECT_EQ(GuidePeek::waveAngle(0.38), 0);
    EXPECT_EQ(GuidePeek::waveAngle(1), 0);
    // A 185 notch gives 210, as in the greeting's 190 + 20; a 240 notch gives 260. The height is
    // 32 + 2 + 150 either way.
    EXPECT_EQ(GuidePeek::sizeFor(QSizeF(185, 32), 150), QSizeF(210, 184));
    EXPECT_EQ(GuidePeek::sizeFor(QSizeF(240, 32), 150), QSizeF(260, 184));
}

TEST(IslandPortraitLayout, NarrowCellLeavesTheNotchWidth) {
    testing::qtApp();
    // A 100 cell is narrower than the notch, so the island keeps the notch's 185 plus 20. Without
    // an image it reports none.
    IslandPortrait portrait(std::nullopt, QSizeF(185, 32), 100, 0.86);
    EXPECT_EQ(portrait.islandRect().width(), 205);
    EXPECT_EQ(portrait.islandRect().height(), 0.86 * 100 + 34);
    EXPECT_EQ(portrait.sizeHint(), QSize(205, 134));
    EXPECT_FALSE(portrait.hasImage());
}

} // namespace
} // namespace wrenlings
