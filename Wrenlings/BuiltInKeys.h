#pragma once

#include <string_view>

namespace wrenlings::BuiltInKeys {

// The base64 Ed25519 public keys the running binary trusts. Each executable links exactly one definition:
// the production binary the CMake cache's keys, the test binary the build tree's test keys. Libraries
// never read these; they take the key as an argument.
extern const std::string_view catalog;
extern const std::string_view update;

} // namespace wrenlings::BuiltInKeys
