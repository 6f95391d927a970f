/*
 * Helpers shared by the catalog tool's commands for checking names, reading, hashing and writing
 * files. Each reports failure as a one-line message instead of throwing. sequenceLength is the one
 * UTF-8 check that both isValidUtf8 and shown walk, and shown escapes every name that goes into a
 * message. readPackFile builds on readJsonFile, which builds on readRegularFile, and each refuses
 * what is not a regular file or is above a byte limit. writeFile writes a hidden sibling, syncs it
 * and only then moves it to its name, so the target is never seen half written.
 */
#include "tools/catalog-tool/PublisherFiles.h"

#include "WrenlingsCore/AtomicFile.h"
#include "WrenlingsCore/Uuid.h"

#include <fmt/format.h>
#include <sodium.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>

namespace wrenlings::catalogtool {

namespace fs = std::filesystem;

namespace {

// Falls back to EIO when errno is 0, so a failure that set no code still gives an error text
// rather than one describing success.
std::string errnoText() {
    return std::error_code(errno != 0 ? errno : EIO, std::generic_category()).message();
}

// The length of the UTF-8 sequence starting at `i`, or 0 when it is not a valid one (overlong forms,
// surrogates and values above U+10FFFF included).
std::size_t sequenceLength(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = byte(i);
    if (c < 0x80)
        return 1;
    std::size_t length = 0;
    std::uint32_t value = 0;
    // Lead bytes C0 and C1 are left out because they could only begin overlong two-byte forms; the
    // payload bits of the lead byte start `value`.
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
        value = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        value = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        value = c & 0x07;
    } else {
        return 0;
    }
    // Too few bytes remain for the sequence, as with a lone E2 at the very end of the text.
    if (text.size() - i < length)
        return 0;
    for (std::size_t k = 1; k < length; ++k) {
        // Each continuation byte must be 10xxxxxx; its low six bits are shifted into `value`.
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        value = (value << 6) | (byte(i + k) & 0x3F);
    }
    // Example: E0 80 80 decodes to 0, below 0x800, and is refused as overlong; ED A0 80 decodes to
    // 0xD800, a surrogate; F4 90 80 80 decodes to 0x110000, above the limit.
    const bool overlong = (length == 3 && value < 0x800) || (length == 4 && value < 0x10000);
    if (overlong || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF)
        return 0;
    return length;
}

// Closes a descriptor that is still open when it goes out of scope.
struct OpenDescriptor {
    // A negative descriptor means nothing is owned; writeFile sets it to -1 after closing by hand,
    // so the destructor does not close it a second time.
    int fd;
    ~OpenDescriptor() {
        if (fd >= 0)
            ::close(fd);
    }
};

// The limit readPackFile passes to readJsonFile: 16 MiB.
constexpr std::size_t maximumPackJsonBytes = 16 * 1024 * 1024;

} // namespace

// The empty string is valid, and one bad sequence anywhere makes the whole text invalid.
bool isValidUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = sequenceLength(text, i);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

std::string shown(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Each step takes one whole valid sequence, or a single byte when no valid one starts at `i`,
    // so the scan picks up again right after a bad byte.
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t length = sequenceLength(text, i);
        if (length == 0) {
            // Example: the bytes 61 FF 62 come out as the text a\xffb.
            out += fmt::format("\\x{:02x}", c);
            ++i;
            continue;
        }
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (c < 0x20 || c == 0x7F)
            out += fmt::format("\\x{:02x}", c);
        else if (length == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0)
            out += fmt::format("\\u{:04x}", static_cast<unsigned char>(text[i + 1])); // C1 controls
        else if (length == 3 && text.substr(i, 2) == "\xE2\x80" &&
                 (text[i + 2] == '\xA8' || text[i + 2] == '\xA9'))
            out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
        else
            out.append(text.substr(i, length));
        i += length;
    }
    return out;
}

std::string shown(const fs::path& path) {
    return shown(std::string_view(path.native()));
}

std::string joinedProblems(const std::vector<std::string>& problems) {
    std::string result;
    // The separator is added only once text has built up, so an empty list gives an empty string
    // and a single problem comes back unchanged.
    for (const auto& problem : problems)
        result += (result.empty() ? "" : "; ") + problem;
    return result;
}

