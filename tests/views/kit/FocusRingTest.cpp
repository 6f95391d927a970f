// The kit's focus ring: every kind of focusable kit control shows it, outside its own edges, while it has the
// keyboard focus, and the ring follows and goes with its control.

#include "tests/views/FocusRingCheck.h"
#include "tests/views/QtApp.h"

#include "WrenlingsUI/views/kit/FocusRing.h"
#include "WrenlingsUI/views/kit/FormControls.h"
#include "WrenlingsUI/views/kit/WRButtonStyle.h"
#include "WrenlingsUI/views/kit/WRColor.h"
#include "WrenlingsUI/views/kit/WRLinkStyle.h"
#include "WrenlingsUI/views/kit/WRSwitch.h"
#include "WrenlingsUI/views/kit/WRType.h"

#include <gtest/gtest.h>

#include <QMenu>

#include <functional>
#include <memory>

namespace wrenlings {
namespace {

using Kind = WRButtonStyle::Kind;

// A paper window with one control at (30, 30).
struct Host {
    // A paper background gives the ring checks a known colour to compare against.
    Host() {
        window.setAutoFillBackground(true);
        QPalette palette = window.palette();
        palette.setColor(QPalette::Window, WRColor::paper);
        window.setPalette(palette);
        window.resize(320, 120);
    }

    // Parents the control to the window at (30, 30) at its own size hint, then shows and activates
    // the window so that the control can take the keyboard focus.
    QWidget* place(QWidget* control) {
        control->setParent(&window);
        control->move(30, 30);
        control->resize(control->sizeHint());
        control->show();
        window.show();
        QApplication::setActiveWindow(&window);
        return control;
    }

    // Declared before window because members are initialised in declaration order, so the
    // application exists before the QWidget is built.
    QApplication& app = testing::qtApp();
    QWidget window;
};

TEST(FocusRing, EveryKindOfKitControlShowsItAllAround) {
    testing::qtApp();
    const QFont font = WRType::jakarta(13, QFont::Medium);
    struct Case {
        const char* name;
        std::function<QWidget*()> make;
    };
    // Each case builds one kind of focusable control; every case gets a fresh Host so no earlier
    // control can hold the focus.
    const Case cases[] = {
        {"primary button",
         [] {
             return new WRButton("Install", {Kind::primary, false, 28});
         }},
        {"secondary button",
         [] {
             return new WRButton("Check now", {Kind::secondary, false, 28});
         }},
        {"link", [] { return new WRLinkButton("Retry", WRLinkStyle{13}); }},
        {"switch off", [] { return new WRSwitch; }},
        {"switch on",
         [] {
             auto* s = new WRSwitch;
             s->setChecked(true);
             return s;
         }},
        {"text button", [&] { return new TextButton("Browse characters", font, WRColor::accent); }},
        {"symbol button", [] { return new SymbolButton("minus.circle", WRColor::slate); }},
        {"pop-up picker",
         [&] {
             auto* p = new PopUpPicker;
             p->setFont(font);
             // Two items with a selection, so the picker has content and a size hint to draw its
             // ring around.
             p->setItems({{"Morning", 1}, {"Evening", 2}}, 1);
             return p;
         }},
        {"menu button", [&] { return new MenuButton("Choose", new QMenu); }},
        {"stepper", [] { return new Stepper("Minutes"); }},
    };
    for (const auto& c : cases) {
        Host host;
        QWidget* control = host.place(c.make());
        EXPECT_TRUE(testing::showsRing(control)) << c.name << ": " << testing::ringPixels(control);
        // Keyboard focus only: a click leaves it where it was.
        EXPECT_EQ(control->focusPolicy(), Qt::TabFocus) << c.name;
    }
}

TEST(FocusRing, ASegmentShowsItWithinThePicker) {
    Host host;
    auto* picker = new SegmentedPicker({"Calm 4", "Normal 8", "Chatty 12"});
    host.place(picker);
    // Widened after placing so that all three segments have room; the segments, not the picker,
    // carry the rings.
    picker->resize(260, SegmentedPicker::pickerHeight);
    for (int i = 0; i < picker->count(); ++i)
        EXPECT_TRUE(testing::showsRing(picker->segment(i))) << i;
}

TEST(FocusRing, LiesOutsideTheControlAndGoesWithTheFocus) {
    Host host;
    auto* button =
        static_cast<WRButton*>(host.place(new WRButton("Check now", {Kind::secondary, false, 28})));
    button->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    // The band begins a pixel off the button's edge, in the accent.
    QImage img = host.window.grab().toImage();
    const int middle = 30 + button->height() / 2;
    // x = 29 is one pixel outside the left edge and is still paper, while x = 27 is in the blue
    // band; the right side is checked two pixels past the edge.
    EXPECT_EQ(testing::pixel(img, 30 - 1, middle).rgb(), WRColor::paper.rgb());
    const QColor band = testing::pixel(img, 30 - 3, middle);
    EXPECT_TRUE(testing::ringBlue(band.rgb())) << band.name().toStdString();
    const QColor right = testing::pixel(img, 30 + button->width() + 2, middle);
    EXPECT_TRUE(testing::ringBlue(right.rgb())) << right.name().toStdString();

    // It follows the button when the button moves.
    button->move(120, 40);
    QCoreApplication::processEvents();
    img = host.window.grab().toImage();
    // Once the button moves, its old spot shows paper again and the band appears three pixels left
    // of the new position.
    EXPECT_EQ(testing::pixel(img, 30 - 3, middle).rgb(), WRColor::paper.rgb());
    EXPECT_TRUE(testing::ringBlue(testing::pixel(img, 120 - 3, 40 + button->height() / 2).rgb()));

    // Focus elsewhere: no ring.
    auto* other = host.place(new WRLinkButton("Retry", WRLinkStyle{13}));
    other->move(30, 90);
    other->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    img = host.window.grab().toImage();
    // With the link holding the focus, the button's ring is gone from its new position.
    EXPECT_EQ(testing::pixel(img, 120 - 3, 40 + button->height() / 2).rgb(), WRColor::paper.rgb());
}

TEST(FocusRing, GoesWithItsControl) {
    Host host;
    QWidget* button = host.place(new WRButton("Check now", {Kind::secondary, false, 28}));
    button->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    QPointer<FocusRing> ring = FocusRing::of(button);
    ASSERT_TRUE(ring);
    EXPECT_TRUE(ring->isVisible());
    // The ring is a child of the window, not of the button, which lets it draw outside the
    // button's edges.
    EXPECT_EQ(ring->parentWidget(), &host.window);
    delete button;
    // QPointer goes null when its object is destroyed, so this shows that deleting the button also
    // deleted its ring.
    EXPECT_TRUE(ring.isNull());
    // Nothing of it is left on screen.
    const QImage img = host.window.grab().toImage();
    // y = 44 is the middle of a 28-high button at y = 30, where the band stood.
    EXPECT_EQ(testing::pixel(img, 30 - 3, 44).rgb(), WRColor::paper.rgb());

    // A control made without a parent gets its ring when it is placed, and one ring only.
    auto* later = new WRSwitch;
    // A control without a parent already has a ring, and that ring has no parent until the control
    // is placed.
    EXPECT_EQ(FocusRing::of(later)->parentWidget(), nullptr);
    host.place(later);
    EXPECT_EQ(FocusRing::of(later)->parentWidget(), &host.window);
    // Attaching again returns the existing ring instead of making a second one.
    EXPECT_EQ(FocusRing::attach(later, 4), FocusRing::of(later));
    EXPECT_TRUE(testing::showsRing(later));
}

} // namespace
} // namespace wrenlings
