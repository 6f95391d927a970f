#include "Wrenlings/tray/TrayIcon.h"

#include "Wrenlings/AppIdentity.h"
#include "Wrenlings/WaylandSession.h"
#include "Wrenlings/tray/DBusMenuExporter.h"
#include "Wrenlings/tray/StatusNotifierItem.h"
#include "Wrenlings/tray/TrayColors.h"
#include "WrenlingsUI/views/kit/EyesGlyph.h"
#include "WrenlingsUI/views/kit/QtX11.h"
#include "system/WaylandBars.h"
#include "system/X11Connection.h"
#include "system/X11KeyFocus.h"
#include "system/X11Windows.h"

#include <QCoreApplication>
#include <QCursor>
#include <QDBusMessage>
#include <QEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QMargins>
#include <QMenu>
#include <QMouseEvent>
#include <QPixmap>
#include <QRegularExpression>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>

namespace wrenlings {

TrayIcon::TrayIcon(QMenu& menu, Options opts, QObject* parent)
    : QObject(parent), menu(menu), options(std::move(opts)) {}

TrayIcon::~TrayIcon() {
    delete xembed;
    delete outside;
    delete keys;
}

QString TrayIcon::iconName(bool closed) {
    return QString::fromUtf8(AppIdentity::id.data(), qsizetype(AppIdentity::id.size())) +
           (closed ? QStringLiteral("-quiet-symbolic") : QStringLiteral("-symbolic"));
}

void TrayIcon::say(const std::string& line) const {
    if (options.log)
        options.log(line);
}

void TrayIcon::install() {
    followDesktopTheme();
    // The item is exported and watches for a watcher in either form: one that starts later (a panel
    // started after us, or restarted) takes the icon over from the XEmbed tray.
    if (options.bus.isConnected()) {
        item = new StatusNotifierItem(options.bus, this);
        item->onActivate = [this](QPoint at) { openMenu(at); };
        item->onContextMenu = [this](QPoint at) { openMenu(at); };
        item->onError = [this](const QString& message) { say(message.toStdString()); };
        item->onRegistered = [this] { placed(Form::statusNotifier); };
        item->onWatcherChanged = [this](bool present) {
            if (present) {
                if (onHostCame)
                    onHostCame();
                showStatusNotifier();
            } else {
                say("the status notifier watcher went away");
                place.reset();
                showXEmbed();
            }
        };
        if (!item->start()) {
            delete item;
            item = nullptr;
        }
    }
    if (item) {
        exportedMenu = new DBusMenuExporter(options.bus, this);
        // A tray that never says its menu closed (XFCE's) is seen to close it on the display, where X draws
        // it.
        if (QGuiApplication::platformName() == QLatin1String("xcb"))
            exportedMenu->menuShownBy = [](std::int32_t pid) -> std::optional<bool> {
                const auto x = X11Connection::shared();
                return x ? X11Windows::menuShownBy(*x, pid) : std::nullopt;
            };
        if (exportedMenu->start())
            item->setMenuPath(DBusMenuExporter::objectPath());
    }
    // The watcher's answer to the item's registration tells that a host took it.
    if (item && item->hasWatcher())
        showStatusNotifier();
    else
        showXEmbed();
    if (!place)
        awaitTray();
}

void TrayIcon::placed(Form where) {
    if (trayWait)
        trayWait->stop();
    if (place == where)
        return;
    place = where;
    say(where == Form::statusNotifier ? "tray icon placed: on the status notifier host"
                                      : "tray icon placed: in the XEmbed tray");
}

void TrayIcon::awaitTray() {
    if (!trayWait) {
        trayWait = new QTimer(this);
        trayWait->setSingleShot(true);
        connect(trayWait, &QTimer::timeout, this, [this] {
            if (place || !options.logError)
                return;
            const auto ms = options.trayWait.count();
            options.logError(
                "no system tray came within " +
                (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms") +
                ": the status item is not shown; open Wrenlings again from the application menu "
                "to reach Browse and Settings");
        });
    }
    if (!trayWait->isActive())
        trayWait->start(options.trayWait);
}

void TrayIcon::placedInXEmbedTrayIfOne() {
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        placed(Form::xembed);
    } else if (place == Form::xembed) {
        say("the XEmbed tray went away");
        place.reset();
        awaitTray();
    }
}

bool TrayIcon::hostDrawsMenu() const {
    return item != nullptr && item->hasWatcher();
}

void TrayIcon::showStatusNotifier() {
    if (xembed)
        xembed->hide();
    shown = Form::statusNotifier;
    drawn = false;
    refresh();
}

void TrayIcon::showXEmbed() {
    if (!xembed) {
        xembed = new QSystemTrayIcon();
        // Both clicks open the menu; it is filled just before.
        xembed->setContextMenu(&menu);
        connect(xembed, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger && !menu.isVisible())
                openMenu(QPoint());
        });
    }
    shown = Form::xembed;
    drawn = false;
    refresh();
    xembed->show();
    placedInXEmbedTrayIfOne();
    if (!place)
        awaitTray();
}

