#include "catalog/CatalogModule.h"

#include <curl/curl.h>

#include <mutex>

namespace wrenlings::CatalogModule {

const Logger& logger() {
    static const Logger catalog("catalog");
    return catalog;
}

void logError(std::string_view message) {
    logger().error(message);
}

void initialize() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace wrenlings::CatalogModule
