// The tray item over a private session bus, as a panel meets it: a watcher stand-in takes its registration,
// reads its properties and clicks it with the point it names; the menu opens there, on a private Xvfb.
// GLib's headers first: they name members `signals`, which Qt's headers make a keyword.
#include "system/DbusClient.h"

#include "DBusMenuLayout.h"
#include "Wrenlings/tray/DBusMenuExporter.h"
#include "Wrenlings/tray/StatusNotifierItem.h"
#include "Wrenlings/tray/TrayIcon.h"

#include "Wrenlings/X11EventWatcher.h"

#include "support/EventLoop.h"
#include "support/TempDir.h"
#include "system/QtOnXvfb.h"
#include "system/X11Fixture.h"
#include "views/LeakSuppressions.h"

#include <QApplication>
#include <QCursor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QDBusVirtualObject>
#include <QFile>
#include <QMenu>
#include <QMouseEvent>
#include <QPalette>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScreen>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <string>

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
using Entry = wrenlings::testing::MenuEntry;

// A client of the bus that is not Qt's: GLib's, as GNOME's and many other panels are. Its calls and signals
// are dispatched while the test pumps the event loop.
class GioClient {
  public:
    explicit GioClient(const testing::DbusDaemon& bus) : connection(testing::connectTo(bus)) {}
    ~GioClient() {
        if (subscription)
            g_dbus_connection_signal_unsubscribe(connection, subscription);
        if (connection)
            g_object_unref(connection);
    }
    GioClient(const GioClient&) = delete;
    GioClient& operator=(const GioClient&) = delete;

    explicit operator bool() const { return connection != nullptr; }

    struct Answer {
        bool answered = false; // a reply or an error reply came (not a timeout, not a local failure)
        bool error = false;
        std::string message;
        std::string text; // a property's value read with Get, where it is a string
    };

    // Calls `method` and waits for what comes back while the event loop runs; `parameters` is consumed.
    Answer call(const QString& service, const char* path, const char* interface, const char* method,
                GVariant* parameters) {
        struct Pending {
            bool done = false;
            Answer answer;
        } pending;
        g_dbus_connection_call(
            connection, service.toUtf8().constData(), path, interface, method, parameters, nullptr,
            G_DBUS_CALL_FLAGS_NONE, 20000, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto* p = static_cast<Pending*>(data);
                GError* error = nullptr;
                GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
                p->answer.answered = reply != nullptr || g_dbus_error_is_remote_error(error);
                p->answer.error = reply == nullptr;
                if (error) {
                    p->answer.message = error->message;
                    g_error_free(error);
                }
                if (reply) {
                    if (g_variant_is_of_type(reply, G_VARIANT_TYPE("(v)"))) {
                        GVariant* value = nullptr;
                        g_variant_get(reply, "(v)", &value);
                        if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING))
                            p->answer.text = g_variant_get_string(value, nullptr);
                        g_variant_unref(value);
                    }
                    g_variant_unref(reply);
                }
                p->done = true;
            },
            &pending);
        pump([&] { return pending.done; }, 25000);
        return pending.answer;
    }

    // Counts the signals `member` of `interface` sent from `path`.
    void count(const char* interface, const char* member, const char* path) {
        subscription = g_dbus_connection_signal_subscribe(
            connection, nullptr, interface, member, path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
               gpointer data) { ++*static_cast<int*>(data); },
            &received, nullptr);
        // The match rule is in place once a round trip to the bus has been answered.
        call(QStringLiteral("org.freedesktop.DBus"), "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
             nullptr);
    }

    void send(const char* path, const char* interface, const char* member, GVariant* parameters) {
        g_dbus_connection_emit_signal(connection, nullptr, path, interface, member, parameters, nullptr);
        g_dbus_connection_flush_sync(connection, nullptr, nullptr);
    }

    template <class F> static bool pump(F done, int milliseconds = 5000) {
        return testing::waitFor(
            [&] {
                while (g_main_context_iteration(nullptr, FALSE)) {
                }
                return done();
            },
            milliseconds);
    }

    int received = 0;

  private:
    GDBusConnection* connection = nullptr;
    guint subscription = 0;
};

class StatusNotifierItemTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // An X11 session, where the pointer is read truly; a test that stands for XWayland says so.
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("XDG_SESSION_TYPE");
        qt = new testing::QtOnXvfb("status-notifier-item-test");
    }

    static void TearDownTestSuite() {
        delete qt;
        qt = nullptr;
    }

    void SetUp() override {
        if (!qt->ready())
            GTEST_SKIP() << "no Xvfb or no dbus-daemon";
        const QString address = QString::fromStdString(qt->bus().address());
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
            menu, TrayIcon::Options{.bus = *mine,
                                    .iconThemePath = "/opt/w/icons",
                                    .log = [this](std::string_view line) { lines.emplace_back(line); },
                                    .logError = [this](std::string_view line) { errors.emplace_back(line); },
                                    .trayWait = trayWait,
                                    .xfcePanelRestyle = std::chrono::milliseconds(100)});
        tray->aboutToOpen = [this] { ++opened; };
        tray->onHostCame = [this] { ++hostsCame; };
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

    // The item shown by a host that counts the NewIcon signals it is sent, on GLib's client.
    void showToAHostCountingNewIcon() {
        startWatcher();
        install();
        ASSERT_EQ(tray->form(), TrayIcon::Form::statusNotifier);
        iconHost = std::make_unique<GioClient>(qt->bus());
        ASSERT_TRUE(*iconHost);
        iconHost->count("org.kde.StatusNotifierItem", "NewIcon", "/StatusNotifierItem");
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

    static inline testing::QtOnXvfb* qt = nullptr;
    std::unique_ptr<QDBusConnection> panel;
    std::unique_ptr<QDBusConnection> mine;
    WatcherStandIn watcher;
    QMenu menu;
    std::unique_ptr<TrayIcon> tray;
    std::unique_ptr<GioClient> iconHost;
    int opened = 0;
    int hostsCame = 0;
    std::vector<std::string> lines;
    std::vector<std::string> errors;
    std::chrono::milliseconds trayWait = std::chrono::minutes(1);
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
    struct Case {
        const char* method;
        QPoint named;
        QPoint pointer;
        bool xwayland;
        QPoint at;
    };
    const std::vector<Case> cases{
        {"Activate", {600, 300}, {610, 310}, false, {600, 300}},
        {"ContextMenu", {700, 20}, {700, 20}, false, {700, 20}},
        {"Activate", {1279, 799}, {1270, 790}, false, {1279, 799}}, // the menu opens up and to the left
        {"ContextMenu", {1270, 2}, {1270, 2}, false, {1270, 2}},
        {"Activate", {5000, -300}, {1279, 0}, false, {1279, 0}}, // a point off the screen: its nearest edge
        {"Activate", {0, 0}, {200, 150}, false, {200, 150}},     // no point named: the pointer
        {"SecondaryActivate", {40, 700}, {40, 700}, false, {40, 700}},
        // A point of the tray's own, far from the icon: on X11 the pointer is where the click was; under
        // XWayland the pointer is stale and the tray's point is all there is.
        {"Activate", {0, 25}, {1000, 700}, false, {1000, 700}},
        {"Activate", {10, 12}, {1000, 700}, true, {10, 12}},
    };
    int expectedOpens = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " at " + std::to_string(c.named.x()) + "," +
                     std::to_string(c.named.y()) + (c.xwayland ? " under XWayland" : ""));
        menu.hide();
        QCursor::setPos(c.pointer);
        ASSERT_TRUE(testing::waitFor([&] { return QCursor::pos() == c.pointer; }));
        if (c.xwayland)
            setenv("WAYLAND_DISPLAY", "wayland-stale", 1);
        const QDBusMessage reply = call(QStringLiteral("org.kde.StatusNotifierItem"),
                                        QString::fromLatin1(c.method), {c.named.x(), c.named.y()});
        unsetenv("WAYLAND_DISPLAY");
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

