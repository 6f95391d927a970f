/*
 * Carries out one update check. It fetches the feed within feedLimit, parses it, and picks the
 * highest build above the current one whose version is plain and whose minimum system is met. Then
 * it checks the host and declared length, and reuses a staged copy that still verifies or
 * downloads, verifies and writes a new one. On every path it clears the other staged packages. The
 * static helpers parse version strings and os-release, and build the staging paths and URLs.
 */
#include "updates/UpdateChecker.h"

#include "updates/Appcast.h"

#include "WrenlingsCore/AtomicFile.h"
#include "WrenlingsCore/DecimalInteger.h"

#include "BuildInfo.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <system_error>

namespace wrenlings {

namespace {

// An off-source URL maps to untrustedSource, an oversized body to didNotVerify, and any other
// transport error to unreachable.
UpdateFailure failureOf(const UpdateTransportError& error) {
    switch (error.kind) {
    case UpdateTransportError::Kind::offSource:
        return UpdateFailure::untrustedSource;
    case UpdateTransportError::Kind::tooLarge:
        return UpdateFailure::didNotVerify;
    default:
        return UpdateFailure::unreachable;
    }
}

// Empty text counts as not all digits, so an empty piece such as the middle of "1..2" fails.
bool allDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The pieces of `text` between dots; empty pieces kept or dropped.
std::vector<std::string_view> split(std::string_view text, bool keepEmpty) {
    // For example, "1..2" gives "1", "", "2" when empty pieces are kept and "1", "2" otherwise; a
    // trailing dot adds an empty last piece.
    std::vector<std::string_view> pieces;
    while (true) {
        const auto dot = text.find('.');
        const std::string_view piece = text.substr(0, dot);
        if (keepEmpty || !piece.empty()) {
            pieces.push_back(piece);
        }
        if (dot == std::string_view::npos) {
            return pieces;
        }
        text.remove_prefix(dot + 1);
    }
}

} // namespace

std::string UpdateChecker::allowedHost() {
    std::string host = build::updateHost;
    // Only ASCII A to Z are lowered; every other byte passes through unchanged and no locale is
    // involved.
    std::transform(host.begin(), host.end(), host.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c); });
    return host;
}

std::string UpdateChecker::liveFeedURL() {
    return "https://" + allowedHost() + "/appcast.xml";
}

UpdateChecker::UpdateChecker(UpdateSource source, OperatingSystemVersion systemVersion,
                             std::shared_ptr<UpdateTransport> transport,
                             std::filesystem::path stagingDirectory,
                             std::optional<Ed25519PublicKey> publicKey)
    : source_(std::move(source)), systemVersion_(systemVersion), transport_(std::move(transport)),
      stagingDirectory_(std::move(stagingDirectory)), publicKey_(publicKey) {}

UpdateState UpdateChecker::failAndClean(UpdateFailure failure) const {
    removeStaged(std::nullopt);
    return UpdateState::failed(failure);
}

UpdateState UpdateChecker::check(Date now, std::int64_t currentBuild) const {
    // The feed is read whole, at most feedLimit bytes, and a failed fetch also clears the staging
    // folder.
    const auto feed = transport_->fetch(source_.feedURL, feedLimit);
    if (!feed) {
        return failAndClean(failureOf(feed.error()));
    }
    const auto items = Appcast::parse(*feed);
    if (!items) {
        return failAndClean(UpdateFailure::unreachable);
    }

    // Example: with current build 100 and items 101, 103 (its minimum is above this system) and
    // 102, item 103 fails `runs`, so 102 is chosen. With equal builds the first one seen stays,
    // because the comparison is strict.
    const AppcastItem* chosen = nullptr;
    for (const auto& item : *items) {
        if (item.build > currentBuild && isPlainVersion(item.version) &&
            runs(item.minimumSystemVersion, systemVersion_) &&
            (chosen == nullptr || item.build > chosen->build)) {
            chosen = &item;
        }
    }
    if (chosen == nullptr) {
        // Nothing newer applies, so any staged package is stale and is removed.
        removeStaged(std::nullopt);
        return UpdateState::upToDate();
    }
    // Only the chosen item is judged: an older twin on the right host is never tried instead.
    if (!source_.allows(chosen->url)) {
        return failAndClean(UpdateFailure::untrustedSource);
    }
    // The declared length must be positive and within packageLimit, because it bounds both the
    // read of a staged copy and the download.
    if (chosen->length <= 0 || chosen->length > packageLimit) {
        return failAndClean(UpdateFailure::didNotVerify);
    }

    StagedUpdate staged{*chosen, stagingDirectory_ / packageName(chosen->build), now};
    // A staged file that still verifies is reused without a download.
    if (const auto existing = readPackage(staged.package, chosen->length);
        existing && AppcastSignature::verify(*existing, *chosen, publicKey_)) {
        removeStaged(staged.package);
        return UpdateState::ready(std::move(staged));
    }

    // The declared length is the fetch limit, so a larger body fails in the transport.
    const auto package = transport_->fetch(chosen->url, chosen->length);
    if (!package) {
        return failAndClean(failureOf(package.error()));
    }
    if (!AppcastSignature::verify(*package, *chosen, publicKey_)) {
        return failAndClean(UpdateFailure::didNotVerify);
    }
    // The explicit chmod calls set 0700 and 0600 whatever modes the folder and file had before.
    // Any failure in this chain counts as unreachable and clears staging.
    if (!AtomicFile::createDirectories(stagingDirectory_, 0700) ||
        ::chmod(stagingDirectory_.c_str(), 0700) != 0 || !AtomicFile::write(staged.package, *package, 0600) ||
        ::chmod(staged.package.c_str(), 0600) != 0) {
        return failAndClean(UpdateFailure::unreachable);
    }
    // Other builds' packages are removed only after the new one is written, and `except` spares
    // it.
    removeStaged(staged.package);
    return UpdateState::ready(std::move(staged));
}

