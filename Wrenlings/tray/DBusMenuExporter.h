#pragma once

// moc cannot parse the standard library's concepts that the model headers pull in.
#ifndef Q_MOC_RUN
#include "WrenlingsUI/models/shell/MenuAction.h"
#include "WrenlingsUI/models/shell/MenuModel.h"
#endif

#include <QDBusConnection>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <vector>

class QDBusServiceWatcher;

namespace wrenlings {

// The status menu published as com.canonical.dbusmenu, for trays that draw an item's menu themselves
// (GNOME's AppIndicator, Plasma, XFCE): labels, separators, checks, enabled states and submenus; a click on
// an item runs its command.
//
// The app tells it the menu's entries whenever what the menu holds changes, and trays hear of it then: a new
// layout when items came or went, else the properties that changed. Trays draw at once from what they last
// read, so they are never left to find out on their own. An item's id follows its entry's key (and its
// parents'), so it stays the same for as long as the entry stands for the same thing.
class DBusMenuExporter final : public QObject {
    Q_OBJECT
  public:
    explicit DBusMenuExporter(QDBusConnection bus, QObject* parent = nullptr);
    ~DBusMenuExporter() override;

    static QString objectPath();
    // Exports the menu; false when the bus refused the path.
    bool start();

    // The menu's entries now; trays are told at once what changed.
    void setItems(const std::vector<MenuItemSpec>& entries);
    // Asked before a tray shows the menu and before its first look, to tell the entries as they are now.
    std::function<void()> aboutToShow;
    // A clicked entry's command, run after the click's reply has left.
    std::function<void(const MenuAction&)> onAction;

  private:
    friend class DBusMenuAdaptor;

    // One item as trays see it.
    struct Item {
        QVariantMap properties;
        QList<int> children;
        std::optional<MenuAction> action;
        friend bool operator==(const Item&, const Item&) = default;
    };

    // Fills the menu from the app, once before the first look.
    void ready();
    // Asks the app for the entries now.
    void refill();
    // Whether the layout `reader` (a tray's bus name) reads next differs from the one it last read.
    bool stale(const QString& reader) const;
    void read(const std::vector<MenuItemSpec>& entries, const QString& path, int id, QHash<int, Item>& into,
              QHash<QString, int>& keys);
    // What a tray on the bus read last, so that its next look can be told whether it is still true.
    void readBy(const QString& reader);

    QDBusConnection bus;
    QObject* adaptor = nullptr;
    QDBusServiceWatcher* readers = nullptr;
    // What trays see: every item by id, the root being 0.
    QHash<int, Item> items;
    QHash<QString, int> ids;
    int nextId = 1;
    // The layout's revision as trays are told it, and a count of every change of what they see.
    uint revision = 1;
    quint64 changes = 0;
    // The count of changes each tray (by its bus name) last read.
    QHash<QString, quint64> lastRead;
    bool filled = false;
    bool exported = false;
};

} // namespace wrenlings
