#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <functional>

class QAction;
class QMenu;

namespace wrenlings {

// A QMenu published as com.canonical.dbusmenu, for trays that draw an item's menu themselves (GNOME's
// AppIndicator, Plasma): labels, separators, checks, enabled states and submenus; a click on an item
// triggers its action.
//
// An item keeps its id for as long as it stands for the same thing: ids follow what an item stands for
// (MenuBuilder's identity of it and the submenus above it), not the QAction, which each filling makes anew.
// Whatever changes the menu, trays are told at once: a new layout when items come or go, else the
// properties that changed.
class DBusMenuExporter final : public QObject {
    Q_OBJECT
  public:
    // `fill` fills the menu afresh from what the app holds; it runs before a tray shows the menu.
    DBusMenuExporter(QMenu& menu, QDBusConnection bus, std::function<void()> fill, QObject* parent = nullptr);
    ~DBusMenuExporter() override;

    static QString objectPath();
    // Exports the menu; false when the bus refused the path.
    bool start();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    friend class DBusMenuAdaptor;

    // One item as trays see it.
    struct Item {
        QVariantMap properties;
        QList<int> children;
        friend bool operator==(const Item&, const Item&) = default;
    };

    // Fills the menu, and reads it as trays will see it; true when anything trays see changed.
    bool refill();
    // Reads the menu if it changed since it was last read, and tells trays what changed; true when anything
    // did.
    bool sync();
    void changed();
    void read(const QMenu& from, const QString& path, int id, QHash<int, Item>& into,
              QHash<QString, int>& keys, QHash<int, QPointer<QAction>>& found);
    QAction* action(int id) const;

    QMenu& menu;
    QDBusConnection bus;
    std::function<void()> fill;
    QObject* adaptor = nullptr;
    // What trays see: every item by id, the root being 0.
    QHash<int, Item> items;
    QHash<QString, int> ids;
    QHash<int, QPointer<QAction>> actions;
    int nextId = 1;
    uint revision = 1;
    bool filled = false;
    bool dirty = true;
    bool syncPosted = false;
    bool exported = false;
};

} // namespace wrenlings