// Under a Wayland compositor the menu's X grab never sees a click on a native window, a panel or the desktop,
// and the tray hears a click on the icon: the menu closes at that click, and a clear window of the app's over
// every screen, under the menu, takes the clicks outside it while it is open.
TEST_F(StatusNotifierItemTest, UnderWaylandTheIconClosesItsOpenMenuAndTheScreenOutsideItTakesClicks) {
    startWatcher();
    install();
    ASSERT_EQ(tray->form(), TrayIcon::Form::statusNotifier);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    for (const char* session : {"x11", "wayland"}) {
        SCOPED_TRACE(session);
        const bool wayland = std::string_view(session) == "wayland";
        if (wayland)
            setenv("WAYLAND_DISPLAY", "wayland-stale", 1);
        for (const char* method : {"Activate", "ContextMenu"}) {
            SCOPED_TRACE(method);
            const int before = opened;
            call(QStringLiteral("org.kde.StatusNotifierItem"), QString::fromLatin1(method), {600, 300});
            ASSERT_TRUE(testing::waitFor([&] { return menu.isVisible(); }));
            QWidget* outside = tray->outsideTheMenu();
            EXPECT_EQ(outside && outside->isVisible(), wayland);
            if (wayland && outside) {
                EXPECT_EQ(outside->geometry(), screen);
                EXPECT_TRUE(outside->windowFlags().testFlag(Qt::X11BypassWindowManagerHint));
            }
            // The click on the icon again: the menu closes, and opens no second time.
            call(QStringLiteral("org.kde.StatusNotifierItem"), QString::fromLatin1(method), {600, 300});
            ASSERT_TRUE(testing::waitFor([&] { return !menu.isVisible(); }));
            EXPECT_EQ(opened, before + 1);
            if (outside) {
                EXPECT_FALSE(outside->isVisible()) << "the clear window outlived the menu";
            }
        }
        unsetenv("WAYLAND_DISPLAY");
    }
}

// The menu answers the user alone. The keyboard leaving a window of the app under it, which Qt tells a moment
// late (the app goes inactive after the menu opened, as when it opens right after that window was minimised),
// or which another program takes from that window while the menu is open, leaves the menu open, on X11 as
// under a Wayland compositor; a click outside it still closes it.
TEST_F(StatusNotifierItemTest, TheMenuStaysOpenWhenTheKeyboardLeavesAWindowOfTheAppUnderIt) {
    startWatcher();
    install();
    ASSERT_EQ(tray->form(), TrayIcon::Form::statusNotifier);
    testing::X11Fixture other(qt->server().display());
    ASSERT_TRUE(other.x);
    const xcb_window_t elsewhere = other.window(0, 600, 100, 100);
    QWidget browse;
    browse.setGeometry(100, 100, 300, 200);
    for (const char* session : {"x11", "wayland"}) {
        SCOPED_TRACE(session);
        if (std::string_view(session) == "wayland")
            setenv("WAYLAND_DISPLAY", "wayland-stale", 1);
        // A window of the app has the keyboard, given as a window manager gives it.
        browse.show();
        ASSERT_TRUE(testing::waitFor([&] { return browse.windowHandle()->isExposed(); }));
        xcb_set_input_focus(other.x->raw(), XCB_INPUT_FOCUS_PARENT, static_cast<xcb_window_t>(browse.winId()),
                            XCB_CURRENT_TIME);
        other.sync();
        ASSERT_TRUE(
            testing::waitFor([&] { return QGuiApplication::focusWindow() == browse.windowHandle(); }));
        call(QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("Activate"), {600, 300});
        // Open, with the keyboard its grab took.
        ASSERT_TRUE(testing::waitFor(
            [&] { return menu.isVisible() && QGuiApplication::focusWindow() == menu.windowHandle(); }));

        xcb_set_input_focus(other.x->raw(), XCB_INPUT_FOCUS_PARENT, elsewhere, XCB_CURRENT_TIME);
        other.sync();
        ASSERT_TRUE(
            testing::waitFor([] { return QGuiApplication::applicationState() != Qt::ApplicationActive; }));
        EXPECT_TRUE(menu.isVisible()) << "the menu closed as the app went inactive";

        const QPointF outside(-5, -5);
        QMouseEvent press(QEvent::MouseButtonPress, outside, menu.mapToGlobal(outside), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&menu, &press);
        EXPECT_TRUE(testing::waitFor([&] { return !menu.isVisible(); })) << "a click outside left it open";
        unsetenv("WAYLAND_DISPLAY");
    }
}

