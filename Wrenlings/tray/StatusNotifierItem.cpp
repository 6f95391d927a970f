/*
 * Publishes the tray item on a D-Bus connection. The item holds the state (the current look, the
 * menu path, whether it is exported), and an adaptor shows that state as
 * org.kde.StatusNotifierItem properties and passes the tray's clicks to the item's callbacks.
 * start() must run first: it exports the object under its own bus name, registers with the
 * watcher, and registers again whenever the watcher's owner changes. setLook emits only the change
 * signals that apply, and only once the item is exported. Pictures are turned into their wire form
 * each time a tray reads them.
 */
#include "Wrenlings/tray/StatusNotifierItem.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QtEndian>

#include <atomic>

namespace wrenlings {

// The wire forms of the item's pictures: a(iiay) with ARGB32 in network byte order, and the tool tip
// (icon name, pictures, title, text).
struct SniPixmap {
    // Sizes in pixels; argb holds width * height * 4 bytes, one 32-bit pixel each.
    int width = 0;
    int height = 0;
    QByteArray argb;
};
using SniPixmaps = QList<SniPixmap>;
struct SniToolTip {
    QString iconName;
    SniPixmaps pixmaps;
    QString title;
    QString text;
};

// The field order here fixes the D-Bus signature: (iiay) for a picture, (sa(iiay)ss) for the tool
// tip. Each writer and its reader must keep the same order.
QDBusArgument& operator<<(QDBusArgument& arg, const SniPixmap& pixmap) {
    arg.beginStructure();
    arg << pixmap.width << pixmap.height << pixmap.argb;
    arg.endStructure();
    return arg;
}
const QDBusArgument& operator>>(const QDBusArgument& arg, SniPixmap& pixmap) {
    arg.beginStructure();
    arg >> pixmap.width >> pixmap.height >> pixmap.argb;
    arg.endStructure();
    return arg;
}
QDBusArgument& operator<<(QDBusArgument& arg, const SniToolTip& tip) {
    arg.beginStructure();
    arg << tip.iconName << tip.pixmaps << tip.title << tip.text;
    arg.endStructure();
    return arg;
}
const QDBusArgument& operator>>(const QDBusArgument& arg, SniToolTip& tip) {
    arg.beginStructure();
    arg >> tip.iconName >> tip.pixmaps >> tip.title >> tip.text;
    arg.endStructure();
    return arg;
}

} // namespace wrenlings

// These declarations let Q_PROPERTY and qDBusRegisterMetaType use the two structs as QVariant
// types.
Q_DECLARE_METATYPE(wrenlings::SniPixmap)
Q_DECLARE_METATYPE(wrenlings::SniToolTip)

