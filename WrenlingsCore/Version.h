#pragma once

#include <string_view>

namespace wrenlings {

enum class ComparisonResult { ascending = -1, same = 0, descending = 1 };

// 1 to 8 dot-separated parts of 1 to 9 ASCII digits each.
bool isDottedVersion(std::string_view version);

// Part by part as numbers, missing parts 0: ascending when `a` is older than `b`.
ComparisonResult compareVersions(std::string_view a, std::string_view b);

} // namespace wrenlings
