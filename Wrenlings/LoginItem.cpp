/*
 * Manages the autostart entry that starts the program at login. entryPath places it under an
 * absolute XDG_CONFIG_HOME or else the home folder's .config, and live pairs it with the running
 * program's path from /proc/self/exe. status reads the entry's [Desktop Entry] group for keys that
 * switch it off; apply compares that status with the wanted state and registers or unregisters
 * only when they differ. registerItem writes a fresh entry whose Exec value execArgument quotes
 * and escapes.
 */
#include "Wrenlings/LoginItem.h"

#include "Wrenlings/AppIdentity.h"
#include "WrenlingsCore/AtomicFile.h"
#include "WrenlingsCore/FileStore.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <unistd.h>

namespace wrenlings {

namespace {

// Size limit for the read in status; when that read fails, status counts the entry as enabled.
constexpr std::size_t maxEntryBytes = 64 * 1024;
// Text Linux appends to the /proc/self/exe link target once the file it names has been deleted.
constexpr std::string_view deletedSuffix = " (deleted)";

// Strips spaces and tabs at both ends and a carriage return at the end, so lines with CRLF endings
// still match their keys.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// What the session makes of a boolean value (it also reads "1" and "0").
bool isTrue(std::string_view value) {
    // A value that is neither true nor false leaves the entry enabled in status.
    return value == "true" || value == "1";
}
bool isFalse(std::string_view value) {
    return value == "false" || value == "0";
}

// Characters that make an Exec argument need quotes.
bool reserved(char c) {
    return std::string_view(" \t\n\"'\\><~|&;$*?#()`").find(c) != std::string_view::npos;
}

// Bytes below 0x20 other than newline, tab and carriage return, plus DEL; those three are left to
// execArgument's escapes.
bool controlCharacter(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != '\n' && c != '\t' && c != '\r') || byte == 0x7f;
}

} // namespace

LoginItem::LoginItem(std::filesystem::path entry, std::filesystem::path executable)
    : entry_(std::move(entry)), executable_(std::move(executable)) {}

std::filesystem::path LoginItem::entryPath(const Environment& environment) {
    std::filesystem::path config;
    // A relative or empty value is skipped, so config stays empty and the home folder's .config is
    // used.
    if (const auto it = environment.find("XDG_CONFIG_HOME"); it != environment.end()) {
        const std::filesystem::path value(it->second);
        if (value.is_absolute())
            config = value;
    }
    if (config.empty())
        config = FileStore::homeDirectory(environment) / ".config";
    return config / "autostart" / std::string(AppIdentity::desktopFile);
}

std::expected<std::filesystem::path, std::string> LoginItem::runningExecutable() {
    std::error_code error;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return std::unexpected("the path of the running program could not be read: " + error.message());
    // After an update replaced the program on disk, the link names the old file as deleted; the new one
    // at the same place is what should start at the next login.
    const std::string& text = path.native();
    if (text.ends_with(deletedSuffix)) {
        // Example: "/opt/w/wrenlings (deleted)" becomes "/opt/w/wrenlings"; if no regular file is
        // there now, the deleted path is kept.
        std::filesystem::path installed = text.substr(0, text.size() - deletedSuffix.size());
        if (std::filesystem::is_regular_file(installed, error))
            path = std::move(installed);
    }
    return path;
}

LoginItem LoginItem::live(const Environment& environment) {
    auto executable = runningExecutable();
    // Without a readable path registering fails with that reason; status and removal still work.
    return LoginItem(entryPath(environment), executable ? *executable : std::filesystem::path());
}

