// The setup card on short screens at fractional scales: the offscreen platform is given 1366 x 768 screens at
// 1.25, 1.5 and 1.75 and a 1024 x 768 one at 1.25; on each, every step of the card lies inside the work area,
// its buttons in view, and a body that cannot fit scrolls by the wheel and by the keyboard.

#include "tests/views/QtApp.h"

#include "WrenlingsData/PackLoader.h"
#include "WrenlingsUI/views/kit/WRType.h"
#include "WrenlingsUI/views/setup/OnboardingSections.h"
#include "WrenlingsUI/views/setup/OnboardingView.h"
#include "WrenlingsUI/views/stage/NotchPanel.h"
#include "WrenlingsUI/views/stage/StageView.h"
#include "support/ManualClock.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace wrenlings {
namespace {

using Step = OnboardingModel::Step;

const std::filesystem::path resources = std::filesystem::path(WRENLINGS_SOURCE_DIR) / "resources";

struct Screen {
    const char* name;
    double scale;
};

const Screen laptop125{"laptop-1.25", 1.25}, laptop15{"laptop-1.5", 1.5}, laptop175{"laptop-1.75", 1.75},
    small125{"small-1.25", 1.25};

// What the step's card body does on the screen: it fits, it cannot and scrolls, or the step has none (the
// practice shows the stage instead).
enum class Body { fits, scrolls, none };

struct Row {
    Screen screen;
    Step step;
    Body body;
};

const Row rows[] = {
    {laptop125, Step::hello, Body::fits},  {laptop125, Step::crew, Body::fits},
    {laptop125, Step::timing, Body::fits}, {laptop125, Step::sample, Body::none},
    {laptop125, Step::set, Body::fits},    {laptop15, Step::hello, Body::fits},
    {laptop15, Step::crew, Body::scrolls}, {laptop15, Step::timing, Body::fits},
    {laptop15, Step::sample, Body::none},  {laptop15, Step::set, Body::fits},
    {laptop175, Step::hello, Body::fits},  {laptop175, Step::crew, Body::scrolls},
    {laptop175, Step::timing, Body::fits}, {laptop175, Step::sample, Body::none},
    {laptop175, Step::set, Body::fits},    {small125, Step::hello, Body::fits},
    {small125, Step::crew, Body::fits},    {small125, Step::timing, Body::fits},
    {small125, Step::sample, Body::none},  {small125, Step::set, Body::fits},
};

void PrintTo(const Row& row, std::ostream* out) {
    *out << row.screen.name << " step " << OnboardingModel::number(row.step)
         << (row.body == Body::fits      ? ", body fits"
             : row.body == Body::scrolls ? ", body scrolls"
                                         : ", practice");
}

class OnboardingFit : public ::testing::TestWithParam<Row> {
  protected:
    static void SetUpTestSuite() {
        const auto config = std::filesystem::temp_directory_path() /
                            ("wrenlings-setup-screens-" + std::to_string(::getpid()) + ".json");
        // Device pixels; a logical DPI of 96 times the scale gives the scale, as Xft.dpi does.
        std::ofstream(config) << R"({"screens": [
            {"name": "laptop-1.25", "x": 0, "y": 0, "width": 1366, "height": 768, "logicalDpi": 120},
            {"name": "laptop-1.5", "x": 1366, "y": 0, "width": 1366, "height": 768, "logicalDpi": 144},
            {"name": "laptop-1.75", "x": 2732, "y": 0, "width": 1366, "height": 768, "logicalDpi": 168},
            {"name": "small-1.25", "x": 4098, "y": 0, "width": 1024, "height": 768, "logicalDpi": 120}]})";
        setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config.string()).c_str(), 1);
        testing::qtApp();
        std::filesystem::remove(config);
        WRType::registerFrom(resources / "Fonts");
    }

    static QScreen* screen(const char* name) {
        for (QScreen* s : QGuiApplication::screens())
            if (s->name() == QLatin1String(name))
                return s;
        return nullptr;
    }

    void SetUp() override {
        static const Catalog catalog = *Catalog::load(resources / "moments.json");
        static const PackLoad load = PackLoader::load(std::vector<std::filesystem::path>{resources / "Packs"},
                                                      catalog, [](std::string_view) {});
        art = std::make_shared<ArtStore>(resources / "Packs", load.directories, load.byID());
        model = std::make_shared<OnboardingModel>(catalog, load.packs, Crew{}, Settings{}, clock);
        view = new OnboardingView(model, art, QSizeF(185, 32));
        view->setReduceMotion(true);
        view->setTimeSource([this] { return t; });
        panel.allowsKey = [] { return true; };
        panel.setContent(view);
    }

    void settle(double seconds = 0) {
        view->flush();
        clock->advance(seconds);
        for (int i = 0; i < 3; ++i) {
            view->flush();
            t += 10;
            view->advanceAnimations();
            QCoreApplication::processEvents();
        }
    }

    // The panel where the app places it for setup: the card's size, hanging from the work area's top centre.
    void placeOn(QScreen* on) {
        const QRect area = on->availableGeometry();
        panel.place(QRect(area.center().x() - OnboardingView::panelSize.width() / 2, area.top(),
                          OnboardingView::panelSize.width(), OnboardingView::panelSize.height()));
        panel.show();
        panel.requestKey();
        for (int i = 0; i < 200 && !panel.isActiveWindow(); ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        settle();
    }

    void walkTo(Step step) {
        while (model->step() != step && model->step() != Step::sample) {
            model->next();
            settle(1);
        }
        if (step == Step::set) {
            view->practiceView()->pressPill("done");
            settle(0.2);
            settle(OnboardingModel::Timing::sampleFallback);
        }
        settle(1);
        ASSERT_EQ(model->step(), step);
    }

    QRect frameIn(const QWidget* w) const { return QRect(w->mapTo(view, QPoint(0, 0)), w->size()); }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<ArtStore> art;
    std::shared_ptr<OnboardingModel> model;
    NotchPanel panel;
    OnboardingView* view = nullptr;
    double t = 0;
};