std::optional<QColor> TrayIcon::publishedForeground() const {
    // Qt's screens are outputs of one X screen, the first: the tray's selection is that screen's.
    const auto x = X11Connection::shared();
    return x ? TrayColors::foreground(*x, 0) : std::nullopt;
}

QImage TrayIcon::drawnImage(bool closed, double scale, const std::optional<QColor>& published) {
    if (published)
        return EyesGlyph::image(closed, scale, *published);
    return EyesGlyph::image(closed, scale, EyesGlyph::contrastFill, EyesGlyph::contrastOutline);
}

void TrayIcon::setStatus(bool isClosed, const QString& text) {
    closed = isClosed;
    toolTip = text;
    refresh();
}

void TrayIcon::followDesktopTheme() {
    // Qt tells a theme or palette change its platform theme sees (Plasma's own, for one); the desktops
    // also announce it on the session bus, which Qt's generic themes do not read: KDE's global settings,
    // the settings portal's appearance, and XFCE's settings daemon (its panel's dark mode and theme).
    if (QCoreApplication* app = QCoreApplication::instance())
        app->installEventFilter(this);
    heardActive = QGuiApplication::applicationState() == Qt::ApplicationActive;
    if (!options.bus.isConnected())
        return;
    const struct {
        const char* path;
        const char* interface;
        const char* member;
    } signals_[] = {
        {"/KGlobalSettings", "org.kde.KGlobalSettings", "notifyChange"},
        {"/kdeglobals", "org.kde.kconfig.notify", "ConfigChanged"},
        {"/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings", "SettingChanged"},
    };
    for (const auto& s : signals_)
        options.bus.connect(QString(), QString::fromLatin1(s.path), QString::fromLatin1(s.interface),
                            QString::fromLatin1(s.member), this, SLOT(desktopSettingsChanged(QDBusMessage)));
    // xfconf announces every change of every channel on the desktop (the power manager's brightness, a
    // cycling wallpaper): the bus is asked only for the channel and properties the panel's look is in, so
    // that the others do not wake the app. The panels' own properties are named by panel numbers the app
    // does not know, and the bus matches an argument only whole: their channel is asked for as a whole.
    const struct {
        const char* channel;
        const char* property; // null: every property of the channel
    } xfconf[] = {
        {"xfce4-panel", nullptr},
        {"xsettings", "/Net/ThemeName"},
        {"xsettings", "/Net/IconThemeName"},
    };
    for (const char* member : {"PropertyChanged", "PropertyRemoved"})
        for (const auto& followed : xfconf) {
            QStringList arguments{QString::fromLatin1(followed.channel)};
            if (followed.property)
                arguments.append(QString::fromLatin1(followed.property));
            options.bus.connect(QString(), QStringLiteral("/org/xfce/Xfconf"),
                                QStringLiteral("org.xfce.Xfconf"), QString::fromLatin1(member), arguments,
                                QString(), this, SLOT(desktopSettingsChanged(QDBusMessage)));
        }
}

