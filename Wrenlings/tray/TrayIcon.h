#pragma once

#include "WrenlingsCore/Log.h"

#include <QColor>
#include <QDBusConnection>
#include <QImage>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QString>

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

class QMenu;
class QSystemTrayIcon;

namespace wrenlings {

class DBusMenuExporter;
class StatusNotifierItem;

// The app's place in the tray, in the form the desktop takes: a StatusNotifierItem of our own where a
// watcher runs, else an XEmbed icon (QSystemTrayIcon). Either opens `menu` where the tray says it was
// clicked, and shows the eyes open or shut in a drawing that reads on the panel.
class TrayIcon final : public QObject {
    Q_OBJECT
  public:
    enum class Form { none, statusNotifier, xembed };

    struct Options {
        QDBusConnection bus = QDBusConnection::sessionBus();
        // The folder holding our hicolor theme, for trays that look icons up by name; may be empty.
        std::filesystem::path iconThemePath;
        LogFunction log;
    };

    // A screen as the menu placement needs it: logical geometry, work area and device pixel ratio.
    struct Screen {
        QRect geometry;
        QRect available;
        double ratio = 1;
    };

    TrayIcon(QMenu& menu, Options options, QObject* parent = nullptr);
    ~TrayIcon() override;

    // Shows the icon; false when the desktop has no tray of either kind (logged).
    bool install();
    void setStatus(bool closed, const QString& toolTip);
    Form form() const { return shown; }
    StatusNotifierItem* statusNotifierItem() const { return item; }
    QSystemTrayIcon* systemTrayIcon() const { return xembed; }
    // Called before the menu opens, to fill it.
    std::function<void()> aboutToOpen;

    // Opens the menu at the point a tray named (its pixels), or at the pointer when it named none.
    void openMenu(QPoint trayPoint);

    // The icon names in the theme, for the eyes open and shut.
    static QString iconName(bool closed);
    // Where a menu opened for a tray's point goes, in Qt's logical pixels: the point the tray names in
    // physical pixels (or `pointer` when it names none, which trays say with 0,0), moved into the work
    // area of its screen.
    static QPoint menuPoint(QPoint trayPoint, const std::vector<Screen>& screens, QPoint pointer);
    static std::vector<Screen> liveScreens();
    // The folder holding our hicolor icons for the data bundle's `resources`: the bundle's own `icons`
    // (a build tree), else the install prefix's `share/icons`; empty when neither holds one.
    static std::filesystem::path themeFolder(const std::filesystem::path& resources);
    // The drawn icon: in the tray's published foreground when it publishes one, else light traced in dark
    // (which the status notifier's pictures are too).
    static QImage drawnImage(bool closed, double scale, const std::optional<QColor>& published);

  private:
    void showStatusNotifier();
    void showXEmbed();
    void refresh();
    std::optional<QColor> publishedForeground() const;
    void say(const std::string& line) const;

    QMenu& menu;
    Options options;
    Form shown = Form::none;
    StatusNotifierItem* item = nullptr;
    DBusMenuExporter* exportedMenu = nullptr;
    QSystemTrayIcon* xembed = nullptr;
    bool closed = false;
    QString toolTip;
    std::optional<QColor> drawnIn;
    bool drawnClosed = false;
    bool drawn = false;
};

} // namespace wrenlings
