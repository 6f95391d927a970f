/*
 * Defines the application's identifier and its desktop entry file name.
 */
#include "Wrenlings/AppIdentity.h"

namespace wrenlings::AppIdentity {

const std::string_view id = "wrenlings";
const std::string_view desktopFile = "wrenlings.desktop";

} // namespace wrenlings::AppIdentity
