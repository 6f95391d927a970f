#include "WrenlingsCore/Version.h"

#include <cstdint>
#include <limits>
#include <vector>

namespace wrenlings {

namespace {

// A whole decimal number with an optional sign; 0 for anything else, out-of-range values included.
std::int64_t parsePart(std::string_view piece) {
    bool negative = false;
    if (!piece.empty() && (piece.front() == '+' || piece.front() == '-')) {
        negative = piece.front() == '-';
        piece.remove_prefix(1);
    }
    if (piece.empty())
        return 0;
    // Accumulate as a negative number so that INT64_MIN is reachable.
    std::int64_t value = 0;
    for (const char c : piece) {
        if (c < '0' || c > '9')
            return 0;
        if (__builtin_mul_overflow(value, 10, &value) || __builtin_sub_overflow(value, c - '0', &value))
            return 0;
    }
    if (negative)
        return value;
    if (value == std::numeric_limits<std::int64_t>::min())
        return 0;
    return -value;
}

std::vector<std::int64_t> versionParts(std::string_view version) {
    std::vector<std::int64_t> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = version.find('.', start);
        parts.push_back(parsePart(version.substr(start, dot == std::string_view::npos ? dot : dot - start)));
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    return parts;
}

} // namespace

bool isDottedVersion(std::string_view version) {
    std::size_t parts = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = version.find('.', start);
        const std::string_view piece =
            version.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (++parts > 8 || piece.empty() || piece.size() > 9)
            return false;
        for (const char c : piece)
            if (c < '0' || c > '9')
                return false;
        if (dot == std::string_view::npos)
            return true;
        start = dot + 1;
    }
}

ComparisonResult compareVersions(std::string_view a, std::string_view b) {
    const auto pa = versionParts(a);
    const auto pb = versionParts(b);
    const std::size_t count = pa.size() > pb.size() ? pa.size() : pb.size();
    for (std::size_t i = 0; i < count; ++i) {
        const std::int64_t x = i < pa.size() ? pa[i] : 0;
        const std::int64_t y = i < pb.size() ? pb[i] : 0;
        if (x < y)
            return ComparisonResult::ascending;
        if (x > y)
            return ComparisonResult::descending;
    }
    return ComparisonResult::same;
}

} // namespace wrenlings
