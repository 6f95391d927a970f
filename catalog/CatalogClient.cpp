/*
 * Turns client and transport errors into debug text: client errors as a call naming their kind
 * with code and quoted path, transport errors as their description.
 */
#include "catalog/CatalogClient.h"

#include "catalog/DebugText.h"

#include <string>

namespace wrenlings {

std::string CatalogClientError::debugText() const {
    switch (kind) {
    case Kind::badPath:
        return DebugText::call("badPath", DebugText::quoted(path));
    case Kind::status:
        return DebugText::call("status", std::to_string(code) + ", " + DebugText::quoted(path));
    case Kind::notHTTP:
        return DebugText::call("notHTTP", DebugText::quoted(path));
    case Kind::tooLarge:
        return DebugText::call("tooLarge", std::to_string(code) + ", " + DebugText::quoted(path));
    }
    return "unknown";
}

std::string ClientError::debugText() const {
    if (const auto* c = client())
        return c->debugText();
    // The variant holds exactly one alternative, so when it is not a client error, transport() is
    // non-null.
    return transport()->debugText();
}

} // namespace wrenlings
