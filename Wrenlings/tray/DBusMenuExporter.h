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
#include <QSet>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QDBusServiceWatcher;
class QTimer;

namespace wrenlings {

// The status menu published as com.canonical.dbusmenu, for trays that draw an item's menu themselves
// (GNOME's AppIndicator, Plasma, XFCE): labels, separators, checks, enabled states and submenus; a click on
// an item runs its command.
//
// The app tells it the menu's entries whenever what the menu holds changes, and each tray (by its bus name)
// hears of it then, in a signal of its own: the menus whose items came or went, else the properties that
// changed, measured against what that tray holds. Trays draw at once from what they last read, so they are
// never left to find out on their own. A tray that has the menu open is served the menu it opened and hears
// of the changes once it closes, so a menu never changes under the pointer. A tray that reads one level at a
// time is named each submenu of what it read, so that it holds a submenu's items before it first opens it.
// An item's id follows its entry's key (and its parents'), so it stays the same for as long as the entry
// stands for the same thing.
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
    // Whether the process `pid` draws a menu now, where the display can tell; looked at while a tray that
    // never says a menu closed may have one open.
    std::function<std::optional<bool>(std::int32_t pid)> menuShownBy;

    // At most this many trays are kept a record of; one not yet known to be on the bus makes room first, else
    // the one heard from longest ago.
    static constexpr qsizetype mostTrays = 64;
    // For tests: how many trays it keeps a record of, whether the bus said a tray is there since it first
    // called, and how many ids it keeps for one of them.
    qsizetype trays() const { return readers.size(); }
    bool knownOnBus(const QString& tray) const {
        const auto found = readers.constFind(tray);
        return found != readers.cend() && found->there;
    }
    qsizetype idsKept(const QString& tray) const;

  private:
    friend class DBusMenuAdaptor;

    // One item as trays see it.
    struct Item {
        QVariantMap properties;
        QList<int> children;
        std::optional<MenuAction> action;
        friend bool operator==(const Item&, const Item&) = default;
    };
    // Every item by id, the root being 0.
    using Menu = QHash<int, Item>;
    // One item of a menu as a tray holds it.
    struct Held {
        int id = 0;
        QVariantMap properties;
        friend bool operator==(const Held&, const Held&) = default;
    };
    // What one tray on the bus has of the menu.
    struct Reader {
        // The menus it has open, and the menu as it was when it opened them, which it is served until they
        // close.
        QSet<int> open;
        std::optional<Menu> shown;
        uint shownRevision = 0;
        // The items of each menu it holds, as it holds them.
        QHash<int, QList<Held>> held;
        // Whether it reads the whole tree at once; else it reads one level at a time.
        bool wholeTree = false;
        // Submenus it was named for reading ahead and has not read since.
        QSet<int> named;
        // Whether it says when the menu itself opens and closes; one that does not (XFCE's, which tells only
        // of its submenus) is watched on the display while it may have the menu open.
        bool saysClosed = false;
        std::chrono::steady_clock::time_point asked;
        // Its process, whether its menu was seen drawn since it last asked, and the timer of its watch.
        std::optional<std::int32_t> pid;
        bool seenShown = false;
        std::shared_ptr<QTimer> watch;
        // When it was last heard from, in calls, and whether the bus said it is there since.
        quint64 heard = 0;
        bool there = false;
    };

    // Fills the menu from the app, once before the first look.
    void ready();
    // Asks the app for the entries now.
    void refill();
    void read(const std::vector<MenuItemSpec>& entries, const QString& path, int id, Menu& into,
              QHash<QString, int>& keys);

    // The tray by its bus name, watched from its first call; null for a caller with no name.
    Reader* reader(const QString& name);
    // Drops what the tray read and stops watching it.
    void forget(const QString& name);
    const Menu& viewOf(const QString& name) const;
    uint revisionOf(const QString& name) const;
    static QList<Held> itemsOf(const Menu& menu, int id);
    // Whether what the tray holds of menu `id` differs from the menu it is served.
    bool stale(const QString& name, int id) const;
    // The tray opens the menu (the root asks for a fresh look), or one of its submenus; it closes one.
    void openRoot(const QString& name);
    // `asked`: by AboutToShow, else by an event.
    void opened(const QString& name, int id, bool asked);
    // Ends the opening of a tray that never says the menu closed, once it is no longer drawn or lasted long
    // enough.
    void lookAtOpening(const QString& name);
    void closed(const QString& name, int id);
    // The tray read `parent` `depth` levels deep from what it is served.
    void readBy(const QString& name, int parent, int depth);
    // Tells the tray what changed of what it holds, unless it has the menu open.
    void tell(const QString& name);
    // Names to a tray that reads one level at a time the submenus it has not read below what it holds,
    // after the reply to its call.
    void nameUnread(const QString& name);
    void layoutUpdatedLater(const QString& name, int id);
    void signal(const QString& to, const QString& member, const QVariantList& arguments);

    QDBusConnection bus;
    QObject* adaptor = nullptr;
    QDBusServiceWatcher* watcher = nullptr;
    Menu items;
    QHash<QString, int> ids;
    int nextId = 1;
    // The layout's revision as trays are told it.
    uint revision = 1;
    QHash<QString, Reader> readers;
    quint64 calls = 0;
    bool filled = false;
    bool exported = false;
};

} // namespace wrenlings