namespace wrenlings {

namespace {

const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString watcherPath = QStringLiteral("/StatusNotifierWatcher");

// Null images are skipped. Each image is converted to ARGB32, so every pixel is one native quint32
// 0xAARRGGBB, and is then stored big-endian. For example, 0xFF102030 becomes the bytes FF 10 20
// 30, and a 2x3 image gives 24 bytes.
SniPixmaps wireForm(const QList<QImage>& images) {
    SniPixmaps result;
    for (const QImage& image : images) {
        if (image.isNull())
            continue;
        const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
        SniPixmap pixmap{argb.width(), argb.height(), {}};
        // The size is multiplied in qsizetype rather than int.
        pixmap.argb.resize(qsizetype(argb.width()) * argb.height() * 4);
        auto* out = reinterpret_cast<quint32*>(pixmap.argb.data());
        for (int y = 0; y < argb.height(); ++y) {
            const auto* line = reinterpret_cast<const quint32*>(argb.constScanLine(y));
            for (int x = 0; x < argb.width(); ++x)
                *out++ = qToBigEndian(line[x]);
        }
        result.append(pixmap);
    }
    return result;
}

void registerTypes() {
    // exchange returns the previous value, so only the first call goes on to register and every
    // later call returns at once.
    static std::atomic<bool> done = false;
    if (done.exchange(true))
        return;
    qDBusRegisterMetaType<SniPixmap>();
    qDBusRegisterMetaType<SniPixmaps>();
    qDBusRegisterMetaType<SniToolTip>();
}

} // namespace

// The org.kde.StatusNotifierItem interface as the trays read it. It is no menu itself (a left click
// activates it, and we open the menu at the point); a tray that draws menus finds ours at `Menu`, one that
// does not calls ContextMenu with the point.
class StatusNotifierItemAdaptor final : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(QString IconName READ iconName)
    Q_PROPERTY(QString IconThemePath READ iconThemePath)
    Q_PROPERTY(wrenlings::SniPixmaps IconPixmap READ iconPixmap)
    Q_PROPERTY(QString OverlayIconName READ none)
    Q_PROPERTY(wrenlings::SniPixmaps OverlayIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionIconName READ none)
    Q_PROPERTY(wrenlings::SniPixmaps AttentionIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionMovieName READ none)
    Q_PROPERTY(wrenlings::SniToolTip ToolTip READ toolTip)
    // Read by GNOME's AppIndicator host at every icon change, and handed to screen readers.
    Q_PROPERTY(QString IconAccessibleDesc READ accessibleDescription)
    Q_PROPERTY(QString AttentionAccessibleDesc READ accessibleDescription)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)

  public:
    // The adaptor's parent is the item: registerObject with ExportAdaptors exports it along with
    // the item, and it is deleted with the item. Relaying is off because the item emits the
    // adaptor's signals itself, in setLook and announceIcon.
    explicit StatusNotifierItemAdaptor(StatusNotifierItem* item) : QDBusAbstractAdaptor(item), item(item) {
        setAutoRelaySignals(false);
    }

    QString category() const { return QStringLiteral("ApplicationStatus"); }
    QString id() const { return QCoreApplication::applicationName(); }
    // Each getter reads item->current when called, so a tray that reads after a change signal sees
    // the new look.
    QString title() const { return item->current.title; }
    QString status() const { return QStringLiteral("Active"); }
    int windowId() const { return 0; }
    QString iconName() const { return item->current.iconName; }
    QString iconThemePath() const { return item->current.iconThemePath; }
    // The conversion runs on every read of IconPixmap; nothing is cached.
    SniPixmaps iconPixmap() const { return wireForm(item->current.pixmaps); }
    QString none() const { return {}; }
    SniPixmaps noPixmaps() const { return {}; }
    // The tool tip carries the icon name but no pictures.
    SniToolTip toolTip() const {
        return {item->current.iconName, {}, item->current.title, item->current.toolTip};
    }
    QString accessibleDescription() const {
        return StatusNotifierItem::accessibleDescription(item->current.title, item->current.toolTip);
    }
    bool itemIsMenu() const { return false; }
    QDBusObjectPath menu() const {
        // An empty menu path is reported as "/NO_DBUSMENU".
        return QDBusObjectPath(item->menuPath.isEmpty() ? QStringLiteral("/NO_DBUSMENU") : item->menuPath);
    }

  public Q_SLOTS:
    // Each callback is optional; when it is unset, the click does nothing.
    void Activate(int x, int y) {
        if (item->onActivate)
            item->onActivate(QPoint(x, y));
    }
    void ContextMenu(int x, int y) {
        if (item->onContextMenu)
            item->onContextMenu(QPoint(x, y));
    }
    // A middle click: the menu too, since the item has nothing else to offer.
    void SecondaryActivate(int x, int y) { Activate(x, y); }
    // Scrolling is accepted and ignored.
    void Scroll(int, const QString&) {}
    // A tray on Wayland hands a token for the window an activation raises; the item raises none.
    void ProvideXdgActivationToken(const QString&) {}

  Q_SIGNALS:
    // These signals carry no data: a host reads the properties again when it hears one.
    void NewTitle();
    void NewIcon();
    void NewToolTip();
    void NewStatus(const QString& status);

  private:
    friend class StatusNotifierItem;
    StatusNotifierItem* item;
};

// The bus name joins the process id with a counter shared by all items in the process, so two
// items never share a name. For example, the second item in process 4242 is
// org.kde.StatusNotifierItem-4242-2.
StatusNotifierItem::StatusNotifierItem(QDBusConnection connection, QObject* parent)
    : QObject(parent), bus(std::move(connection)) {
    registerTypes();
    static std::atomic<int> count = 0;
    service = QStringLiteral("org.kde.StatusNotifierItem-%1-%2")
                  .arg(QCoreApplication::applicationPid())
                  .arg(++count);
    adaptor = new StatusNotifierItemAdaptor(this);
}

// Only what a successful start() set up is undone.
StatusNotifierItem::~StatusNotifierItem() {
    if (exported) {
        bus.unregisterObject(objectPath());
        bus.unregisterService(service);
    }
}

QString StatusNotifierItem::objectPath() {
    return QStringLiteral("/StatusNotifierItem");
}