// Refusing a leading dot also rules out "." and ".." and hidden names; only these ASCII characters
// pass, so no path separator or control byte can appear in an accepted name.
bool isCatalogFileName(std::string_view name) {
    return !name.empty() && name.size() <= 64 && name.front() != '.' &&
           std::all_of(name.begin(), name.end(), [](char c) {
               return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '-' || c == '_';
           });
}

Result<std::vector<std::string>> sortedNames(const fs::path& folder) {
    std::error_code ec;
    std::vector<std::string> names;
    fs::directory_iterator it(folder, ec);
    // The loop stops at the first error, whether from opening the folder or from a step, and that
    // error is returned instead of a partial list.
    for (const fs::directory_iterator end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().native());
    if (ec)
        return std::unexpected(fmt::format("could not list {}: {}", shown(folder), ec.message()));
    // std::string compares its characters as unsigned bytes, so the order is byte order whatever
    // the locale.
    std::sort(names.begin(), names.end());
    return names;
}

EntryKind entryKind(const fs::path& path) {
    // lstat reports a link as itself; any failure, not only a path that is absent, comes back as
    // missing.
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return EntryKind::missing;
    if (S_ISLNK(info.st_mode))
        return EntryKind::symlink;
    if (S_ISDIR(info.st_mode))
        return EntryKind::folder;
    if (S_ISREG(info.st_mode))
        return EntryKind::file;
    return EntryKind::other;
}

Result<void> requireFolder(const fs::path& path, std::string_view what) {
    switch (entryKind(path)) {
    case EntryKind::folder:
        return {};
    case EntryKind::missing:
        return std::unexpected(fmt::format("{} does not exist", shown(path)));
    case EntryKind::symlink:
        return std::unexpected(fmt::format("{} is a symbolic link, not a {}", shown(path), what));
    default:
        return std::unexpected(fmt::format("{} is not a {}", shown(path), what));
    }
}

Result<FileDigest> digestOf(const fs::path& file) {
    errno = 0;
    // Never follows a link and never blocks on a FIFO; anything but a regular file is refused below.
    const OpenDescriptor fd{::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW)};
    if (fd.fd < 0)
        return std::unexpected(fmt::format("could not read {}: {}", shown(file), errnoText()));
    struct stat info {};
    // fstat looks at the descriptor already opened, so the kind checked is that of the file
    // actually being hashed.
    if (::fstat(fd.fd, &info) != 0 || !S_ISREG(info.st_mode))
        return std::unexpected(fmt::format("{} is not a regular file", shown(file)));
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    FileDigest digest;
    std::array<unsigned char, 65536> buffer{};
    while (true) {
        const ssize_t n = ::read(fd.fd, buffer.data(), buffer.size());
        // End of file ends the loop; an interrupted read is retried, and any other error is
        // reported.
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(fmt::format("could not read {}: {}", shown(file), errnoText()));
        }
        crypto_hash_sha256_update(&state, buffer.data(), static_cast<unsigned long long>(n));
        // The size counts the bytes actually hashed, so it always belongs to the same content as
        // the digest.
        digest.size += static_cast<std::uint64_t>(n);
    }
    std::array<unsigned char, crypto_hash_sha256_BYTES> hash{};
    crypto_hash_sha256_final(&state, hash.data());
    // Two hex digits per hash byte, plus the terminating zero that sodium_bin2hex writes.
    std::array<char, crypto_hash_sha256_BYTES * 2 + 1> hex{};
    sodium_bin2hex(hex.data(), hex.size(), hash.data(), hash.size());
    digest.sha256 = hex.data();
    return digest;
}

