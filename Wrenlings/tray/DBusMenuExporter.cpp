#include "Wrenlings/tray/DBusMenuExporter.h"

#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <limits>
#include <tuple>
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
    // Each tray is served the menu it has open, else the menu as it is.
  public Q_SLOTS:
    uint GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                   const QDBusMessage& call, wrenlings::DBusMenuLayoutItem& layout) {
        ready();
        const QString tray = call.service();
        const DBusMenuExporter::Menu& view = exporter->viewOf(tray);
        if (!view.contains(parentId)) {
            fail(call, unknownId(parentId));
            return 0;
        }
        layout = this->layout(view, parentId, recursionDepth, propertyNames, 0);
        exporter->readBy(tray, parentId, recursionDepth);
        return exporter->revisionOf(tray);
    }

    wrenlings::DBusMenuItemList GetGroupProperties(const QList<int>& ids, const QStringList& propertyNames,
                                                   const QDBusMessage& call) {
        ready();
        const DBusMenuExporter::Menu& view = exporter->viewOf(call.service());
        DBusMenuItemList result;
        // No ids asks for every item.
        if (ids.isEmpty()) {
            for (auto it = view.cbegin(); it != view.cend(); ++it)
                result.append({it.key(), picked(it->properties, propertyNames)});
            return result;
        }
        for (int id : ids)
            if (const auto found = view.constFind(id); found != view.cend())
                result.append({id, picked(found->properties, propertyNames)});
        return result;
    }

    QDBusVariant GetProperty(int id, const QString& name, const QDBusMessage& call) {
        ready();
        const DBusMenuExporter::Menu& view = exporter->viewOf(call.service());
        const auto found = view.constFind(id);
        if (found == view.cend()) {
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
        if (!event(call.service(), id, eventId))
            fail(call, unknownId(id));
    }

    QList<int> EventGroup(const wrenlings::DBusMenuEventList& events, const QDBusMessage& call) {
        ready();
        QList<int> unknown;
        for (const DBusMenuEvent& e : events)
            if (!event(call.service(), e.id, e.eventId))
                unknown.append(e.id);
        if (!events.isEmpty() && unknown.size() == events.size())
            fail(call, QStringLiteral("the menu has none of the items named"));
        return unknown;
    }

    // The root is filled afresh each time a tray shows it, as the app's own menu is; any item answers whether
    // what the tray holds of that menu is still the menu it is served.
    bool AboutToShow(int id, const QDBusMessage& call) {
        const QList<int> updates = aboutToShow({id}, call.service());
        if (!exporter->viewOf(call.service()).contains(id)) {
            fail(call, unknownId(id));
            return false;
        }
        return !updates.isEmpty();
    }

    QList<int> AboutToShowGroup(const QList<int>& ids, const QDBusMessage& call, QList<int>& idErrors) {
        const QList<int> updates = aboutToShow(ids, call.service());
        const DBusMenuExporter::Menu& view = exporter->viewOf(call.service());
        QSet<int> seen;
        for (int id : ids)
            if (!seen.contains(id)) {
                seen.insert(id);
                if (!view.contains(id))
                    idErrors.append(id);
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

    // The menus `ids` open in `tray`: one filling answers the whole group, whatever it names and however
    // often. Answers the ids whose items the tray should read again.
    QList<int> aboutToShow(const QList<int>& ids, const QString& tray) {
        if (ids.contains(0))
            exporter->openRoot(tray);
        else
            ready();
        const DBusMenuExporter::Menu& view = exporter->viewOf(tray);
        QList<int> updates;
        QSet<int> seen;
        for (int id : ids) {
            if (seen.contains(id) || !view.contains(id))
                continue;
            seen.insert(id);
            exporter->opened(tray, id, true);
            if (exporter->stale(tray, id)) {
                updates.append(id);
                exporter->layoutUpdatedLater(tray, id);
            }
        }
        return updates;
    }

    bool event(const QString& tray, int id, const QString& eventId) {
        if (eventId == QLatin1String("opened") || eventId == QLatin1String("closed")) {
            if (!exporter->viewOf(tray).contains(id) && !exporter->items.contains(id))
                return false;
            if (eventId == QLatin1String("opened")) {
                exporter->opened(tray, id, false);
            } else {
                if (DBusMenuExporter::Reader* reader = id == 0 ? exporter->reader(tray) : nullptr)
                    reader->saysClosed = true;
                exporter->closed(tray, id);
            }
            return true;
        }
        const auto item = exporter->items.constFind(id);
        if (item == exporter->items.cend())
            return false;
        if (eventId != QLatin1String("clicked"))
            return true;
        // A chosen item closes the menu in every tray, whether or not the tray says so.
        if (item->children.isEmpty())
            exporter->closed(tray, 0);
        // Run once the reply is on its way: what it does may take a while, or quit.
        if (item->action && item->properties.value(QStringLiteral("enabled")).toBool() &&
            item->children.isEmpty())
            QMetaObject::invokeMethod(
                exporter,
                [exporter = exporter, action = *item->action] {
                    if (exporter->onAction)
                        exporter->onAction(action);
                },
                Qt::QueuedConnection);
        return true;
    }

    DBusMenuLayoutItem layout(const DBusMenuExporter::Menu& view, int id, int depth, const QStringList& names,
                              int level) const {
        const auto item = view.constFind(id);
        if (item == view.cend())
            return {id, {}, {}};
        DBusMenuLayoutItem out{id, picked(item->properties, names), {}};
        if (depth != 0 && level < deepest)
            for (int child : item->children)
                out.children.append(layout(view, child, depth < 0 ? depth : depth - 1, names, level + 1));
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
    watcher = new QDBusServiceWatcher(QString(), bus, QDBusServiceWatcher::WatchForUnregistration, this);
    connect(watcher, &QDBusServiceWatcher::serviceUnregistered, this, &DBusMenuExporter::forget);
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

DBusMenuExporter::Reader* DBusMenuExporter::reader(const QString& name) {
    if (name.isEmpty())
        return nullptr;
    if (!readers.contains(name)) {
        if (readers.size() >= mostTrays) {
            const QString oldest =
                std::min_element(readers.cbegin(), readers.cend(), [](const Reader& a, const Reader& b) {
                    return std::tie(a.there, a.heard) < std::tie(b.there, b.heard);
                }).key();
            forget(oldest);
        }
        watcher->addWatchedService(name);
        // The bus tells of a caller that leaves only those who watch it then, and a caller may have left
        // before its call was handled: once the watch is in place, ask whether it is still there.
        QDBusMessage there = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
        there.setArguments({name});
        auto* answer = new QDBusPendingCallWatcher(bus.asyncCall(there), this);
        connect(answer, &QDBusPendingCallWatcher::finished, this,
                [this, name](QDBusPendingCallWatcher* call) {
                    call->deleteLater();
                    const QDBusPendingReply<bool> owned = *call;
                    if (!owned.isValid())
                        return;
                    if (!owned.value())
                        forget(name);
                    else if (const auto tray = readers.find(name); tray != readers.end())
                        tray->there = true;
                });
    }
    Reader& tray = readers[name];
    tray.heard = ++calls;
    return &tray;
}

void DBusMenuExporter::forget(const QString& name) {
    if (readers.remove(name))
        watcher->removeWatchedService(name);
}

qsizetype DBusMenuExporter::idsKept(const QString& name) const {
    const auto tray = readers.constFind(name);
    return tray == readers.cend() ? 0 : tray->open.size() + tray->held.size() + tray->named.size();
}

const DBusMenuExporter::Menu& DBusMenuExporter::viewOf(const QString& name) const {
    const auto found = readers.constFind(name);
    return found != readers.cend() && found->shown ? *found->shown : items;
}

uint DBusMenuExporter::revisionOf(const QString& name) const {
    const auto found = readers.constFind(name);
    return found != readers.cend() && found->shown ? found->shownRevision : revision;
}

QList<DBusMenuExporter::Held> DBusMenuExporter::itemsOf(const Menu& menu, int id) {
    QList<Held> out;
    for (int child : menu.value(id).children)
        out.append({child, menu.value(child).properties});
    return out;
}

bool DBusMenuExporter::stale(const QString& name, int id) const {
    const auto found = readers.constFind(name);
    if (found == readers.cend())
        return true;
    const auto held = found->held.constFind(id);
    return held == found->held.cend() || *held != itemsOf(viewOf(name), id);
}

void DBusMenuExporter::openRoot(const QString& name) {
    Reader* tray = reader(name);
    if (!tray) {
        refill();
        return;
    }
    // A fresh look at the root, whatever the tray said before: it is served the menu as the filling leaves
    // it.
    tray->open = {0};
    tray->shown = items;
    refill();
    tray->shown = items;
    tray->shownRevision = revision;
}

namespace {

// How long a tray that never says the menu closed is taken to keep it open after it last asked to show it,
// where the display cannot tell, or where it never drew it; how often the display is looked at where it can;
// and how long a menu it draws is taken for ours at most (the tray's process may draw other menus).
constexpr std::chrono::milliseconds silentOpening{8000};
constexpr std::chrono::milliseconds menuLook{250};
constexpr std::chrono::minutes longestOpening{2};

} // namespace

void DBusMenuExporter::opened(const QString& name, int id, bool asked) {
    Reader* tray = reader(name);
    if (!tray)
        return;
    tray->open.insert(id);
    if (!tray->shown) {
        tray->shown = items;
        tray->shownRevision = revision;
    }
    // Only an event of the menu itself says the tray tells when it closes.
    if (!asked && id == 0)
        tray->saysClosed = true;
    tray->asked = std::chrono::steady_clock::now();
    tray->seenShown = false;
    if (tray->saysClosed)
        return;
    if (menuShownBy && !tray->pid)
        if (const auto pid = bus.interface()->servicePid(name); pid.isValid())
            tray->pid = static_cast<std::int32_t>(pid.value());
    if (!tray->watch) {
        tray->watch = std::make_shared<QTimer>();
        tray->watch->setSingleShot(true);
        connect(tray->watch.get(), &QTimer::timeout, this, [this, name] { lookAtOpening(name); });
    }
    tray->watch->start(menuShownBy && tray->pid ? menuLook : silentOpening);
}

void DBusMenuExporter::lookAtOpening(const QString& name) {
    const auto tray = readers.find(name);
    if (tray == readers.end() || tray->saysClosed || !tray->shown)
        return;
    const auto since = std::chrono::steady_clock::now() - tray->asked;
    const std::optional<bool> shown = menuShownBy && tray->pid ? menuShownBy(*tray->pid) : std::nullopt;
    if (shown && *shown)
        tray->seenShown = true;
    // Where the display tells, the menu closed once it is no longer drawn; one not seen drawn yet may still
    // be coming.
    const bool over =
        shown ? (!*shown && (tray->seenShown || since >= silentOpening)) || since >= longestOpening
              : since >= silentOpening;
    if (over)
        closed(name, 0);
    else
        tray->watch->start(shown ? menuLook
                                 : std::chrono::ceil<std::chrono::milliseconds>(silentOpening - since));
}

void DBusMenuExporter::closed(const QString& name, int id) {
    const auto tray = readers.find(name);
    if (tray == readers.end())
        return;
    // The root takes its submenus with it.
    if (id == 0)
        tray->open.clear();
    else
        tray->open.remove(id);
    if (!tray->open.isEmpty() || !tray->shown)
        return;
    tray->shown.reset();
    tell(name);
}

void DBusMenuExporter::readBy(const QString& name, int parent, int depth) {
    Reader* tray = reader(name);
    if (!tray || depth == 0)
        return;
    if (parent == 0)
        tray->wholeTree = depth < 0;
    const Menu& view = viewOf(name);
    const std::function<void(int, int, int)> take = [&](int id, int levels, int level) {
        tray->held.insert(id, itemsOf(view, id));
        tray->named.remove(id);
        if (levels == 1 || level >= deepest)
            return;
        for (int child : view.value(id).children)
            if (!view.value(child).children.isEmpty())
                take(child, levels < 0 ? levels : levels - 1, level + 1);
    };
    take(parent, depth, 0);
    nameUnread(name);
}

void DBusMenuExporter::nameUnread(const QString& name) {
    const auto tray = readers.find(name);
    if (tray == readers.end() || tray->wholeTree)
        return;
    const Menu& view = viewOf(name);
    for (auto held = tray->held.cbegin(); held != tray->held.cend(); ++held)
        for (const Held& child : *held)
            if (!view.value(child.id).children.isEmpty() && !tray->held.contains(child.id) &&
                !tray->named.contains(child.id)) {
                tray->named.insert(child.id);
                layoutUpdatedLater(name, child.id);
            }
}

void DBusMenuExporter::layoutUpdatedLater(const QString& name, int id) {
    const auto tray = readers.constFind(name);
    if (tray == readers.cend() || tray->wholeTree)
        return;
    // After the reply to the call at hand: a tray that reads one level at a time reads a menu named before
    // the reply that made it is known. Where the tray reads a menu again on its own answer, this signal is
    // the one it waits for and lets pass.
    QMetaObject::invokeMethod(
        this,
        [this, name, id, revision = revisionOf(name)] {
            signal(name, QStringLiteral("LayoutUpdated"), {revision, id});
        },
        Qt::QueuedConnection);
}

void DBusMenuExporter::signal(const QString& to, const QString& member, const QVariantList& arguments) {
    QDBusMessage message = QDBusMessage::createTargetedSignal(
        to, objectPath(), QStringLiteral("com.canonical.dbusmenu"), member);
    message.setArguments(arguments);
    bus.send(message);
}

void DBusMenuExporter::tell(const QString& name) {
    const auto tray = readers.find(name);
    if (tray == readers.end() || !tray->open.isEmpty())
        return;
    // Submenus that left the menu are not read any more.
    tray->named.removeIf([this](int id) { return !items.contains(id); });
    QList<int> relaid;
    DBusMenuItemList updated;
    DBusMenuItemKeysList removed;
    for (auto held = tray->held.begin(); held != tray->held.end();) {
        if (!items.contains(held.key())) {
            // Gone with an item of its parent, which is told.
            held = tray->held.erase(held);
            continue;
        }
        QList<Held> now = itemsOf(items, held.key());
        bool sameItems = now.size() == held->size();
        for (qsizetype i = 0; sameItems && i < now.size(); ++i)
            sameItems = now[i].id == (*held)[i].id;
        if (!sameItems) {
            // Held as it was until the tray reads it again.
            relaid.append(held.key());
            ++held;
            continue;
        }
        for (qsizetype i = 0; i < now.size(); ++i) {
            const QVariantMap& before = (*held)[i].properties;
            const QVariantMap& after = now[i].properties;
            QVariantMap changed;
            QStringList gone;
            for (auto p = after.cbegin(); p != after.cend(); ++p)
                if (before.value(p.key()) != p.value())
                    changed.insert(p.key(), p.value());
            for (auto p = before.cbegin(); p != before.cend(); ++p)
                if (!after.contains(p.key()))
                    gone.append(p.key());
            if (!changed.isEmpty())
                updated.append({now[i].id, changed});
            if (!gone.isEmpty())
                removed.append({now[i].id, gone});
        }
        *held = std::move(now);
        ++held;
    }
    if (!updated.isEmpty() || !removed.isEmpty())
        signal(name, QStringLiteral("ItemsPropertiesUpdated"),
               {QVariant::fromValue(updated), QVariant::fromValue(removed)});
    if (relaid.isEmpty())
        return;
    // A tray that reads the whole tree reads it all again on any news.
    if (tray->wholeTree)
        relaid = {0};
    std::sort(relaid.begin(), relaid.end());
    for (int id : relaid)
        signal(name, QStringLiteral("LayoutUpdated"), {revision, id});
}

void DBusMenuExporter::read(const std::vector<MenuItemSpec>& entries, const QString& path, int id, Menu& into,
                            QHash<QString, int>& keys) {
    // Siblings without a key of their own (separators) are told apart by their order. A submenu is another
    // item than a plain one of the same key: trays make an item's kind once, when they first see it.
    QHash<QString, int> seen;
    QList<int> children;
    for (const MenuItemSpec& entry : entries) {
        QString identity = !entry.key.empty() ? QString::fromStdString(entry.key)
                           : entry.isSeparator
                               ? QStringLiteral("-")
                               : QStringLiteral("text:") + QString::fromStdString(entry.title);
        if (!entry.children.empty())
            identity += QChar(0x1d);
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
    Menu next;
    next.insert(0, items.value(0));
    QHash<QString, int> keys;
    read(MenuModel::shown(entries), QString(), 0, next, keys);
    // Ids of entries that are gone are never handed out again.
    ids = std::move(keys);
    if (next == items)
        return;
    bool layoutChanged = next.size() != items.size();
    for (auto it = next.cbegin(); !layoutChanged && it != next.cend(); ++it) {
        const auto old = items.constFind(it.key());
        layoutChanged = old == items.cend() || old->children != it->children;
    }
    if (layoutChanged)
        ++revision;
    // A tray with the menu open keeps what it was served (its own copy: the hash is shared until written).
    items = std::move(next);
    for (const QString& tray : readers.keys())
        tell(tray);
}

} // namespace wrenlings

#include "DBusMenuExporter.moc"
