#pragma once

#include "updates/AppcastSignature.h"
#include "updates/UpdateState.h"

#include "WrenlingsCore/Date.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace wrenlings {

// Hands a staged package to the system installer without ever handing over the staged file itself: the
// package is read and verified again, exactly those bytes are written into a new private folder, marked,
// made read-only and read back, and only that copy is opened.
namespace InstallerHandoff {

// The system installer: PackageKit on the system bus (polkit asks the user).
inline constexpr std::string_view installerApp = "org.freedesktop.PackageKit";
inline constexpr std::string_view folderPrefix = "Wrenlings-install-";

// Where copies are made: the temporary folder ($TMPDIR, else /tmp), read at each use.
std::filesystem::path copiesFolder();

// Only a development build skips the quarantine mark.
inline bool quarantines(bool devBuild) {
    return !devBuild;
}

// Removes this user's copy folders ("Wrenlings-install-" and six letters or digits, real folders, not
// links) whose modification lies more than `age` seconds before `now`; yields those removed, by name.
// Never fails.
std::vector<std::filesystem::path> removeStaleCopies(const std::filesystem::path& folder, double age,
                                                     Date now);

using Marker = std::function<std::expected<void, std::error_code>(const std::filesystem::path&)>;

// The finished, read-only copy of a staged package that still verifies, or absent (nothing is left on
// disk then). `markQuarantined` runs only when `quarantine` is true.
std::optional<std::filesystem::path> privateCopy(const StagedUpdate& staged,
                                                 const std::optional<Ed25519PublicKey>& publicKey,
                                                 bool quarantine, const std::filesystem::path& folder,
                                                 const Marker& markQuarantined = {});

// A new folder (mode 0700) named "Wrenlings-install-XXXXXX" inside `folder`, or absent.
std::optional<std::filesystem::path> makePrivateFolder(const std::filesystem::path& folder);

// Creates a new file (never an existing one, never through a link), writes all bytes and syncs them.
std::expected<void, std::error_code> writeExclusively(std::string_view bytes,
                                                      const std::filesystem::path& file);

// The completion of an opener: an error description, or nothing when the installer took the package.
using OpenCompletion = std::function<void(std::optional<std::string>)>;
using Opener = std::function<void(std::vector<std::filesystem::path> files, std::string_view installer,
                                  OpenCompletion completion)>;

// Asks the opener to open the one package with `installerApp`; an error it reports goes to `refused`.
void open(const std::filesystem::path& package, const Opener& opener,
          const std::function<void(const std::string&)>& refused);

} // namespace InstallerHandoff

} // namespace wrenlings
