#include "Wrenlings/BuiltInKeys.h"
#include "Wrenlings/CatalogSelfTest.h"
#include "Wrenlings/CommandLine.h"
#include "Wrenlings/Launch.h"
#include "Wrenlings/StandardStreams.h"
#include "WrenlingsCore/FileStore.h"
#include "WrenlingsCore/Log.h"
#include "WrenlingsCore/LogWriter.h"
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
    // No write may end or block the app: standard error may be a pipe whose reader has gone or that nobody
    // reads. Before any thread exists, and before the first line is written.
    StandardStreams::ignoreBrokenPipes();
    StandardError::ofProcess().open();
    // Every line from here on is written by a thread of its own (the journal or a terminal may not read);
    // the process's end, a crash among them, waits a bounded time for what is still queued.
    LogWriter::startForProcess();
    StandardStreams::routeToolkitMessages();
    // Asking for the usage or the version, or naming an option the app does not know, starts nothing.
    const auto request = CommandLine::read(std::span<const char* const>(argv + 1, argc > 1 ? argc - 1 : 0));
    switch (request.kind) {
    case CommandLine::Request::Kind::usage:
    case CommandLine::Request::Kind::version:
        std::fputs(request.text.c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    case CommandLine::Request::Kind::misuse:
        writeStandardError(request.text);
        return CommandLine::misuseStatus;
    case CommandLine::Request::Kind::run:
        break;
    }
    Launch::tuneMemory();
    if (sodium_init() < 0) {
        writeStandardError("Wrenlings: the crypto library could not be initialised\n");
        return 1;
    }
    const auto environment = FileStore::processEnvironment();

    // Before any thread that may call a library exists (the log's writer makes only system calls): the HTTP
    // library's global state.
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
    return Launch::run(argc > 0 ? argv[0] : nullptr, request, environment);
}
