#include "Wrenlings/tray/DBusMenuExporter.h"

#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QSet>

#include <limits>

#include <atomic>
#include <utility>

namespace wrenlings {

// The wire forms: an item's properties (ia{sv}), removed property names (ias), the layout tree
// (ia{sv}av, children as variants) and an event of a group (isvu).
struct DBusMenuItem {
    int id = 0;
    QVariantMap properties;
};
struct DBusMenuItemKeys {
    int id = 0;
    QStringList properties;
};
struct DBusMenuLayoutItem {
    int id = 0;
    QVariantMap properties;
    QList<DBusMenuLayoutItem> children;
};
struct DBusMenuEvent {
    int id = 0;
    QString eventId;
    QDBusVariant data;
    uint timestamp = 0;
};
using DBusMenuItemList = QList<DBusMenuItem>;
using DBusMenuItemKeysList = QList<DBusMenuItemKeys>;
using DBusMenuEventList = QList<DBusMenuEvent>;

QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuItem& item) {
    arg.beginStructure();
    arg << item.id << item.properties;
    arg.endStructure();
    return arg;
}
const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuItem& item) {
    arg.beginStructure();
    arg >> item.id >> item.properties;
    arg.endStructure();
    return arg;
}
QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuItemKeys& keys) {
    arg.beginStructure();
    arg << keys.id << keys.properties;
    arg.endStructure();
    return arg;
}
const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuItemKeys& keys) {
    arg.beginStructure();
    arg >> keys.id >> keys.properties;
    arg.endStructure();
    return arg;
}
QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuLayoutItem& item) {
    arg.beginStructure();
    arg << item.id << item.properties;
    arg.beginArray(qMetaTypeId<QDBusVariant>());
    for (const DBusMenuLayoutItem& child : item.children)
        arg << QDBusVariant(QVariant::fromValue(child));
    arg.endArray();
    arg.endStructure();
    return arg;
}
const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuLayoutItem& item) {
    arg.beginStructure();
    arg >> item.id >> item.properties;
    arg.beginArray();
    item.children.clear();
    while (!arg.atEnd()) {
        QDBusVariant variant;
        arg >> variant;
        DBusMenuLayoutItem child;
        variant.variant().value<QDBusArgument>() >> child;
        item.children.append(child);
    }
    arg.endArray();
    arg.endStructure();
    return arg;
}
QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuEvent& event) {
    arg.beginStructure();
    arg << event.id << event.eventId << event.data << event.timestamp;
    arg.endStructure();
    return arg;
}
const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuEvent& event) {
    arg.beginStructure();
    arg >> event.id >> event.eventId >> event.data >> event.timestamp;
    arg.endStructure();
    return arg;
}

} // namespace wrenlings

Q_DECLARE_METATYPE(wrenlings::DBusMenuItem)
Q_DECLARE_METATYPE(wrenlings::DBusMenuItemKeys)
Q_DECLARE_METATYPE(wrenlings::DBusMenuLayoutItem)
Q_DECLARE_METATYPE(wrenlings::DBusMenuEvent)

