/*
 * Formats error values for logs: quoted puts a backslash before each quote or backslash,
 * quotedList joins quoted items with ", " inside square brackets, and call wraps a ready-made
 * value text in the name's parentheses.
 */
#include "catalog/DebugText.h"

namespace wrenlings::DebugText {

std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        // Example: a"b becomes "a\"b".
        if (c == '"' || c == '\\')
            out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

std::string quotedList(const std::vector<std::string>& texts) {
    std::string out = "[";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0)
            out += ", ";
        out += quoted(texts[i]);
    }
    out += "]";
    return out;
}

std::string call(std::string_view name, std::string_view values) {
    std::string out(name);
    out += "(";
    out += values;
    out += ")";
    return out;
}

} // namespace wrenlings::DebugText
