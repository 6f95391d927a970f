/*
 * Tests the updates settings model against a fake updater. The fixture wires the model to a
 * controller port and counts redraws through a subscription. It also records each reported state,
 * checking each time that the model's own state already matches the one reported. Tests start a
 * check with checkNow and end it with the fake's finish. They then read the status line, the ready
 * version, the install title and the automatic-check switch.
 */
#include "WrenlingsUI/models/settings/UpdatesModel.h"

#include "tests/updates/UpdateFakes.h"
#include "Wrenlings/UpdateControllerPort.h"

#include <gtest/gtest.h>

namespace wrenlings {
namespace {

// The fixture derives from FakeUpdater, so the fake's members (controller, pending, finish,
// opened, copy, defaults, clock, schedule) are used unqualified in every test.
class Updates : public ::testing::Test, protected testing::FakeUpdater {
  protected:
    Updates() {
        // Short version "1.4" and build "52" combine to "1.4 (52)", which the label test expects
        // as "Wrenlings 1.4 (52)".
        model = std::make_unique<UpdatesModel>(updater, UpdatesModel::version("1.4", "52"));
        subscription = model->subscribe([this] { ++redraws; });
        // The expectation inside the callback enforces an order: the model must store the new
        // state before it calls onStateChange.
        model->onStateChange = [this](const UpdateState& state) {
            EXPECT_EQ(model->state(), state) << "the model is updated before it reports";
            reported.push_back(state);
        };
    }

