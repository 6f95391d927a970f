// The tray item over a private session bus, as a panel meets it: a watcher stand-in takes its registration,
// reads its properties and clicks it with the point it names; the menu opens there, on a private Xvfb.
#include "Wrenlings/tray/StatusNotifierItem.h"
#include "Wrenlings/tray/DBusMenuExporter.h"
#include "Wrenlings/tray/MenuBuilder.h"
#include "Wrenlings/tray/TrayIcon.h"

#include "support/EventLoop.h"
#include "system/DbusDaemon.h"
#include "system/XvfbServer.h"
#include "views/LeakSuppressions.h"

#include <QApplication>
#include <QCursor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QDBusVirtualObject>
#include <QMenu>
#include <QScreen>

#include <gtest/gtest.h>

namespace wrenlings {
namespace {

// org.kde.StatusNotifierWatcher as a panel runs it: it keeps the names that register.
class WatcherStandIn final : public QDBusVirtualObject {
  public:
    QStringList registered;

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() != QLatin1String("RegisterStatusNotifierItem") ||
            message.arguments().size() != 1)
            return false;
        registered.append(message.arguments().at(0).toString());
        connection.send(message.createReply());
        return true;
    }
};

struct Pixmap {
    int width = 0;
    int height = 0;
    QByteArray argb;
};

QList<Pixmap> pixmaps(const QDBusArgument& arg) {
    QList<Pixmap> result;
    arg.beginArray();
    while (!arg.atEnd()) {
        Pixmap p;
        arg.beginStructure();
        arg >> p.width >> p.height >> p.argb;
        arg.endStructure();
        result.append(p);
    }
    arg.endArray();
    return result;
}

// One item of an exported menu as a tray reads it: (id, properties, children).
struct Entry {
    int id = 0;
    QVariantMap properties;
    std::vector<Entry> children;
};

Entry entry(const QDBusArgument& arg) {
    Entry e;
    arg.beginStructure();
    arg >> e.id;
    e.properties = qdbus_cast<QVariantMap>(arg);
    arg.beginArray();
    while (!arg.atEnd()) {
        QDBusVariant child;
        arg >> child;
        e.children.push_back(entry(child.variant().value<QDBusArgument>()));
    }
    arg.endArray();
    arg.endStructure();
    return e;
}

const Entry* find(const Entry& from, const QString& label) {
    for (const Entry& child : from.children) {
        if (child.properties.value("label").toString() == label)
            return &child;
        if (const Entry* inside = find(child, label))
            return inside;
    }
    return nullptr;
}

class StatusNotifierItemTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!testing::XvfbServer::installed() || !testing::DbusDaemon::installed())
            return;
        server = new testing::XvfbServer("1280x800x24");
        bus = new testing::DbusDaemon();
        if (server->display().empty() || bus->address().empty())
            return;
        setenv("DISPLAY", server->display().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        // Nothing of the test reaches the user's own session bus.
        setenv("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str(), 1);
        static int argc = 1;
        static char name[] = "status-notifier-item-test";
        static char* argv[] = {name, nullptr};
        app = new QApplication(argc, argv);
    }

    static void TearDownTestSuite() {
        delete app;
        app = nullptr;
        delete bus;
        bus = nullptr;
        delete server;
        server = nullptr;
    }

    void SetUp() override {
        if (!app || QGuiApplication::platformName() != "xcb")
            GTEST_SKIP() << "no Xvfb or no dbus-daemon";
        const QString address = QString::fromStdString(bus->address());
        panel = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, name("panel")));
        mine = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, name("app")));
        ASSERT_TRUE(panel->isConnected());
        ASSERT_TRUE(mine->isConnected());
        for (const char* title :
             {"Up next: Melo at 14:30", "Pause", "Browse characters…", "Settings…", "Quit"})
            menu.addAction(QString::fromUtf8(title));
    }

    void TearDown() override {
        tray.reset();
        menu.hide();
        if (panel) {
            panel->unregisterService(QStringLiteral("org.kde.StatusNotifierWatcher"));
            panel->unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
            QDBusConnection::disconnectFromBus(panel->name());
        }
        if (mine)
            QDBusConnection::disconnectFromBus(mine->name());
    }

    static QString name(const char* what) {
        static int count = 0;
        return QStringLiteral("%1-%2").arg(QLatin1String(what)).arg(++count);
    }

    // The panel starts (or restarts) its watcher.
    void startWatcher() {
        ASSERT_TRUE(panel->registerVirtualObject(QStringLiteral("/StatusNotifierWatcher"), &watcher));
        ASSERT_TRUE(panel->registerService(QStringLiteral("org.kde.StatusNotifierWatcher")));
    }
    void stopWatcher() {
        panel->unregisterService(QStringLiteral("org.kde.StatusNotifierWatcher"));
        panel->unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
    }

    void install() {
        tray = std::make_unique<TrayIcon>(
            menu, TrayIcon::Options{.bus = *mine, .iconThemePath = "/opt/w/icons", .log = {}});
        tray->aboutToOpen = [this] { ++opened; };
        tray->install();
    }

    // A call from the panel to the item, answered while the item's loop runs.
    QDBusMessage call(const QString& interface, const QString& member, const QVariantList& arguments,
                      const QString& path = StatusNotifierItem::objectPath()) {
        QDBusMessage message = QDBusMessage::createMethodCall(tray->statusNotifierItem()->serviceName(), path,
                                                              interface, member);
        message.setArguments(arguments);
        QDBusPendingCall pending = panel->asyncCall(message);
        EXPECT_TRUE(testing::waitFor([&] { return pending.isFinished(); }));
        return pending.reply();
    }

    QDBusMessage callMenu(const QString& member, const QVariantList& arguments) {
        return call(QStringLiteral("com.canonical.dbusmenu"), member, arguments,
                    DBusMenuExporter::objectPath());
    }

    QVariantMap properties() {
        const QDBusMessage reply =
            call(QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("GetAll"),
                 {QStringLiteral("org.kde.StatusNotifierItem")});
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        if (reply.arguments().isEmpty())
            return {};
        return qdbus_cast<QVariantMap>(reply.arguments().at(0));
    }

    static inline testing::XvfbServer* server = nullptr;
    static inline testing::DbusDaemon* bus = nullptr;
    static inline QApplication* app = nullptr;
    std::unique_ptr<QDBusConnection> panel;
    std::unique_ptr<QDBusConnection> mine;
    WatcherStandIn watcher;
    QMenu menu;
    std::unique_ptr<TrayIcon> tray;
    int opened = 0;
};

TEST_F(StatusNotifierItemTest, RegistersWithTheWatcherAndShowsTheEyesByNameAndByPicture) {
    startWatcher();
    install();
    ASSERT_EQ(tray->form(), TrayIcon::Form::statusNotifier);
    ASSERT_TRUE(testing::waitFor([&] { return !watcher.registered.isEmpty(); }));
    EXPECT_EQ(watcher.registered, QStringList{tray->statusNotifierItem()->serviceName()});

    struct Case {
        bool closed;
        QString toolTip;
        QString iconName;
    };
    for (const Case& c :
         {Case{false, QStringLiteral("Up next: Melo at 14:30"), QStringLiteral("wrenlings-symbolic")},
          Case{true, QStringLiteral("Paused until 15:00"), QStringLiteral("wrenlings-quiet-symbolic")}}) {
        SCOPED_TRACE(c.toolTip.toStdString());
        tray->setStatus(c.closed, c.toolTip);
        const QVariantMap p = properties();
        EXPECT_EQ(p.value("IconName").toString(), c.iconName);
        EXPECT_EQ(p.value("IconThemePath").toString(), QStringLiteral("/opt/w/icons"));
        EXPECT_EQ(p.value("Status").toString(), QStringLiteral("Active"));
        EXPECT_EQ(p.value("Category").toString(), QStringLiteral("ApplicationStatus"));
        EXPECT_FALSE(p.value("ItemIsMenu").toBool());

        // The tool tip: (icon name, pictures, title, text).
        const QDBusArgument tip = p.value("ToolTip").value<QDBusArgument>();
        QString icon, title, text;
        tip.beginStructure();
        tip >> icon;
        pixmaps(tip);
        tip >> title >> text;
        tip.endStructure();
        EXPECT_EQ(title, QStringLiteral("Wrenlings"));
        EXPECT_EQ(text, c.toolTip);

        // The pictures: ARGB32 in network byte order at three sizes, the drawing that reads on any panel.
        const QList<Pixmap> shown = pixmaps(p.value("IconPixmap").value<QDBusArgument>());
        ASSERT_EQ(shown.size(), 3);
        for (int i = 0; i < 3; ++i) {
            const int side = 18 * (i + 1);
            ASSERT_EQ(shown[i].width, side);
            ASSERT_EQ(shown[i].height, side);
            ASSERT_EQ(shown[i].argb.size(), side * side * 4);
            QImage expected =
                TrayIcon::drawnImage(c.closed, i + 1, std::nullopt).convertToFormat(QImage::Format_ARGB32);
            const auto* bytes = reinterpret_cast<const uchar*>(shown[i].argb.constData());
            int differing = 0;
            for (int y = 0; y < side; ++y)
                for (int x = 0; x < side; ++x) {
                    const uchar* px = bytes + (y * side + x) * 4;
                    differing += qRgba(px[1], px[2], px[3], px[0]) != expected.pixel(x, y);
                }
            EXPECT_EQ(differing, 0) << side;
        }
    }
}