// A window manager as strict as KWin about the app's requests: it takes the root's redirection and names
// itself through its check window; it maps the windows it is asked to map, and makes active only a window it
// manages, at a pager's request.
class WindowManagerStandIn {
  public:
    WindowManagerStandIn(const std::string& display, std::string_view name)
        : fixture(display), x(fixture.x.get()) {
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        std::free(xcb_request_check(
            x->raw(), xcb_change_window_attributes_checked(x->raw(), x->root(), XCB_CW_EVENT_MASK, &mask)));
        const xcb_window_t check = fixture.window(-10, -10, 1, 1, false);
        xcb_change_property(x->raw(), XCB_PROP_MODE_REPLACE, check, x->atom("_NET_WM_NAME"),
                            x->atom("UTF8_STRING"), 8, static_cast<uint32_t>(name.size()), name.data());
        fixture.setProperty(x->root(), "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW, {check});
    }
    ~WindowManagerStandIn() {
        xcb_delete_property(x->raw(), x->root(), x->atom("_NET_SUPPORTING_WM_CHECK"));
        const uint32_t none = 0;
        xcb_change_window_attributes(x->raw(), x->root(), XCB_CW_EVENT_MASK, &none);
        fixture.sync();
    }

    // Answers the requests that came since the last call.
    void serve() {
        while (xcb_generic_event_t* event = xcb_poll_for_event(x->raw())) {
            const auto type = event->response_type & ~0x80;
            if (type == XCB_MAP_REQUEST) {
                const xcb_window_t window = reinterpret_cast<xcb_map_request_event_t*>(event)->window;
                managed.insert(window);
                xcb_map_window(x->raw(), window);
            } else if (type == XCB_CLIENT_MESSAGE) {
                const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
                if (message->type == x->atom("_NET_ACTIVE_WINDOW"))
                    (message->data.data32[0] == 2 && managed.contains(message->window) ? activated : refused)
                        .push_back(message->window);
            }
            std::free(event);
        }
        xcb_flush(x->raw());
    }

    // The window's _NET_WM_STATE as the window manager reads it.
    std::vector<xcb_atom_t> states(xcb_window_t window) {
        auto reply = ownReply(xcb_get_property_reply(
            x->raw(), xcb_get_property(x->raw(), 0, window, x->atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 0, 64),
            nullptr));
        if (!reply || reply->format != 32)
            return {};
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
        return {atoms, atoms + xcb_get_property_value_length(reply.get()) / 4};
    }

    testing::X11Fixture fixture;
    X11Connection* x;
    std::set<xcb_window_t> managed;
    std::vector<xcb_window_t> activated, refused;
};

// KWin gives the keyboard only to the client it made active, never to a window that bypasses it, so Escape
// would pass the menu by. Under KWin on Wayland a window of the app's, which KWin manages and which keeps off
// the task bar, is made active as a pager would ask while the menu is open, and hides with the menu; under
// another window manager, which gives the clear window over the screen the keyboard, nothing more is shown.
TEST_F(StatusNotifierItemTest,
       UnderKWinOnWaylandAWindowIsMadeActiveWhileTheMenuIsOpenSoTheKeyboardReachesIt) {
    startWatcher();
    install();
    ASSERT_EQ(tray->form(), TrayIcon::Form::statusNotifier);
    setenv("WAYLAND_DISPLAY", "wayland-stale", 1);
    for (const char* name : {"KWin", "wlroots wm"}) {
        SCOPED_TRACE(name);
        const bool kwin = std::string_view(name) == "KWin";
        WindowManagerStandIn manager(qt->server().display(), name);
        call(QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("Activate"), {600, 300});
        ASSERT_TRUE(testing::waitFor([&] {
            manager.serve();
            return menu.isVisible() && (!kwin || !manager.activated.empty() || !manager.refused.empty());
        }));
        QWidget* keys = tray->keysToTheMenu();
        if (kwin) {
            ASSERT_TRUE(keys);
            EXPECT_TRUE(keys->isVisible());
            const auto window = static_cast<xcb_window_t>(keys->winId());
            EXPECT_EQ(manager.activated, std::vector<xcb_window_t>{window}) << "asked before it was mapped";
            EXPECT_FALSE(keys->windowFlags().testFlag(Qt::X11BypassWindowManagerHint));
            const auto states = manager.states(window);
            for (const char* state : {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"})
                EXPECT_TRUE(std::ranges::find(states, manager.x->atom(state)) != states.end()) << state;
        } else {
            EXPECT_FALSE(keys && keys->isVisible());
            EXPECT_TRUE(manager.activated.empty() && manager.refused.empty());
        }
        call(QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("Activate"), {600, 300});
        ASSERT_TRUE(testing::waitFor([&] {
            manager.serve();
            return !menu.isVisible();
        }));
        if (keys) {
            EXPECT_FALSE(keys->isVisible()) << "the window outlived the menu";
        }
    }
    unsetenv("WAYLAND_DISPLAY");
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
        // The host that came reads the exported menu as it is now; the menu the app draws itself is filled
        // only as it opens.
        EXPECT_EQ(hostsCame, start);
        EXPECT_EQ(opened, start - 1);

        menu.hide();
        QCursor::setPos(300, 200);
        ASSERT_TRUE(testing::waitFor([] { return QCursor::pos() == QPoint(300, 200); }));
        call(QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("Activate"), {300, 200});
        ASSERT_TRUE(testing::waitFor([&] { return menu.isVisible(); }));
        EXPECT_EQ(menu.geometry().topLeft(), QPoint(300, 200));
        EXPECT_EQ(opened, start);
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
        item.key = title;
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
    DBusMenuExporter* exporter = tray->exporter();
    ASSERT_TRUE(exporter);
    exporter->aboutToShow = [&] {
        ++opened;
        exporter->setItems(specs);
    };
    exporter->onAction = [&](const MenuAction& action) { chosen.push_back(action); };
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
    const Entry root = Entry::read(layout.arguments().at(1).value<QDBusArgument>());
    EXPECT_EQ(opened, 1) << "the menu was filled once for the tray's look";
    ASSERT_EQ(root.children.size(), specs.size());
    EXPECT_EQ(root.children[1].properties.value("type").toString(), QStringLiteral("separator"));
    const Entry* pauseEntry = root.find(QStringLiteral("Pause"));
    ASSERT_TRUE(pauseEntry);
    EXPECT_EQ(pauseEntry->properties.value("children-display").toString(), QStringLiteral("submenu"));
    ASSERT_EQ(pauseEntry->children.size(), 2u);
    EXPECT_EQ(pauseEntry->children[1].properties.value("label").toString(),
              QStringLiteral("Until tomorrow morning"));
    const Entry* checked = root.find(QStringLiteral("Tech & Gadgets__2"));
    ASSERT_TRUE(checked);
    EXPECT_EQ(checked->properties.value("toggle-type").toString(), QStringLiteral("checkmark"));
    EXPECT_EQ(checked->properties.value("toggle-state").toInt(), 1);
    const Entry* disabled = root.find(QStringLiteral("Check for updates"));
    ASSERT_TRUE(disabled);
    EXPECT_FALSE(disabled->properties.value("enabled").toBool());

    // Clicks: a command runs once; a disabled line and an unknown id do nothing.
    for (const Entry* clicked : {disabled, root.find(QStringLiteral("For 1 hour"))}) {
        const QDBusMessage reply =
            callMenu(QStringLiteral("Event"),
                     {clicked->id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u});
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    }
    callMenu(QStringLiteral("Event"),
             {9999, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u});
    ASSERT_TRUE(testing::waitFor([&] { return !chosen.empty(); }));
    // Commands run after their call's reply, before a later call is served.
    callMenu(QStringLiteral("GetLayout"), {0, 0, QStringList()});
    EXPECT_EQ(chosen, std::vector<MenuAction>{MenuAction::pause(60)});

    // The app tells the menu's entries when what it holds changes: the tray reads the change without a
    // filling of its own.
    std::vector<MenuItemSpec> resumed = specs;
    resumed.push_back(command("Resume", MenuAction::resume()));
    exporter->setItems(resumed);
    const QDBusMessage changed = callMenu(QStringLiteral("GetLayout"), {0, -1, QStringList()});
    ASSERT_EQ(changed.arguments().size(), 2);
    EXPECT_TRUE(Entry::read(changed.arguments().at(1).value<QDBusArgument>()).find(QStringLiteral("Resume")));
    EXPECT_EQ(opened, 1);
}

TEST_F(StatusNotifierItemTest, TheTrayIsToldTheIconChangedWhenTheDesktopsThemeChanges) {
    ASSERT_NO_FATAL_FAILURE(showToAHostCountingNewIcon());
    GioClient& host = *iconHost;
    const QPalette before = QApplication::palette();
    QPalette dark = before;
    dark.setColor(QPalette::Window, QColor("#202326"));
    dark.setColor(QPalette::WindowText, QColor("#fcfcfc"));

    const auto kconfigGroups = [] {
        GVariantBuilder groups;
        g_variant_builder_init(&groups, G_VARIANT_TYPE("a{saay}"));
        GVariantBuilder names;
        g_variant_builder_init(&names, G_VARIANT_TYPE("aay"));
        g_variant_builder_add(&names, "^ay", "ColorScheme");
        g_variant_builder_add(&groups, "{saay}", "General", &names);
        return g_variant_new("(a{saay})", &groups);
    };
    struct Case {
        const char* what;
        std::function<void()> change;
        bool told;
    };
    const std::vector<Case> cases{
        {"Qt's palette follows the desktop's", [&] { QApplication::setPalette(dark); }, true},
        {"and back", [&] { QApplication::setPalette(before); }, true},
        {"KDE's global settings: the colours",
         [&] {
             host.send("/KGlobalSettings", "org.kde.KGlobalSettings", "notifyChange",
                       g_variant_new("(ii)", 0, 0));
         },
         true},
        {"KDE's global settings: the icons",
         [&] {
             host.send("/KGlobalSettings", "org.kde.KGlobalSettings", "notifyChange",
                       g_variant_new("(ii)", 4, 0));
         },
         true},
        {"KDE's global settings: the fonts, which the icon does not follow",
         [&] {
             host.send("/KGlobalSettings", "org.kde.KGlobalSettings", "notifyChange",
                       g_variant_new("(ii)", 1, 0));
         },
         false},
        {"KDE's settings file changed",
         [&] { host.send("/kdeglobals", "org.kde.kconfig.notify", "ConfigChanged", kconfigGroups()); }, true},
        {"the settings portal's colour scheme",
         [&] {
             host.send("/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings", "SettingChanged",
                       g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme",
                                     g_variant_new_uint32(1)));
         },
         true},
        {"the settings portal's clock format, which the icon does not follow",
         [&] {
             host.send("/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings", "SettingChanged",
                       g_variant_new("(ssv)", "org.gnome.desktop.privacy", "remember-recent-files",
                                     g_variant_new_boolean(false)));
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int seen = host.received;
        c.change();
        if (c.told) {
            ASSERT_TRUE(GioClient::pump([&] { return host.received > seen; })) << "no NewIcon";
        } else {
            // A change that is not told sends nothing: shown by a later one that is, coming alone.
            host.send("/KGlobalSettings", "org.kde.KGlobalSettings", "notifyChange",
                      g_variant_new("(ii)", 0, 0));
            ASSERT_TRUE(GioClient::pump([&] { return host.received > seen; }));
            GioClient::pump([] { return false; }, 200);
            EXPECT_EQ(host.received, seen + 1);
        }
        // The tray fetching the icon again finds it whole.
        const QVariantMap p = properties();
        EXPECT_EQ(p.value("IconName").toString(), QStringLiteral("wrenlings-symbolic"));
        EXPECT_EQ(pixmaps(p.value("IconPixmap").value<QDBusArgument>()).size(), 3);
    }
}

// GNOME's AppIndicator host reads the icon's description at every icon change and hands it to screen
// readers: the app's name, and its state as the tool tip says it, told with the icon when it changes.
TEST_F(StatusNotifierItemTest, TheIconIsDescribedForScreenReadersAsTheToolTipSaysIt) {
    ASSERT_NO_FATAL_FAILURE(showToAHostCountingNewIcon());
    GioClient& host = *iconHost;
    const QString service = tray->statusNotifierItem()->serviceName();
    const auto read = [&](const char* property) {
        const GioClient::Answer answer =
            host.call(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                      g_variant_new("(ss)", "org.kde.StatusNotifierItem", property));
        EXPECT_FALSE(answer.error) << property << ": " << answer.message;
        return answer.text;
    };
    struct Case {
        bool closed;
        const char* toolTip;
        const char* description;
    };
    tray->setStatus(false, QStringLiteral("Wrenlings"));
    EXPECT_EQ(read("IconAccessibleDesc"), "Wrenlings");
    for (const Case& c :
         {Case{true, "Paused until 15:00", "Wrenlings, paused until 15:00"},
          Case{true, "Quiet while you're on a call", "Wrenlings, quiet while you're on a call"},
          Case{false, "Wrenlings", "Wrenlings"}}) {
        SCOPED_TRACE(c.toolTip);
        const int seen = host.received;
        tray->setStatus(c.closed, QString::fromUtf8(c.toolTip));
        ASSERT_TRUE(GioClient::pump([&] { return host.received > seen; })) << "no NewIcon";
        EXPECT_EQ(read("IconAccessibleDesc"), c.description);
        EXPECT_EQ(read("AttentionAccessibleDesc"), c.description);
    }
}

// XFCE's panel keeps its dark mode and its theme in xfconf, which announces each change on the session bus:
// the real xfconfd on the test's bus, its files in a folder of the test's, driven with xfconf-query as a user
// or the panel's preferences do. The daemon is started by the bus on demand; here it is started on the test's
// own bus before anything asks for it.
class Xfconf {
  public:
    explicit Xfconf(const testing::DbusDaemon& bus) {
        QFile service(QStringLiteral("/usr/share/dbus-1/services/org.xfce.Xfconf.service"));
        if (service.open(QIODevice::ReadOnly))
            for (const QByteArray& line : service.readAll().split('\n'))
                if (line.startsWith("Exec="))
                    program = QString::fromUtf8(line.mid(5)).trimmed();
        if (program.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("xfconf-query")).isEmpty())
            return;
        environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromStdString(bus.address()));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"),
                           QString::fromStdString((folder.path() / "home").string()));
        environment.insert(QStringLiteral("XDG_CONFIG_DIRS"),
                           QString::fromStdString((folder.path() / "dirs").string()));
        daemon.setProcessEnvironment(environment);
        daemon.setStandardOutputFile(QProcess::nullDevice());
        daemon.start(program, {});
    }
    ~Xfconf() {
        if (daemon.state() == QProcess::NotRunning)
            return;
        daemon.terminate();
        EXPECT_TRUE(daemon.waitForFinished(10000));
    }
    Xfconf(const Xfconf&) = delete;
    Xfconf& operator=(const Xfconf&) = delete;

    bool installed() const { return !program.isEmpty(); }

    // Waits until the daemon holds its name on the bus `on` sees.
    void awaitName(QDBusConnection& on) {
        ASSERT_TRUE(daemon.waitForStarted());
        ASSERT_TRUE(testing::waitFor(
            [&] { return on.interface()->isServiceRegistered(QStringLiteral("org.xfce.Xfconf")).value(); },
            20000))
            << "xfconfd did not take its name";
    }

    // One run of xfconf-query, which returns once the daemon has taken (and announced) the change.
    void query(const QStringList& arguments) {
        QProcess run;
        run.setProcessEnvironment(environment);
        run.start(QStringLiteral("xfconf-query"), arguments);
        ASSERT_TRUE(run.waitForFinished(30000));
        ASSERT_EQ(run.exitCode(), 0) << run.readAllStandardError().toStdString();
    }

  private:
    QString program;
    testing::TempDir folder;
    QProcessEnvironment environment;
    QProcess daemon;
};

TEST_F(StatusNotifierItemTest, TheTrayIsToldTheIconChangedWhenXfcesPanelTurnsDark) {
    Xfconf xfconf(qt->bus());
    if (!xfconf.installed())
        GTEST_SKIP() << "xfconf is not installed";
    ASSERT_NO_FATAL_FAILURE(xfconf.awaitName(*panel));
    const auto query = [&](const QStringList& arguments) { xfconf.query(arguments); };

    ASSERT_NO_FATAL_FAILURE(showToAHostCountingNewIcon());
    GioClient& host = *iconHost;
    const QString item = tray->statusNotifierItem()->serviceName();

    struct Case {
        const char* what;
        QStringList query;
        bool told;
    };
    const std::vector<Case> cases{
        {"the panel turns dark",
         {"-c", "xfce4-panel", "-p", "/panels/dark-mode", "-n", "-t", "bool", "-s", "true"},
         true},
        {"and light", {"-c", "xfce4-panel", "-p", "/panels/dark-mode", "-s", "false"}, true},
        {"a panel's background",
         {"-c", "xfce4-panel", "-p", "/panels/panel-1/background-style", "-n", "-t", "uint", "-s", "1"},
         true},
        {"the desktop's theme, which the panel draws in",
         {"-c", "xsettings", "-p", "/Net/ThemeName", "-n", "-t", "string", "-s", "Adwaita-dark"},
         true},
        {"the panel's dark mode reset to its default",
         {"-c", "xfce4-panel", "-p", "/panels/dark-mode", "-r"},
         true},
        {"a panel's size, which the icon does not follow",
         {"-c", "xfce4-panel", "-p", "/panels/panel-1/size", "-n", "-t", "uint", "-s", "30"},
         false},
        {"the keyboard's repeat, which the icon does not follow",
         {"-c", "keyboards", "-p", "/Default/KeyRepeat/Delay", "-n", "-t", "int", "-s", "400"},
         false},
    };
    // The panel loads the icon again only when one of its properties reads differently, and in the
    // colours it has then: a change is told at once, and three times more after the panel restyled (once for
    // the panel, and later for its tray's process), each time with the theme's folder spelled the other way.
    constexpr int told = 4;
    const auto themeFolder = [&] {
        return host
            .call(item, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                  g_variant_new("(ss)", "org.kde.StatusNotifierItem", "IconThemePath"))
            .text;
    };
    std::string offered = themeFolder();
    EXPECT_EQ(offered, "/opt/w/icons");
    int sentinel = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int seen = host.received;
        query(c.query);
        if (!c.told) {
            // A change that is not told sends nothing: a change that is told follows it, and once all of
            // its NewIcons came and the item answered a call made after, every NewIcon it sent has come.
            query({"-c", "xsettings", "-p", "/Net/IconThemeName", "-n", "-t", "string", "-s",
                   QStringLiteral("Theme%1").arg(++sentinel)});
        }
        ASSERT_TRUE(GioClient::pump([&] { return host.received >= seen + told; }))
            << host.received - seen << " NewIcon of " << told;
        host.call(item, "/StatusNotifierItem", "org.freedesktop.DBus.Peer", "Ping", nullptr);
        EXPECT_EQ(host.received, seen + told);
        const std::string now = themeFolder();
        EXPECT_NE(now, offered);
        EXPECT_TRUE(now == "/opt/w/icons" || now == "/opt/w/icons/") << now;
        offered = now;
    }
}

