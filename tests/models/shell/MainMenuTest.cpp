#include "WrenlingsUI/models/shell/MainMenu.h"

#include <gtest/gtest.h>

namespace wrenlings {
namespace {

using MainMenu::Reopen;

TEST(MainMenu, ActivationPolicyFollowsTheWindow) {
    EXPECT_EQ(MainMenu::activationPolicy(true), ActivationPolicy::regular);
    EXPECT_EQ(MainMenu::activationPolicy(false), ActivationPolicy::accessory);
}

TEST(MainMenu, DeactivatesOnlyAnActiveAppGoingToAccessory) {
    const auto regular = ActivationPolicy::regular;
    const auto accessory = ActivationPolicy::accessory;
    for (const auto from : {regular, accessory})
        for (const auto to : {regular, accessory})
            for (const bool active : {false, true})
                EXPECT_EQ(MainMenu::deactivates(from, to, active),
                          from == regular && to == accessory && active)
                    << int(from) << int(to) << active;
}

TEST(MainMenu, Reopen) {
    EXPECT_EQ(MainMenu::reopen(false, false), Reopen::showSetup);
    EXPECT_EQ(MainMenu::reopen(false, true), Reopen::showSetup);
    EXPECT_EQ(MainMenu::reopen(true, true), Reopen::bringForward);
    EXPECT_EQ(MainMenu::reopen(true, false), Reopen::openSettings);
}

} // namespace
} // namespace wrenlings
