#include "Wrenlings/BuiltInKeys.h"
#include "Wrenlings/CatalogSelfTest.h"
#include "Wrenlings/CommandLine.h"
#include "Wrenlings/Launch.h"
#include "Wrenlings/StandardStreams.h"
#include "WrenlingsCore/FileStore.h"
#include "WrenlingsData/SchedulerSelfTest.h"
#include "catalog/CatalogModule.h"

#include <sodium.h>

#include <cstdio>
#include <span>
#include <string>

using namespace wrenlings;

int main(int argc, char** argv) {
    // Before anything is opened: a file must never take the number of a closed standard stream.
    StandardStreams::openClosed();
    // Asking for the usage or the version starts nothing.
    if (const auto answer =
            CommandLine::immediateAnswer(std::span<const char* const>(argv + 1, argc > 1 ? argc - 1 : 0))) {
        std::fputs(answer->c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    Launch::tuneMemory();
    if (sodium_init() < 0) {
        std::fputs("Wrenlings: the crypto library could not be initialised\n", stderr);
        return 1;
    }
    const auto environment = FileStore::processEnvironment();

    // Before any thread exists: the HTTP library's global state.
    CatalogModule::initialize();

    const auto mode = environment.find(std::string(SelfTest::environmentKey));
    if (mode != environment.end() && mode->second == SelfTest::catalogMode) {
        const int status = CatalogSelfTest::run(environment, BuiltInKeys::catalog, SelfTest::defaultOutput,
                                                SelfTest::defaultDiagnostics);
        std::fflush(stdout);
        return status;
    }
    if (const auto status = SelfTest::run(environment)) {
        std::fflush(stdout);
        return *status;
    }
    return Launch::run(argc, argv, environment);
}
