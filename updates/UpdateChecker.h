#pragma once

#include "updates/AppcastSignature.h"
#include "updates/UpdateSource.h"
#include "updates/UpdateState.h"
#include "updates/UpdateTransport.h"

#include "WrenlingsCore/FileStore.h"

#include <compare>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace wrenlings {

struct OperatingSystemVersion {
    std::int64_t majorVersion = 0;
    std::int64_t minorVersion = 0;
    std::int64_t patchVersion = 0;

    friend auto operator<=>(const OperatingSystemVersion&, const OperatingSystemVersion&) = default;
};

// One whole update check: fetch the feed, choose the newest package that suits this machine, make sure a
// verified copy of it lies in the staging folder, and say how it went. Installs nothing.
class UpdateChecker {
  public:
    static constexpr std::string_view appName = UpdateState::appName;
    static constexpr std::int64_t feedLimit = 1'048'576;
    // Packages are held whole in memory; a feed that declares more is refused before any download.
    static constexpr std::int64_t packageLimit = 256LL * 1024 * 1024;
    // Staged packages are "Wrenlings-<build>.deb"; nothing else in the folder is touched.
    static constexpr std::string_view packagePrefix = "Wrenlings-";
    static constexpr std::string_view packageExtension = ".deb";

    // The update host of this build, lower case.
    static std::string allowedHost();
    // "https://<host>/appcast.xml".
    static std::string liveFeedURL();

    UpdateChecker(UpdateSource source, OperatingSystemVersion systemVersion,
                  std::shared_ptr<UpdateTransport> transport, std::filesystem::path stagingDirectory,
                  std::optional<Ed25519PublicKey> publicKey);

    // Blocks while it fetches (run it off the main thread). Yields `upToDate`, `ready` or `failed`; every
    // outcome but `ready` first deletes the staged packages. Never run twice at once on one folder.
    UpdateState check(Date now, std::int64_t currentBuild) const;

    // Deletes every staged package but `except` (compared after resolving dot segments). Errors are
    // ignored; a folder that cannot be listed is left alone.
    void removeStaged(const std::optional<std::filesystem::path>& except) const;

    const UpdateSource& source() const { return source_; }
    const std::filesystem::path& stagingDirectory() const { return stagingDirectory_; }
    const std::shared_ptr<UpdateTransport>& transport() const { return transport_; }

    // Digit groups joined by single dots: 1, 1.4, 01.4.2.
    static bool isPlainVersion(std::string_view version);
    // Whether a package with this minimum runs on `system` (at most three parts, empty parts skipped).
    static bool runs(const std::optional<std::string>& minimum, OperatingSystemVersion system);
    // The staged file is readable and still verifies for its item.
    static bool stagedPackageIsIntact(const StagedUpdate& staged, const std::optional<Ed25519PublicKey>& key);
    // The build number from the build's version text (digits only, within 64 bits); otherwise 0 for a
    // development build and absent for a release.
    static std::optional<std::int64_t> runningBuild(std::optional<std::string_view> bundleVersion,
                                                    bool devBuild);
    // $XDG_DATA_HOME/Wrenlings/Updates (else ~/.local/share/Wrenlings/Updates); a development build
    // follows a non-empty WRENLINGS_HOME instead.
    static std::filesystem::path stagingDirectory(const FileStore::Environment& environment, bool devBuild);
    // "https://<host>/downloads/Wrenlings-<version>.deb", where the host keeps its packages by convention.
    static std::string downloadURL(std::string_view version);
    // "Wrenlings-<build>.deb".
    static std::string packageName(std::int64_t build);
    // VERSION_ID of os-release ("12" gives 12.0.0); 0.0.0 when missing or not numeric.
    static OperatingSystemVersion
    runningSystemVersion(const std::filesystem::path& osRelease = "/etc/os-release");
    // The whole package file, when it holds at most `length` bytes (and `length` is within the limit).
    static std::optional<std::string> readPackage(const std::filesystem::path& file, std::int64_t length);

  private:
    UpdateState failAndClean(UpdateFailure failure) const;

    UpdateSource source_;
    OperatingSystemVersion systemVersion_;
    std::shared_ptr<UpdateTransport> transport_;
    std::filesystem::path stagingDirectory_;
    std::optional<Ed25519PublicKey> publicKey_;
};

} // namespace wrenlings