TEST_F(StatusNotifierItemTest, ClicksOpenTheMenuAtThePointTheTrayNames) {
    startWatcher();
    install();
    ASSERT_EQ(tray->form(), TrayIcon::Form::statusNotifier);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    QCursor::setPos(200, 150);
    ASSERT_TRUE(testing::waitFor([] { return QCursor::pos() == QPoint(200, 150); }));
    struct Case {
        const char* method;
        QPoint named;
        QPoint at;
    };
    const std::vector<Case> cases{
        {"Activate", {600, 300}, {600, 300}},
        {"ContextMenu", {700, 20}, {700, 20}},
        {"Activate", {1279, 799}, {1279, 799}}, // the menu opens up and to the left, on the screen
        {"ContextMenu", {1270, 2}, {1270, 2}},
        {"Activate", {5000, -300}, {1279, 0}}, // a point off the screen: its nearest edge
        {"Activate", {0, 0}, {200, 150}},      // no point named: the pointer
        {"SecondaryActivate", {40, 700}, {40, 700}},
    };
    int expectedOpens = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " at " + std::to_string(c.named.x()) + "," +
                     std::to_string(c.named.y()));
        menu.hide();
        const QDBusMessage reply = call(QStringLiteral("org.kde.StatusNotifierItem"),
                                        QString::fromLatin1(c.method), {c.named.x(), c.named.y()});
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        ASSERT_TRUE(testing::waitFor([&] { return menu.isVisible(); }));
        EXPECT_EQ(opened, ++expectedOpens);
        const QRect r = menu.geometry();
        EXPECT_TRUE(screen.contains(r)) << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
        // The point lies on the menu's corner (or edge) that the menu opened from.
        EXPECT_TRUE(r.adjusted(-1, -1, 1, 1).contains(c.at))
            << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
        if (screen.contains(QRect(c.at, r.size()))) {
            EXPECT_EQ(r.topLeft(), c.at);
        }
    }
}

TEST_F(StatusNotifierItemTest, APanelRestartGetsTheItemBackAndNoWatcherMeansTheXEmbedTray) {
    install();
    EXPECT_EQ(tray->form(), TrayIcon::Form::xembed) << "no watcher runs yet";

    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE("watcher start " + std::to_string(start));
        startWatcher();
        ASSERT_TRUE(testing::waitFor([&] { return watcher.registered.size() == start; }));
        EXPECT_EQ(watcher.registered.back(), tray->statusNotifierItem()->serviceName());
        EXPECT_EQ(tray->form(), TrayIcon::Form::statusNotifier);

        menu.hide();
        call(QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("Activate"), {300, 200});
        ASSERT_TRUE(testing::waitFor([&] { return menu.isVisible(); }));
        EXPECT_EQ(menu.geometry().topLeft(), QPoint(300, 200));
        menu.hide();

        stopWatcher();
        ASSERT_TRUE(testing::waitFor([&] { return tray->form() == TrayIcon::Form::xembed; }));
    }
}

