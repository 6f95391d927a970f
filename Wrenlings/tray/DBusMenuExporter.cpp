#include "Wrenlings/tray/DBusMenuExporter.h"

#include <QAction>
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QMenu>

#include <atomic>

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

// Qt marks a mnemonic with "&" ("&&" for a plain one); the menu protocol with "_" ("__").
QString label(const QString& text) {
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'&') {
            if (i + 1 < text.size() && text.at(i + 1) == u'&') {
                out += u'&';
                ++i;
            } else {
                out += u'_';
            }
        } else if (c == u'_') {
            out += QStringLiteral("__");
        } else {
            out += c;
        }
    }
    return out;
}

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

  public Q_SLOTS:
    uint GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                   wrenlings::DBusMenuLayoutItem& layout) {
        if (parentId == 0 && exporter->stale)
            exporter->refill();
        layout = this->layout(parentId, recursionDepth, propertyNames);
        return exporter->revision;
    }

    wrenlings::DBusMenuItemList GetGroupProperties(const QList<int>& ids, const QStringList& propertyNames) {
        DBusMenuItemList result;
        for (int id : ids)
            if (id == 0 || exporter->action(id))
                result.append({id, properties(id, propertyNames)});
        return result;
    }

    QDBusVariant GetProperty(int id, const QString& name) {
        return QDBusVariant(properties(id, {name}).value(name));
    }

    void Event(int id, const QString& eventId, const QDBusVariant&, uint) { event(id, eventId); }

    QList<int> EventGroup(const wrenlings::DBusMenuEventList& events) {
        QList<int> unknown;
        for (const DBusMenuEvent& e : events)
            if (!event(e.id, e.eventId))
                unknown.append(e.id);
        return unknown;
    }

    bool AboutToShow(int id) {
        // The root is filled afresh each time a tray shows it, as the app's own menu is.
        if (id != 0)
            return false;
        exporter->refill();
        return true;
    }

    QList<int> AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors) {
        QList<int> updates;
        for (int id : ids) {
            if (id != 0 && !exporter->action(id))
                idErrors.append(id);
            else if (AboutToShow(id))
                updates.append(id);
        }
        return updates;
    }

  Q_SIGNALS:
    void ItemsPropertiesUpdated(const wrenlings::DBusMenuItemList& updated,
                                const wrenlings::DBusMenuItemKeysList& removed);
    void LayoutUpdated(uint revision, int parent);
    void ItemActivationRequested(int id, uint timestamp);

  private:
    friend class DBusMenuExporter;

    bool event(int id, const QString& eventId) {
        QAction* action = exporter->action(id);
        if (!action)
            return false;
        // Triggered once the reply is on its way: what it does may take a while, or quit.
        if (eventId == QLatin1String("clicked") && action->isEnabled() && !action->menu())
            QMetaObject::invokeMethod(action, &QAction::trigger, Qt::QueuedConnection);
        return true;
    }

    QVariantMap properties(int id, const QStringList& names) const {
        QVariantMap all;
        if (id == 0) {
            all.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
        } else if (QAction* action = exporter->action(id)) {
            if (action->isSeparator()) {
                all.insert(QStringLiteral("type"), QStringLiteral("separator"));
            } else {
                all.insert(QStringLiteral("label"), label(action->text()));
                if (action->menu())
                    all.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
                if (action->isCheckable()) {
                    all.insert(QStringLiteral("toggle-type"), QStringLiteral("checkmark"));
                    all.insert(QStringLiteral("toggle-state"), action->isChecked() ? 1 : 0);
                }
            }
            all.insert(QStringLiteral("enabled"), action->isEnabled());
            all.insert(QStringLiteral("visible"), action->isVisible());
        }
        if (names.isEmpty())
            return all;
        QVariantMap asked;
        for (const QString& name : names)
            if (all.contains(name))
                asked.insert(name, all.value(name));
        return asked;
    }

    DBusMenuLayoutItem layout(int id, int depth, const QStringList& names) {
        DBusMenuLayoutItem item{id, properties(id, names), {}};
        const QMenu* own = id == 0 ? &exporter->menu : nullptr;
        if (QAction* action = id ? exporter->action(id) : nullptr)
            own = action->menu();
        if (own && depth != 0)
            for (QAction* child : own->actions())
                item.children.append(layout(exporter->idOf(child), depth < 0 ? depth : depth - 1, names));
        return item;
    }

    DBusMenuExporter* exporter;
};

DBusMenuExporter::DBusMenuExporter(QMenu& menu, QDBusConnection connection, std::function<void()> fillMenu,
                                   QObject* parent)
    : QObject(parent), menu(menu), bus(std::move(connection)), fill(std::move(fillMenu)) {
    registerTypes();
    adaptor = new DBusMenuAdaptor(this);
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

void DBusMenuExporter::invalidate() {
    stale = true;
    if (exported)
        emit static_cast<DBusMenuAdaptor*>(adaptor)->LayoutUpdated(++revision, 0);
}

void DBusMenuExporter::refill() {
    if (fill)
        fill();
    stale = false;
    ++revision;
    // Ids of actions that are gone are never handed out again.
    for (auto it = ids.begin(); it != ids.end();) {
        if (!actions.value(it.value()))
            it = ids.erase(it);
        else
            ++it;
    }
    for (auto it = actions.begin(); it != actions.end();) {
        if (!it.value())
            it = actions.erase(it);
        else
            ++it;
    }
}

int DBusMenuExporter::idOf(QAction* action) {
    const auto found = ids.constFind(action);
    if (found != ids.constEnd() && actions.value(found.value()) == action)
        return found.value();
    const int id = nextId++;
    ids.insert(action, id);
    actions.insert(id, action);
    return id;
}

QAction* DBusMenuExporter::action(int id) const {
    return actions.value(id).data();
}

} // namespace wrenlings

#include "DBusMenuExporter.moc"
