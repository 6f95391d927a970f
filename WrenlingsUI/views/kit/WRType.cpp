/*
 * Finds, registers and hands out the bundled Plus Jakarta Sans faces. registerFonts runs once per
 * process under a once_flag. If the font database already lists all four styles, it succeeds at
 * once. Otherwise it probes the candidate folders beside the executable and under share, adds each
 * .ttf file, and checks again. jakarta builds a font from that result, falling back to the
 * application font, and the named styles keep their fonts in function statics. Registration needs
 * a QGuiApplication, and because the result is cached, a first call made without one fixes the
 * answer at false.
 */
#include "WRType.h"

#include "NativeFile.h"
#include "WrenlingsData/DataBundle.h"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>

#include <mutex>
#include <system_error>

namespace wrenlings::WRType {

namespace {

// Far above any font file of the bundle.
constexpr std::size_t maximumFontBytes = 16u << 20;

QString family() {
    return QString::fromLatin1(familyName.data(), static_cast<qsizetype>(familyName.size()));
}

// Style names under which fontconfig lists the four static faces.
constexpr std::array<std::string_view, 4> styleNames = {"Regular", "Medium", "SemiBold", "Bold"};

// Lowercases and drops spaces, so "Semi Bold" and "SemiBold" compare equal.
QString normalisedStyle(const QString& style) {
    return style.toLower().remove(QLatin1Char(' '));
}

} // namespace

QString postScriptName(QFont::Weight weight) {
    switch (weight) {
    case QFont::Medium:
        return QStringLiteral("PlusJakartaSans-Medium");
    case QFont::DemiBold:
        return QStringLiteral("PlusJakartaSans-SemiBold");
    case QFont::Bold:
    case QFont::ExtraBold:
    case QFont::Black:
        return QStringLiteral("PlusJakartaSans-Bold");
    // Every weight not listed above, including Thin, Light and Normal, gets the Regular face.
    default:
        return QStringLiteral("PlusJakartaSans-Regular");
    }
}

std::vector<std::filesystem::path> fontFolderCandidates(const std::filesystem::path& executableDir) {
    // The bundle beside the binary (build tree, a copied bin folder), then the installed one.
    const std::filesystem::path roots[] = {executableDir,
                                           (executableDir / ".." / "share" / "wrenlings").lexically_normal()};
    std::vector<std::filesystem::path> candidates;
    for (const auto& root : roots) {
        // For example, /opt/app/bin yields bin/Wrenlings_WrenlingsData.bundle/Resources/Fonts
        // first and /opt/app/share/wrenlings/…/Fonts last, four candidates in all.
        const auto bundle = root / std::string(resourceBundleName);
        candidates.push_back(bundle / "Resources" / "Fonts");
        candidates.push_back(bundle / "Fonts");
    }
    return candidates;
}

std::optional<std::filesystem::path> findFontsFolder(std::span<const std::filesystem::path> candidates) {
    // Only the Regular file is probed here, and the other three are not looked at until
    // registration.
    const auto probe = std::string(fileNames[0]) + ".ttf";
    for (const auto& folder : candidates) {
        // The error_code overload makes an unreadable folder count as a miss instead of throwing.
        std::error_code ec;
        if (std::filesystem::is_regular_file(folder / probe, ec))
            return folder;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> fontsFolder() {
    // Without an application object no folder is searched.
    if (QCoreApplication::instance() == nullptr)
        return std::nullopt;
    // Qt's name for the folder is text: one whose name is not loses its bytes there.
    const auto candidates = fontFolderCandidates(DataBundle::executableDirectory());
    return findFontsFolder(candidates);
}

bool fontsUsable() {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr)
        return false;
    const QStringList styles = QFontDatabase::styles(family());
    QStringList have;
    for (const auto& s : styles)
        have << normalisedStyle(s);
    // A single missing style makes the whole family count as unusable.
    for (auto name : styleNames) {
        if (!have.contains(
                normalisedStyle(QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())))))
            return false;
    }
    return true;
}

bool registerFrom(const std::filesystem::path& folder) {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr)
        return false;
    for (auto name : fileNames) {
        const auto file = folder / (std::string(name) + ".ttf");
        // A missing or damaged file simply fails to add; the final check decides.
        if (const auto name = NativeFile::qtName(file)) {
            QFontDatabase::addApplicationFont(*name);
        } else if (const auto bytes = NativeFile::read(file, maximumFontBytes)) {
            QFontDatabase::addApplicationFontFromData(*bytes);
        }
    }
    // Success is judged by what the database lists afterwards, not by the return values of the add
    // calls.
    return fontsUsable();
}

namespace {
std::once_flag registrationOnce;
bool registrationResult = false;
} // namespace

bool registerFonts() {
    std::call_once(registrationOnce, [] {
        // A family already installed on the system, or registered before, skips the file search
        // entirely.
        if (fontsUsable()) {
            registrationResult = true;
            return;
        }
        const auto folder = fontsFolder();
        // With no folder found, the result stays false.
        registrationResult = folder.has_value() && registerFrom(*folder);
    });
    return registrationResult;
}

bool isAvailable() {
    return registerFonts();
}

QFont jakarta(double size, QFont::Weight weight, bool available) {
    // Without the bundled fonts the application's default font is the base, so the size and weight
    // set below still apply.
    QFont font = available ? QFont(family()) : QGuiApplication::font();
    if (!available)
        font.setStyleStrategy(QFont::PreferDefault);
    // Sizes are logical pixels (the original design's points); Qt's point is 4/3 of one at 96 dpi.
    font.setPointSizeF(size * 0.75);
    font.setWeight(weight);
    font.setStyle(QFont::StyleNormal);
    return font;
}

QFont jakarta(double size, QFont::Weight weight) {
    return jakarta(size, weight, isAvailable());
}

const QFont& body() {
    // Built on the first call, which triggers registration, and then kept for the rest of the
    // process.
    static const QFont f = jakarta(13.5, QFont::Normal);
    return f;
}
const QFont& button() {
    static const QFont f = jakarta(13.5, QFont::DemiBold);
    return f;
}
const QFont& cardName() {
    static const QFont f = jakarta(15, QFont::DemiBold);
    return f;
}
const QFont& detailName() {
    static const QFont f = jakarta(30, QFont::DemiBold);
    return f;
}
const QFont& meta() {
    static const QFont f = jakarta(12, QFont::Medium);
    return f;
}

} // namespace wrenlings::WRType