TEST_F(StatusNotifierItemTest, TheMenuIsExportedForTraysThatDrawItThemselves) {
    startWatcher();
    install();
    // The app's own menu, filled each time it is about to show: a status line, a submenu, a checked
    // member, a disabled line, separators, and a title with a plain "&" and an "_".
    std::vector<MenuAction> chosen;
    const auto command = [](std::string title, MenuAction action) {
        MenuItemSpec item;
        item.title = std::move(title);
        item.action = std::move(action);
        return item;
    };
    MenuItemSpec status;
    status.title = "Up next: Melo at 14:30";
    MenuItemSpec pause;
    pause.title = "Pause";
    pause.children = {command("For 1 hour", MenuAction::pause(60)),
                      command("Until tomorrow morning", MenuAction::pauseUntilMorning())};
    MenuItemSpec member = command("Tech & Gadgets_2", MenuAction::openBrowse());
    member.checked = true;
    MenuItemSpec off = command("Check for updates", MenuAction::openSettings());
    off.enabled = false;
    const std::vector<MenuItemSpec> specs{status, MenuItemSpec::separator(),
                                          pause,  member,
                                          off,    command("Settings…", MenuAction::openSettings())};
    tray->aboutToOpen = [&] {
        ++opened;
        menu.clear();
        MenuBuilder::fill(menu, specs, [&](const MenuAction& action) { chosen.push_back(action); });
    };
    ASSERT_EQ(tray->form(), TrayIcon::Form::statusNotifier);
    EXPECT_EQ(properties().value("Menu").value<QDBusObjectPath>().path(), DBusMenuExporter::objectPath());

    // Every call and signal a tray may use is on the bus.
    const QDBusMessage introspection = call(QStringLiteral("org.freedesktop.DBus.Introspectable"),
                                            QStringLiteral("Introspect"), {}, DBusMenuExporter::objectPath());
    const QString xml = introspection.arguments().value(0).toString();
    for (const char* member :
         {"GetLayout", "GetGroupProperties", "GetProperty", "Event", "EventGroup", "AboutToShow",
          "AboutToShowGroup", "LayoutUpdated", "ItemsPropertiesUpdated", "ItemActivationRequested"})
        EXPECT_TRUE(xml.contains(QStringLiteral("name=\"%1\"").arg(QLatin1String(member)))) << member;

    const QDBusMessage shown = callMenu(QStringLiteral("AboutToShow"), {0});
    ASSERT_EQ(shown.type(), QDBusMessage::ReplyMessage) << shown.errorMessage().toStdString();
    EXPECT_TRUE(shown.arguments().value(0).toBool());
    EXPECT_EQ(opened, 1);

    const QDBusMessage layout = callMenu(QStringLiteral("GetLayout"), {0, -1, QStringList()});
    ASSERT_EQ(layout.type(), QDBusMessage::ReplyMessage) << layout.errorMessage().toStdString();
    ASSERT_EQ(layout.arguments().size(), 2);
    const Entry root = entry(layout.arguments().at(1).value<QDBusArgument>());
    EXPECT_EQ(opened, 1) << "the menu was filled once for the tray's look";
    ASSERT_EQ(root.children.size(), specs.size());
    EXPECT_EQ(root.children[1].properties.value("type").toString(), QStringLiteral("separator"));
    const Entry* pauseEntry = find(root, QStringLiteral("Pause"));
    ASSERT_TRUE(pauseEntry);
    EXPECT_EQ(pauseEntry->properties.value("children-display").toString(), QStringLiteral("submenu"));
    ASSERT_EQ(pauseEntry->children.size(), 2u);
    EXPECT_EQ(pauseEntry->children[1].properties.value("label").toString(),
              QStringLiteral("Until tomorrow morning"));
    const Entry* checked = find(root, QStringLiteral("Tech & Gadgets__2"));
    ASSERT_TRUE(checked);
    EXPECT_EQ(checked->properties.value("toggle-type").toString(), QStringLiteral("checkmark"));
    EXPECT_EQ(checked->properties.value("toggle-state").toInt(), 1);
    const Entry* disabled = find(root, QStringLiteral("Check for updates"));
    ASSERT_TRUE(disabled);
    EXPECT_FALSE(disabled->properties.value("enabled").toBool());

    // Clicks: a command runs once; a disabled line and an unknown id do nothing.
    for (const Entry* clicked : {disabled, find(root, QStringLiteral("For 1 hour"))}) {
        const QDBusMessage reply =
            callMenu(QStringLiteral("Event"),
                     {clicked->id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u});
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    }
    callMenu(QStringLiteral("Event"),
             {9999, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u});
    ASSERT_TRUE(testing::waitFor([&] { return !chosen.empty(); }));
    testing::idle(100);
    EXPECT_EQ(chosen, std::vector<MenuAction>{MenuAction::pause(60)});

    // The app fills its menu when what it holds changes: the tray reads the change without a filling of its
    // own.
    std::vector<MenuItemSpec> resumed = specs;
    resumed.push_back(command("Resume", MenuAction::resume()));
    MenuBuilder::fill(menu, resumed, [&](const MenuAction& action) { chosen.push_back(action); });
    const QDBusMessage changed = callMenu(QStringLiteral("GetLayout"), {0, -1, QStringList()});
    ASSERT_EQ(changed.arguments().size(), 2);
    EXPECT_TRUE(find(entry(changed.arguments().at(1).value<QDBusArgument>()), QStringLiteral("Resume")));
    EXPECT_EQ(opened, 1);
}

} // namespace
} // namespace wrenlings
