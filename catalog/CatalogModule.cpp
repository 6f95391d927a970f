/*
 * Holds the catalog module's lazily built logger, its error-logging shortcut and the network
 * library's one-time setup.
 */
#include "catalog/CatalogModule.h"

#include "net/HttpGet.h"

namespace wrenlings::CatalogModule {

const Logger& logger() {
    static const Logger catalog("catalog");
    return catalog;
}

void logError(std::string_view message) {
    logger().error(message);
}

void initialize() {
    net::initialize();
}

} // namespace wrenlings::CatalogModule