// XFCE's tray runs in a process of its own, which the panel tells of a switch after restyling itself: on a
// busy machine, seconds after the last of a few switches in a row. A stand-in tray that loads the icon as the
// real one does (again only when one of its properties reads differently, in the colours the tray has then)
// and takes each of the panel's colours `lag` after its switch, 2.5 times the panel's restyle time: after
// four switches in a row, at any pace, its last load of the icon comes once it has the colours the panel
// ended in.
TEST_F(StatusNotifierItemTest, AfterSwitchesInARowXfcesTrayLoadsTheIconInThePanelsLastColours) {
    Xfconf xfconf(qt->bus());
    if (!xfconf.installed())
        GTEST_SKIP() << "xfconf is not installed";
    ASSERT_NO_FATAL_FAILURE(xfconf.awaitName(*panel));
    ASSERT_NO_FATAL_FAILURE(showToAHostCountingNewIcon());
    GioClient& host = *iconHost;
    const QString item = tray->statusNotifierItem()->serviceName();
    const auto themeFolder = [&] {
        return host
            .call(item, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                  g_variant_new("(ss)", "org.kde.StatusNotifierItem", "IconThemePath"))
            .text;
    };

    using Clock = std::chrono::steady_clock;
    const auto lag = std::chrono::milliseconds(250);
    Clock::time_point lastSwitch = Clock::now();
    std::string folder = themeFolder();
    int read = host.received;
    std::optional<Clock::time_point> loaded;
    // The tray's side: a read of the icon at each NewIcon, and a load where its folder reads differently.
    const auto follow = [&] {
        while (read < host.received) {
            ++read;
            if (std::string now = themeFolder(); now != folder) {
                folder = now;
                loaded = Clock::now();
            }
        }
    };
    for (const int pace : {30, 120, 300}) {
        SCOPED_TRACE("switches " + std::to_string(pace) + " ms apart");
        for (const bool dark : {true, false, true, false}) {
            ASSERT_NO_FATAL_FAILURE(xfconf.query({"-c", "xfce4-panel", "-p", "/panels/dark-mode", "-n", "-t",
                                                  "bool", "-s", dark ? "true" : "false"}));
            lastSwitch = Clock::now();
            GioClient::pump([&] {
                follow();
                return Clock::now() >= lastSwitch + std::chrono::milliseconds(pace);
            });
        }
        EXPECT_TRUE(GioClient::pump(
            [&] {
                follow();
                return loaded && *loaded >= lastSwitch + lag;
            },
            3000))
            << "the tray's last load of the icon came before it had the panel's last colours";
    }
}