LoginItem::Status LoginItem::status() const {
    std::error_code error;
    // symlink_status looks at the entry itself, so a dangling link still counts as present and
    // goes on to the read.
    const auto kind = std::filesystem::symlink_status(entry_, error).type();
    if (error || kind == std::filesystem::file_type::not_found)
        return Status::notRegistered;
    auto text = AtomicFile::read(entry_, maxEntryBytes);
    if (!text)
        return Status::enabled; // there, and the session would try it
    // Only keys inside [Desktop Entry] count; any other group header switches matching off until
    // that header appears again.
    bool inEntry = false;
    std::string_view rest = *text;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const std::string_view line = trim(rest.substr(0, end));
        // On a last line with no newline, find gives npos, substr takes the rest and rest becomes
        // empty, ending the loop.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.starts_with('[')) {
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        const auto equals = line.find('=');
        if (!inEntry || equals == std::string_view::npos)
            continue;
        const auto key = trim(line.substr(0, equals));
        const auto value = trim(line.substr(equals + 1));
        // The first disabling key ends the scan, so no later key can switch the entry back on.
        if ((key == "Hidden" && isTrue(value)) || (key == "X-GNOME-Autostart-enabled" && isFalse(value)))
            return Status::notRegistered;
    }
    return Status::enabled;
}

std::expected<void, std::string> LoginItem::registerItem() const {
    // Refuses the empty path that live leaves when the link could not be read, before anything is
    // written.
    if (executable_.empty() || !executable_.is_absolute())
        return std::unexpected(std::string("the path of the running program is not known"));
    for (const char c : executable_.native()) {
        if (controlCharacter(c))
            return std::unexpected(fmt::format(
                "the program's path {} cannot be written in an autostart entry", executable_.string()));
    }
    const auto folder = entry_.parent_path();
    if (auto created = AtomicFile::createDirectories(folder, 0700); !created)
        return std::unexpected(
            fmt::format("could not create {}: {}", folder.string(), created.error().message()));
    if (auto written = AtomicFile::write(entry_, desktopEntry(executable_), 0644); !written)
        return std::unexpected(
            fmt::format("could not write {}: {}", entry_.string(), written.error().message()));
    return {};
}

std::expected<void, std::string> LoginItem::unregisterItem() const {
    // A missing entry is already the wanted state, so ENOENT counts as success.
    if (::unlink(entry_.c_str()) != 0 && errno != ENOENT)
        return std::unexpected(fmt::format("could not remove {}: {}", entry_.string(), std::strerror(errno)));
    return {};
}

std::expected<void, std::string> LoginItem::apply(bool on) const {
    // An entry switched off by Hidden or X-GNOME-Autostart-enabled counts as off, so apply(true)
    // writes it afresh.
    const bool enabled = status() == Status::enabled;
    if (on && !enabled)
        return registerItem();
    if (!on && enabled)
        return unregisterItem();
    return {};
}

std::string LoginItem::failureLine(bool on, std::string_view error) {
    return fmt::format("start at login ({}): {}", on, error);
}

std::string LoginItem::execArgument(std::string_view argument) {
    std::string quoted;
    // Example: "/home/a b/w" holds a space, so it is wrapped in double quotes; a path with no
    // reserved character stays bare, and an empty argument becomes "".
    const bool quote = argument.empty() || std::ranges::any_of(argument, reserved);
    if (quote)
        quoted.push_back('"');
    for (const char c : argument) {
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\'))
            quoted.push_back('\\');
        quoted.push_back(c);
        // Every percent sign is doubled, quoted or not, so the session does not take it for a
        // field code.
        if (c == '%')
            quoted.push_back('%');
    }
    if (quote)
        quoted.push_back('"');
    // The file format's own escapes for a string value.
    std::string value;
    // Escapes the first pass's output again: a\b becomes "a\\b" there and "a\\\\b" here, so one
    // backslash ends as four.
    for (const char c : quoted) {
        switch (c) {
        case '\\':
            value += "\\\\";
            break;
        case '\n':
            value += "\\n";
            break;
        case '\t':
            value += "\\t";
            break;
        case '\r':
            value += "\\r";
            break;
        default:
            value.push_back(c);
        }
    }
    return value;
}

// Exec names only the program, with no arguments, and X-GNOME-Autostart-enabled=true is the key
// that status reads.
std::string LoginItem::desktopEntry(const std::filesystem::path& executable) {
    return fmt::format("[Desktop Entry]\n"
                       "Type=Application\n"
                       "Name=Wrenlings\n"
                       "Comment=Starts Wrenlings when you log in\n"
                       "Exec={}\n"
                       "Icon={}\n"
                       "Terminal=false\n"
                       "X-GNOME-Autostart-enabled=true\n",
                       execArgument(executable.native()), AppIdentity::id);
}

} // namespace wrenlings