bool TrayIcon::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    // Qt closes every open menu as the app goes inactive, before this filter hears of it. That says only that
    // the keyboard left a window of the app: while the menu is open its grab takes the keyboard and every
    // click outside it (under a Wayland compositor, whose native windows the grab never sees, the clear
    // window takes those). Qt tells it a moment late, so a menu opened right after a window of the app was
    // minimised closed at once. The menu's own closes (a click, Escape, a choice) come while the app is as
    // this filter last heard.
    if (watched == QCoreApplication::instance() &&
        (type == QEvent::ApplicationActivate || type == QEvent::ApplicationDeactivate))
        heardActive = type == QEvent::ApplicationActivate;
    if (type == QEvent::Close && watched == menu.windowHandle() &&
        (!onWaylandSession() || (outside && outside->isVisible())) && heardActive &&
        QGuiApplication::applicationState() != Qt::ApplicationActive) {
        event->ignore();
        return true;
    }
    // A theme change reaches every window at once: one look for all of them, once they are told.
    if ((type == QEvent::ApplicationPaletteChange || type == QEvent::ThemeChange) && !themeChangePending) {
        themeChangePending = true;
        QTimer::singleShot(0, this, [this] {
            themeChangePending = false;
            panelColoursChanged();
        });
    }
    return QObject::eventFilter(watched, event);
}

void TrayIcon::desktopSettingsChanged(const QDBusMessage& message) {
    ++settingsSignals;
    const QVariantList arguments = message.arguments();
    if (message.member() == QLatin1String("notifyChange")) {
        // KDE's change types: the palette (0), the widget style (2) and the icons (4).
        const int type = arguments.value(0).toInt();
        if (type != 0 && type != 2 && type != 4)
            return;
    } else if (message.member() == QLatin1String("SettingChanged")) {
        const QString space = arguments.value(0).toString();
        if (space != QLatin1String("org.freedesktop.appearance") &&
            space != QLatin1String("org.gnome.desktop.interface") &&
            !space.startsWith(QLatin1String("org.kde.kdeglobals")))
            return;
    } else if (message.interface() == QLatin1String("org.xfce.Xfconf")) {
        // xfconf: (channel, property[, value]). The panel's dark mode and its own background, and the
        // desktop's theme and icon theme, which the panel draws in.
        const QString channel = arguments.value(0).toString();
        const QString property = arguments.value(1).toString();
        static const QRegularExpression panelLook(
            QStringLiteral("^/panels/(dark-mode$|panel-\\d+/background-)"));
        const bool panel = channel == QLatin1String("xfce4-panel") && panelLook.match(property).hasMatch();
        const bool theme =
            channel == QLatin1String("xsettings") &&
            (property == QLatin1String("/Net/ThemeName") || property == QLatin1String("/Net/IconThemeName"));
        if (!panel && !theme)
            return;
        reloadOnceXfcePanelRestyled();
    }
    panelColoursChanged();
}

void TrayIcon::reloadOnceXfcePanelRestyled() {
    // XFCE's panel loads a named icon in the colours it has at that moment, and loads it again only when a
    // property of the icon reads differently. It is told of its own switch when we are and restyles a moment
    // later: then our theme's folder, spelled the other way, makes it load the icon again. Its tray runs in
    // a process of its own, which the panel tells of the switch in turn: after a few switches in a row on a
    // busy machine, seconds after the last. The icon is loaded again at growing waits after the last
    // change, the latest of which finds the tray in the colours the panel ended in.
    static constexpr int waits[] = {1, 3, 8}; // in restyle times, from the last change
    if (!item || options.iconThemePath.empty())
        return;
    if (!xfcePanelRestyled) {
        xfcePanelRestyled = new QTimer(this);
        xfcePanelRestyled->setSingleShot(true);
        connect(xfcePanelRestyled, &QTimer::timeout, this, [this] {
            themeFolderSpelledAgain = !themeFolderSpelledAgain;
            drawn = false;
            refresh(); // a status notifier item tells the new look with one NewIcon
            if (++xfceReloads < int(std::size(waits)))
                xfcePanelRestyled->start(options.xfcePanelRestyle *
                                         (waits[xfceReloads] - waits[xfceReloads - 1]));
        });
    }
    xfceReloads = 0;
    xfcePanelRestyled->start(options.xfcePanelRestyle * waits[0]);
}

void TrayIcon::panelColoursChanged() {
    if (shown == Form::statusNotifier && item) {
        drawn = false;
        refresh();
        item->announceIcon();
    } else if (shown == Form::xembed && xembed) {
        refresh(true);
        placedInXEmbedTrayIfOne();
    }
}

