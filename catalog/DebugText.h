#pragma once

#include <string>
#include <string_view>
#include <vector>

// How the catalog writes its own error values into log lines and messages: the case name followed by its
// values in parentheses, texts in double quotes, lists as quoted texts in square brackets.
namespace wrenlings::DebugText {

// The text between double quotes, with inner quotes and backslashes escaped.
std::string quoted(std::string_view text);

// ["a", "b"]
std::string quotedList(const std::vector<std::string>& texts);

// name(values)
std::string call(std::string_view name, std::string_view values);

} // namespace wrenlings::DebugText