// xfconf announces every change of every channel on the desktop; only the ones of the panel's look reach the
// app, which the others would wake for nothing.
TEST_F(StatusNotifierItemTest, OnlyTheXfconfChangesOfThePanelsLookReachTheApp) {
    Xfconf xfconf(qt->bus());
    if (!xfconf.installed())
        GTEST_SKIP() << "xfconf is not installed";
    ASSERT_NO_FATAL_FAILURE(xfconf.awaitName(*panel));
    ASSERT_NO_FATAL_FAILURE(showToAHostCountingNewIcon());

    struct Case {
        const char* what;
        QStringList query;
    };
    const std::vector<Case> others{
        {"the keyboard's repeat",
         {"-c", "keyboards", "-p", "/Default/KeyRepeat/Delay", "-n", "-t", "int", "-s", "400"}},
        {"the screen's brightness",
         {"-c", "xfce4-power-manager", "-p", "/xfce4-power-manager/brightness-level", "-n", "-t", "uint",
          "-s", "40"}},
        {"the desktop's font, beside the theme",
         {"-c", "xsettings", "-p", "/Gtk/FontName", "-n", "-t", "string", "-s", "Sans 11"}},
        {"a property removed in another channel",
         {"-c", "keyboards", "-p", "/Default/KeyRepeat/Delay", "-r"}},
    };
    int sentinel = 0;
    for (const Case& c : others) {
        SCOPED_TRACE(c.what);
        const int seen = tray->settingsSignalsHandled();
        ASSERT_NO_FATAL_FAILURE(xfconf.query(c.query));
        // The daemon announces in order: once a followed change that came after has reached the app, the
        // other one would have reached it before.
        ASSERT_NO_FATAL_FAILURE(xfconf.query({"-c", "xsettings", "-p", "/Net/IconThemeName", "-n", "-t",
                                              "string", "-s", QStringLiteral("Theme%1").arg(++sentinel)}));
        ASSERT_TRUE(testing::waitFor([&] { return tray->settingsSignalsHandled() > seen; }))
            << "the followed change did not come";
        EXPECT_EQ(tray->settingsSignalsHandled(), seen + 1);
    }
}

