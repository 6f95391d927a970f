#pragma once

#include "Wrenlings/CommandLine.h"
#include "WrenlingsCore/FileStore.h"

namespace wrenlings::Launch {

// Allocator settings for a process whose threads mostly wait; before any thread exists.
void tuneMemory();

// Runs the application until it quits and returns the process's exit status. `program` is the name the
// process was started by (argv[0]; null when it has none).
int run(const char* program, const CommandLine::Request& request, const FileStore::Environment& environment);

} // namespace wrenlings::Launch
