// Its own executable: whether the calendar libraries are loaded is a property of the whole process.

#include "system/EdsCalendarStore.h"
#include "system/EdsModule.h"

#include "LogLines.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>

using namespace wrenlings;
using wrenlings::testing::LogLines;
using wrenlings::testing::TempDir;

namespace {

bool isLoaded(const char* library) {
    void* handle = dlopen(library, RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) {
        return false;
    }
    dlclose(handle);
    return true;
}

std::size_t threadCount() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        ++count;
    }
    return count;
}

TEST(EdsLazyLoad, NothingOfTheCalendarServiceIsLoadedOrStartedBeforeTheUserAllowsIt) {
    TempDir dir;
    // A session bus that is named but not there: the service cannot be reached, and no connection is
    // left to close (the calendar libraries end the process when their bus goes away).
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "bus").string()).c_str(), 1);
    const auto module = EdsModule::find(EdsModule::candidates());
    ASSERT_TRUE(module.has_value());

    auto defaults = std::make_shared<UserDefaults>(dir / "defaults.json");
    LogLines lines;
    const std::size_t threadsBefore = threadCount();
    EdsCalendarStore store({defaults, nullptr, lines.function(), 5.0});
    EXPECT_FALSE(store.authorized());
    EXPECT_TRUE(store.events(Date::fromUnix(0), Date::fromUnix(900)).empty());

    EXPECT_FALSE(isLoaded(module->c_str()));
    EXPECT_FALSE(isLoaded("libecal-2.0.so.2"));
    EXPECT_FALSE(isLoaded("libedataserver-1.2.so.27"));
    EXPECT_EQ(threadCount(), threadsBefore) << "no worker without consent";
    EXPECT_TRUE(lines.taken().empty());

    // Once allowed, the store loads its module and asks the service.
    defaults->set(EdsCalendarStore::consentKey, true);
    EXPECT_FALSE(store.authorized());
    EXPECT_TRUE(isLoaded(module->c_str()));
    EXPECT_TRUE(isLoaded("libecal-2.0.so.2"));
    const auto taken = lines.taken();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_NE(taken[0].find("cannot be reached"), std::string::npos) << taken[0];
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

} // namespace