void UpdateChecker::removeStaged(const std::optional<std::filesystem::path>& except) const {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::directory_iterator it(stagingDirectory_, ec);
    // Both sides are compared after lexical normalisation, so "a/./b" matches "a/b"; symlinks are
    // not resolved.
    const auto kept = except ? std::optional<fs::path>(except->lexically_normal()) : std::nullopt;
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path& entry = it->path();
        const std::string name = entry.filename().string();
        // Only names starting with "Wrenlings-" and ending in ".deb" are touched; remove_all also
        // deletes a directory with such a name.
        if (!name.starts_with(packagePrefix) || entry.extension() != packageExtension) {
            continue;
        }
        if (kept && entry.lexically_normal() == *kept) {
            continue;
        }
        std::error_code ignored;
        fs::remove_all(entry, ignored);
    }
}

bool UpdateChecker::isPlainVersion(std::string_view version) {
    // Empty pieces are kept, so "", "1." and "1..2" all fail.
    const auto pieces = split(version, true);
    return std::all_of(pieces.begin(), pieces.end(), allDigits);
}

bool UpdateChecker::runs(const std::optional<std::string>& minimum, OperatingSystemVersion system) {
    if (!minimum) {
        return true;
    }
    // Empty pieces are dropped, so "12..1" reads as 12.1.0, while "" or "." leaves no pieces and
    // refuses the package.
    const auto pieces = split(*minimum, false);
    if (pieces.empty() || pieces.size() > 3) {
        return false;
    }
    std::array<std::int64_t, 3> numbers{};
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const auto number = parseDecimalInteger(pieces[i]);
        if (!number) {
            return false;
        }
        numbers[i] = *number;
    }
    // The defaulted comparison orders major first, then minor, then patch; missing parts count as
    // 0.
    return system >= OperatingSystemVersion{numbers[0], numbers[1], numbers[2]};
}

bool UpdateChecker::stagedPackageIsIntact(const StagedUpdate& staged,
                                          const std::optional<Ed25519PublicKey>& key) {
    const auto bytes = readPackage(staged.package, staged.item.length);
    return bytes && AppcastSignature::verify(*bytes, staged.item, key);
}

std::optional<std::int64_t> UpdateChecker::runningBuild(std::optional<std::string_view> bundleVersion,
                                                        bool devBuild) {
    // Only pure digit strings reach the parser; one it cannot hold falls through to the
    // development or release choice.
    if (bundleVersion && allDigits(*bundleVersion)) {
        if (const auto build = parseDecimalInteger(*bundleVersion)) {
            return build;
        }
    }
    // A development build counts as build 0, so every feed build above 0 is newer.
    return devBuild ? std::optional<std::int64_t>(0) : std::nullopt;
}

std::filesystem::path UpdateChecker::stagingDirectory(const FileStore::Environment& environment,
                                                      bool devBuild) {
    if (devBuild) {
        // Only development builds honour the home override, and only when it is non-empty.
        const auto home = environment.find(std::string(FileStore::homeOverrideKey));
        if (home != environment.end() && !home->second.empty()) {
            return FileStore::directory(environment) / "Updates";
        }
    }
    return FileStore::defaultDirectory(environment) / "Updates";
}

std::string UpdateChecker::downloadURL(std::string_view version) {
    return "https://" + allowedHost() + "/downloads/" + std::string(packagePrefix) + std::string(version) +
           std::string(packageExtension);
}

std::string UpdateChecker::packageName(std::int64_t build) {
    return std::string(packagePrefix) + std::to_string(build) + std::string(packageExtension);
}

OperatingSystemVersion UpdateChecker::runningSystemVersion(const std::filesystem::path& osRelease) {
    // os-release is read up to 64 KiB.
    const auto text = AtomicFile::read(osRelease, 64 * 1024);
    if (!text) {
        return {};
    }
    std::string_view rest = *text;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        // A last line without a newline is still examined.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (!line.starts_with("VERSION_ID=")) {
            continue;
        }
        line.remove_prefix(std::string_view("VERSION_ID=").size());
        // Matching quotes are stripped, so VERSION_ID="12.1" gives 12.1.0.
        if (line.size() >= 2 && (line.front() == '"' || line.front() == '\'') &&
            line.back() == line.front()) {
            line = line.substr(1, line.size() - 2);
        }
        const auto pieces = split(line, true);
        // The first VERSION_ID line decides: empty or non-digit parts such as "12." yield 0.0.0,
        // and no later line is tried.
        if (pieces.empty() || pieces.size() > 3 || !std::all_of(pieces.begin(), pieces.end(), allDigits)) {
            return {};
        }
        std::array<std::int64_t, 3> numbers{};
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            const auto number = parseDecimalInteger(pieces[i]);
            if (!number) {
                return {};
            }
            numbers[i] = *number;
        }
        return {numbers[0], numbers[1], numbers[2]};
    }
    return {};
}

std::optional<std::string> UpdateChecker::readPackage(const std::filesystem::path& file,
                                                      std::int64_t length) {
    // These are the same bounds as in `check`, so this read never asks for more than packageLimit
    // bytes.
    if (length <= 0 || length > packageLimit) {
        return std::nullopt;
    }
    auto bytes = AtomicFile::read(file, static_cast<std::size_t>(length));
    return bytes ? std::optional<std::string>(std::move(*bytes)) : std::nullopt;
}

} // namespace wrenlings