// The same lower-case hex form as digestOf, for bytes already in memory.
std::string sha256Hex(std::string_view bytes) {
    std::array<unsigned char, crypto_hash_sha256_BYTES> hash{};
    crypto_hash_sha256(hash.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    std::array<char, crypto_hash_sha256_BYTES * 2 + 1> hex{};
    sodium_bin2hex(hex.data(), hex.size(), hash.data(), hash.size());
    return hex.data();
}

Result<std::string> readRegularFile(const fs::path& file, std::size_t maxBytes, std::string_view why) {
    const auto tooLarge = [&] {
        return std::unexpected(fmt::format("{} is larger than {} bytes{}", shown(file), maxBytes, why));
    };
    // Known to be too large: refused before a byte is read.
    if (struct stat info{}; ::stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
                            static_cast<std::uintmax_t>(info.st_size) > maxBytes)
        return tooLarge();
    // The early stat only refuses a size already known to be too large; the read takes the limit
    // as well, and its file_too_large and invalid_argument errors become the same messages as the
    // checks here.
    auto bytes = AtomicFile::read(file, maxBytes);
    if (bytes)
        return std::move(*bytes);
    if (bytes.error() == std::errc::file_too_large)
        return tooLarge();
    if (bytes.error() == std::errc::invalid_argument)
        return std::unexpected(fmt::format("{} is not a regular file", shown(file)));
    return std::unexpected(fmt::format("could not read {}: {}", shown(file), bytes.error().message()));
}

Result<json::Value> readJsonFile(const fs::path& file, std::size_t maxBytes) {
    // A read error already names the file and is passed on unchanged.
    auto bytes = readRegularFile(file, maxBytes);
    if (!bytes)
        return std::unexpected(bytes.error());
    auto document = json::parse(*bytes);
    if (!document)
        return std::unexpected(fmt::format("{} could not be read ({})", shown(file), document.error()));
    return std::move(*document);
}

Result<PackFile> readPackFile(const fs::path& file) {
    // entryKind uses lstat, so a pack.json that is a symbolic link is refused here before any
    // read.
    if (entryKind(file) != EntryKind::file)
        return std::unexpected(fmt::format("{} is missing or not a regular file", shown(file)));
    auto document = readJsonFile(file, maximumPackJsonBytes);
    if (!document)
        return std::unexpected(document.error());
    auto pack = Pack::fromJson(*document);
    if (!pack)
        return std::unexpected(fmt::format("{} could not be read ({})", shown(file), pack.error()));
    // The parsed document is kept beside the Pack, so members the Pack does not model can still be
    // read or copied.
    return PackFile{std::move(*document), std::move(*pack)};
}

Result<void> writeFile(const fs::path& target, std::string_view bytes, mode_t mode, bool replace) {
    // A bare file name is written in the current folder.
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    // Example: for out/index.json.sig the temporary is out/.index.json.sig.tmp-<uuid>; it sits in
    // the same folder so that the final rename stays on one file system.
    const fs::path temporary = folder / ("." + target.filename().native() + ".tmp-" + Uuid::random());
    const auto failed = [&](const std::string& reason) {
        ::unlink(temporary.c_str());
        return std::unexpected(fmt::format("could not write {}: {}", shown(target), reason));
    };

    errno = 0;
    // O_EXCL refuses a name that already exists; this return unlinks nothing, because nothing was
    // created.
    OpenDescriptor fd{::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode)};
    if (fd.fd < 0)
        return std::unexpected(fmt::format("could not write {}: {}", shown(target), errnoText()));
    // The umask may have taken bits away; the mode is part of the contract (0600 for secret keys).
    if (::fchmod(fd.fd, mode) != 0)
        return failed(errnoText());
    // Loops over partial writes; a write of 0 bytes counts as failure, so the loop cannot spin.
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd.fd, bytes.data() + done, bytes.size() - done);
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            return failed(n == 0 ? std::string("nothing was written") : errnoText());
    }
    // The data is flushed before the name appears, so the target never names a file whose content
    // is not yet on disk.
    if (::fsync(fd.fd) != 0)
        return failed(errnoText());
    // Some file systems report a failed write only here.
    const int written = std::exchange(fd.fd, -1);
    if (::close(written) != 0)
        return failed(errnoText());

    // With `replace`, rename swaps the file in at once; without it, moveNoReplace fails with
    // file_exists when the target is present, and the message says "it already exists".
    if (replace) {
        if (::rename(temporary.c_str(), target.c_str()) != 0)
            return failed(errnoText());
    } else if (auto moved = AtomicFile::moveNoReplace(temporary, target); !moved) {
        return failed(moved.error() == std::errc::file_exists ? std::string("it already exists")
                                                              : moved.error().message());
    }
    // Syncing the folder makes the new name durable; a failure here is not reported, because the
    // file is already in place.
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

} // namespace wrenlings::catalogtool