void TrayIcon::refresh(bool lookAgain) {
    if (shown == Form::statusNotifier && item) {
        if (drawn && drawnClosed == closed && item->look().toolTip == toolTip)
            return;
        drawn = true;
        drawnClosed = closed;
        StatusNotifierItem::Look look;
        look.iconName = iconName(closed);
        if (!options.iconThemePath.empty())
            look.iconThemePath = QString::fromStdString(options.iconThemePath.string()) +
                                 (themeFolderSpelledAgain ? QStringLiteral("/") : QString());
        for (double scale : {1.0, 2.0, 3.0}) {
            QImage image = drawnImage(closed, scale, std::nullopt);
            image.setDevicePixelRatio(1);
            look.pixmaps.append(image);
        }
        look.title = QStringLiteral("Wrenlings");
        look.toolTip = toolTip;
        item->setLook(std::move(look));
        return;
    }
    if (shown != Form::xembed || !xembed)
        return;
    // The tray's colours are looked at again when the state shown changes, not on every tick: each look
    // is a round trip to the X server that the idle app would pay for nothing.
    if (!lookAgain && drawn && drawnClosed == closed && xembed->toolTip() == toolTip)
        return;
    const auto colours = publishedForeground();
    if (!drawn || drawnClosed != closed || drawnIn != colours) {
        QIcon icon;
        for (double scale : {1.0, 2.0, 3.0}) {
            QImage image = drawnImage(closed, scale, colours);
            image.setDevicePixelRatio(1);
            icon.addPixmap(QPixmap::fromImage(image));
        }
        xembed->setIcon(icon);
        drawn = true;
        drawnClosed = closed;
        drawnIn = colours;
    }
    if (xembed->toolTip() != toolTip)
        xembed->setToolTip(toolTip);
}

std::filesystem::path TrayIcon::themeFolder(const std::filesystem::path& resources) {
    // Installed, the bundle's resources are <prefix>/share/wrenlings/<bundle>/Resources.
    for (const auto& folder :
         {resources / "icons", resources.parent_path().parent_path().parent_path() / "icons"}) {
        std::error_code error;
        if (std::filesystem::is_directory(folder / "hicolor", error))
            return folder.lexically_normal();
    }
    return {};
}

std::vector<TrayIcon::Screen> TrayIcon::liveScreens() {
    std::vector<Screen> result;
    for (const QScreen* screen : QGuiApplication::screens())
        result.push_back({screen->geometry(), screen->availableGeometry(), screen->devicePixelRatio()});
    return result;
}

void TrayIcon::addBands(std::vector<Screen>& screens) {
    // X11 shows nothing of a compositor's bars where it publishes no work area (sway). Its own answer costs a
    // connection, made only then, and bounded: without one the menu opens as before.
    const auto unpublished = [](const Screen& s) { return s.available == s.geometry; };
    if (std::ranges::none_of(screens, unpublished))
        return;
    for (const WaylandBars::Output& output : WaylandBars::read(std::nullopt, std::chrono::milliseconds(500)))
        for (Screen& s : screens)
            if (unpublished(s) && s.geometry.topLeft() == QPoint(output.x, output.y)) {
                const double ratio = s.ratio > 0 ? s.ratio : 1;
                const auto logical = [ratio](int reserved) {
                    return std::max(0, int(std::ceil(reserved / ratio)));
                };
                s.bands = QSize(logical(output.width - output.freeWidth),
                                logical(output.height - output.freeHeight));
            }
}

bool TrayIcon::pointerSeenLive() {
    return !onWaylandSession();
}