namespace wrenlings {

namespace {

void registerTypes() {
    static std::atomic<bool> done = false;
    if (done.exchange(true))
        return;
    qDBusRegisterMetaType<DBusMenuItem>();
    qDBusRegisterMetaType<DBusMenuItemList>();
    qDBusRegisterMetaType<DBusMenuItemKeys>();
    qDBusRegisterMetaType<DBusMenuItemKeysList>();
    qDBusRegisterMetaType<DBusMenuLayoutItem>();
    qDBusRegisterMetaType<DBusMenuEvent>();
    qDBusRegisterMetaType<DBusMenuEventList>();
    // The adaptor's signatures name the lists by these aliases, which QtDBus looks up by name.
    qRegisterMetaType<DBusMenuItemList>("wrenlings::DBusMenuItemList");
    qRegisterMetaType<DBusMenuItemKeysList>("wrenlings::DBusMenuItemKeysList");
    qRegisterMetaType<DBusMenuEventList>("wrenlings::DBusMenuEventList");
}

// Titles are text: "_" marks a mnemonic in the menu protocol, "__" a plain one.
QString label(const std::string& title) {
    return QString::fromStdString(title).replace(QLatin1Char('_'), QLatin1String("__"));
}

QVariantMap propertiesOf(const MenuItemSpec& entry) {
    QVariantMap all;
    if (entry.isSeparator) {
        all.insert(QStringLiteral("type"), QStringLiteral("separator"));
        all.insert(QStringLiteral("enabled"), true);
    } else {
        all.insert(QStringLiteral("label"), label(entry.title));
        if (!entry.children.empty())
            all.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
        if (entry.checked) {
            all.insert(QStringLiteral("toggle-type"), QStringLiteral("checkmark"));
            all.insert(QStringLiteral("toggle-state"), 1);
        }
        all.insert(QStringLiteral("enabled"), entry.enabled);
    }
    all.insert(QStringLiteral("visible"), true);
    return all;
}

QVariantMap picked(const QVariantMap& all, const QStringList& names) {
    if (names.isEmpty())
        return all;
    QVariantMap asked;
    for (const QString& name : names)
        if (const auto found = all.constFind(name); found != all.constEnd())
            asked.insert(name, found.value());
    return asked;
}

const QString invalidArgs = QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs");

QString unknownId(int id) {
    return QStringLiteral("the menu has no item with id %1").arg(id);
}

// Menus nest a few levels; a deeper chain can only be a menu that holds itself.
constexpr int deepest = 32;

} // namespace

class DBusMenuAdaptor final : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_PROPERTY(uint Version READ version)
    Q_PROPERTY(QString TextDirection READ textDirection)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QStringList IconThemePath READ iconThemePath)

  public:
    explicit DBusMenuAdaptor(DBusMenuExporter* exporter)
        : QDBusAbstractAdaptor(exporter), exporter(exporter) {
        setAutoRelaySignals(false);
    }

    uint version() const { return 3; }
    QString textDirection() const { return QStringLiteral("ltr"); }
    QString status() const { return QStringLiteral("normal"); }
    QStringList iconThemePath() const { return {}; }

    // Every call is answered at once: with what it asks, or with an error naming what could not be served.
  public Q_SLOTS:
    uint GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                   const QDBusMessage& call, wrenlings::DBusMenuLayoutItem& layout) {
        ready();
        if (!exporter->items.contains(parentId)) {
            fail(call, unknownId(parentId));
            return 0;
        }
        layout = this->layout(parentId, recursionDepth, propertyNames, 0);
        exporter->readBy(call.service());
        return exporter->revision;
    }

    wrenlings::DBusMenuItemList GetGroupProperties(const QList<int>& ids, const QStringList& propertyNames) {
        ready();
        DBusMenuItemList result;
        // No ids asks for every item.
        if (ids.isEmpty()) {
            for (auto it = exporter->items.cbegin(); it != exporter->items.cend(); ++it)
                result.append({it.key(), picked(it->properties, propertyNames)});
            return result;
        }
        for (int id : ids)
            if (const auto found = exporter->items.constFind(id); found != exporter->items.cend())
                result.append({id, picked(found->properties, propertyNames)});
        return result;
    }

    QDBusVariant GetProperty(int id, const QString& name, const QDBusMessage& call) {
        ready();
        const auto found = exporter->items.constFind(id);
        if (found == exporter->items.cend()) {
            fail(call, unknownId(id));
            return {};
        }
        const auto value = found->properties.constFind(name);
        if (value == found->properties.cend()) {
            fail(call, QStringLiteral("the menu's item %1 has no property \"%2\"").arg(id).arg(name));
            return {};
        }
        return QDBusVariant(value.value());
    }

    void Event(int id, const QString& eventId, const QDBusVariant&, uint, const QDBusMessage& call) {
        ready();
        if (!event(id, eventId))
            fail(call, unknownId(id));
    }

    QList<int> EventGroup(const wrenlings::DBusMenuEventList& events, const QDBusMessage& call) {
        ready();
        QList<int> unknown;
        for (const DBusMenuEvent& e : events)
            if (!event(e.id, e.eventId))
                unknown.append(e.id);
        if (!events.isEmpty() && unknown.size() == events.size())
            fail(call, QStringLiteral("the menu has none of the items named"));
        return unknown;
    }

    // The root is filled afresh each time a tray shows it, as the app's own menu is; any item answers whether
    // what the tray last read is still the menu.
    bool AboutToShow(int id, const QDBusMessage& call) {
        if (id == 0)
            exporter->refill();
        else
            ready();
        if (!exporter->items.contains(id)) {
            fail(call, unknownId(id));
            return false;
        }
        return exporter->stale(call.service());
    }

    QList<int> AboutToShowGroup(const QList<int>& ids, const QDBusMessage& call, QList<int>& idErrors) {
        // One filling answers the whole group, whatever it names and however often.
        if (ids.contains(0))
            exporter->refill();
        else
            ready();
        const bool stale = exporter->stale(call.service());
        QList<int> updates;
        QSet<int> seen;
        for (int id : ids) {
            if (seen.contains(id))
                continue;
            seen.insert(id);
            if (!exporter->items.contains(id))
                idErrors.append(id);
            else if (stale)
                updates.append(id);
        }
        if (!ids.isEmpty() && idErrors.size() == seen.size())
            fail(call, QStringLiteral("the menu has none of the items named"));
        return updates;
    }

  Q_SIGNALS:
    void ItemsPropertiesUpdated(const wrenlings::DBusMenuItemList& updated,
                                const wrenlings::DBusMenuItemKeysList& removed);
    void LayoutUpdated(uint revision, int parent);
    void ItemActivationRequested(int id, uint timestamp);

  private:
    friend class DBusMenuExporter;

    void fail(const QDBusMessage& call, const QString& why) {
        call.setDelayedReply(true);
        exporter->bus.send(call.createErrorReply(invalidArgs, why));
    }

    void ready() { exporter->ready(); }

    bool event(int id, const QString& eventId) {
        const auto item = exporter->items.constFind(id);
        if (item == exporter->items.cend())
            return false;
        // Run once the reply is on its way: what it does may take a while, or quit.
        if (item->action && eventId == QLatin1String("clicked") &&
            item->properties.value(QStringLiteral("enabled")).toBool() && item->children.isEmpty())
            QMetaObject::invokeMethod(
                exporter,
                [exporter = exporter, action = *item->action] {
                    if (exporter->onAction)
                        exporter->onAction(action);
                },
                Qt::QueuedConnection);
        return true;
    }

    DBusMenuLayoutItem layout(int id, int depth, const QStringList& names, int level) const {
        const auto item = exporter->items.constFind(id);
        if (item == exporter->items.cend())
            return {id, {}, {}};
        DBusMenuLayoutItem out{id, picked(item->properties, names), {}};
        if (depth != 0 && level < deepest)
            for (int child : item->children)
                out.children.append(layout(child, depth < 0 ? depth : depth - 1, names, level + 1));
        return out;
    }

    DBusMenuExporter* exporter;
};

