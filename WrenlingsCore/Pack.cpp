/*
 * Reads and writes a character pack's JSON. Pack::fromJson requires each top-level key and hands
 * "expressions" to AtlasInfo::fromJson and each moment's list to Line::fromJson; both of those
 * turn names into Expression values through expressionAt. decode and load refuse a file over
 * maxFileBytes before parsing. The toJson methods write the same shape back, with expressions
 * written as names by rawValue.
 */
#include "WrenlingsCore/Pack.h"

#include <fmt/format.h>

#include <algorithm>

namespace wrenlings {

namespace {

// Indexed by the Expression value, so this order must stay that of the enum and of allExpressions;
// rawValue and expressionFromRawValue both depend on it.
constexpr std::array<std::string_view, 8> expressionNames{"happy",   "curious", "caring", "sleepy",
                                                          "annoyed", "angry",   "proud",  "love"};

// Reads one expression name at path; a string that names none, say "grin", fails with the message
// path: "grin" is not an expression.
json::Result<Expression> expressionAt(const json::Value& value, std::string_view path) {
    std::string name;
    WRENLINGS_TRY(name, json::asString(value, path));
    if (const auto expression = expressionFromRawValue(name))
        return *expression;
    return std::unexpected(fmt::format("{}: \"{}\" is not an expression", path, name));
}

} // namespace

std::string_view rawValue(Expression expression) {
    const auto index = static_cast<std::size_t>(expression);
    // A value outside the eight, as from a cast integer, gives an empty name instead of reading
    // past the array.
    return index < expressionNames.size() ? expressionNames[index] : std::string_view{};
}

std::optional<Expression> expressionFromRawValue(std::string_view raw) {
    for (std::size_t i = 0; i < expressionNames.size(); ++i)
        if (expressionNames[i] == raw)
            return allExpressions[i];
    return std::nullopt;
}

bool isPackID(std::string_view text) {
    // For example "moss-fox2" passes, while "Moss" (a capital letter), "moss_fox" (an underscore)
    // and any 41-character text fail.
    return !text.empty() && text.size() <= 40 && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
}

bool isPlainFileName(std::string_view name) {
    // Rejects the empty name, "." and "..", any slash, and any NUL byte, which would cut the name
    // short for C file functions.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

json::Result<Line> Line::fromJson(const json::Value& value, std::string path) {
    json::Object object;
    WRENLINGS_TRY(object, json::Object::of(value, std::move(path)));
    Line line;
    WRENLINGS_TRY(line.text, object.reqString("text"));
    const json::Value* expression = nullptr;
    WRENLINGS_TRY(expression, object.required("expression"));
    // The error path for a bad name points at the "expression" key inside this line's own path.
    WRENLINGS_TRY(line.expression, expressionAt(*expression, object.pathOf("expression")));
    return line;
}

json::Value Line::toJson() const {
    return {{"text", text}, {"expression", rawValue(expression)}};
}

json::Result<AtlasInfo> AtlasInfo::fromJson(const json::Value& value, std::string path) {
    json::Object object;
    WRENLINGS_TRY(object, json::Object::of(value, std::move(path)));
    AtlasInfo atlas;
    WRENLINGS_TRY(atlas.file, object.reqString("file"));
    WRENLINGS_TRY(atlas.columns, object.reqInt("columns"));
    WRENLINGS_TRY(atlas.rows, object.reqInt("rows"));
    WRENLINGS_TRY(atlas.cell, object.reqInt("cell"));
    WRENLINGS_TRY(atlas.ledge, object.reqNumber("ledge"));
    const json::Value* frames = nullptr;
    WRENLINGS_TRY(frames, object.reqArray("frames"));
    // Each element must be a known name; repeated or missing expressions pass here and are left to
    // the validator.
    WRENLINGS_TRY(atlas.frames, json::asArrayOf<Expression>(*frames, object.pathOf("frames"),
                                                            "an array of expression names", expressionAt));
    return atlas;
}

json::Value AtlasInfo::toJson() const {
    json::Value names = json::Value::array();
    for (const auto expression : frames)
        names.push_back(rawValue(expression));
    return {{"file", file}, {"columns", columns}, {"rows", rows},
            {"cell", cell}, {"ledge", ledge},     {"frames", std::move(names)}};
}

json::Result<Pack> Pack::fromJson(const json::Value& value) {
    json::Object object;
    WRENLINGS_TRY(object, json::Object::of(value));
    Pack pack;
    WRENLINGS_TRY(pack.format, object.reqInt("format"));
    WRENLINGS_TRY(pack.id, object.reqString("id"));
    WRENLINGS_TRY(pack.name, object.reqString("name"));
    WRENLINGS_TRY(pack.tagline, object.reqString("tagline"));
    WRENLINGS_TRY(pack.theme, object.reqString("theme"));
    WRENLINGS_TRY(pack.vibe, object.reqString("vibe"));
    const json::Value* atlas = nullptr;
    WRENLINGS_TRY(atlas, object.required("expressions"));
    WRENLINGS_TRY(pack.expressions, AtlasInfo::fromJson(*atlas, "expressions"));
    json::Object lines;
    WRENLINGS_TRY(lines, object.reqObject("lines"));
    // Each key of "lines" maps to an array of Line objects; the keys are taken as they stand, with
    // no check against any theme here.
    WRENLINGS_TRY(pack.lines, json::asMapOf<std::vector<Line>>(
                                  lines.value(), lines.path(), "an object",
                                  [](const json::Value& list, std::string path) {
                                      return json::asArrayOf<Line>(list, path, "an array", Line::fromJson);
                                  }));
    std::optional<bool> addOn;
    WRENLINGS_TRY(addOn, object.optBool("addOn"));
    // A missing addOn reads as false.
    pack.addOn = addOn.value_or(false);
    return pack;
}

json::Result<Pack> Pack::decode(std::string_view bytes) {
    // Checked before parsing: 4194305 bytes is refused without being read as JSON, while exactly 4
    // MiB goes on.
    if (bytes.size() > maxFileBytes)
        return std::unexpected(fmt::format("larger than {} bytes", maxFileBytes));
    return json::decode<Pack>(bytes);
}

json::Result<Pack> Pack::load(const std::filesystem::path& file) {
    // The same limit is handed to json::load for files.
    return json::load<Pack>(file, maxFileBytes);
}

json::Value Pack::toJson() const {
    json::Value linesOut = json::Value::object();
    for (const auto& [moment, list] : lines) {
        json::Value array = json::Value::array();
        for (const auto& line : list)
            array.push_back(line.toJson());
        linesOut[moment] = std::move(array);
    }
    // addOn is always written, so a pack read without that key is written back with "addOn":
    // false.
    return {{"format", format},
            {"id", id},
            {"name", name},
            {"tagline", tagline},
            {"theme", theme},
            {"vibe", vibe},
            {"expressions", expressions.toJson()},
            {"lines", std::move(linesOut)},
            {"addOn", addOn}};
}

} // namespace wrenlings