// A tray that comes after the app (a session's panel starting beside it) takes the icon, and the log says
// where it went once it gets there; one that does not come within the wait is an error, and the icon waits
// on for one.
TEST_F(StatusNotifierItemTest, TheLogSaysWhereTheIconWentOnceItGetsThere) {
    const auto placed = [&] {
        return std::count_if(lines.begin(), lines.end(),
                             [](const std::string& line) { return line.starts_with("tray icon placed: "); });
    };
    for (const bool late : {false, true}) {
        SCOPED_TRACE(late ? "no tray within the wait" : "a tray within the wait");
        lines.clear();
        errors.clear();
        trayWait = late ? std::chrono::milliseconds(200) : std::chrono::minutes(1);
        install();
        if (late) {
            ASSERT_TRUE(testing::waitFor([&] { return !errors.empty(); })) << "no error said";
            EXPECT_TRUE(errors.front().starts_with("no system tray came within 200 ms")) << errors.front();
        }
        EXPECT_EQ(placed(), 0);
        startWatcher();
        ASSERT_TRUE(testing::waitFor([&] { return placed() == 1; })) << "where the icon went is not said";
        EXPECT_EQ(std::ranges::count(lines, std::string("tray icon placed: on the status notifier host")), 1);
        EXPECT_EQ(errors.size(), late ? 1u : 0u);
        // A panel restart: the icon waits for the tray again, and says where it went when it is back.
        stopWatcher();
        ASSERT_TRUE(testing::waitFor([&] { return tray->form() == TrayIcon::Form::xembed; }));
        startWatcher();
        ASSERT_TRUE(testing::waitFor([&] { return placed() == 2; }));
        if (!late) {
            EXPECT_TRUE(errors.empty()) << errors.front();
        }
        tray.reset();
        stopWatcher();
    }
}

