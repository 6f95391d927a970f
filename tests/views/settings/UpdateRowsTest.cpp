/*
 * Tests the settings rows that show automatic-update status. Each fixture builds an UpdatesModel
 * over an UpdateControllerPort that wraps the fake updater's controller, then puts the rows in
 * front of it. Tests drive the rows by clicking the switch and buttons and by ending fake checks
 * through finish with a chosen UpdateState. They then check text, visibility, enablement, the
 * stored preference and sampled pixels. Names such as pending, opened, copy and defaults come from
 * the FakeUpdater base. The switch and spinner widgets are also tested on their own.
 */
#include "tests/views/FocusRingCheck.h"
#include "tests/views/QtApp.h"

#include "tests/updates/UpdateFakes.h"
#include "Wrenlings/UpdateControllerPort.h"
#include "WrenlingsUI/views/settings/UpdateRows.h"
#include "WrenlingsUI/views/kit/WRButtonStyle.h"
#include "WrenlingsUI/views/kit/WRColor.h"
#include "WrenlingsUI/views/kit/WRSpinner.h"
#include "WrenlingsUI/views/kit/WRSwitch.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>

namespace wrenlings {
namespace {

class UpdateRowsTest : public ::testing::Test, protected testing::FakeUpdater {
  protected:
    // qtApp runs first so an application object exists before any widget is built. The version
    // pair becomes the label "Wrenlings 1.4 (52)". Resizing to the size hint's height lays the
    // rows out, so child geometry is real.
    UpdateRowsTest() {
        testing::qtApp();
        model = std::make_shared<UpdatesModel>(std::make_shared<UpdateControllerPort>(controller),
                                               UpdatesModel::version("1.4", "52"));
        rows = std::make_unique<UpdateRows>(model);
        rows->resize(600, rows->sizeHint().height());
    }
    // Visibility is judged relative to the rows, so it holds even though most tests never show the
    // top-level widget.
    bool shown(QWidget* w) const { return w->isVisibleTo(rows.get()); }

