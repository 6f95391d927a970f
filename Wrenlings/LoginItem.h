#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace wrenlings {

// Start at login through the user's XDG autostart folder: the desktop session runs every enabled entry
// there when the user logs in. Only this app's own entry is ever written or removed.
class LoginItem {
  public:
    using Environment = std::map<std::string, std::string>;

    // There is no "awaiting approval" state here: an entry is either there and enabled, or not.
    enum class Status { enabled, notRegistered };

    LoginItem(std::filesystem::path entry, std::filesystem::path executable);

    // $XDG_CONFIG_HOME/autostart/<desktop file> ($XDG_CONFIG_HOME when absolute, else ~/.config), starting
    // the running executable.
    static LoginItem live(const Environment& environment);
    static std::filesystem::path entryPath(const Environment& environment);
    // The running executable from /proc/self/exe (the installed path when it was replaced while running).
    static std::expected<std::filesystem::path, std::string> runningExecutable();

    const std::filesystem::path& entry() const { return entry_; }

    // Enabled when the entry exists and neither hides itself ("Hidden=true") nor is switched off
    // ("X-GNOME-Autostart-enabled=false").
    Status status() const;
    // Writes the entry atomically; errors carry a description for the log.
    std::expected<void, std::string> registerItem() const;
    std::expected<void, std::string> unregisterItem() const;
    // On: registers unless enabled. Off: unregisters when enabled. The settings are the caller's.
    std::expected<void, std::string> apply(bool on) const;

    // "start at login (true): <error>", the line for a failed `apply`.
    static std::string failureLine(bool on, std::string_view error);
    // The text of the entry that starts `executable`.
    static std::string desktopEntry(const std::filesystem::path& executable);
    // One argument of an Exec line: quoted when it holds a reserved character, "%" doubled, then escaped
    // as a value of the file format.
    static std::string execArgument(std::string_view argument);

  private:
    std::filesystem::path entry_;
    std::filesystem::path executable_;
};

} // namespace wrenlings
