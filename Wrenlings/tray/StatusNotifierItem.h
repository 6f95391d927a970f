#pragma once

#include <QDBusConnection>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QString>

#include <functional>
#include <optional>

class QDBusServiceWatcher;

namespace wrenlings {

// The tray item over D-Bus (org.kde.StatusNotifierItem), registered with the session's
// org.kde.StatusNotifierWatcher and again whenever a watcher comes (back), as after a panel restart. Our
// own rather than Qt's, because a click on it names the point the menu belongs at.
class StatusNotifierItem final : public QObject {
    Q_OBJECT
  public:
    // What the tray shows.
    struct Look {
        QString iconName;      // looked up in the icon theme (and in iconThemePath) by the tray
        QString iconThemePath; // a folder holding a hicolor theme of our own, or empty
        QList<QImage> pixmaps; // the same drawing, for trays that take no names
        QString title;
        QString toolTip;
    };

    explicit StatusNotifierItem(QDBusConnection bus, QObject* parent = nullptr);
    ~StatusNotifierItem() override;

    // Whether a watcher runs on `bus`.
    static bool watcherRuns(const QDBusConnection& bus);

    // Exports the item under a name of its own and registers it when a watcher runs; false when the bus
    // or the name cannot be had.
    bool start();
    // Whether a watcher runs now (as last seen).
    bool hasWatcher() const { return watcherPresent; }

    void setLook(Look look);
    // Tells the tray to fetch the icon again, its look unchanged: a tray that recolours named icons drew
    // ours in the colours of a theme that has changed since.
    void announceIcon();
    // The object path of the menu exported for trays that draw it themselves; none by default.
    void setMenuPath(const QString& path) { menuPath = path; }
    const Look& look() const { return current; }
    // What a screen reader says of the icon: the app's name, and its state as the tool tip tells it.
    static QString accessibleDescription(const QString& title, const QString& toolTip);
    const QString& serviceName() const { return service; }
    static QString objectPath();

    // A click on the item: left (Activate) and right (ContextMenu), with the point the tray named, in the
    // tray's own (X11, physical) pixels.
    std::function<void(QPoint)> onActivate;
    std::function<void(QPoint)> onContextMenu;
    // The watcher came or went.
    std::function<void(bool present)> onWatcherChanged;
    // The watcher took the item: a host shows it.
    std::function<void()> onRegistered;
    // Errors worth a line in the log.
    std::function<void(const QString&)> onError;

  private:
    friend class StatusNotifierItemAdaptor;
    void registerWithWatcher();

    QDBusConnection bus;
    QString service;
    Look current;
    QString menuPath;
    bool exported = false;
    bool watcherPresent = false;
    QDBusServiceWatcher* watcher = nullptr;
    QObject* adaptor = nullptr;
};

} // namespace wrenlings
