#pragma once

#include "WrenlingsCore/Json.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wrenlings {

// A character's face. The names are the JSON values.
enum class Expression { happy, curious, caring, sleepy, annoyed, angry, proud, love };

inline constexpr std::array<Expression, 8> allExpressions{
    Expression::happy,   Expression::curious, Expression::caring, Expression::sleepy,
    Expression::annoyed, Expression::angry,   Expression::proud,  Expression::love};

std::string_view rawValue(Expression expression);
// Exact, case-sensitive match of one of the eight names.
std::optional<Expression> expressionFromRawValue(std::string_view raw);

// A pack id as folders and links carry it: 1 to 40 characters from a-z, 0-9 and "-".
bool isPackID(std::string_view text);
// One plain file name inside a pack folder, so that outside input cannot steer a path out of it.
bool isPlainFileName(std::string_view name);

struct Line {
    std::string text;
    Expression expression = Expression::happy;

    friend bool operator==(const Line&, const Line&) = default;

    static json::Result<Line> fromJson(const json::Value& value, std::string path = {});
    json::Value toJson() const;
};

// The sprite atlas: frame i sits in column i % columns, row i / columns, from the top left.
struct AtlasInfo {
    std::string file;
    std::int64_t columns = 0;
    std::int64_t rows = 0;
    std::int64_t cell = 0;
    double ledge = 0;
    std::vector<Expression> frames;

    friend bool operator==(const AtlasInfo&, const AtlasInfo&) = default;

    static json::Result<AtlasInfo> fromJson(const json::Value& value, std::string path = "expressions");
    json::Value toJson() const;
};

// One character, read strictly from its "pack.json".
struct Pack {
    std::int64_t format = 0;
    std::string id;
    std::string name;
    std::string tagline;
    std::string theme;
    std::string vibe;
    AtlasInfo expressions;
    std::map<std::string, std::vector<Line>> lines;
    bool addOn = false;

    friend bool operator==(const Pack&, const Pack&) = default;

    // A larger pack.json is refused unread: real ones hold a few kilobytes of lines.
    static constexpr std::size_t maxFileBytes = 4 * 1024 * 1024;

    static json::Result<Pack> decode(std::string_view bytes);
    static json::Result<Pack> fromJson(const json::Value& value);
    static json::Result<Pack> load(const std::filesystem::path& file);
    // All nine keys, addOn included.
    json::Value toJson() const;
};

} // namespace wrenlings

template <> struct std::hash<wrenlings::Line> {
    std::size_t operator()(const wrenlings::Line& line) const noexcept {
        const std::size_t h = std::hash<std::string>{}(line.text);
        return h ^ (static_cast<std::size_t>(line.expression) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
    }
};
