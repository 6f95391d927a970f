/*
 * Binds the built-in catalog and update public keys to the build's values.
 */
#include "BuildInfo.h"
#include "Wrenlings/BuiltInKeys.h"

namespace wrenlings::BuiltInKeys {

const std::string_view catalog = build::catalogPublicKey;
const std::string_view update = build::updatePublicKey;

} // namespace wrenlings::BuiltInKeys