DBusMenuExporter::DBusMenuExporter(QDBusConnection connection, QObject* parent)
    : QObject(parent), bus(std::move(connection)) {
    registerTypes();
    adaptor = new DBusMenuAdaptor(this);
    items.insert(0,
                 Item{{{QStringLiteral("children-display"), QStringLiteral("submenu")}}, {}, std::nullopt});
    // A tray that left the bus reads nothing more: what it read goes with it.
    readers = new QDBusServiceWatcher(QString(), bus, QDBusServiceWatcher::WatchForUnregistration, this);
    connect(readers, &QDBusServiceWatcher::serviceUnregistered, this, [this](const QString& name) {
        lastRead.remove(name);
        readers->removeWatchedService(name);
    });
}

DBusMenuExporter::~DBusMenuExporter() {
    if (exported)
        bus.unregisterObject(objectPath());
}

QString DBusMenuExporter::objectPath() {
    return QStringLiteral("/MenuBar");
}

bool DBusMenuExporter::start() {
    if (!exported)
        exported = bus.registerObject(objectPath(), this, QDBusConnection::ExportAdaptors);
    return exported;
}

void DBusMenuExporter::ready() {
    if (filled)
        return;
    filled = true;
    if (aboutToShow)
        aboutToShow();
}

void DBusMenuExporter::refill() {
    filled = true;
    if (aboutToShow)
        aboutToShow();
}

