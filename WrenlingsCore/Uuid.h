#pragma once

#include <string>

namespace wrenlings {

struct Uuid {
    // A random (version 4) UUID in its 36-character upper-case text form.
    static std::string random();
};

} // namespace wrenlings
