#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QAction;
class QMenu;

namespace wrenlings {

// A QMenu published as com.canonical.dbusmenu, for trays that draw an item's menu themselves (GNOME's
// AppIndicator, Plasma): labels, separators, checks, enabled states and submenus; a click on an item
// triggers its action. Item ids live until the menu is filled again.
class DBusMenuExporter final : public QObject {
    Q_OBJECT
  public:
    // `fill` refills the menu; it runs before a tray shows the menu and when the menu was marked stale.
    DBusMenuExporter(QMenu& menu, QDBusConnection bus, std::function<void()> fill, QObject* parent = nullptr);
    ~DBusMenuExporter() override;

    static QString objectPath();
    // Exports the menu; false when the bus refused the path.
    bool start();
    // The menu's items may have changed: trays are told, and the next look fills it again.
    void invalidate();

  private:
    friend class DBusMenuAdaptor;
    int idOf(QAction* action);
    QAction* action(int id) const;
    void refill();

    QMenu& menu;
    QDBusConnection bus;
    std::function<void()> fill;
    QObject* adaptor = nullptr;
    QHash<QAction*, int> ids;
    QHash<int, QPointer<QAction>> actions;
    int nextId = 1;
    uint revision = 1;
    bool stale = true;
    bool exported = false;
};

} // namespace wrenlings