// The answer is false on a disconnected bus, a bus without an interface, or a failed reply.
bool StatusNotifierItem::watcherRuns(const QDBusConnection& bus) {
    if (!bus.isConnected() || !bus.interface())
        return false;
    const auto reply = bus.interface()->isServiceRegistered(watcherService);
    return reply.isValid() && reply.value();
}

// Repeated calls export only once. The watcher's presence is read again on every call, and the
// item registers again when a watcher is there.
bool StatusNotifierItem::start() {
    if (!bus.isConnected())
        return false;
    if (!exported) {
        if (!bus.registerObject(objectPath(), this, QDBusConnection::ExportAdaptors) ||
            !bus.registerService(service)) {
            if (onError)
                onError(QStringLiteral("the tray item could not take its name on the session bus: ") +
                        bus.lastError().message());
            // This undoes registerObject when only registerService failed. exported stays false,
            // so a later start() tries again from the beginning.
            bus.unregisterObject(objectPath());
            return false;
        }
        exported = true;
        // The service watcher is created only alongside the first export, so its connection is
        // made once.
        watcher =
            new QDBusServiceWatcher(watcherService, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
        connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
                [this](const QString&, const QString&, const QString& newOwner) {
                    // An empty new owner means the watcher left the bus.
                    const bool present = !newOwner.isEmpty();
                    watcherPresent = present;
                    // A watcher that came back (a panel restart) knows nothing of us: register again.
                    if (present)
                        registerWithWatcher();
                    if (onWatcherChanged)
                        onWatcherChanged(present);
                });
    }
    watcherPresent = watcherRuns(bus);
    if (watcherPresent)
        registerWithWatcher();
    return true;
}

// The call is asynchronous. Success reaches onRegistered and failure reaches onError. Each call
// creates its own pending-call watcher, which deletes itself after it finishes.
void StatusNotifierItem::registerWithWatcher() {
    QDBusMessage call = QDBusMessage::createMethodCall(watcherService, watcherPath, watcherService,
                                                       QStringLiteral("RegisterStatusNotifierItem"));
    // The watcher is handed the bus name; the object path is the fixed objectPath().
    call << service;
    auto* pending = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* done) {
        done->deleteLater();
        if (done->isError()) {
            if (onError)
                onError(QStringLiteral("the tray did not take the item: ") + done->error().message());
        } else if (onRegistered) {
            onRegistered();
        }
    });
}

// The tool tip is dropped when it is empty or equals the title, and the title when it is empty.
// Otherwise the tool tip's first letter is lowered: "Wrenlings" with "Watching" gives "Wrenlings,
// watching".
QString StatusNotifierItem::accessibleDescription(const QString& title, const QString& toolTip) {
    if (toolTip.isEmpty() || toolTip == title)
        return title;
    if (title.isEmpty())
        return toolTip;
    // The tool tip is a line of its own ("Paused until 15:00"): here it goes on after the name.
    return title + QStringLiteral(", ") + toolTip.left(1).toLower() + toolTip.mid(1);
}

// The flags are computed before current is replaced, since they compare against it. current is
// updated even before export, so the properties are right once start() exports. A change of title
// alone emits NewToolTip and NewTitle, and also NewIcon when it changes the accessible
// description.
void StatusNotifierItem::setLook(Look look) {
    // Hosts read the icon's description along with the icon, when told the icon changed.
    const bool icon = look.iconName != current.iconName || look.iconThemePath != current.iconThemePath ||
                      look.pixmaps != current.pixmaps ||
                      accessibleDescription(look.title, look.toolTip) !=
                          accessibleDescription(current.title, current.toolTip);
    const bool tip = look.toolTip != current.toolTip || look.title != current.title;
    const bool title = look.title != current.title;
    current = std::move(look);
    // The cast holds because the constructor always creates the adaptor as a
    // StatusNotifierItemAdaptor.
    auto* own = static_cast<StatusNotifierItemAdaptor*>(adaptor);
    if (!exported)
        return;
    if (icon)
        emit own->NewIcon();
    if (tip)
        emit own->NewToolTip();
    if (title)
        emit own->NewTitle();
}

// Emits NewIcon without changing current; nothing is emitted before export.
void StatusNotifierItem::announceIcon() {
    if (exported)
        emit static_cast<StatusNotifierItemAdaptor*>(adaptor)->NewIcon();
}

} // namespace wrenlings

#include "StatusNotifierItem.moc"
