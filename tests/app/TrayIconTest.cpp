// The tray icon's drawing against the panels it meets, where its menu opens for a point a tray names, and
// where a tray finds the icons we install.
#include "Wrenlings/tray/TrayIcon.h"

#include "WrenlingsUI/views/kit/EyesGlyph.h"
#include "support/TempDir.h"
#include "views/QtApp.h"

#include <QPainter>
#include <QSvgRenderer>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

namespace wrenlings {
namespace {

double luminance(const QColor& c) {
    const auto channel = [](double v) {
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The icon as the tray shows it over its background.
QImage over(const QImage& icon, const QColor& panel) {
    QImage shown(icon.size(), QImage::Format_RGB32);
    shown.fill(panel);
    QPainter p(&shown);
    p.drawImage(0, 0, icon);
    return shown;
}

// How much of the glyph's edge the drawn icon marks out on the panel: the share of the plain glyph's edge
// pixels with a pixel of contrast 3 or more to the panel within one pixel of them, once the icon is shown
// over it. A shape reads by its edge, whether filled in a contrasting colour or outlined in one.
double edgeShown(bool closed, double scale, const std::optional<QColor>& published, const QColor& panel) {
    QImage icon = TrayIcon::drawnImage(closed, scale, published);
    icon.setDevicePixelRatio(1);
    const QImage shown = over(icon, panel);
    const QImage shape = EyesGlyph::image(closed, scale).convertToFormat(QImage::Format_ARGB32);
    const auto inside = [&](int x, int y) {
        return x >= 0 && y >= 0 && x < shape.width() && y < shape.height() &&
               qAlpha(shape.pixel(x, y)) >= 128;
    };
    const auto stands = [&](int x, int y) {
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (shown.rect().contains(x + dx, y + dy) &&
                    contrast(shown.pixelColor(x + dx, y + dy), panel) >= 3)
                    return true;
        return false;
    };
    int edge = 0, marked = 0;
    for (int y = 0; y < shape.height(); ++y)
        for (int x = 0; x < shape.width(); ++x) {
            if (!inside(x, y) ||
                (inside(x - 1, y) && inside(x + 1, y) && inside(x, y - 1) && inside(x, y + 1)))
                continue;
            ++edge;
            marked += stands(x, y);
        }
    return edge ? double(marked) / edge : 0;
}

TEST(TrayIconDrawing, ReadsOnDarkAndLightPanels) {
    testing::qtApp();
    const std::vector<QColor> dark{QColor("#000000"), QColor("#1c1c1c"), QColor("#333333"),
                                   QColor("#2e3440")};
    const std::vector<QColor> light{QColor("#ffffff"), QColor("#efefef"), QColor("#d3d7cf"),
                                    QColor("#c0c0c0")};
    struct Case {
        const char* what;
        std::optional<QColor> published;
        std::vector<QColor> panels;
    };
    std::vector<QColor> every = dark;
    every.insert(every.end(), light.begin(), light.end());
    const std::vector<Case> cases{
        {"no colours published", std::nullopt, every},
        {"a light foreground published by a dark tray", QColor("#ffffff"), dark},
        {"a grey foreground published by a dark tray", QColor("#dcdcdc"), dark},
        {"a dark foreground published by a light tray", QColor("#000000"), light},
        {"a dark grey foreground published by a light tray", QColor("#303030"), light},
    };
    for (const Case& c : cases)
        for (const QColor& panel : c.panels)
            for (bool closed : {false, true})
                for (double scale : {1.0, 22.0 / 18, 24.0 / 18, 2.0}) {
                    SCOPED_TRACE(std::string(c.what) + " on " + panel.name().toStdString() +
                                 (closed ? ", eyes shut" : ", eyes open") + " at " + std::to_string(scale));
                    EXPECT_GE(edgeShown(closed, scale, c.published, panel), 0.9);
                }
}

TEST(TrayIconDrawing, TheInstalledSymbolicIconsAreTheGlyph) {
    testing::qtApp();
    for (bool closed : {false, true}) {
        const QString file = QStringLiteral(WRENLINGS_SOURCE_DIR "/resources/icons/hicolor/scalable/apps/") +
                             TrayIcon::iconName(closed) + ".svg";
        SCOPED_TRACE(file.toStdString());
        QSvgRenderer svg(file);
        ASSERT_TRUE(svg.isValid());
        const double scale = 8;
        QImage drawn(int(18 * scale), int(18 * scale), QImage::Format_ARGB32_Premultiplied);
        drawn.fill(Qt::transparent);
        QPainter p(&drawn);
        svg.render(&p);
        p.end();
        const QImage glyph =
            EyesGlyph::image(closed, scale).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        int differ = 0, covered = 0;
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x) {
                const bool a = qAlpha(drawn.pixel(x, y)) >= 128, b = qAlpha(glyph.pixel(x, y)) >= 128;
                differ += a != b;
                covered += b;
            }
        // Anti-aliased edges may fall either way; the shapes agree everywhere else.
        EXPECT_LT(differ, covered / 50) << differ << " of " << covered;
    }
}

TEST(TrayMenuPoint, ThePointTheTrayNamesInsideItsScreensWorkArea) {
    using Screen = TrayIcon::Screen;
    const QPoint pointer(400, 300);
    // One screen at scale 1 with a panel of 24 at the top; at scale 2 (2560x1440 physical); two monitors
    // side by side at different scales (the second's origin stays where X11 puts it).
    const std::vector<Screen> single{{QRect(0, 0, 1920, 1080), QRect(0, 24, 1920, 1056), 1}};
    const std::vector<Screen> doubled{{QRect(0, 0, 1280, 720), QRect(0, 0, 1280, 690), 2}};
    const std::vector<Screen> pair{{QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1080), 1},
                                   {QRect(1920, 0, 960, 540), QRect(1920, 16, 960, 524), 2}};
    struct Case {
        const char* what;
        std::vector<Screen> screens;
        QPoint tray;
        QPoint expected;
    };
    const std::vector<Case> cases{
        {"a click in the panel opens below it", single, {1850, 10}, {1850, 24}},
        {"inside the work area the point itself", single, {700, 500}, {700, 500}},
        {"no point: the pointer", single, {0, 0}, pointer},
        {"off every screen: the nearest edge", single, {2500, -40}, {1919, 24}},
        {"physical pixels at scale 2", doubled, {2500, 1400}, {1250, 690 - 1}},
        {"at scale 2 near the top", doubled, {600, 20}, {300, 10}},
        {"the first of two monitors", pair, {1000, 1070}, {1000, 1070}},
        {"the second monitor at scale 2", pair, {1920 + 1000, 600}, {1920 + 500, 300}},
        {"the second monitor's panel", pair, {1920 + 1900, 4}, {1920 + 950, 16}},
        {"no screens known: as named", {}, {30, 40}, {30, 40}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(TrayIcon::menuPoint(c.tray, c.screens, pointer), c.expected);
    }
}

TEST(TrayIconTheme, FoundInTheBuildTreeAndUnderTheInstallPrefix) {
    testing::TempDir dir;
    const auto make = [&](const std::filesystem::path& folder) {
        std::filesystem::create_directories(dir.path() / folder / "hicolor" / "scalable" / "apps");
    };
    const auto build = dir.path() / "build/bin/Wrenlings_WrenlingsData.bundle/Resources";
    const auto installed = dir.path() / "usr/share/wrenlings/Wrenlings_WrenlingsData.bundle/Resources";
    std::filesystem::create_directories(build);
    std::filesystem::create_directories(installed);
    make("build/bin/Wrenlings_WrenlingsData.bundle/Resources/icons");
    make("usr/share/icons");
    EXPECT_EQ(TrayIcon::themeFolder(build), build / "icons");
    EXPECT_EQ(TrayIcon::themeFolder(installed), dir.path() / "usr/share/icons");
    EXPECT_EQ(TrayIcon::themeFolder(dir.path() / "nowhere/at/all/Resources"), std::filesystem::path());
}

} // namespace
} // namespace wrenlings
