#pragma once

#include <QFont>

#include <array>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace wrenlings {

// The app's one typeface, Plus Jakarta Sans, with the system font as fallback.
namespace WRType {

// The data bundle that ships beside the executable and holds the font files.
inline constexpr std::string_view resourceBundleName = "Wrenlings_WrenlingsData.bundle";
// Each is the file's base name (plus ".ttf") and the face's PostScript name.
inline constexpr std::array<std::string_view, 4> fileNames = {
    "PlusJakartaSans-Regular", "PlusJakartaSans-Medium", "PlusJakartaSans-SemiBold", "PlusJakartaSans-Bold"};
inline constexpr std::string_view familyName = "Plus Jakarta Sans";
inline constexpr double bodyLineSpacing = 4.5;
inline constexpr double detailNameTracking = -0.6;

// The PostScript name of the bundled face used for a weight.
QString postScriptName(QFont::Weight weight);

// Folders that may hold the font files, in search order, derived only from the executable's folder
// (never the working directory): the bundle beside it, then the bundle in the install prefix's share
// folder; in each bundle its "Resources/Fonts", then a flat "Fonts".
std::vector<std::filesystem::path> fontFolderCandidates(const std::filesystem::path& executableDir);
// The first candidate that holds "PlusJakartaSans-Regular.ttf".
std::optional<std::filesystem::path> findFontsFolder(std::span<const std::filesystem::path> candidates);
// `findFontsFolder` over the candidates of the running executable.
std::optional<std::filesystem::path> fontsFolder();

// True when all four faces are already known to the font database.
bool fontsUsable();
// Registers the four files of `folder` for this process and answers whether all four faces are usable
// afterwards. Not cached: `registerFonts` is the once-per-process entry point.
bool registerFrom(const std::filesystem::path& folder);

// The one registration attempt of the process (later calls answer the first result).
bool registerFonts();
// Same answer as `registerFonts`; triggers the attempt when it has not run yet.
bool isAvailable();

// Plus Jakarta Sans at `size` logical pixels and `weight`, or the system font of that size and weight.
QFont jakarta(double size, QFont::Weight weight);
// The same, resolved against an explicit availability (used by the cached styles and by tests).
QFont jakarta(double size, QFont::Weight weight, bool available);

// Named text styles of the Browse and Settings windows.
const QFont& body();
const QFont& button();
const QFont& cardName();
const QFont& detailName();
const QFont& meta();

} // namespace WRType

} // namespace wrenlings
