#pragma once

#include "WrenlingsCore/Log.h"

#include <QColor>
#include <QDBusConnection>
#include <QImage>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

class QDBusMessage;
class QEvent;
class QMenu;
class QSystemTrayIcon;
class QTimer;
class QWidget;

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
        // What stays wrong: no tray took the icon within `trayWait`.
        LogFunction logError;
        // How long a tray may take to come (a panel starting beside the app, or restarting) before its
        // absence is an error.
        std::chrono::milliseconds trayWait = std::chrono::seconds(30);
        // How long XFCE's panel is given to restyle itself after its dark mode or theme changed, before
        // it is made to load the icon again (and again later, for its tray's process).
        std::chrono::milliseconds xfcePanelRestyle = std::chrono::seconds(1);
    };

    // A screen as the menu placement needs it: logical geometry, work area and device pixel ratio; where the
    // compositor publishes no work area, how much its bars reserve across the screen each way (at edges
    // unknown).
    struct Screen {
        QRect geometry;
        QRect available;
        double ratio = 1;
        QSize bands = {};
    };

    TrayIcon(QMenu& menu, Options options, QObject* parent = nullptr);
    ~TrayIcon() override;

    // Shows the icon in the tray there is, or in the first that comes. Where it went is said once it gets
    // there; a tray that does not come within the wait is said as an error, and the icon waits on.
    void install();
    void setStatus(bool closed, const QString& toolTip);
    // The panel's colours may have changed (an XEmbed tray published others, the desktop's theme or palette
    // changed): an XEmbed icon is drawn again in the tray's colours, and a status notifier host is told to
    // fetch the icon again, which it recolours in its new theme. Theme and palette changes are followed
    // here; the XEmbed tray's colours, and an XEmbed tray that comes or goes, are told by the app's X event
    // watcher.
    void panelColoursChanged();
    Form form() const { return shown; }
    StatusNotifierItem* statusNotifierItem() const { return item; }
    // The menu exported for trays that draw it themselves; null without a session bus.
    DBusMenuExporter* exporter() const { return exportedMenu; }
    // Whether a status notifier host shows the item now, and so draws the exported menu itself.
    bool hostDrawsMenu() const;
    QSystemTrayIcon* systemTrayIcon() const { return xembed; }
    // How many of the desktops' settings announcements reached the icon: each one wakes the app.
    int settingsSignalsHandled() const { return settingsSignals; }
    // Called before the menu the app draws itself opens, to fill it.
    std::function<void()> aboutToOpen;
    // A status notifier host came: it reads the exported menu, which only a host kept current until now.
    std::function<void()> onHostCame;

    // Opens the menu for the point a tray named (its pixels), or at the pointer when it named none; closes
    // it when it is open.
    void openMenu(QPoint trayPoint);
    // The window that takes clicks outside the menu under a Wayland compositor, while the menu is open; null
    // before the first such menu.
    QWidget* outsideTheMenu() const { return outside; }
    // Under KWin, the window it is asked to make active while that menu is open; null before the first.
    QWidget* keysToTheMenu() const { return keys; }

    // The icon names in the theme, for the eyes open and shut.
    static QString iconName(bool closed);

    // What decides where a menu opened for a tray goes.
    struct MenuRequest {
        // The point the tray names, in its physical pixels; 0,0 when it names none (the pointer's then).
        QPoint trayPoint;
        // The pointer, in Qt's logical pixels.
        QPoint pointer;
        // Whether the pointer is read truly (an X11 session). Under XWayland it is stale over a native
        // panel, and only the tray's point tells where the icon is.
        bool pointerSeen = true;
        // The menu's size, in logical pixels.
        QSize menu;
    };
    // How far (logical pixels, either way) a tray's point may lie from a truly read pointer and still be
    // the icon's: panel icons are at most a few dozen pixels.
    static constexpr int farFromPointer = 96;
    // The top-left corner of the menu, in Qt's logical pixels: at the icon's point (the tray's, or the
    // pointer where the tray's is plainly not the icon's), opening away from the screen's edges, and
    // beside the panel rather than over it: wholly inside the work area of the point's screen, or beside
    // the band of the bar that holds the point where no work area is published.
    static QPoint menuPosition(const MenuRequest& request, const std::vector<Screen>& screens);
    // Whether this session reads the pointer truly: not under a Wayland compositor.
    static bool pointerSeenLive();
    static std::vector<Screen> liveScreens();
    // Under a Wayland compositor that publishes no work area, its bars' bands, asked of it.
    static void addBands(std::vector<Screen>& screens);
    // The folder holding our hicolor icons for the data bundle's `resources`: the bundle's own `icons`
    // (a build tree), else the install prefix's `share/icons`; empty when neither holds one.
    static std::filesystem::path themeFolder(const std::filesystem::path& resources);
    // The drawn icon: in the tray's published foreground when it publishes one, else light traced in dark
    // (which the status notifier's pictures are too).
    static QImage drawnImage(bool closed, double scale, const std::optional<QColor>& published);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private Q_SLOTS:
    void desktopSettingsChanged(const QDBusMessage& message);

  private:
    void showStatusNotifier();
    void coverOutsideTheMenu(const std::vector<Screen>& screens, QPoint menuAt);
    void showXEmbed();
    // The icon is in a tray of the form; said when the form differs from the last said.
    void placed(Form where);
    // No tray holds the icon: said as an error if none comes within the wait.
    void awaitTray();
    void placedInXEmbedTrayIfOne();
    void refresh(bool lookAgain = false);
    // XFCE's panel is made to load the icon again once it has restyled itself after a change of its look.
    void reloadOnceXfcePanelRestyled();
    void followDesktopTheme();
    std::optional<QColor> publishedForeground() const;
    void say(const std::string& line) const;

    QMenu& menu;
    Options options;
    Form shown = Form::none;
    StatusNotifierItem* item = nullptr;
    DBusMenuExporter* exportedMenu = nullptr;
    QSystemTrayIcon* xembed = nullptr;
    QWidget* outside = nullptr;
    // Under KWin, the window made active while the menu is open so that the keyboard reaches it.
    QWidget* keys = nullptr;
    bool closed = false;
    QString toolTip;
    std::optional<QColor> drawnIn;
    bool drawnClosed = false;
    bool drawn = false;
    bool themeChangePending = false;
    // Whether the app was active when this icon's filter last heard.
    bool heardActive = false;
    int settingsSignals = 0;
    std::optional<Form> place;
    QTimer* trayWait = nullptr;
    QTimer* xfcePanelRestyled = nullptr;
    // The loads of the icon made since XFCE's panel last changed its look.
    int xfceReloads = 0;
    // The theme's folder is offered spelled with a trailing slash: the same folder, read differently.
    bool themeFolderSpelledAgain = false;
};

} // namespace wrenlings
