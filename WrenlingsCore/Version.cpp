/*
 * Validates strictly formed dotted versions and compares versions numerically part by part. The
 * comparison is lenient: it accepts strings that isDottedVersion refuses, splitting on every dot
 * and counting each unreadable piece as 0.
 */
#include "WrenlingsCore/Version.h"

#include "WrenlingsCore/DecimalInteger.h"

#include <cstdint>
#include <vector>

namespace wrenlings {

namespace {

std::vector<std::int64_t> versionParts(std::string_view version) {
    std::vector<std::int64_t> parts;
    std::size_t start = 0;
    // Each dot starts a new piece, so "1." gives two parts, the second read from an empty piece.
    while (true) {
        const std::size_t dot = version.find('.', start);
        // A piece that is not a whole number in range counts as 0.
        parts.push_back(
            parseDecimalInteger(version.substr(start, dot == std::string_view::npos ? dot : dot - start))
                .value_or(0));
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
        // More than eight parts, an empty piece or more than nine digits fail at once; nine digits
        // keep each part below 10^9.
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
    // Missing parts compare as 0, so "1.2" and "1.2.0" are the same, while "1.10" is above "1.9"
    // because 10 > 9.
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
