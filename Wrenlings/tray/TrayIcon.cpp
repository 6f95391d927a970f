#include "Wrenlings/tray/TrayIcon.h"

#include "Wrenlings/AppIdentity.h"
#include "Wrenlings/tray/DBusMenuExporter.h"
#include "Wrenlings/tray/StatusNotifierItem.h"
#include "Wrenlings/tray/TrayColors.h"
#include "WrenlingsUI/views/kit/EyesGlyph.h"
#include "system/X11Connection.h"

#include <QCursor>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QScreen>
#include <QSystemTrayIcon>

#include <algorithm>
#include <cmath>
#include <limits>

namespace wrenlings {

TrayIcon::TrayIcon(QMenu& menu, Options opts, QObject* parent)
    : QObject(parent), menu(menu), options(std::move(opts)) {}

TrayIcon::~TrayIcon() {
    delete xembed;
}

QString TrayIcon::iconName(bool closed) {
    return QString::fromUtf8(AppIdentity::id.data(), qsizetype(AppIdentity::id.size())) +
           (closed ? QStringLiteral("-quiet-symbolic") : QStringLiteral("-symbolic"));
}

void TrayIcon::say(const std::string& line) const {
    if (options.log)
        options.log(line);
}

bool TrayIcon::install() {
    // The item is exported and watches for a watcher in either form: one that starts later (a panel
    // started after us, or restarted) takes the icon over from the XEmbed tray.
    if (options.bus.isConnected()) {
        item = new StatusNotifierItem(options.bus, this);
        item->onActivate = [this](QPoint at) { openMenu(at); };
        item->onContextMenu = [this](QPoint at) { openMenu(at); };
        item->onError = [this](const QString& message) { say(message.toStdString()); };
        item->onWatcherChanged = [this](bool present) {
            if (present) {
                showStatusNotifier();
            } else {
                say("the status notifier watcher went away: the icon goes to the XEmbed tray");
                showXEmbed();
            }
        };
        if (!item->start()) {
            delete item;
            item = nullptr;
        }
    }
    if (item) {
        exportedMenu = new DBusMenuExporter(
            menu, options.bus,
            [this] {
                if (aboutToOpen)
                    aboutToOpen();
            },
            this);
        if (exportedMenu->start())
            item->setMenuPath(DBusMenuExporter::objectPath());
    }
    if (item && item->hasWatcher()) {
        showStatusNotifier();
        return true;
    }
    showXEmbed();
    return QSystemTrayIcon::isSystemTrayAvailable();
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

void TrayIcon::refresh() {
    if (shown == Form::statusNotifier && item) {
        if (drawn && drawnClosed == closed && item->look().toolTip == toolTip)
            return;
        drawn = true;
        drawnClosed = closed;
        StatusNotifierItem::Look look;
        look.iconName = iconName(closed);
        if (!options.iconThemePath.empty())
            look.iconThemePath = QString::fromStdString(options.iconThemePath.string());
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
    if (drawn && drawnClosed == closed && xembed->toolTip() == toolTip)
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

QPoint TrayIcon::menuPoint(QPoint trayPoint, const std::vector<Screen>& screens, QPoint pointer) {
    const auto clampInto = [](QPoint p, const QRect& area) {
        return QPoint(std::clamp(p.x(), area.left(), std::max(area.left(), area.right())),
                      std::clamp(p.y(), area.top(), std::max(area.top(), area.bottom())));
    };
    if (screens.empty())
        return trayPoint.isNull() ? pointer : trayPoint;
    if (trayPoint.isNull()) {
        for (const Screen& s : screens)
            if (s.geometry.contains(pointer))
                return pointer;
        return clampInto(pointer, screens.front().available);
    }
    // Qt keeps each screen's origin and divides what lies beyond it by the screen's ratio: find the screen
    // whose physical extent holds the point (else the nearest one) and map the point into it.
    const Screen* best = nullptr;
    long long bestDistance = std::numeric_limits<long long>::max();
    for (const Screen& s : screens) {
        const double ratio = s.ratio > 0 ? s.ratio : 1;
        const QRect physical(s.geometry.topLeft(), QSize(int(std::lround(s.geometry.width() * ratio)),
                                                         int(std::lround(s.geometry.height() * ratio))));
        const QPoint inside = clampInto(trayPoint, physical);
        const long long dx = inside.x() - trayPoint.x(), dy = inside.y() - trayPoint.y();
        const long long distance = dx * dx + dy * dy;
        if (distance < bestDistance) {
            bestDistance = distance;
            best = &s;
        }
    }
    const double ratio = best->ratio > 0 ? best->ratio : 1;
    const QPoint origin = best->geometry.topLeft();
    const QPointF offset = QPointF(trayPoint - origin) / ratio;
    const QPoint logical = origin + QPoint(int(std::floor(offset.x())), int(std::floor(offset.y())));
    return clampInto(logical, best->available.isEmpty() ? best->geometry : best->available);
}

void TrayIcon::openMenu(QPoint trayPoint) {
    if (menu.isVisible())
        menu.hide();
    if (aboutToOpen)
        aboutToOpen();
    menu.popup(menuPoint(trayPoint, liveScreens(), QCursor::pos()));
}

} // namespace wrenlings