    std::shared_ptr<UpdatesModel> model;
    std::unique_ptr<UpdateRows> rows;
    // The ready cases expect this staged update to name version 1.5.
    const StagedUpdate staged = FakeUpdater::staged();
};

TEST_F(UpdateRowsTest, AFreshInstallation) {
    EXPECT_EQ(rows->titleLabel()->text(), "Check for updates once a day");
    EXPECT_EQ(rows->lineLabel()->text(), "Next check within a day.");
    EXPECT_EQ(rows->versionLabel()->text(), "Wrenlings 1.4 (52)");
    EXPECT_TRUE(rows->toggle()->isChecked());
    EXPECT_FALSE(shown(rows->spinner()));
    EXPECT_FALSE(shown(rows->installButton()));
    EXPECT_TRUE(shown(rows->checkButton()));
    EXPECT_TRUE(rows->checkButton()->isEnabled());
    EXPECT_EQ(rows->lineLabel()->textFormat(), Qt::PlainText);
}

TEST_F(UpdateRowsTest, EachStateShowsItsControls) {
    struct Case {
        const char* name;
        std::optional<UpdateState> result; // absent: still checking
        bool spinner, install, checkEnabled;
        const char* line;
    };
    // Cases run in order on one fixture, so each one starts from the state the previous case left
    // behind.
    const Case cases[] = {
        {"checking", std::nullopt, true, false, false, "Checking for updates"},
        {"ready", UpdateState::ready(staged), false, true, true, "Version 1.5 is ready to install."},
        {"up to date", UpdateState::upToDate(), false, false, true, "Wrenlings is up to date."},
        {"failed", UpdateState::failed(UpdateFailure::unreachable), false, false, true,
         "The update couldn't be checked. Wrenlings will try again tomorrow."},
    };
    for (const auto& c : cases) {
        rows->checkButton()->click();
        // A case without a result leaves the check running, so its controls are seen mid-check.
        if (c.result) {
            finish(*c.result);
        }
        EXPECT_EQ(shown(rows->spinner()), c.spinner) << c.name;
        EXPECT_EQ(shown(rows->installButton()), c.install) << c.name;
        EXPECT_EQ(rows->checkButton()->isEnabled(), c.checkEnabled) << c.name;
        EXPECT_EQ(rows->lineLabel()->text().toStdString(), c.line) << c.name;
        // While checking, a second click must not queue another check. Finishing it with
        // up-to-date clears the way for the next case's click.
        if (!c.result) {
            rows->checkButton()->click();
            EXPECT_EQ(pending.size(), 1u) << "a disabled button starts nothing";
            finish(UpdateState::upToDate());
        }
    }
}

TEST_F(UpdateRowsTest, EachControlShowsTheFocusRing) {
    rows->checkButton()->click();
    finish(UpdateState::ready(staged));
    rows->show();
    const std::pair<const char*, QWidget*> controls[] = {
        {"switch", rows->toggle()}, {"install", rows->installButton()}, {"check now", rows->checkButton()}};
    for (const auto& [name, control] : controls) {
        ASSERT_TRUE(control->isVisible()) << name;
        EXPECT_TRUE(testing::showsRing(control)) << name << ": " << testing::ringPixels(control);
    }
}

TEST_F(UpdateRowsTest, InstallButtonNamesTheVersionAndGoesAwayWhenNoCopyIsMade) {
    rows->checkButton()->click();
    finish(UpdateState::ready(staged));
    EXPECT_EQ(rows->installButton()->text(), "Install version 1.5");
    EXPECT_EQ(rows->installButton()->style().kind, WRButtonStyle::Kind::primary);
    rows->installButton()->click();
    EXPECT_EQ(opened.size(), 1u);
    // Once the fake's copy is gone, the next install click cannot proceed, and the rows fall back
    // to the failure line.
    copy.reset();
    rows->installButton()->click();
    EXPECT_FALSE(shown(rows->installButton()));
    EXPECT_EQ(rows->lineLabel()->text(),
              "The update couldn't be checked. Wrenlings will try again tomorrow.");
}

TEST_F(UpdateRowsTest, TheSwitchWritesThePreference) {
    rows->toggle()->click();
    EXPECT_FALSE(model->automatic());
    EXPECT_EQ(defaults->boolValue(UpdateController::automaticKey), false);
    EXPECT_EQ(rows->lineLabel()->text(), "Off. Click Check now to look for an update.");
    rows->toggle()->click();
    EXPECT_TRUE(model->automatic());
    EXPECT_EQ(rows->lineLabel()->text(), "Next check within a day.");
    // Turning the switch off and on again only arms the schedule and starts no check.
    EXPECT_TRUE(pending.empty()) << "a first run only arms";
}

TEST_F(UpdateRowsTest, RendersTheReadyRow) {
    rows->checkButton()->click();
    finish(UpdateState::ready(staged));
    // The ready state adds the install button, so the rows are laid out again before grabbing.
    rows->resize(600, rows->sizeHint().height());
    const QImage image = rows->grab().toImage();
    ASSERT_FALSE(image.isNull());
    const QRect install = rows->installButton()->geometry();
    EXPECT_GT(install.width(), 100);
    // Sampling 6 px inside the left edge, at mid-height, reads the button's fill rather than its
    // border or its text.
    EXPECT_EQ(testing::pixel(image, install.left() + 6, install.center().y()), WRColor::ink);
    const QRect check = rows->checkButton()->geometry();
    // right() is inclusive, so a check button whose left is right + 1 + spacing leaves a gap of
    // exactly spacing.
    EXPECT_EQ(check.left() - install.right() - 1, UpdateRows::spacing);
    EXPECT_EQ(testing::pixel(image, check.left() + 6, check.center().y()), WRColor::mist);
}

TEST(WRSwitchTest, DrawsItsStateInTheTrack) {
    testing::qtApp();
    WRSwitch toggle;
    toggle.resize(toggle.sizeHint());
    // Each call grabs a fresh image, so samples after the click reflect the new state. The sample
    // row is the track's middle.
    const auto at = [&](int x) {
        return testing::pixel(toggle.grab().toImage(), x, WRSwitch::trackHeight / 2);
    };
    // While off, the area near the trailing end shows the unchecked track color.
    EXPECT_EQ(at(WRSwitch::trackWidth - 5), WRSwitch::trackColor(false, true));
    EXPECT_EQ(at(9), WRColor::paper) << "the knob sits at the leading end while off";
    toggle.click();
    EXPECT_TRUE(toggle.isChecked());
    EXPECT_EQ(at(4), WRColor::accent);
    EXPECT_EQ(at(WRSwitch::trackWidth - 9), WRColor::paper) << "the knob sits at the trailing end while on";
}

TEST(WRSpinnerTest, TurnsOnlyWhileShown) {
    testing::qtApp();
    WRSpinner spinner;
    EXPECT_FALSE(spinner.isTurning());
    spinner.show();
    EXPECT_TRUE(spinner.isTurning());
    spinner.hide();
    EXPECT_FALSE(spinner.isTurning());
    // The spinner turns only while it is visible, and it asks for 16×16.
    EXPECT_EQ(spinner.sizeHint(), QSize(16, 16));
}

} // namespace
} // namespace wrenlings
