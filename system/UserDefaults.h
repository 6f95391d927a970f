#pragma once

#include "WrenlingsCore/Log.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace wrenlings {

// A small typed key-value file ($XDG_CONFIG_HOME/Wrenlings/defaults.json) for the few preferences that
// live outside the data folder. Every read looks at the file again; every write replaces it atomically
// and keeps the keys it does not know.
class UserDefaults {
  public:
    using Environment = std::function<std::optional<std::string>(const char*)>;

    // $XDG_CONFIG_HOME/Wrenlings/defaults.json when that is an absolute path, else
    // ~/.config/Wrenlings/defaults.json; absent without either.
    static std::optional<std::filesystem::path> defaultFile(const Environment& environment);
    static std::optional<std::filesystem::path> defaultFile();

    explicit UserDefaults(std::filesystem::path file, LogFunction log = {});

    const std::filesystem::path& file() const { return file_; }

    std::optional<bool> boolValue(std::string_view key) const;
    std::optional<double> numberValue(std::string_view key) const;
    std::optional<std::string> stringValue(std::string_view key) const;

    // False when the file could not be written (logged); the old file is then unchanged.
    bool set(std::string_view key, bool value);
    bool set(std::string_view key, double value);
    bool set(std::string_view key, std::string_view value);
    // Without this a string literal would choose the bool overload.
    bool set(std::string_view key, const char* value);
    bool remove(std::string_view key);

  private:
    template <class Change> bool update(Change&& change);

    std::filesystem::path file_;
    LogFunction log_;
};

} // namespace wrenlings
