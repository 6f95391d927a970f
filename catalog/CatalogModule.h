#pragma once

#include "WrenlingsCore/Log.h"

#include <string_view>

// The catalog module's own log: the "catalog" category at error level. Every component of the module
// takes a log function whose default is `logError`; it may be called from any thread.
namespace wrenlings::CatalogModule {

inline constexpr std::string_view name = "WrenlingsCatalog";

const Logger& logger();

void logError(std::string_view message);

// Prepares the HTTP library once per process. `main` should call it (or curl_global_init) before any
// thread starts; the client calls it too, for tests and tools.
void initialize();

} // namespace wrenlings::CatalogModule
