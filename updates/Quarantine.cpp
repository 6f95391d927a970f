/*
 * Writes and reads the quarantine extended attribute of a file. `value(seconds)` builds the text,
 * `mark` stores it with setxattr, and `value(file)` reads it back with getxattr in two calls: the
 * size first, then the bytes.
 */
#include "updates/Quarantine.h"

#include "WrenlingsCore/UnicodeText.h"

#include <fmt/format.h>

#include <sys/xattr.h>

#include <cerrno>
#include <ctime>
#include <vector>

namespace wrenlings {

namespace {

std::error_code lastError() {
    // Falls back to EIO when errno is still zero, so a failed call never turns into a zero error
    // code, which would read as success.
    return {errno != 0 ? errno : EIO, std::generic_category()};
}

} // namespace

std::string Quarantine::value(std::int64_t unixSeconds) {
    // The seconds are cut to 32 bits before formatting, so 255 gives "0081;000000ff;Wrenlings;",
    // and later times wrap around.
    return fmt::format("0081;{:08x};{};", static_cast<std::uint32_t>(unixSeconds), agentName);
}

std::expected<void, std::error_code> Quarantine::mark(const std::filesystem::path& file) {
    return mark(file, static_cast<std::int64_t>(std::time(nullptr)));
}

std::expected<void, std::error_code> Quarantine::mark(const std::filesystem::path& file,
                                                      std::int64_t unixSeconds) {
    const std::string text = value(unixSeconds);
    // errno is cleared first, so lastError reports only what setxattr set.
    errno = 0;
    if (::setxattr(file.c_str(), attributeName, text.data(), text.size(), 0) != 0) {
        return std::unexpected(lastError());
    }
    return {};
}

std::optional<std::string> Quarantine::value(const std::filesystem::path& file) {
    const ssize_t size = ::getxattr(file.c_str(), attributeName, nullptr, 0);
    if (size <= 0) {
        return std::nullopt;
    }
    std::vector<char> buffer(static_cast<std::size_t>(size));
    // If the attribute changed size between the two calls, the byte count differs and the result
    // is absent rather than a partial value.
    if (::getxattr(file.c_str(), attributeName, buffer.data(), buffer.size()) != size) {
        return std::nullopt;
    }
    return UnicodeText::replacingInvalidUTF8(std::string_view(buffer.data(), buffer.size()));
}

} // namespace wrenlings
