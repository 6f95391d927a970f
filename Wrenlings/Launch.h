#pragma once

#include "WrenlingsCore/FileStore.h"

namespace wrenlings::Launch {

// Allocator settings for a process whose threads mostly wait; before any thread exists.
void tuneMemory();

// Runs the application until it quits and returns the process's exit status.
int run(int argc, char** argv, const FileStore::Environment& environment);

} // namespace wrenlings::Launch