// An XEmbed tray that switches between light and dark publishes other colours on its window; the icon is
// drawn in them at once, told by the app's X event watcher as the app wires it.
TEST_F(StatusNotifierItemTest, AnXEmbedIconFollowsTheColoursItsTrayPublishes) {
    testing::X11Fixture fixture(qt->server().display());
    ASSERT_TRUE(fixture.x);
    const xcb_window_t manager = fixture.window(0, 0, 10, 10, false);
    const auto publish = [&](std::optional<QColor> colour) {
        if (!colour) {
            xcb_delete_property(fixture.x->raw(), manager, fixture.x->atom("_NET_SYSTEM_TRAY_COLORS"));
            fixture.sync();
            return;
        }
        const auto part = [](int v) { return uint32_t(v * 0x101); };
        const uint32_t r = part(colour->red()), g = part(colour->green()), b = part(colour->blue());
        fixture.setProperty(manager, "_NET_SYSTEM_TRAY_COLORS", XCB_ATOM_CARDINAL,
                            {r, g, b, 0xffff, 0, 0, 0xffff, 0xffff, 0, 0, 0xffff, 0});
    };
    publish(QColor("#ffffff"));
    xcb_set_selection_owner(fixture.x->raw(), manager, fixture.x->atom("_NET_SYSTEM_TRAY_S0"),
                            XCB_CURRENT_TIME);
    fixture.sync();

    const auto shows = [&](const std::optional<QColor>& colour) {
        QImage shown = tray->systemTrayIcon()->icon().pixmap(QSize(18, 18)).toImage();
        QImage expected = TrayIcon::drawnImage(false, 1, colour);
        shown.setDevicePixelRatio(1);
        expected.setDevicePixelRatio(1);
        return shown.convertToFormat(QImage::Format_ARGB32_Premultiplied) ==
               expected.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    };
    install();
    ASSERT_EQ(tray->form(), TrayIcon::Form::xembed);
    ASSERT_TRUE(shows(QColor("#ffffff"))) << "drawn in the colours published at the start";
    // The app starts its watcher after the icon is shown: a tray that changed its colours in between
    // (a busy machine, a switch at login) is followed all the same.
    publish(QColor("#202020"));
    X11EventWatcher events(X11EventWatcher::Options{qt->server().display(), {}, true});
    events.onTrayColorsChanged = [&] { tray->panelColoursChanged(); };
    events.start();
    EXPECT_TRUE(testing::waitFor([&] { return shows(QColor("#202020")); }, 20000))
        << "a change before the watch started is lost";
    for (const std::optional<QColor>& colour :
         {std::optional<QColor>(QColor("#101010")), std::optional<QColor>(QColor("#eeeeee")),
          std::optional<QColor>()}) {
        SCOPED_TRACE(colour ? colour->name().toStdString() : std::string("no colours"));
        publish(colour);
        EXPECT_TRUE(testing::waitFor([&] { return shows(colour); }, 20000));
    }
}

