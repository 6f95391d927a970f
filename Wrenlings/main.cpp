#include "WrenlingsData/SchedulerSelfTest.h"

#include <cstdio>
#include <map>
#include <sodium.h>
#include <string>
#include <unistd.h>

namespace {

std::map<std::string, std::string> processEnvironment() {
    std::map<std::string, std::string> environment;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string text(*entry);
        const auto equals = text.find('=');
        if (equals != std::string::npos) {
            environment.emplace(text.substr(0, equals), text.substr(equals + 1));
        }
    }
    return environment;
}

} // namespace

int main() {
    if (sodium_init() < 0) {
        std::fputs("Wrenlings: the crypto library could not be initialised\n", stderr);
        return 1;
    }
    const auto environment = processEnvironment();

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
