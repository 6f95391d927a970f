#pragma once

#include "WrenlingsCore/Pack.h"

#include <string>

namespace wrenlings {

enum class VisitKind { reminder, greeting, reaction };

// What the stage is to show: a character, the moment and the line it says.
struct Visit {
    std::string packID;
    std::string momentID;
    Line line;
    VisitKind kind = VisitKind::reminder;

    friend bool operator==(const Visit&, const Visit&) = default;
};

} // namespace wrenlings