    // The controller as the application hands it to the model.
    std::shared_ptr<UpdaterPort> updater = std::make_shared<UpdateControllerPort>(controller);
    std::unique_ptr<UpdatesModel> model;
    Subscription subscription;
    int redraws = 0;
    std::vector<UpdateState> reported;
    // The fake's staged update; the tests expect it to read as version "1.5" once it is ready.
    const StagedUpdate staged = FakeUpdater::staged();
};

TEST(UpdatesModelVersion, LabelsFromTheBuildInformation) {
    struct Case {
        std::optional<std::string_view> shortVersion, build;
        std::optional<std::string> version;
    };
    // An empty or absent build drops the parenthesised part, while an empty or absent short
    // version gives no version at all, even with a build.
    for (const auto& c :
         {Case{"1.4", "52", "1.4 (52)"}, Case{"1.4", "", "1.4"}, Case{"1.4", std::nullopt, "1.4"},
          Case{"", "52", std::nullopt}, Case{std::nullopt, "52", std::nullopt}}) {
        EXPECT_EQ(UpdatesModel::version(c.shortVersion, c.build), c.version);
    }
}

TEST_F(Updates, VersionLabel) {
    EXPECT_EQ(model->versionLabel(), "Wrenlings 1.4 (52)");
    // With no version, the label is the bare application name.
    UpdatesModel plain(updater, std::nullopt);
    EXPECT_EQ(plain.versionLabel(), "Wrenlings");
    EXPECT_EQ(UpdatesModel::toggleTitle, "Check for updates once a day");
}

TEST_F(Updates, TheLineFollowsStateAndSwitch) {
    struct Case {
        std::optional<UpdateState> state; // absent: fresh, idle
        bool automatic;
        const char* line;
    };
    // Cases without a state never start a check, so they show a fresh idle model where only the
    // switch matters. A failure's text depends on the switch, not on the failure kind, and up to
    // date reads the same either way.
    const Case cases[] = {
        {std::nullopt, true, "Next check within a day."},
        {std::nullopt, false, "Off. Click Check now to look for an update."},
        {UpdateState::failed(UpdateFailure::unreachable), true,
         "The update couldn't be checked. Wrenlings will try again tomorrow."},
        {UpdateState::failed(UpdateFailure::changedOnDisk), false,
         "The update couldn't be checked. Click Check now to try again."},
        {UpdateState::upToDate(), true, "Wrenlings is up to date."},
        {UpdateState::upToDate(), false, "Wrenlings is up to date."},
        {UpdateState::ready(staged), false, "Version 1.5 is ready to install."},
    };
    for (const auto& c : cases) {
        controller->setAutomaticChecks(c.automatic);
        if (c.state) {
            model->checkNow();
            EXPECT_EQ(model->line(), "Checking for updates");
            EXPECT_TRUE(model->isChecking());
            // Completes the single pending check with the case's state.
            finish(*c.state);
        }
        EXPECT_EQ(model->line(), c.line);
        EXPECT_FALSE(model->isChecking());
    }
}

TEST_F(Updates, MirrorsEveryStateThenReportsIt) {
    model->checkNow();
    model->checkNow();
    // The second press, made while a check is running, starts nothing and reports nothing.
    EXPECT_EQ(pending.size(), 1u) << "two presses, one check";
    finish(UpdateState::ready(staged));
    EXPECT_EQ(reported, (std::vector<UpdateState>{UpdateState::checking(), UpdateState::ready(staged)}));
    // One redraw per reported state: checking, then ready.
    EXPECT_EQ(redraws, 2);
    EXPECT_EQ(model->readyVersion(), "1.5");
    EXPECT_EQ(model->installTitle(), "Install version 1.5");
}

TEST_F(Updates, ReadyVersionOnlyWhileReady) {
    EXPECT_FALSE(model->readyVersion().has_value());
    model->checkNow();
    EXPECT_FALSE(model->readyVersion().has_value());
    finish(UpdateState::ready(staged));
    EXPECT_TRUE(model->readyVersion().has_value());
    model->checkNow();
    // Starting a new check drops the ready version before the check ends.
    EXPECT_FALSE(model->readyVersion().has_value()) << "a new check replaces it";
    finish(UpdateState::upToDate());
    EXPECT_FALSE(model->readyVersion().has_value());
}

TEST_F(Updates, InstallForwardsAndAFailedCopyShowsAsFailure) {
    EXPECT_FALSE(model->install());
    model->checkNow();
    finish(UpdateState::ready(staged));
    EXPECT_TRUE(model->install());
    EXPECT_EQ(opened.size(), 1u);
    // Dropping the fake's staged copy makes the next install fail, and the model then shows the
    // change-on-disk failure.
    copy.reset();
    EXPECT_FALSE(model->install());
    EXPECT_EQ(model->state(), UpdateState::failed(UpdateFailure::changedOnDisk));
    EXPECT_FALSE(model->installTitle().has_value());
}

TEST_F(Updates, TurningTheSwitchOnStartsTheControllerOnce) {
    // Backdates the last check by two days (86'400 seconds each), so turning the switch on makes a
    // check due.
    defaults->setNumber(UpdateController::checkedAtKey, clock.adding(-2 * 86'400).sinceReference);
    model->setAutomatic(false);
    // Turning the switch off still redraws once, though no check starts.
    EXPECT_EQ(redraws, 1);
    EXPECT_TRUE(pending.empty()) << "turning it off starts nothing";
    EXPECT_FALSE(model->automatic());
    model->setAutomatic(true);
    EXPECT_TRUE(model->automatic());
    EXPECT_EQ(pending.size(), 1u) << "a day or more since the last check: checks at once";
    EXPECT_TRUE(model->isChecking());
    finish(UpdateState::upToDate());

    // A check 60 seconds ago is not due, so turning the switch on starts no check.
    defaults->setNumber(UpdateController::checkedAtKey, clock.adding(-60).sinceReference);
    model->setAutomatic(true);
    EXPECT_TRUE(pending.empty()) << "not due: nothing visible happens";
}

TEST_F(Updates, StartGoesToTheController) {
    bool done = false;
    model->start([&] { done = true; });
    EXPECT_TRUE(done);
    // start writes the checked-at stamp and adds one schedule entry before calling the completion.
    EXPECT_TRUE(defaults->numberValue(UpdateController::checkedAtKey).has_value());
    EXPECT_EQ(schedule.entries.size(), 1u);
}

TEST_F(Updates, ADroppedModelIsNoLongerTold) {
    model->checkNow();
    // The model is dropped while its check is pending; the controller still reaches its final
    // state, but no report is delivered.
    model.reset();
    finish(UpdateState::upToDate());
    EXPECT_EQ(reported.size(), 1u) << "only the checking state reached the model";
    EXPECT_EQ(controller->state(), UpdateState::upToDate());
}

} // namespace
} // namespace wrenlings
