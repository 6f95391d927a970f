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
#include <cstdlib>
#include <fstream>
#include <string_view>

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

// How much of the glyph's edge `icon` marks out on the panel: the share of the plain glyph's edge pixels with
// a pixel of contrast 3 or more to the panel within one canvas unit of them (one pixel at least), once the
// icon is shown over it. A shape reads by its edge, whether filled in a contrasting colour or outlined in
// one; an outline lies a canvas unit wide outside the edge, past the pixel that the edge's smoothing blends.
double edgeShown(const QImage& icon, bool closed, double scale, const QColor& panel) {
    const QImage shown = over(icon, panel);
    const QImage shape = EyesGlyph::image(closed, scale).convertToFormat(QImage::Format_ARGB32);
    const auto inside = [&](int x, int y) {
        return x >= 0 && y >= 0 && x < shape.width() && y < shape.height() &&
               qAlpha(shape.pixel(x, y)) >= 128;
    };
    const int reach = std::max(1, int(std::lround(scale)));
    const auto stands = [&](int x, int y) {
        for (int dy = -reach; dy <= reach; ++dy)
            for (int dx = -reach; dx <= reach; ++dx)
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

double edgeShown(bool closed, double scale, const std::optional<QColor>& published, const QColor& panel) {
    QImage icon = TrayIcon::drawnImage(closed, scale, published);
    icon.setDevicePixelRatio(1);
    return edgeShown(icon, closed, scale, panel);
}

const std::vector<QColor> darkPanels{QColor("#000000"), QColor("#1c1c1c"), QColor("#333333"),
                                     QColor("#2e3440")};
const std::vector<QColor> lightPanels{QColor("#ffffff"), QColor("#efefef"), QColor("#d3d7cf"),
                                      QColor("#c0c0c0")};

// The installed icon file for the eyes, drawn as it is (no recolouring) into a square of `side` pixels.
QImage installedIcon(bool closed, int side) {
    const QString file = QStringLiteral(WRENLINGS_SOURCE_DIR "/resources/icons/hicolor/scalable/apps/") +
                         TrayIcon::iconName(closed) + ".svg";
    QSvgRenderer svg(file);
    EXPECT_TRUE(svg.isValid()) << file.toStdString();
    QImage drawn(side, side, QImage::Format_ARGB32_Premultiplied);
    drawn.fill(Qt::transparent);
    QPainter p(&drawn);
    svg.render(&p);
    p.end();
    return drawn;
}

TEST(TrayIconDrawing, ReadsOnDarkAndLightPanels) {
    testing::qtApp();
    const std::vector<QColor>& dark = darkPanels;
    const std::vector<QColor>& light = lightPanels;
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

// Trays that draw the named icon without recolouring it (swaybar, LXQt's dark theme) show the file's own
// colours: they read on dark and on light panels at every size a panel asks for.
TEST(TrayIconDrawing, TheInstalledSymbolicIconsReadDrawnAsTheyAre) {
    testing::qtApp();
    std::vector<QColor> every = darkPanels;
    every.insert(every.end(), lightPanels.begin(), lightPanels.end());
    // With WRENLINGS_SCREENSHOTS naming a folder: both icons at every size on a black and a light bar, as a
    // tray that does not recolour draws them, four times enlarged.
    if (const char* folder = std::getenv("WRENLINGS_SCREENSHOTS"); folder && *folder)
        for (const auto& [name, panel] :
             {std::pair{"dark", QColor("#000000")}, std::pair{"light", QColor("#efefef")}}) {
            QImage strip(2 * (16 + 22 + 24 + 32 + 48) + 11 * 8, 64, QImage::Format_RGB32);
            strip.fill(panel);
            QPainter p(&strip);
            int left = 8;
            for (bool closed : {false, true})
                for (int side : {16, 22, 24, 32, 48}) {
                    p.drawImage(left, (strip.height() - side) / 2, installedIcon(closed, side));
                    left += side + 8;
                }
            p.end();
            strip.scaled(strip.size() * 4)
                .save(QString::fromUtf8(folder) + "/tray-symbolic-" + name + ".png");
        }
    for (bool closed : {false, true})
        for (int side : {16, 22, 24, 32, 48}) {
            const QImage icon = installedIcon(closed, side);
            for (const QColor& panel : every) {
                SCOPED_TRACE(TrayIcon::iconName(closed).toStdString() + " at " + std::to_string(side) +
                             " px on " + panel.name().toStdString());
                EXPECT_GE(edgeShown(icon, closed, side / EyesGlyph::canvas, panel), 0.9);
            }
        }
}

// The named icon is the picture the item sends: the glyph, light traced in dark.
TEST(TrayIconDrawing, TheInstalledSymbolicIconsAreTheTracedGlyph) {
    testing::qtApp();
    for (bool closed : {false, true}) {
        SCOPED_TRACE(TrayIcon::iconName(closed).toStdString());
        const double scale = 8;
        const QImage drawn = installedIcon(closed, int(EyesGlyph::canvas * scale));
        const QImage traced = TrayIcon::drawnImage(closed, scale, std::nullopt)
                                  .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        ASSERT_EQ(drawn.size(), traced.size());
        const auto light = [](QRgb p) { return qAlpha(p) >= 128 && qGray(p) >= 128; };
        const auto dark = [](QRgb p) { return qAlpha(p) >= 128 && qGray(p) < 128; };
        int differ = 0, covered = 0;
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x) {
                const QRgb a = drawn.pixel(x, y), b = traced.pixel(x, y);
                differ += light(a) != light(b) || dark(a) != dark(b);
                covered += qAlpha(b) >= 128;
            }
        // Anti-aliased edges may fall either way; the drawings agree everywhere else.
        EXPECT_LT(differ, covered / 50) << differ << " of " << covered;
    }
}

TEST(TrayMenuPosition, AtTheIconBesideThePanelInsideTheWorkArea) {
    using Screen = TrayIcon::Screen;
    const QSize menu(200, 100);
    // A screen with a panel of 40 at the bottom, at the top, at the left and at the right; at scale 2
    // (2560x1440 physical) with a bottom panel; two monitors side by side at different scales (the second's
    // origin stays where X11 puts it); a screen whose work area nobody publishes.
    const QRect full(0, 0, 1920, 1080);
    const std::vector<Screen> bottom{{full, QRect(0, 0, 1920, 1040), 1}};
    const std::vector<Screen> top{{full, QRect(0, 40, 1920, 1040), 1}};
    const std::vector<Screen> left{{full, QRect(40, 0, 1880, 1080), 1}};
    const std::vector<Screen> right{{full, QRect(0, 0, 1880, 1080), 1}};
    const std::vector<Screen> doubled{{QRect(0, 0, 1280, 720), QRect(0, 0, 1280, 690), 2}};
    const std::vector<Screen> pair{{full, full, 1}, {QRect(1920, 0, 960, 540), QRect(1920, 16, 960, 524), 2}};
    const std::vector<Screen> bare{{full, full, 1}};
    // No work area published, the compositor's bars reserving 18 across (a bar at the top or the foot), or 48
    // along (a dock at a side): which edge, only the point tells.
    const std::vector<Screen> barred{{full, full, 1, QSize(0, 18)}};
    const std::vector<Screen> docked{{full, full, 1, QSize(48, 0)}};
    struct Case {
        const char* what;
        std::vector<Screen> screens;
        QPoint tray;
        QPoint pointer;
        bool pointerSeen;
        QPoint expected;
    };
    const std::vector<Case> cases{
        // The menu opens beside the panel, never over it or the icon.
        {"a bottom panel: above it, its right edge at the icon",
         bottom,
         {1850, 1060},
         {1850, 1060},
         true,
         {1651, 940}},
        {"a bottom panel, the icon at the left", bottom, {30, 1060}, {30, 1060}, true, {30, 940}},
        {"a top panel: below it", top, {1850, 20}, {1850, 20}, true, {1651, 40}},
        {"a left panel: beside it", left, {20, 500}, {20, 500}, true, {40, 500}},
        {"a left panel, the icon at its foot", left, {20, 1070}, {20, 1070}, true, {40, 971}},
        {"a right panel: beside it", right, {1900, 500}, {1900, 500}, true, {1680, 500}},
        {"inside the work area: the point itself", bottom, {700, 500}, {690, 510}, true, {700, 500}},
        {"no work area published: up from the point at the edge",
         bare,
         {1850, 1060},
         {1850, 1060},
         true,
         {1651, 961}},
        {"no work area, a bar at the top: below it", barred, {1910, 8}, {400, 300}, false, {1711, 18}},
        {"no work area, a bar at the foot: above it", barred, {1910, 1071}, {400, 300}, false, {1711, 962}},
        {"no work area, a dock at the left: beside it", docked, {20, 500}, {400, 300}, false, {48, 500}},
        {"no work area, a point off the bars: itself", barred, {700, 500}, {400, 300}, false, {700, 500}},
        {"no point: the pointer, above the panel", bottom, {0, 0}, {1850, 1060}, true, {1651, 940}},
        {"no point, under XWayland: the pointer too", bottom, {0, 0}, {400, 300}, false, {400, 300}},
        // Trays that name a point of their own: on X11 the pointer is the icon's, under XWayland the
        // pointer is stale and the tray's point stays.
        {"0,25 on X11: at the pointer", bottom, {0, 25}, {1850, 1060}, true, {1651, 940}},
        {"10,12 on X11, a top panel: at the pointer", top, {10, 12}, {1700, 15}, true, {1700, 40}},
        {"0,25 under XWayland: the tray's point", bottom, {0, 25}, {1850, 1060}, false, {0, 25}},
        {"10,12 under XWayland, a top panel: below it", top, {10, 12}, {1700, 15}, false, {10, 40}},
        {"a point near the pointer on X11 stays", bottom, {1800, 1050}, {1850, 1070}, true, {1601, 940}},
        // A point far off along the panel only (MATE's, past the screen's right edge) keeps its edge across
        // the panel: the menu opens beside the panel at the pointer, also where no work area is published.
        {"MATE's point off along a top panel: below it", top, {3460, 40}, {1610, 20}, true, {1610, 40}},
        {"MATE's point off along a top panel, no work area: below it",
         bare,
         {3190, 24},
         {1610, 12},
         true,
         {1610, 24}},
        {"a point off along a bottom panel: above it", bottom, {3460, 1040}, {1610, 1060}, true, {1610, 940}},
        {"a point off along a left panel: beside it", left, {40, 2100}, {20, 500}, true, {40, 500}},
        // Screen edges and scales.
        {"off every screen: the nearest edge", bare, {2500, -40}, {2500, 0}, false, {1720, 0}},
        {"physical pixels at scale 2", doubled, {2500, 1400}, {1250, 700}, true, {1051, 590}},
        {"at scale 2 near the top", doubled, {600, 20}, {300, 10}, true, {300, 10}},
        {"the second monitor at scale 2",
         pair,
         {1920 + 1000, 300},
         {1920 + 500, 150},
         true,
         {1920 + 500, 150}},
        {"the second monitor's panel", pair, {1920 + 1900, 4}, {1920 + 950, 2}, true, {1920 + 751, 16}},
        {"the second monitor's point, the pointer on the first",
         pair,
         {1920 + 1900, 4},
         {100, 100},
         true,
         {100, 100}},
        {"a menu taller than the work area: its top", bottom, {700, 500}, {700, 500}, true, {700, 0}},
        {"no screens known: as named", {}, {30, 40}, {30, 40}, true, {30, 40}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QSize size = std::string_view(c.what).starts_with("a menu taller") ? QSize(200, 1200) : menu;
        EXPECT_EQ(TrayIcon::menuPosition({c.tray, c.pointer, c.pointerSeen, size}, c.screens), c.expected);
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
