#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace wrenlings {

// The mark a downloaded installer copy carries: an extended attribute in the user namespace (the only one
// an unprivileged process may write on Linux) with the classic "flags;time;agent;" value.
namespace Quarantine {

inline constexpr const char* attributeName = "user.com.apple.quarantine";
inline constexpr const char* agentName = "Wrenlings";

// "0081;" + the seconds as eight lower-case hexadecimal digits + ";Wrenlings;".
std::string value(std::int64_t unixSeconds);

// Sets the attribute with the current time; the POSIX error of the failing call otherwise.
std::expected<void, std::error_code> mark(const std::filesystem::path& file);
std::expected<void, std::error_code> mark(const std::filesystem::path& file, std::int64_t unixSeconds);

// The attribute's value (invalid UTF-8 replaced), or absent.
std::optional<std::string> value(const std::filesystem::path& file);

} // namespace Quarantine

} // namespace wrenlings
