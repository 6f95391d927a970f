// The updater's two preferences kept in the user defaults file, through the adapter the application uses.
#include "updates/UpdateDefaults.h"
#include "system/UserDefaults.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace wrenlings {
namespace {

TEST(UpdateDefaultsOverUserDefaults, KeepsTypesAcrossTheFile) {
    testing::TempDir dir;
    const auto file = dir / "Wrenlings" / "defaults.json";
    auto store = std::make_shared<UserDefaults>(file);
    UpdateDefaultsOver<UserDefaults> defaults(store);
    EXPECT_FALSE(defaults.boolValue("updatesAutomatic").has_value());
    defaults.setBool("updatesAutomatic", false);
    defaults.setNumber("updatesCheckedAt", 721'692'800.25);
    // This adapter sits over a fresh UserDefaults on the same path, so the values it reads must
    // have reached the file, not just a cache.
    UpdateDefaultsOver<UserDefaults> reread(std::make_shared<UserDefaults>(file));
    EXPECT_EQ(reread.boolValue("updatesAutomatic"), false);
    EXPECT_EQ(reread.numberValue("updatesCheckedAt"), 721'692'800.25);
    EXPECT_FALSE(reread.numberValue("updatesAutomatic").has_value()) << "a Boolean is not a date";

    // The file is rewritten under the existing reader, and the reads below are expected to see it.
    // A string where a Boolean or a number belongs reads as absent.
    dir.write("Wrenlings/defaults.json", R"({"updatesAutomatic": "yes", "updatesCheckedAt": "yesterday"})");
    EXPECT_FALSE(reread.boolValue("updatesAutomatic").has_value());
    EXPECT_FALSE(reread.numberValue("updatesCheckedAt").has_value());
}

} // namespace
} // namespace wrenlings
