#include "WrenlingsCore/FileStore.h"
#include "WrenlingsData/SchedulerSelfTest.h"

#include <cstdio>
#include <sodium.h>
#include <string>

int main() {
    if (sodium_init() < 0) {
        std::fputs("Wrenlings: the crypto library could not be initialised\n", stderr);
        return 1;
    }
    const auto environment = wrenlings::FileStore::processEnvironment();

    const auto mode = environment.find(std::string(wrenlings::SelfTest::environmentKey));
    if (mode != environment.end() && mode->second == wrenlings::SelfTest::catalogMode) {
        std::fputs("Wrenlings: the catalog self-test is not part of this build\n", stderr);
        return 1;
    }
    if (const auto status = wrenlings::SelfTest::run(environment)) {
        std::fflush(stdout);
        return *status;
    }

    std::fputs("Wrenlings: the application is not built yet\n", stderr);
    return 1;
}
