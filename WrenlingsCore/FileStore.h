#pragma once

#include "WrenlingsCore/Date.h"
#include "WrenlingsCore/Json.h"
#include "WrenlingsCore/Log.h"

#include <array>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace wrenlings {

struct SaveError {
    std::error_code code;    // the POSIX error, or json encoding
    std::string description; // for "could not save %s: %s"
};

// The data folder and its JSON files: loads never fail (an unreadable file is moved aside and replaced by
// the default), saves are atomic.
class FileStore {
  public:
    static constexpr std::string_view homeOverrideKey = "WRENLINGS_HOME";
    static constexpr std::string_view settingsFile = "settings.json";
    static constexpr std::string_view crewFile = "crew.json";
    static constexpr std::string_view stateFile = "state.json";
    static constexpr std::array<std::string_view, 3> dataFiles = {settingsFile, crewFile, stateFile};

    using Environment = std::map<std::string, std::string>;

    // Larger data files are unreadable: far above what a real one grows to, far below a stall at launch.
    static constexpr std::size_t maxFileBytes = 8 * 1024 * 1024;

    explicit FileStore(std::filesystem::path directory);

    const std::filesystem::path& directory() const { return directory_; }

    LogFunction log;           // default: one line to the "app" log at default level
    std::function<Date()> now; // names backups; default: the current time

    // $XDG_DATA_HOME/Wrenlings when that is absolute, else ~/.local/share/Wrenlings.
    static std::filesystem::path defaultDirectory();
    static std::filesystem::path defaultDirectory(const Environment& environment);
    // WRENLINGS_HOME when non-empty ("~" and "~/" expanded, relative to the working folder), else the
    // default. Nothing is created.
    static std::filesystem::path directory(const Environment& environment);
    static Environment processEnvironment();
    // The home folder: $HOME when set and non-empty, else the password database.
    static std::filesystem::path homeDirectory(const Environment& environment);

    // Whether the data folder can be used: absent (a first run creates it), or a folder that can be listed
    // and whose data files are each absent or reachable. The error says what is wrong, in one line, for
    // a launch that must not start afresh over data it cannot see.
    std::expected<void, std::string> checkReadable() const;

    // T needs `static json::Result<T> fromJson(const json::Value&)`.
    template <class T> T load(std::string_view name, T defaultValue) const {
        auto bytes = readForLoad(name);
        if (!bytes)
            return defaultValue; // nothing there
        json::Result<T> decoded =
            bytes->has_value() ? json::decode<T>(**bytes) : json::Result<T>(std::unexpected(bytes->error()));
        if (decoded)
            return std::move(*decoded);
        moveAside(name, decoded.error());
        return defaultValue;
    }

    // T needs `json::Value toJson() const`.
    template <class T> std::expected<void, SaveError> save(const T& value, std::string_view name) const {
        return saveValue(value.toJson(), name);
    }

    std::expected<void, SaveError> saveValue(const json::Value& value, std::string_view name) const;

    // The backup name for `name` at `now`: name.corrupt-<unix seconds>[-n], the first that is free.
    std::string backupName(std::string_view name) const;

  private:
    // nullopt: nothing at the path; an error text: unreadable.
    std::optional<std::expected<std::string, std::string>> readForLoad(std::string_view name) const;
    void moveAside(std::string_view name, const std::string& error) const;

    std::filesystem::path directory_;
};

} // namespace wrenlings