TEST_P(OnboardingFit, EveryStepFitsTheWorkAreaWithItsButtonsInViewAndItsBodyScrolling) {
    const auto [where, step, expected] = GetParam();
    QScreen* on = screen(where.name);
    ASSERT_TRUE(on);
    ASSERT_DOUBLE_EQ(on->devicePixelRatio(), where.scale);
    placeOn(on);
    walkTo(step);

    // The window, in the device pixels the X server is given, ends inside the work area.
    const QRect area = on->availableGeometry();
    const QRect window = panel.geometry();
    EXPECT_GE(window.top(), area.top());
    EXPECT_LE(std::ceil((window.y() + window.height()) * where.scale),
              (area.y() + area.height()) * where.scale)
        << "window " << window.height() << " high on an area of " << area.height();
    EXPECT_EQ(view->size(), window.size()) << "the card's view fills the panel";

    if (expected == Body::none) {
        StageView* stage = view->practiceView();
        ASSERT_TRUE(stage);
        const QRect stageFrame = frameIn(stage);
        for (const auto& pill : stage->bubbleLayout().pills) {
            const QRectF at =
                pill.rect.translated(stage->frame().bubble.topLeft() + QPointF(stageFrame.topLeft()));
            EXPECT_TRUE(QRectF(view->rect()).contains(at)) << pill.title.toStdString();
        }
        return;
    }

    const QRectF card = view->cardRect();
    EXPECT_LE(card.bottom(), view->height() - OnboardingView::cardFoot + 1)
        << "the card ends inside the panel";
    ASSERT_TRUE(view->pinnedButtons());
    const auto buttons = view->pinnedButtons()->findChildren<QAbstractButton*>();
    ASSERT_FALSE(buttons.empty());
    for (QAbstractButton* button : buttons) {
        EXPECT_TRUE(button->isVisibleTo(view)) << button->text().toStdString();
        EXPECT_TRUE(card.contains(QRectF(frameIn(button))))
            << button->text().toStdString() << " outside the card";
    }

    QScrollArea* body = view->cardBody();
    ASSERT_TRUE(body);
    QScrollBar* bar = body->verticalScrollBar();
    const int natural = body->heightForWidth(body->width());
    if (expected == Body::fits) {
        EXPECT_LE(natural, body->height()) << "the body fits";
        EXPECT_EQ(bar->maximum(), 0);
        return;
    }
    ASSERT_GT(natural, body->height()) << "the body cannot fit";
    // The body cannot fit: it scrolls, by the wheel over it or over the card's buttons (a button lets the
    // wheel go on to the card, as Qt hands a wheel the widget under it ignores to its parent), and by the
    // keys.
    EXPECT_EQ(bar->maximum(), natural - body->viewport()->height());
    for (QWidget* over : {body->viewport(), view->card()}) {
        bar->setValue(0);
        const QPointF at = over == view->card()
                               ? QPointF(buttons.front()->mapTo(over, buttons.front()->rect().center()))
                               : QRectF(over->rect()).center();
        QWheelEvent wheel(at, over->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(over, &wheel);
        EXPECT_GT(bar->value(), 0) << "the wheel over " << over->metaObject()->className();
    }
    bar->setValue(0);
    QWidget* inBody = nullptr;
    for (auto* control : body->widget()->findChildren<QAbstractButton*>())
        if (control->isVisibleTo(body->widget()) && (control->focusPolicy() & Qt::TabFocus))
            inBody = control;
    ASSERT_TRUE(inBody) << "a control in the body";
    QKeyEvent pageDown(QEvent::KeyPress, Qt::Key_PageDown, Qt::NoModifier);
    QCoreApplication::sendEvent(inBody, &pageDown);
    EXPECT_GT(bar->value(), 0) << "Page Down";
    QKeyEvent home(QEvent::KeyPress, Qt::Key_Home, Qt::NoModifier);
    QCoreApplication::sendEvent(inBody, &home);
    EXPECT_EQ(bar->value(), 0) << "Home";
    // The keyboard reaching the body's last control scrolls it into view.
    ASSERT_TRUE(panel.isActiveWindow());
    inBody->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    const QRect seen(body->viewport()->mapTo(view, QPoint(0, 0)), body->viewport()->size());
    EXPECT_TRUE(seen.contains(frameIn(inBody))) << "the focused control is scrolled into view";
}

INSTANTIATE_TEST_SUITE_P(ShortScreens, OnboardingFit, ::testing::ValuesIn(rows), [](const auto& info) {
    std::string name = info.param.screen.name;
    std::erase_if(name, [](char c) { return c == '-' || c == '.'; });
    return name + "_" + std::to_string(OnboardingModel::number(info.param.step)) +
           (info.param.step == Step::sample ? "practice" : "");
});

} // namespace
} // namespace wrenlings