// Every call a tray may make, well formed or not, is answered at once: a reply, or an error reply where
// it cannot be served. Asked by GLib's client, as GNOME's panel and many others ask.
TEST_F(StatusNotifierItemTest, EveryCallIsAnsweredWithAReplyOrAnError) {
    startWatcher();
    install();
    ASSERT_EQ(tray->form(), TrayIcon::Form::statusNotifier);
    GioClient client(qt->bus());
    ASSERT_TRUE(client);
    const QString service = tray->statusNotifierItem()->serviceName();
    const char* item = "org.kde.StatusNotifierItem";
    const char* properties = "org.freedesktop.DBus.Properties";
    struct Case {
        const char* what;
        const char* path;
        const char* interface;
        const char* method;
        std::function<GVariant*()> parameters;
        bool served;
    };
    const auto none = []() -> GVariant* { return nullptr; };
    const std::vector<Case> cases{
        {"Activate", "/StatusNotifierItem", item, "Activate", [] { return g_variant_new("(ii)", 300, 200); },
         true},
        {"ContextMenu", "/StatusNotifierItem", item, "ContextMenu",
         [] { return g_variant_new("(ii)", 0, 25); }, true},
        {"SecondaryActivate", "/StatusNotifierItem", item, "SecondaryActivate",
         [] { return g_variant_new("(ii)", 10, 12); }, true},
        {"Scroll", "/StatusNotifierItem", item, "Scroll",
         [] { return g_variant_new("(is)", 120, "vertical"); }, true},
        {"ProvideXdgActivationToken", "/StatusNotifierItem", item, "ProvideXdgActivationToken",
         [] { return g_variant_new("(s)", "token"); }, true},
        {"Activate with a string", "/StatusNotifierItem", item, "Activate",
         [] { return g_variant_new("(s)", "x"); }, false},
        {"Activate with nothing", "/StatusNotifierItem", item, "Activate", none, false},
        {"Scroll with three arguments", "/StatusNotifierItem", item, "Scroll",
         [] { return g_variant_new("(isi)", 1, "vertical", 2); }, false},
        {"an unknown method", "/StatusNotifierItem", item, "Frobnicate", none, false},
        {"an unknown interface", "/StatusNotifierItem", "org.example.Nothing", "Activate",
         [] { return g_variant_new("(ii)", 1, 1); }, false},
        {"another path", "/StatusNotifierItem/nothing", item, "Activate",
         [] { return g_variant_new("(ii)", 1, 1); }, false},
        {"Get a property", "/StatusNotifierItem", properties, "Get",
         [=] { return g_variant_new("(ss)", item, "IconPixmap"); }, true},
        {"Get the tool tip", "/StatusNotifierItem", properties, "Get",
         [=] { return g_variant_new("(ss)", item, "ToolTip"); }, true},
        {"Get an unknown property", "/StatusNotifierItem", properties, "Get",
         [=] { return g_variant_new("(ss)", item, "NoSuchThing"); }, false},
        {"Get from an unknown interface", "/StatusNotifierItem", properties, "Get",
         [] { return g_variant_new("(ss)", "org.example.Nothing", "IconName"); }, false},
        {"Get with a number", "/StatusNotifierItem", properties, "Get",
         [] { return g_variant_new("(i)", 7); }, false},
        {"Set a read-only property", "/StatusNotifierItem", properties, "Set",
         [=] { return g_variant_new("(ssv)", item, "IconName", g_variant_new_string("other")); }, false},
        {"GetAll", "/StatusNotifierItem", properties, "GetAll", [=] { return g_variant_new("(s)", item); },
         true},
        {"Introspect", "/StatusNotifierItem", "org.freedesktop.DBus.Introspectable", "Introspect", none,
         true},
        {"Ping", "/StatusNotifierItem", "org.freedesktop.DBus.Peer", "Ping", none, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        menu.hide();
        const GioClient::Answer answer = client.call(service, c.path, c.interface, c.method, c.parameters());
        EXPECT_TRUE(answer.answered) << answer.message;
        EXPECT_EQ(answer.error, !c.served) << answer.message;
    }
    menu.hide();
}

// A panel at the foot of the screen (trayer) reserves its band with a strut, and the window manager (openbox)
// takes it out of the work area: the menu opens above the panel, as the panel's own menus do, not over it.
TEST_F(StatusNotifierItemTest, TheMenuOpensBesideAPanelThatReservesItsBand) {
    if (QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("trayer")).isEmpty())
        GTEST_SKIP() << "openbox or trayer is not installed";
    testing::X11Fixture fixture(qt->server().display());
    ASSERT_TRUE(fixture.x);
    auto& x = *fixture.x;
    QProcess wm;
    wm.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    wm.setStandardOutputFile(QProcess::nullDevice());
    wm.setStandardErrorFile(QProcess::nullDevice());
    // Openbox runs its start command once its start is through: a window mapped before can wait unmanaged in
    // its queue until another event comes.
    wm.start(QStringLiteral("openbox"),
             {"--sm-disable", "--startup",
              "xprop -root -f _WRENLINGS_TEST_WM_STARTED 8s -set _WRENLINGS_TEST_WM_STARTED 1"});
    ASSERT_TRUE(wm.waitForStarted());
    const auto rootHas = [&](const char* name) {
        const auto reply = ownReply(xcb_get_property_reply(
            x.raw(), xcb_get_property(x.raw(), 0, x.root(), x.atom(name), XCB_GET_PROPERTY_TYPE_ANY, 0, 16),
            nullptr));
        return reply && reply->type != XCB_NONE;
    };
    ASSERT_TRUE(testing::waitFor([&] { return rootHas("_WRENLINGS_TEST_WM_STARTED"); }, 30000));

    // The panel: trayer, a dock 40 high across the bottom, its strut over the whole width.
    QProcess trayer;
    trayer.setStandardOutputFile(QProcess::nullDevice());
    trayer.setStandardErrorFile(QProcess::nullDevice());
    trayer.start(QStringLiteral("trayer"),
                 {"--edge", "bottom", "--SetDockType", "true", "--SetPartialStrut", "true", "--height", "40",
                  "--widthtype", "percent", "--width", "100"});
    ASSERT_TRUE(trayer.waitForStarted());
    const QRect workArea(0, 0, 1280, 760);
    ASSERT_TRUE(testing::waitFor(
        [&] { return QGuiApplication::primaryScreen()->availableGeometry() == workArea; }, 30000))
        << "the window manager did not take the panel's band out of the work area: " <<
        [&] {
            const auto reply = ownReply(xcb_get_property_reply(
                x.raw(),
                xcb_get_property(x.raw(), 0, x.root(), x.atom("_NET_WORKAREA"), XCB_ATOM_CARDINAL, 0, 4),
                nullptr));
            std::string text;
            if (reply && xcb_get_property_value_length(reply.get()) >= 16)
                for (int i = 0; i < 4; ++i)
                    text +=
                        std::to_string(static_cast<const uint32_t*>(xcb_get_property_value(reply.get()))[i]) +
                        " ";
            const QRect a = QGuiApplication::primaryScreen()->availableGeometry();
            return text + "; Qt: " + std::to_string(a.height());
        }();

    startWatcher();
    install();
    ASSERT_EQ(tray->form(), TrayIcon::Form::statusNotifier);
    struct Case {
        const char* what;
        QPoint named;
        bool xwayland;
    };
    const QPoint icon(1250, 780);
    for (const Case& c :
         {Case{"the icon's point", icon, false}, Case{"a point of the tray's own, on X11", {0, 25}, false},
          Case{"no point", {0, 0}, false}, Case{"the icon's point under XWayland", icon, true}}) {
        SCOPED_TRACE(c.what);
        menu.hide();
        QCursor::setPos(icon);
        ASSERT_TRUE(testing::waitFor([&] { return QCursor::pos() == icon; }));
        if (c.xwayland)
            setenv("WAYLAND_DISPLAY", "wayland-stale", 1);
        call(QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("Activate"),
             {c.named.x(), c.named.y()});
        unsetenv("WAYLAND_DISPLAY");
        ASSERT_TRUE(testing::waitFor([&] { return menu.isVisible(); }));
        const QRect r = menu.geometry();
        const std::string shown = std::to_string(r.x()) + "," + std::to_string(r.y()) + " " +
                                  std::to_string(r.width()) + "x" + std::to_string(r.height());
        EXPECT_TRUE(workArea.contains(r)) << shown;
        EXPECT_EQ(r.bottom(), workArea.bottom()) << "right above the panel: " << shown;
        EXPECT_EQ(r.right(), icon.x()) << "its right edge at the icon: " << shown;
    }
    menu.hide();
    tray.reset();
    trayer.terminate();
    trayer.waitForFinished(5000);
    wm.terminate();
    wm.waitForFinished(5000);
    xcb_delete_property(x.raw(), x.root(), x.atom("_NET_WORKAREA"));
    fixture.sync();
    EXPECT_TRUE(testing::waitFor(
        [&] { return QGuiApplication::primaryScreen()->availableGeometry() == QRect(0, 0, 1280, 800); }));
}

} // namespace
} // namespace wrenlings