QPoint TrayIcon::menuPosition(const MenuRequest& request, const std::vector<Screen>& screens) {
    const auto clampInto = [](QPoint p, const QRect& area) {
        return QPoint(std::clamp(p.x(), area.left(), std::max(area.left(), area.right())),
                      std::clamp(p.y(), area.top(), std::max(area.top(), area.bottom())));
    };
    const auto distance = [](QPoint a, QPoint b) {
        const long long dx = a.x() - b.x(), dy = a.y() - b.y();
        return dx * dx + dy * dy;
    };
    const QPoint trayPoint = request.trayPoint;
    if (screens.empty())
        return trayPoint.isNull() ? request.pointer : trayPoint;
    // The screen holding the pointer, else the nearest one.
    const auto screenOf = [&](QPoint logical) {
        const Screen* best = &screens.front();
        long long bestDistance = std::numeric_limits<long long>::max();
        for (const Screen& s : screens) {
            const long long d = distance(clampInto(logical, s.geometry), logical);
            if (d < bestDistance) {
                bestDistance = d;
                best = &s;
            }
        }
        return best;
    };

    const Screen* screen = nullptr;
    QPoint anchor;
    if (!trayPoint.isNull()) {
        // Qt keeps each screen's origin and divides what lies beyond it by the screen's ratio: find the
        // screen whose physical extent holds the point (else the nearest one) and map the point into it.
        long long bestDistance = std::numeric_limits<long long>::max();
        for (const Screen& s : screens) {
            const double ratio = s.ratio > 0 ? s.ratio : 1;
            const QRect physical(s.geometry.topLeft(), QSize(int(std::lround(s.geometry.width() * ratio)),
                                                             int(std::lround(s.geometry.height() * ratio))));
            const long long d = distance(clampInto(trayPoint, physical), trayPoint);
            if (d < bestDistance) {
                bestDistance = d;
                screen = &s;
            }
        }
        const double ratio = screen->ratio > 0 ? screen->ratio : 1;
        const QPoint origin = screen->geometry.topLeft();
        const QPointF offset = QPointF(trayPoint - origin) / ratio;
        anchor = clampInto(origin + QPoint(int(std::floor(offset.x())), int(std::floor(offset.y()))),
                           screen->geometry);
        // A tray that names a point of its own (0,25; a corner of its widget) would open the menu far from
        // the icon; where the pointer is read truly, the click was where the pointer is. A point far off
        // along the panel only (MATE's counts the applet's offset twice) still names the panel's outer edge
        // across it, where the menu opens beside the panel.
        const QPoint away = anchor - request.pointer;
        const bool farAlong = std::abs(away.x()) > farFromPointer,
                   farAcross = std::abs(away.y()) > farFromPointer;
        if (request.pointerSeen && (farAlong || farAcross)) {
            if (farAlong != farAcross) {
                const QPoint kept = farAlong ? QPoint(request.pointer.x(), anchor.y())
                                             : QPoint(anchor.x(), request.pointer.y());
                screen = screenOf(kept);
                anchor = clampInto(kept, screen->geometry);
            } else {
                screen = nullptr;
            }
        }
    }
    if (!screen) {
        screen = screenOf(request.pointer);
        anchor = clampInto(request.pointer, screen->geometry);
    }

    // From the anchor down and to the right, else up or to the left where that does not fit, then moved
    // into the work area: off a panel's band, so the menu opens beside the panel, as its own menus do.
    QRect area = screen->available.isEmpty() ? screen->geometry : screen->available;
    if (area == screen->geometry) {
        // Bands known only in size: the bar holding the point is the one at the nearest edge it lies within.
        const QRect& g = screen->geometry;
        const struct {
            int distance, band;
            QMargins off;
        } edges[] = {
            {anchor.y() - g.top(), screen->bands.height(), QMargins(0, screen->bands.height(), 0, 0)},
            {g.bottom() - anchor.y(), screen->bands.height(), QMargins(0, 0, 0, screen->bands.height())},
            {anchor.x() - g.left(), screen->bands.width(), QMargins(screen->bands.width(), 0, 0, 0)},
            {g.right() - anchor.x(), screen->bands.width(), QMargins(0, 0, screen->bands.width(), 0)},
        };
        const auto* bar = std::ranges::min_element(edges, {}, [](const auto& e) {
            return e.distance < e.band ? e.distance : std::numeric_limits<int>::max();
        });
        if (bar->distance < bar->band)
            area = g.marginsRemoved(bar->off);
    }
    const auto along = [](int at, int size, int low, int high) {
        int start = at;
        if (start + size - 1 > high)
            start = at - size + 1;
        return std::max(low, std::min(start, high - size + 1));
    };
    const QSize size = request.menu.expandedTo(QSize(1, 1));
    return QPoint(along(anchor.x(), size.width(), area.left(), area.right()),
                  along(anchor.y(), size.height(), area.top(), area.bottom()));
}

