#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace wrenlings::sysfs {

// The first line of a small text file without its line break; absent when it cannot be read.
std::optional<std::string> readLine(const std::filesystem::path& file);

// A whole decimal integer (optionally signed), surrounding blanks allowed; anything else is absent.
std::optional<std::int64_t> parseInteger(std::string_view text);

std::optional<std::int64_t> readInteger(const std::filesystem::path& file);

} // namespace wrenlings::sysfs
