/*
 * Keeps user settings as one JSON object in a file under XDG_CONFIG_HOME or ~/.config. Every read
 * loads and parses the whole file again, so nothing is cached between calls. Every write goes
 * through update, which loads the object, applies one change, serializes it and writes it through
 * AtomicFile. A file that exists but does not hold a JSON object is moved aside before it is
 * replaced.
 */
#include "system/UserDefaults.h"

#include "WrenlingsCore/AtomicFile.h"
#include "WrenlingsCore/Json.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <expected>

namespace wrenlings {

namespace {

// The 1 MiB limit handed to AtomicFile::read; a larger file reads as file_too_large.
constexpr std::size_t maxFileBytes = 1 << 20;

// The stored object. `corrupt` tells content that is not a JSON object from a file that cannot be read.
struct LoadError {
    bool corrupt = false;
    std::string message;
};

// A missing file is an empty object, so the first read finds no keys and the first write starts
// fresh. Other read errors count as not corrupt, except a file that is too large.
std::expected<json::Value, LoadError> load(const std::filesystem::path& file) {
    const auto bytes = AtomicFile::read(file, maxFileBytes);
    if (!bytes) {
        if (bytes.error() == std::errc::no_such_file_or_directory) {
            return json::Value::object();
        }
        // Content too large to be a defaults file is as unusable as content that does not parse.
        const bool tooLarge = bytes.error() == std::errc::file_too_large;
        return std::unexpected(LoadError{tooLarge, bytes.error().message()});
    }
    auto value = json::parse(*bytes);
    if (!value) {
        return std::unexpected(LoadError{true, value.error()});
    }
    if (!value->is_object()) {
        return std::unexpected(LoadError{true, "not a JSON object"});
    }
    return std::move(*value);
}

// The value under `key` read with `as`; absent when the file, the key or the type does not fit.
template <class T>
std::optional<T> memberAs(const std::filesystem::path& file, std::string_view key,
                          json::Result<T> (*as)(const json::Value&, std::string_view)) {
    // Any load error, corrupt or not, reads as absent, so a getter cannot tell a missing key from
    // a broken file.
    const auto object = load(file);
    if (!object) {
        return std::nullopt;
    }
    const auto found = object->find(key);
    if (found == object->end()) {
        return std::nullopt;
    }
    auto value = as(*found, key);
    return value ? std::optional<T>{std::move(*value)} : std::nullopt;
}

} // namespace

// Only absolute values are used; an empty or relative XDG_CONFIG_HOME falls through to HOME. For
// example, XDG_CONFIG_HOME="cfg" with HOME="/home/u" gives
// /home/u/.config/Wrenlings/defaults.json.
std::optional<std::filesystem::path> UserDefaults::defaultFile(const Environment& environment) {
    if (const auto config = environment("XDG_CONFIG_HOME");
        config && !config->empty() && config->front() == '/') {
        return std::filesystem::path(*config) / "Wrenlings" / "defaults.json";
    }
    if (const auto home = environment("HOME"); home && !home->empty() && home->front() == '/') {
        return std::filesystem::path(*home) / ".config" / "Wrenlings" / "defaults.json";
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> UserDefaults::defaultFile() {
    // Reads the process environment, copying each value into a string as soon as it is fetched.
    return defaultFile([](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>{value} : std::nullopt;
    });
}

UserDefaults::UserDefaults(std::filesystem::path file, LogFunction log)
    : file_(std::move(file)), log_(std::move(log)) {}

std::optional<bool> UserDefaults::boolValue(std::string_view key) const {
    return memberAs(file_, key, &json::asBool);
}

std::optional<double> UserDefaults::numberValue(std::string_view key) const {
    return memberAs(file_, key, &json::asNumber);
}

std::optional<std::string> UserDefaults::stringValue(std::string_view key) const {
    return memberAs(file_, key, &json::asString);
}

// Every failure is logged and returns false; true means the whole object was written back with the
// change applied.
template <class Change> bool UserDefaults::update(Change&& change) {
    const auto report = [&](const std::string& message) {
        if (log_) {
            log_("Wrenlings: could not save " + file_.string() + ": " + message);
        }
        return false;
    };
    auto current = load(file_);
    // A file that exists but cannot be read, for example for lack of permission, is left in place
    // and the write fails, so its settings are not overwritten.
    if (!current && !current.error().corrupt) {
        return report(current.error().message);
    }
    if (!current) {
        // Keep what could not be read beside the new file rather than overwriting it; through a link, the
        // file it names is kept beside itself and the link stays.
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
        // The current time in seconds is handed to moveAside, which decides the name of the aside
        // file.
        const auto aside = AtomicFile::moveAside(file_, seconds);
        if (!aside) {
            return report("the old file could not be moved aside: " + aside.error().message());
        }
        if (log_) {
            log_("Wrenlings: " + file_.filename().string() + " could not be read (" +
                 current.error().message + "); moved to " + aside->string());
        }
        // Writing starts from an empty object, so every key in the file that was moved aside is
        // dropped from the new file.
        current = json::Value::object();
    }
    change(*current);
    const auto text = json::write(*current);
    if (!text) {
        return report(text.error());
    }
    // The configuration directory is created on the first write.
    if (const auto made = AtomicFile::createDirectories(file_.parent_path()); !made) {
        return report(made.error().message());
    }
    if (const auto written = AtomicFile::write(file_, *text + "\n"); !written) {
        return report(written.error().message());
    }
    return true;
}

bool UserDefaults::set(std::string_view key, bool value) {
    return update([&](json::Value& object) { object[std::string(key)] = value; });
}

bool UserDefaults::set(std::string_view key, double value) {
    // JSON has no NaN or infinity, so such a value is refused before the file is touched.
    if (!std::isfinite(value)) {
        if (log_) {
            log_("Wrenlings: refused to store a non-finite number under " + std::string(key));
        }
        return false;
    }
    return update([&](json::Value& object) { object[std::string(key)] = value; });
}

bool UserDefaults::set(std::string_view key, std::string_view value) {
    return update([&](json::Value& object) { object[std::string(key)] = std::string(value); });
}

bool UserDefaults::set(std::string_view key, const char* value) {
    // A null pointer is stored as an empty string.
    return set(key, std::string_view(value ? value : ""));
}

bool UserDefaults::remove(std::string_view key) {
    // Goes through update like the setters, so a corrupt file is moved aside even for a removal.
    return update([&](json::Value& object) { object.erase(std::string(key)); });
}

} // namespace wrenlings
