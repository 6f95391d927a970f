/*
 * Makes a unique folder under the system temporary directory, falling back to /tmp, and deletes it
 * recursively on destruction. Helpers write, read and list files by paths relative to it.
 */
#include "support/TempDir.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace wrenlings::testing {

TempDir::TempDir() {
    std::error_code ec;
    auto base = std::filesystem::temp_directory_path(ec);
    if (ec)
        base = "/tmp";
    std::string pattern = (base / "wrenlings-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so pattern holds the created folder's real name
    // afterwards.
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Tests may leave folders without write permission behind; make removal possible.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Directories reached through symlinks are skipped, so permissions outside the tree are
        // never widened.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
    }
    // Errors go into ec and are ignored, so the destructor never throws.
    std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write(std::string_view relative, std::string_view bytes) const {
    const auto file = path_ / relative;
    // Unlike the destructor, this overload throws when the parents cannot be created.
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return file;
}

std::string TempDir::read(std::string_view relative) const {
    std::ifstream in(path_ / relative, std::ios::binary);
    // A file that cannot be opened yields an empty range, hence "".
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> TempDir::list(std::string_view relative) const {
    std::vector<std::string> names;
    std::error_code ec;
    // A missing folder sets ec and ends the loop at once, so the result is an empty list.
    for (const auto& entry : std::filesystem::directory_iterator(path_ / relative, ec))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace wrenlings::testing
