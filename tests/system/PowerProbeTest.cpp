/*
 * Checks that read finds the battery level and the power-source flag from the class/power_supply
 * tree below a given root. Parameterised cases build small trees in a temporary folder, one file
 * per attribute, and compare the whole PowerReading. Realistic trees come from fixture folders.
 * With no system battery at all, the result is the neutral {nullopt, true}.
 */
#include "system/PowerProbe.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

using wrenlings::PowerReading;
using wrenlings::PowerProbe::read;
using wrenlings::testing::TempDir;

namespace {

// The realistic trees live below system/power in the folder named by WRENLINGS_FIXTURES_DIR.
const std::filesystem::path fixtures = std::filesystem::path(WRENLINGS_FIXTURES_DIR) / "system" / "power";

struct TreeCase {
    const char* name;
    std::map<std::string, std::string> files; // path below class/power_supply -> content
    PowerReading expected;
};

class PowerTree : public ::testing::TestWithParam<TreeCase> {};

// NoRounding gives 37 / 80 = 46.25 with no rounding, and ChargeWhenNoEnergy gives 1 / 8 = 12.5.
// ZeroFullFallsThrough skips energy whose full value is zero and takes capacity 61. Values above
// 100 or below 0 are clamped, and unparsable, empty or overflowing numbers are not used.
TEST_P(PowerTree, ReadsBatteryAndPowerSource) {
    TempDir root;
    for (const auto& [path, content] : GetParam().files) {
        // Each value gets a trailing newline, as sysfs attribute files end in one.
        root.write("class/power_supply/" + path, content + "\n");
    }
    // With a Mains or USB supply present, its online value decides the flag, and one online supply
    // is enough, as in UsbCOnline. Otherwise the flag follows the battery status: Charging, Full
    // and Not charging read true, while Discharging or no status reads false. Supplies with scope
    // Device or without a type are ignored.
    EXPECT_EQ(read(root.path()), GetParam().expected);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, PowerTree, ::testing::Values(
    TreeCase{"NoSupplies", {}, {std::nullopt, true}},
    TreeCase{"OnlyMainsOffline", {{"AC/type", "Mains"}, {"AC/online", "0"}}, {std::nullopt, true}},
    TreeCase{"OnlyPeripheralBattery", {{"mouse/type", "Battery"}, {"mouse/scope", "Device"}, {"mouse/capacity", "3"}},
             {std::nullopt, true}},
    TreeCase{"NoRounding", {{"BAT0/type", "Battery"}, {"BAT0/energy_now", "37"}, {"BAT0/energy_full", "80"}},
             {46.25, false}},
    TreeCase{"ChargeWhenNoEnergy", {{"BAT0/type", "Battery"}, {"BAT0/charge_now", "1"}, {"BAT0/charge_full", "8"}},
             {12.5, false}},
    TreeCase{"CapacityLast", {{"BAT0/type", "Battery"}, {"BAT0/capacity", "77"}}, {77.0, false}},
    TreeCase{"AboveFullClamped", {{"BAT0/type", "Battery"}, {"BAT0/energy_now", "105"}, {"BAT0/energy_full", "100"}},
             {100.0, false}},
    TreeCase{"NegativeClamped", {{"BAT0/type", "Battery"}, {"BAT0/capacity", "-4"}}, {0.0, false}},
    TreeCase{"ZeroFullFallsThrough", {{"BAT0/type", "Battery"}, {"BAT0/energy_now", "5"}, {"BAT0/energy_full", "0"},
                                      {"BAT0/capacity", "61"}}, {61.0, false}},
    TreeCase{"NoUsableCapacity", {{"BAT0/type", "Battery"}, {"BAT0/energy_now", "5"}, {"BAT0/energy_full", "0"},
                                  {"BAT0/status", "Charging"}}, {std::nullopt, true}},
    TreeCase{"GarbageNumbers", {{"BAT0/type", "Battery"}, {"BAT0/energy_now", "12abc"}, {"BAT0/energy_full", "99999999999999999999999"},
                                {"BAT0/capacity", ""}}, {std::nullopt, false}},
    TreeCase{"HugeNumbersStayInRange", {{"BAT0/type", "Battery"}, {"BAT0/energy_now", "9223372036854775807"},
                                        {"BAT0/energy_full", "1"}}, {100.0, false}},
    TreeCase{"MissingStatusNotPlugged", {{"BAT0/type", "Battery"}, {"BAT0/capacity", "50"}}, {50.0, false}},
    TreeCase{"StatusFull", {{"BAT0/type", "Battery"}, {"BAT0/capacity", "100"}, {"BAT0/status", "Full"}}, {100.0, true}},
    TreeCase{"StatusNotCharging", {{"BAT0/type", "Battery"}, {"BAT0/capacity", "80"}, {"BAT0/status", "Not charging"}},
             {80.0, true}},
    TreeCase{"StatusDischarging", {{"BAT0/type", "Battery"}, {"BAT0/capacity", "80"}, {"BAT0/status", "Discharging"}},
             {80.0, false}},
    // A line supply decides over the battery's own status.
    TreeCase{"MainsOnlineWins", {{"AC/type", "Mains"}, {"AC/online", "1"}, {"BAT0/type", "Battery"},
                                 {"BAT0/capacity", "80"}, {"BAT0/status", "Discharging"}}, {80.0, true}},
    TreeCase{"MainsOfflineWins", {{"AC/type", "Mains"}, {"AC/online", "0"}, {"BAT0/type", "Battery"},
                                  {"BAT0/capacity", "80"}, {"BAT0/status", "Charging"}}, {80.0, false}},
    TreeCase{"UsbCOnline", {{"ADP0/type", "Mains"}, {"ADP0/online", "0"}, {"ucsi/type", "USB"}, {"ucsi/online", "1"},
                            {"BAT0/type", "Battery"}, {"BAT0/capacity", "30"}}, {30.0, true}},
    TreeCase{"PeripheralChargerIgnored", {{"dock/type", "USB"}, {"dock/scope", "Device"}, {"dock/online", "1"},
                                          {"BAT0/type", "Battery"}, {"BAT0/capacity", "30"}, {"BAT0/status", "Discharging"}},
             {30.0, false}},
    // With two batteries the last one (by name) decides both values.
    TreeCase{"LastBatteryDecides", {{"BAT0/type", "Battery"}, {"BAT0/capacity", "90"}, {"BAT0/status", "Charging"},
                                    {"BAT1/type", "Battery"}, {"BAT1/capacity", "20"}, {"BAT1/status", "Discharging"}},
             {20.0, false}},
    TreeCase{"LastBatteryWithoutCapacityKeepsEarlier", {{"BAT0/type", "Battery"}, {"BAT0/capacity", "90"},
                                                        {"BAT1/type", "Battery"}, {"BAT1/status", "Full"}},
             {90.0, true}},
    TreeCase{"SupplyWithoutType", {{"weird/online", "1"}, {"BAT0/type", "Battery"}, {"BAT0/capacity", "40"}},
             {40.0, false}}
), [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(PowerProbe, RealisticTrees) {
    EXPECT_EQ(read(fixtures / "laptop-on-ac"), (PowerReading{46.25, true}));
    EXPECT_EQ(read(fixtures / "laptop-discharging"), (PowerReading{50.0, false}));
    EXPECT_EQ(read(fixtures / "desktop"), (PowerReading{std::nullopt, true}));
}

TEST(PowerProbe, MissingRootIsNeutral) {
    // A root that does not exist gives the same neutral reading as an empty supply folder, not an
    // error.
    EXPECT_EQ(read("/nonexistent/sys/root"), (PowerReading{std::nullopt, true}));
}

TEST(PowerProbe, SupplyThatIsAFileIsSkipped) {
    TempDir root;
    // A plain file where a supply folder is expected is passed over, and the real battery still
    // counts.
    root.write("class/power_supply/stray", "x");
    root.write("class/power_supply/BAT0/type", "Battery\n");
    root.write("class/power_supply/BAT0/capacity", "12\n");
    EXPECT_EQ(read(root.path()), (PowerReading{12.0, false}));
}

} // namespace
