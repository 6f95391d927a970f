#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace wrenlings::testing {

// A fresh folder under the temporary directory, removed with everything in it when the object dies.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

    // Writes a file below the folder, creating its parents.
    std::filesystem::path write(std::string_view relative, std::string_view bytes) const;
    // The whole content of a file below the folder ("" when unreadable).
    std::string read(std::string_view relative) const;
    // Names directly inside a folder below this one, sorted.
    std::vector<std::string> list(std::string_view relative = {}) const;

  private:
    std::filesystem::path path_;
};

} // namespace wrenlings::testing