bool DBusMenuExporter::stale(const QString& reader) const {
    const auto read = lastRead.constFind(reader);
    return read == lastRead.cend() || *read != changes;
}

void DBusMenuExporter::readBy(const QString& reader) {
    if (reader.isEmpty())
        return;
    if (!lastRead.contains(reader))
        readers->addWatchedService(reader);
    lastRead.insert(reader, changes);
}

void DBusMenuExporter::read(const std::vector<MenuItemSpec>& entries, const QString& path, int id,
                            QHash<int, Item>& into, QHash<QString, int>& keys) {
    // Siblings without a key of their own (separators) are told apart by their order.
    QHash<QString, int> seen;
    QList<int> children;
    for (const MenuItemSpec& entry : entries) {
        const QString identity = !entry.key.empty() ? QString::fromStdString(entry.key)
                                 : entry.isSeparator
                                     ? QStringLiteral("-")
                                     : QStringLiteral("text:") + QString::fromStdString(entry.title);
        const QString key = path + QChar(0x1e) + identity + QChar(0x1f) + QString::number(seen[identity]++);
        int child = ids.value(key);
        if (child == 0)
            child = nextId++;
        keys.insert(key, child);
        into.insert(child,
                    Item{propertiesOf(entry), {}, entry.children.empty() ? entry.action : std::nullopt});
        children.append(child);
        read(entry.children, key, child, into, keys);
    }
    into[id].children = std::move(children);
}

void DBusMenuExporter::setItems(const std::vector<MenuItemSpec>& entries) {
    filled = true;
    QHash<int, Item> next;
    next.insert(0, items.value(0));
    QHash<QString, int> keys;
    read(MenuModel::shown(entries), QString(), 0, next, keys);
    // Ids of entries that are gone are never handed out again.
    ids = std::move(keys);

    auto* bus = static_cast<DBusMenuAdaptor*>(adaptor);
    bool layoutChanged = next.size() != items.size();
    for (auto it = next.cbegin(); !layoutChanged && it != next.cend(); ++it) {
        const auto old = items.constFind(it.key());
        layoutChanged = old == items.cend() || old->children != it->children;
    }
    if (layoutChanged) {
        items = std::move(next);
        ++changes;
        emit bus->LayoutUpdated(++revision, 0);
        return;
    }
    DBusMenuItemList updated;
    DBusMenuItemKeysList removed;
    for (auto it = next.cbegin(); it != next.cend(); ++it) {
        const QVariantMap& before = items[it.key()].properties;
        QVariantMap now;
        QStringList gone;
        for (auto p = it->properties.cbegin(); p != it->properties.cend(); ++p)
            if (before.value(p.key()) != p.value())
                now.insert(p.key(), p.value());
        for (auto p = before.cbegin(); p != before.cend(); ++p)
            if (!it->properties.contains(p.key()))
                gone.append(p.key());
        if (!now.isEmpty())
            updated.append({it.key(), now});
        if (!gone.isEmpty())
            removed.append({it.key(), gone});
    }
    items = std::move(next);
    if (updated.isEmpty() && removed.isEmpty())
        return;
    ++changes;
    emit bus->ItemsPropertiesUpdated(updated, removed);
}

} // namespace wrenlings

#include "DBusMenuExporter.moc"