namespace {

// Under a Wayland compositor the menu's X grab sees no click outside the app's X windows: one on a native
// window, a panel or the desktop would leave the menu open. This clear X window over every screen, under
// the menu, takes those clicks, and the keyboard where the compositor gives it to such a window, so that they
// close the menu as on X11. It bypasses the window manager (a tiling one would place it) and names no type
// that compositors keep the keyboard from.
class OutsideTheMenu final : public QWidget {
  public:
    OutsideTheMenu()
        : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint |
                               Qt::WindowStaysOnTopHint | Qt::NoDropShadowWindowHint) {
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_NoSystemBackground);
        setWindowTitle(QStringLiteral("Wrenlings"));
    }

  protected:
    // The menu takes every event while it is open; one that reaches this window comes after it closed.
    void mousePressEvent(QMouseEvent*) override { hide(); }
    void keyPressEvent(QKeyEvent*) override { hide(); }
};

// KWin gives the keyboard only to the client it made active, never to a window that bypasses it: Escape would
// go to the user's window and leave the menu open. This clear window, which KWin manages, is made active
// under the menu while it is open, so that the keyboard comes to the X server, where the menu's grab takes
// it; KWin gives it back to the user's window once this one hides.
class KeysToTheMenu final : public QWidget {
  public:
    KeysToTheMenu() : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint) {
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_NoSystemBackground);
        setWindowTitle(QStringLiteral("Wrenlings"));
        resize(1, 1);
    }
};

bool underKWin(X11Connection& x) {
    return X11Windows::windowManagerName(x) == "KWin";
}

// Shows the window off the task bar and the pager: it is none of the user's windows. The state is set before
// Qt maps it, on Qt's connection, which Qt adds its own states to.
void showUnlisted(X11Connection& x, QWidget& window) {
    const xcb_atom_t skip[] = {x.atom("_NET_WM_STATE_SKIP_TASKBAR"), x.atom("_NET_WM_STATE_SKIP_PAGER")};
    xcb_connection_t* connection = qtX11Connection();
    if (connection && skip[0] != XCB_ATOM_NONE && skip[1] != XCB_ATOM_NONE)
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window.winId()),
                            x.atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 32, 2, skip);
    window.show();
    // A request on another connection could otherwise reach the window manager before the one to map it.
    if (connection)
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

} // namespace

void TrayIcon::openMenu(QPoint trayPoint) {
    // A click on the icon while its menu is open closes it, as the menu's grab does on X11, where the tray
    // never hears of that click.
    if (menu.isVisible()) {
        menu.hide();
        return;
    }
    if (aboutToOpen)
        aboutToOpen();
    menu.ensurePolished();
    const MenuRequest request{trayPoint, QCursor::pos(), pointerSeenLive(), menu.sizeHint()};
    std::vector<Screen> screens = liveScreens();
    if (!request.pointerSeen)
        addBands(screens);
    const QPoint at = menuPosition(request, screens);
    if (!request.pointerSeen)
        coverOutsideTheMenu(screens, at);
    menu.popup(at);
}

void TrayIcon::coverOutsideTheMenu(const std::vector<Screen>& screens, QPoint menuAt) {
    if (!outside) {
        outside = new OutsideTheMenu;
        connect(&menu, &QMenu::aboutToHide, outside, &QWidget::hide);
    }
    QRect all;
    for (const Screen& screen : screens)
        all |= screen.geometry;
    if (all.isEmpty())
        return;
    outside->setGeometry(all);
    outside->show();
    outside->raise();

    const auto x = X11Connection::shared();
    if (!x || !underKWin(*x))
        return;
    if (!keys) {
        keys = new KeysToTheMenu;
        connect(&menu, &QMenu::aboutToHide, keys, &QWidget::hide);
    }
    keys->move(menuAt);
    showUnlisted(*x, *keys);
    X11KeyFocus::activate(*x, static_cast<xcb_window_t>(keys->winId()));
}

} // namespace wrenlings
