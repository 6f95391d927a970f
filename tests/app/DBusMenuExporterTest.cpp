// The tray menu as trays read it over a private session bus: every call is answered at once, an item keeps
// its id for as long as it stands for the same thing, and every change of the menu is told unasked.
#include "Wrenlings/tray/DBusMenuExporter.h"
#include "DBusMenuLayout.h"

#include "support/EventLoop.h"
#include "system/DbusDaemon.h"
#include "views/LeakSuppressions.h"

#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

namespace wrenlings {
namespace {

// What the menu announced, as a tray hears it, in order with the replies to the sentinels it sent.
class Listener final : public QObject {
    Q_OBJECT
  public:
    QList<uint> layouts;
    // The menu each new layout named.
    QList<int> parents;
    int propertyUpdates = 0;
    // "layout", "properties" and "sentinel", as they came.
    QStringList heard;

  public Q_SLOTS:
    void layoutUpdated(uint revision, int parent) {
        layouts.append(revision);
        parents.append(parent);
        heard.append(QStringLiteral("layout"));
    }
    void itemsPropertiesUpdated(const QDBusMessage&) {
        ++propertyUpdates;
        heard.append(QStringLiteral("properties"));
    }
    void sentinel(const QDBusMessage&) { heard.append(QStringLiteral("sentinel")); }
};

using Entry = wrenlings::testing::MenuEntry;

MenuItemSpec command(std::string key, std::string title, MenuAction action) {
    MenuItemSpec item;
    item.key = std::move(key);
    item.title = std::move(title);
    item.action = std::move(action);
    return item;
}

// The shape of the app's menu: a status line, the pause (or its end), a checked member in a submenu.
std::vector<MenuItemSpec> menuOf(const std::string& upNext, bool paused) {
    MenuItemSpec status;
    status.key = "upNext";
    status.title = upNext;
    status.enabled = false;
    MenuItemSpec pause;
    pause.key = "pause";
    pause.title = "Pause";
    pause.children = {command("hour", "For 1 hour", MenuAction::pause(60)),
                      command("morning", "Until tomorrow morning", MenuAction::pauseUntilMorning())};
    MenuItemSpec member = command("pack:melo", "Melo", MenuAction::setMember("water", "melo"));
    member.checked = true;
    MenuItemSpec crew;
    crew.key = "crew";
    crew.title = "Your crew";
    crew.children = {member, command("pack:puddle", "Puddle", MenuAction::setMember("water", "puddle"))};
    return {status,
            MenuItemSpec::separator(),
            command("poke", "Poke Melo", MenuAction::sayHi()),
            paused ? command("resume", "Resume", MenuAction::resume()) : pause,
            crew,
            MenuItemSpec::separator(),
            command("quit", "Quit Wrenlings", MenuAction::quit())};
}

// The menu with the focus entry as a plain row, and as a submenu under the same key.
std::pair<std::vector<MenuItemSpec>, std::vector<MenuItemSpec>> focusAsRowAndSubmenu() {
    std::vector<MenuItemSpec> plain = menuOf("Up next: Melo at 14:30", false);
    plain[2] = command("focus", "End focus session", MenuAction::endFocus());
    std::vector<MenuItemSpec> menu = plain;
    menu[2] = MenuItemSpec{};
    menu[2].key = "focus";
    menu[2].title = "Start a focus session";
    menu[2].children = {command("minutes:25", "25 minutes", MenuAction::startFocus(25))};
    return {plain, menu};
}

const QString invalidArgs = QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs");

// A tray in a process of its own, as XFCE's panel: reads the menu, opens it and says no more. Each line on
// its standard input asks for the layout's revision it is served; it prints each.
const char* const silentTray = R"py(
import sys
from gi.repository import Gio, GLib
bus = Gio.DBusConnection.new_for_address_sync(sys.argv[1], Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
                                              Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
def call(method, arguments):
    return bus.call_sync(sys.argv[2], "/MenuBar", "com.canonical.dbusmenu", method, arguments, None,
                         Gio.DBusCallFlags.NONE, 10000, None).unpack()
def revision():
    print(call("GetLayout", GLib.Variant("(iias)", (0, -1, [])))[0], flush=True)
revision()
call("AboutToShowGroup", GLib.Variant("(ai)", ([0],)))
for line in sys.stdin:
    revision()
)py";

class DBusMenuExporterTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!testing::DbusDaemon::installed())
            return;
        bus = new testing::DbusDaemon();
        static int argc = 1;
        static char name[] = "dbus-menu-exporter-test";
        static char* argv[] = {name, nullptr};
        app = new QApplication(argc, argv);
    }

    static void TearDownTestSuite() {
        delete app;
        app = nullptr;
        delete bus;
        bus = nullptr;
    }

    void SetUp() override {
        if (!app || bus->address().empty())
            GTEST_SKIP() << "no dbus-daemon";
        static int count = 0;
        const QString address = QString::fromStdString(bus->address());
        tray = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(address, QStringLiteral("tray-%1").arg(++count)));
        mine = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(address, QStringLiteral("app-%1").arg(count)));
        ASSERT_TRUE(tray->isConnected());
        ASSERT_TRUE(mine->isConnected());
        exporter = std::make_unique<DBusMenuExporter>(*mine);
        exporter->aboutToShow = [this] {
            ++fills;
            exporter->setItems(specs);
        };
        exporter->onAction = [this](const MenuAction& action) { chosen.push_back(action); };
        ASSERT_TRUE(exporter->start());
        const QString service = mine->baseService(), path = DBusMenuExporter::objectPath(),
                      interface = QStringLiteral("com.canonical.dbusmenu");
        ASSERT_TRUE(tray->connect(service, path, interface, QStringLiteral("LayoutUpdated"), &listener,
                                  SLOT(layoutUpdated(uint, int))));
        ASSERT_TRUE(tray->connect(service, path, interface, QStringLiteral("ItemsPropertiesUpdated"),
                                  &listener, SLOT(itemsPropertiesUpdated(QDBusMessage))));
    }

    void TearDown() override {
        exporter.reset();
        if (tray)
            QDBusConnection::disconnectFromBus(tray->name());
        if (mine)
            QDBusConnection::disconnectFromBus(mine->name());
    }

    // What the tray heard of up to now: a call's reply comes after every signal sent before it.
    QStringList heardUpToNow() {
        QDBusMessage message = QDBusMessage::createMethodCall(
            mine->baseService(), DBusMenuExporter::objectPath(), QStringLiteral("com.canonical.dbusmenu"),
            QStringLiteral("GetLayout"));
        message.setArguments({0, 0, QStringList()});
        const auto sentinels = [this] { return listener.heard.count(QStringLiteral("sentinel")); };
        const qsizetype before = sentinels();
        EXPECT_TRUE(tray->callWithCallback(message, &listener, SLOT(sentinel(QDBusMessage))));
        EXPECT_TRUE(testing::waitFor([&] { return sentinels() > before; }, 15000));
        QStringList heard = listener.heard;
        heard.removeAll(QStringLiteral("sentinel"));
        return heard;
    }

    // A call from the tray, with a timeout well short of the 25 s a tray waits by default.
    QDBusMessage call(const QString& member, const QVariantList& arguments) {
        QDBusMessage message =
            QDBusMessage::createMethodCall(mine->baseService(), DBusMenuExporter::objectPath(),
                                           QStringLiteral("com.canonical.dbusmenu"), member);
        message.setArguments(arguments);
        QDBusPendingCall pending = tray->asyncCall(message, 8000);
        EXPECT_TRUE(testing::waitFor([&] { return pending.isFinished(); }, 15000));
        return pending.reply();
    }

    // The whole layout and its revision.
    std::pair<Entry, uint> layout() {
        const QDBusMessage reply = call(QStringLiteral("GetLayout"), {0, -1, QStringList()});
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        if (reply.arguments().size() != 2)
            return {};
        return {Entry::read(reply.arguments().at(1).value<QDBusArgument>()),
                reply.arguments().at(0).toUInt()};
    }

    std::map<QString, int> ids() {
        std::map<QString, int> result;
        layout().first.ids(result);
        return result;
    }

    QDBusMessage event(int id, const char* name) {
        return call(QStringLiteral("Event"),
                    {id, QString::fromLatin1(name), QVariant::fromValue(QDBusVariant(0)), 0u});
    }

    QDBusMessage click(int id) { return event(id, "clicked"); }

    static inline testing::DbusDaemon* bus = nullptr;
    static inline QApplication* app = nullptr;
    std::unique_ptr<QDBusConnection> tray;
    std::unique_ptr<QDBusConnection> mine;
    std::vector<MenuItemSpec> specs = menuOf("Up next: Melo at 14:30", false);
    std::unique_ptr<DBusMenuExporter> exporter;
    Listener listener;
    std::vector<MenuAction> chosen;
    int fills = 0;
};

TEST_F(DBusMenuExporterTest, EveryCallIsAnsweredAtOnceWithAnErrorWhereItCannotBeServed) {
    // Before any layout was asked for, an item's property is there to read.
    const QDBusMessage early = call(QStringLiteral("GetProperty"), {1, QStringLiteral("label")});
    EXPECT_EQ(early.type(), QDBusMessage::ReplyMessage) << early.errorMessage().toStdString();

    const std::map<QString, int> held = ids();
    ASSERT_TRUE(held.contains("Quit Wrenlings"));
    const int plain = held.at("Quit Wrenlings");
    struct Case {
        const char* what;
        QString member;
        QVariantList arguments;
        bool served;
    };
    const std::vector<Case> cases{
        {"a plain item's label", "GetProperty", {plain, QStringLiteral("label")}, true},
        {"a plain item's toggle state", "GetProperty", {plain, QStringLiteral("toggle-state")}, false},
        {"a plain item's icon name", "GetProperty", {plain, QStringLiteral("icon-name")}, false},
        {"an unknown item's label", "GetProperty", {9999, QStringLiteral("label")}, false},
        {"an unknown item's layout", "GetLayout", {9999, -1, QStringList()}, false},
        {"a click on an unknown item",
         "Event",
         {9999, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u},
         false},
        {"an unknown item about to show", "AboutToShow", {9999}, false},
        {"only unknown items about to show",
         "AboutToShowGroup",
         {QVariant::fromValue(QList<int>{9999, 9998})},
         false},
        {"unknown items' properties",
         "GetGroupProperties",
         {QVariant::fromValue(QList<int>{9999}), QStringList()},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QDBusMessage reply = call(c.member, c.arguments);
        if (c.served) {
            EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        } else {
            EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage);
            EXPECT_EQ(reply.errorName(), invalidArgs) << reply.errorMessage().toStdString();
        }
    }
    EXPECT_EQ(call("GetProperty", {plain, QStringLiteral("label")})
                  .arguments()
                  .value(0)
                  .value<QDBusVariant>()
                  .variant(),
              QVariant(QStringLiteral("Quit Wrenlings")));
}

TEST_F(DBusMenuExporterTest, OneGroupOfShowsFillsTheMenuOnceWhateverItNames) {
    QList<int> ids(10000, 0);
    ids.append(QList<int>(100, 9999));
    const QDBusMessage reply = call(QStringLiteral("AboutToShowGroup"), {QVariant::fromValue(ids)});
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    EXPECT_EQ(fills, 1);
    ASSERT_EQ(reply.arguments().size(), 2);
    EXPECT_EQ(qdbus_cast<QList<int>>(reply.arguments().at(0)), QList<int>{0})
        << "the first filling changed it";
    EXPECT_EQ(qdbus_cast<QList<int>>(reply.arguments().at(1)), QList<int>{9999}) << "each unknown id once";
}

TEST_F(DBusMenuExporterTest, AnItemKeepsItsIdWhileItStandsForTheSameThingAndChangesAreToldUnasked) {
    const auto [before, revision] = layout();
    // The first filling came before the tray's first look, which read it: there is nothing to tell.
    EXPECT_TRUE(heardUpToNow().isEmpty());
    std::map<QString, int> held;
    before.ids(held);
    ASSERT_TRUE(held.contains("For 1 hour"));

    // Trays fill the menu each time they show it: nothing it holds changed, so nothing changes for them.
    for (int i = 0; i < 3; ++i) {
        const QDBusMessage shown = call(QStringLiteral("AboutToShow"), {0});
        ASSERT_EQ(shown.type(), QDBusMessage::ReplyMessage) << shown.errorMessage().toStdString();
        EXPECT_FALSE(shown.arguments().value(0).toBool()) << "filling " << i;
        ASSERT_EQ(event(0, "closed").type(), QDBusMessage::ReplyMessage);
    }
    EXPECT_EQ(fills, 4);
    const auto [again, sameRevision] = layout();
    std::map<QString, int> now;
    again.ids(now);
    EXPECT_EQ(now, held);
    EXPECT_EQ(sameRevision, revision);

    // A click with the id the tray holds acts.
    ASSERT_EQ(click(held.at("For 1 hour")).type(), QDBusMessage::ReplyMessage);
    ASSERT_TRUE(testing::waitFor([&] { return !chosen.empty(); }));
    EXPECT_EQ(chosen.back(), MenuAction::pause(60));
    EXPECT_TRUE(heardUpToNow().isEmpty());

    // The app tells the menu's entries when what it holds changes, with no tray asking: a new line is told
    // as a change of properties, with the ids kept.
    exporter->setItems(menuOf("Up next: Puddle at 15:00", false));
    ASSERT_TRUE(testing::waitFor([&] { return listener.propertyUpdates > 0; }));
    EXPECT_TRUE(listener.layouts.isEmpty());
    now.clear();
    layout().first.ids(now);
    EXPECT_EQ(now.at("Up next: Puddle at 15:00"), held.at("Up next: Melo at 14:30"));
    EXPECT_EQ(now.at("Quit Wrenlings"), held.at("Quit Wrenlings"));

    // A pause changes what the menu holds: a new layout, told at once, where what stayed keeps its id.
    specs = menuOf("Paused for 1 hour", true);
    exporter->setItems(specs);
    ASSERT_TRUE(testing::waitFor([&] { return !listener.layouts.isEmpty(); }));
    const auto [paused, pausedRevision] = layout();
    EXPECT_EQ(pausedRevision, listener.layouts.last());
    EXPECT_NE(pausedRevision, revision);
    now.clear();
    paused.ids(now);
    EXPECT_TRUE(now.contains("Resume"));
    EXPECT_FALSE(now.contains("For 1 hour"));
    for (const char* kept : {"Quit Wrenlings", "Poke Melo", "Melo", "Puddle"})
        EXPECT_EQ(now.at(kept), held.at(kept)) << kept;
    EXPECT_EQ(click(held.at("For 1 hour")).errorName(), invalidArgs)
        << "an entry that is gone is not clicked";
    ASSERT_EQ(click(held.at("Puddle")).type(), QDBusMessage::ReplyMessage);
    ASSERT_TRUE(testing::waitFor([&] { return chosen.size() == 2; }));
    EXPECT_EQ(chosen.back(), MenuAction::setMember("water", "puddle"));

    // What the app holds changed while no one looked: the tray's next look fills it and says so, and a tray
    // that closes the menu without reading it again is told.
    specs = menuOf("Paused for 1 hour", false);
    const int told = listener.layouts.size();
    const QDBusMessage shown = call(QStringLiteral("AboutToShow"), {0});
    EXPECT_TRUE(shown.arguments().value(0).toBool());
    ASSERT_EQ(event(0, "closed").type(), QDBusMessage::ReplyMessage);
    EXPECT_TRUE(testing::waitFor([&] { return listener.layouts.size() > told; }));
}

TEST_F(DBusMenuExporterTest, AboutToShowSaysWhetherWhatATrayHoldsOfAMenuDiffersFromTheMenu) {
    // A second tray on the bus, with a look of its own.
    auto other = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(
        QString::fromStdString(bus->address()), QStringLiteral("other-") + mine->name()));
    ASSERT_TRUE(other->isConnected());
    const auto from = [&](QDBusConnection& connection, const QString& member, const QVariantList& arguments) {
        QDBusMessage message =
            QDBusMessage::createMethodCall(mine->baseService(), DBusMenuExporter::objectPath(),
                                           QStringLiteral("com.canonical.dbusmenu"), member);
        message.setArguments(arguments);
        QDBusPendingCall pending = connection.asyncCall(message, 8000);
        EXPECT_TRUE(testing::waitFor([&] { return pending.isFinished(); }, 15000));
        return pending.reply();
    };
    // The user opens the menu and closes it again, as trays tell it.
    const auto show = [&](QDBusConnection& connection) {
        const QDBusMessage reply = from(connection, QStringLiteral("AboutToShow"), {0});
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        EXPECT_EQ(from(connection, QStringLiteral("Event"),
                       {0, QStringLiteral("closed"), QVariant::fromValue(QDBusVariant(0)), 0u})
                      .type(),
                  QDBusMessage::ReplyMessage);
        return reply.arguments().value(0).toBool();
    };
    const auto read = [&](QDBusConnection& connection) {
        EXPECT_EQ(from(connection, QStringLiteral("GetLayout"), {0, -1, QStringList()}).type(),
                  QDBusMessage::ReplyMessage);
    };

    read(*tray);
    EXPECT_FALSE(show(*tray)) << "it holds what it read";
    EXPECT_TRUE(show(*other)) << "it never read the menu";
    const int pause = ids().at("Pause");
    EXPECT_TRUE(from(*other, QStringLiteral("AboutToShow"), {pause}).arguments().value(0).toBool())
        << "a submenu of a menu it never read";
    EXPECT_EQ(qdbus_cast<QList<int>>(from(*other, QStringLiteral("AboutToShowGroup"),
                                          {QVariant::fromValue(QList<int>{pause, 9999})})
                                         .arguments()
                                         .value(0)),
              QList<int>{pause});
    read(*other);
    EXPECT_FALSE(show(*other));

    // The next moment's line, found as the first tray opens the menu: the other one, whose menu is closed, is
    // told it at once and holds it.
    specs = menuOf("Up next: Puddle at 15:00", false);
    EXPECT_TRUE(show(*tray));
    EXPECT_FALSE(show(*other));

    // Told unasked: a tray that has not read it since is still told so when it opens the menu.
    specs = menuOf("Paused for 1 hour", true);
    exporter->setItems(specs);
    ASSERT_TRUE(testing::waitFor([&] { return !listener.layouts.isEmpty(); }));
    EXPECT_TRUE(show(*other));
    // Each menu by what the tray holds of it: the crew's items stayed as they were.
    const int crew = ids().at("Your crew");
    EXPECT_FALSE(from(*other, QStringLiteral("AboutToShow"), {crew}).arguments().value(0).toBool());
    EXPECT_EQ(from(*other, QStringLiteral("Event"),
                   {crew, QStringLiteral("closed"), QVariant::fromValue(QDBusVariant(0)), 0u})
                  .type(),
              QDBusMessage::ReplyMessage);

    // A tray that leaves takes what it read with it: nothing is sent to it any more, while the one that stays
    // is still told. A monitor of the bus sees what is sent to either.
    read(*other);
    read(*tray);
    const QString gone = other->baseService(), stays = tray->baseService();
    QProcess monitor;
    monitor.setProcessChannelMode(QProcess::MergedChannels);
    monitor.start(QStringLiteral("dbus-monitor"),
                  {QStringLiteral("--address"), QString::fromStdString(bus->address()),
                   QStringLiteral("type='signal',destination='%1'").arg(gone),
                   QStringLiteral("type='signal',destination='%1'").arg(stays)});
    QByteArray seen;
    const auto monitored = [&](const QString& text) {
        return testing::waitFor(
            [&] {
                seen += monitor.readAll();
                return seen.contains(text.toUtf8());
            },
            15000);
    };
    // It shows it watches once the bus took it as a monitor.
    ASSERT_TRUE(monitored(QStringLiteral("NameLost"))) << seen.toStdString();
    const auto fromApp = [&](const QString& name) {
        return QStringLiteral("sender=%1 -> destination=%2 ").arg(mine->baseService(), name);
    };
    // While both are there, both are told.
    specs = menuOf("Paused for 2 hours", true);
    exporter->setItems(specs);
    ASSERT_TRUE(monitored(fromApp(gone))) << seen.toStdString();
    ASSERT_TRUE(monitored(fromApp(stays))) << seen.toStdString();

    const QString name = other->name();
    other.reset();
    QDBusConnection::disconnectFromBus(name);
    // The bus says the tray left before it answers the staying tray's next call, and the app hears of it
    // before that tray's next call reaches it.
    QDBusConnectionInterface* busItself = tray->interface();
    ASSERT_TRUE(testing::waitFor([&] { return !busItself->isServiceRegistered(gone).value(); }, 15000));
    heardUpToNow();
    seen.clear();
    // What the app sends at one change reaches the monitor before what it sends at the next.
    exporter->setItems(menuOf("Paused for 3 hours", true));
    specs = menuOf("Paused for 4 hours", true);
    exporter->setItems(specs);
    const QByteArray toStaying = fromApp(stays).toUtf8();
    ASSERT_TRUE(testing::waitFor(
        [&] {
            seen += monitor.readAll();
            return seen.count(toStaying) >= 2;
        },
        15000))
        << seen.toStdString();
    EXPECT_FALSE(seen.contains(fromApp(gone).toUtf8())) << seen.toStdString();
    monitor.kill();
    monitor.waitForFinished();

    // The menu stays whole for the one that stays.
    read(*tray);
    EXPECT_FALSE(show(*tray));
}

TEST_F(DBusMenuExporterTest, AMenuOpenInATrayStaysAsItOpenedUntilItClosesAndOnlyThatTrayWaits) {
    auto other = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(
        QString::fromStdString(bus->address()), QStringLiteral("other-") + mine->name()));
    ASSERT_TRUE(other->isConnected());
    Listener otherHeard;
    ASSERT_TRUE(other->connect(mine->baseService(), DBusMenuExporter::objectPath(),
                               QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("LayoutUpdated"),
                               &otherHeard, SLOT(layoutUpdated(uint, int))));
    const auto otherReads = [&] {
        QDBusMessage message = QDBusMessage::createMethodCall(
            mine->baseService(), DBusMenuExporter::objectPath(), QStringLiteral("com.canonical.dbusmenu"),
            QStringLiteral("GetLayout"));
        message.setArguments({0, -1, QStringList()});
        QDBusPendingCall pending = other->asyncCall(message, 8000);
        EXPECT_TRUE(testing::waitFor([&] { return pending.isFinished(); }, 15000));
        return pending.reply().type() == QDBusMessage::ReplyMessage;
    };

    struct Case {
        const char* how;
        QString member;
        QVariantList arguments;
    };
    const std::vector<Case> cases{
        {"asked to show", QStringLiteral("AboutToShow"), {0}},
        {"said it opened",
         QStringLiteral("Event"),
         {0, QStringLiteral("opened"), QVariant::fromValue(QDBusVariant(0)), 0u}},
    };
    bool paused = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        specs = menuOf("Up next: Melo at 14:30", paused);
        exporter->setItems(specs);
        const auto [before, revision] = layout();
        ASSERT_TRUE(otherReads());
        std::map<QString, int> held;
        before.ids(held);
        ASSERT_EQ(call(c.member, c.arguments).type(), QDBusMessage::ReplyMessage);
        listener.heard.clear();
        otherHeard.layouts.clear();

        // The menu changes while it is open: a new layout and a new line.
        paused = !paused;
        specs = menuOf(paused ? "Paused for 1 hour" : "Up next: Puddle at 15:00", paused);
        exporter->setItems(specs);
        // The other tray, whose menu is closed, is told at once.
        EXPECT_TRUE(testing::waitFor([&] { return !otherHeard.layouts.isEmpty(); }));
        // The one with the menu open is told nothing and reads what it opened, for as long as it is open,
        // whichever way it asks.
        EXPECT_TRUE(heardUpToNow().isEmpty());
        const auto [during, duringRevision] = layout();
        EXPECT_EQ(duringRevision, revision);
        std::map<QString, int> duringIds;
        during.ids(duringIds);
        EXPECT_EQ(duringIds, held);
        EXPECT_EQ(
            call(QStringLiteral("GetProperty"), {held.at("Up next: Melo at 14:30"), QStringLiteral("label")})
                .arguments()
                .value(0)
                .value<QDBusVariant>()
                .variant(),
            QVariant(QStringLiteral("Up next: Melo at 14:30")));
        const int crew = held.at("Your crew");
        const QDBusMessage submenu = call(QStringLiteral("AboutToShow"), {crew});
        ASSERT_EQ(submenu.type(), QDBusMessage::ReplyMessage) << submenu.errorMessage().toStdString();
        EXPECT_FALSE(submenu.arguments().value(0).toBool()) << "it holds the submenu it opened";
        EXPECT_TRUE(heardUpToNow().isEmpty());

        // A submenu closing leaves the menu open; the menu closing brings the news, and the menu as it is.
        ASSERT_EQ(event(crew, "closed").type(), QDBusMessage::ReplyMessage);
        EXPECT_TRUE(heardUpToNow().isEmpty());
        ASSERT_EQ(event(0, "closed").type(), QDBusMessage::ReplyMessage);
        EXPECT_TRUE(heardUpToNow().contains(QStringLiteral("layout")));
        const auto [after, afterRevision] = layout();
        EXPECT_GT(afterRevision, revision);
        EXPECT_NE(after.find(paused ? "Resume" : "Pause"), nullptr);
    }
}

TEST_F(DBusMenuExporterTest,
       ATrayThatReadsOneLevelAtATimeHoldsEverySubmenuBeforeItOpensAndHearsWhichChanged) {
    // Reads as Qt's importer does: a menu one level deep, when it first needs it or when a new layout names
    // it.
    std::map<int, std::vector<int>> menus;
    std::map<QString, int> all;
    const auto readMenu = [&](int id) {
        const QDBusMessage reply = call(QStringLiteral("GetLayout"), {id, 1, QStringList()});
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        std::vector<int> children;
        if (reply.arguments().size() == 2) {
            const Entry menu = Entry::read(reply.arguments().at(1).value<QDBusArgument>());
            menu.ids(all);
            for (const Entry& child : menu.children)
                children.push_back(child.id);
        }
        menus[id] = children;
    };
    // Reads every menu the app named since it last looked, until it names no more.
    const auto readNamed = [&] {
        for (int round = 0; round < 10; ++round) {
            heardUpToNow();
            const QList<int> named = listener.parents;
            listener.parents.clear();
            listener.layouts.clear();
            if (named.isEmpty())
                return;
            for (int id : named)
                readMenu(id);
        }
        ADD_FAILURE() << "the app kept naming menus";
    };
    const auto needsReading = [&](int id) {
        const QDBusMessage reply = call(QStringLiteral("AboutToShow"), {id});
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        return reply.arguments().value(0).toBool();
    };

    readMenu(0);
    readNamed();
    const int pause = all.at("Pause"), crew = all.at("Your crew");
    // Named once the root was read, so each submenu's items are there when it first opens.
    EXPECT_EQ(menus[pause].size(), 2u);
    EXPECT_EQ(menus[crew].size(), 2u);
    listener.heard.clear();
    EXPECT_FALSE(needsReading(0));
    EXPECT_FALSE(needsReading(crew));
    EXPECT_FALSE(needsReading(pause));
    ASSERT_EQ(event(0, "closed").type(), QDBusMessage::ReplyMessage);
    EXPECT_TRUE(heardUpToNow().isEmpty());

    // A member joins the crew: the new layout names the crew's menu, not the root, whose items stayed.
    std::vector<MenuItemSpec> joined = menuOf("Up next: Melo at 14:30", false);
    joined[4].children.push_back(command("pack:drip", "Drip", MenuAction::setMember("water", "drip")));
    specs = joined;
    exporter->setItems(specs);
    ASSERT_TRUE(testing::waitFor([&] { return !listener.parents.isEmpty(); }));
    heardUpToNow();
    EXPECT_EQ(listener.parents, QList<int>{crew});
    // Before the tray reads it, the crew's menu is told as changed when it opens.
    EXPECT_TRUE(needsReading(crew));
    ASSERT_EQ(event(0, "closed").type(), QDBusMessage::ReplyMessage);
    listener.parents.clear();
    readMenu(crew);
    EXPECT_EQ(menus[crew].size(), 3u);
    EXPECT_FALSE(needsReading(crew));
    EXPECT_FALSE(needsReading(pause)) << "what it read of another menu is still the menu";
    ASSERT_EQ(event(0, "closed").type(), QDBusMessage::ReplyMessage);
}

TEST_F(DBusMenuExporterTest, ATrayThatNeverSaysItsMenuClosedIsToldOnceTheDisplayNoLongerDrawsIt) {
    // As XFCE's panel asks: about to show the root, not waiting for the answer, and never an event.
    const auto opens = [&] {
        QDBusMessage message = QDBusMessage::createMethodCall(
            mine->baseService(), DBusMenuExporter::objectPath(), QStringLiteral("com.canonical.dbusmenu"),
            QStringLiteral("AboutToShowGroup"));
        message.setArguments({QVariant::fromValue(QList<int>{0})});
        ASSERT_TRUE(tray->send(message));
        heardUpToNow();
    };
    // The display, which draws a menu of this process (the tray here) while `drawn` says so.
    std::optional<bool> drawn = false;
    std::vector<std::int32_t> asked;
    std::vector<std::chrono::steady_clock::time_point> looks;
    exporter->menuShownBy = [&](std::int32_t pid) {
        asked.push_back(pid);
        looks.push_back(std::chrono::steady_clock::now());
        return drawn;
    };
    const auto lookedAtSince = [&](std::size_t before) {
        return testing::waitFor([&] { return looks.size() > before; }, 15000);
    };
    layout();
    const auto opening = std::chrono::steady_clock::now();
    opens();
    drawn = true;
    listener.heard.clear();
    specs = menuOf("Paused for 1 hour", true);
    exporter->setItems(specs);
    ASSERT_TRUE(testing::waitFor([&] { return !asked.empty(); }));
    EXPECT_EQ(asked.front(), static_cast<std::int32_t>(QCoreApplication::applicationPid()));
    EXPECT_TRUE(heardUpToNow().isEmpty()) << "not while the menu is drawn";
    // Held open for longer than a tray whose display cannot tell is taken to keep it: still not told.
    ASSERT_TRUE(testing::waitFor([&] { return looks.back() - opening > std::chrono::seconds(10); }, 20000))
        << "the display was no longer looked at";
    EXPECT_TRUE(heardUpToNow().isEmpty()) << "not while the menu is drawn";
    drawn = false;
    EXPECT_TRUE(testing::waitFor([&] { return listener.heard.contains(QStringLiteral("layout")); }, 5000));

    // It tells when a submenu opens and closes, as XFCE's panel does, never when the menu itself does: a
    // change under the open submenu is told once the whole menu is gone.
    const int crew = ids().at("Your crew");
    drawn = true;
    opens();
    ASSERT_EQ(event(crew, "opened").type(), QDBusMessage::ReplyMessage);
    listener.heard.clear();
    std::vector<MenuItemSpec> joined = menuOf("Paused for 1 hour", true);
    joined[4].children.push_back(command("pack:drip", "Drip", MenuAction::setMember("water", "drip")));
    specs = joined;
    exporter->setItems(specs);
    ASSERT_EQ(event(crew, "closed").type(), QDBusMessage::ReplyMessage);
    ASSERT_TRUE(lookedAtSince(looks.size()));
    EXPECT_TRUE(heardUpToNow().isEmpty()) << "not while the menu is drawn";
    drawn = false;
    EXPECT_TRUE(testing::waitFor([&] { return listener.heard.contains(QStringLiteral("layout")); }, 5000));
    EXPECT_NE(layout().first.find("Drip"), nullptr);

    // Where the display cannot tell, a change reaches it a while after it last asked, the menu closed by
    // then.
    layout();
    drawn = std::nullopt;
    opens();
    listener.heard.clear();
    specs = menuOf("Up next: Puddle at 15:00", false);
    exporter->setItems(specs);
    EXPECT_TRUE(heardUpToNow().isEmpty());
    EXPECT_TRUE(testing::waitFor([&] { return listener.heard.contains(QStringLiteral("layout")); }, 20000));
}

TEST_F(DBusMenuExporterTest, EachTrayThatNeverSaysItsMenuClosedIsWatchedOnItsOwn) {
    std::optional<bool> drawn = true;
    std::vector<std::int32_t> looked;
    const auto ours = static_cast<std::int32_t>(QCoreApplication::applicationPid());
    exporter->menuShownBy = [&](std::int32_t pid) -> std::optional<bool> {
        looked.push_back(pid);
        return pid == ours ? drawn : std::nullopt;
    };
    // Another tray, in a process of its own whose menus the display cannot tell of, opens the menu first.
    QProcess other;
    other.start(QStringLiteral("/usr/bin/python3"),
                {QStringLiteral("-c"), QString::fromUtf8(silentTray), QString::fromStdString(bus->address()),
                 mine->baseService()});
    ASSERT_TRUE(other.waitForStarted());
    const auto revisionOfOther = [&] {
        EXPECT_TRUE(testing::waitFor([&] { return other.canReadLine(); }, 15000));
        return other.readLine().trimmed().toUInt();
    };
    const uint before = revisionOfOther();
    // Its menu was looked for once, in vain.
    ASSERT_TRUE(testing::waitFor([&] { return !looked.empty(); }, 15000));
    ASSERT_NE(looked.front(), ours);

    // This tray opens it after, and the menu changes under both.
    layout();
    QDBusMessage message = QDBusMessage::createMethodCall(mine->baseService(), DBusMenuExporter::objectPath(),
                                                          QStringLiteral("com.canonical.dbusmenu"),
                                                          QStringLiteral("AboutToShowGroup"));
    message.setArguments({QVariant::fromValue(QList<int>{0})});
    ASSERT_TRUE(tray->send(message));
    heardUpToNow();
    listener.heard.clear();
    specs = menuOf("Paused for 1 hour", true);
    exporter->setItems(specs);
    ASSERT_TRUE(testing::waitFor([&] { return std::ranges::count(looked, ours) > 0; }, 15000));
    EXPECT_TRUE(heardUpToNow().isEmpty()) << "not while the menu is drawn";
    drawn = false;
    // Told once its own menu is gone, while the other is still taken to have its menu open.
    ASSERT_TRUE(testing::waitFor([&] { return listener.heard.contains(QStringLiteral("layout")); }, 15000));
    other.write("read\n");
    EXPECT_EQ(revisionOfOther(), before) << "the other tray's menu was taken to be closed already";
    other.closeWriteChannel();
    EXPECT_TRUE(other.waitForFinished());
}

TEST_F(DBusMenuExporterTest, RecordsOfTraysGoWithCallersThatLeftAndStayFewWhateverCallersDo) {
    const QString address = QString::fromStdString(bus->address());
    const auto callFrom = [&](QDBusConnection& caller, int round) {
        QDBusMessage message = QDBusMessage::createMethodCall(
            mine->baseService(), DBusMenuExporter::objectPath(), QStringLiteral("com.canonical.dbusmenu"),
            round % 2 ? QStringLiteral("AboutToShow") : QStringLiteral("GetLayout"));
        message.setArguments(round % 2 ? QVariantList{0} : QVariantList{0, -1, QStringList()});
        return caller.send(message);
    };
    // A call that keeps no record: its answer comes once the app handled what came before it.
    const auto handled = [&] {
        EXPECT_EQ(call(QStringLiteral("GetProperty"), {0, QStringLiteral("children-display")}).type(),
                  QDBusMessage::ReplyMessage);
    };
    layout();
    ASSERT_EQ(exporter->trays(), 1);
    // Records not yet known to be on the bus make room first, and the bus's answer may come after callers
    // that came later: the tray is known there before they come.
    ASSERT_TRUE(testing::waitFor([&] { return exporter->knownOnBus(tray->baseService()); }, 15000));

    // Callers that ask for the menu, or open it, and leave before the answer, as `dbus-send` does without
    // waiting for a reply: each one's record goes soon after, and the tray that stays keeps its own.
    static int callers = 0;
    qsizetype most = 0;
    for (int batch = 0; batch < 20; ++batch) {
        for (int i = 0; i < 500; ++i) {
            const QString name = QStringLiteral("leaving-%1").arg(++callers);
            {
                QDBusConnection caller = QDBusConnection::connectToBus(address, name);
                ASSERT_TRUE(caller.isConnected());
                ASSERT_TRUE(callFrom(caller, i));
            }
            QDBusConnection::disconnectFromBus(name);
        }
        handled();
        ASSERT_TRUE(testing::waitFor(
            [&] {
                most = std::max(most, exporter->trays());
                return exporter->trays() == 1;
            },
            15000))
            << exporter->trays() << " records after " << callers << " callers";
    }
    EXPECT_LE(most, DBusMenuExporter::mostTrays);
    listener.heard.clear();
    specs = menuOf("Up next: Puddle at 15:00", false);
    exporter->setItems(specs);
    EXPECT_TRUE(testing::waitFor([&] { return listener.heard.contains(QStringLiteral("properties")); }))
        << "the tray that stayed lost its record";

    // Callers that stay: only so many are kept a record of.
    std::vector<QString> staying;
    for (qsizetype i = 0; i < DBusMenuExporter::mostTrays + 16; ++i) {
        staying.push_back(QStringLiteral("staying-%1").arg(++callers));
        QDBusConnection caller = QDBusConnection::connectToBus(address, staying.back());
        ASSERT_TRUE(callFrom(caller, 0));
    }
    handled();
    EXPECT_LE(exporter->trays(), DBusMenuExporter::mostTrays);
    for (const QString& name : staying)
        QDBusConnection::disconnectFromBus(name);
    EXPECT_TRUE(testing::waitFor([&] { return exporter->trays() <= 1; }, 15000)) << exporter->trays();
}

TEST_F(DBusMenuExporterTest, ATrayThatReadsOneLevelAtATimeKeepsNoIdsOfSubmenusThatLeft) {
    // An entry that turns into a submenu and back comes under a new id each time; the tray reads the root one
    // level deep after each change and is named the new submenu.
    const auto [plain, menu] = focusAsRowAndSubmenu();
    for (int round = 0; round < 50; ++round) {
        specs = round % 2 ? plain : menu;
        exporter->setItems(specs);
        ASSERT_EQ(call(QStringLiteral("GetLayout"), {0, 1, QStringList()}).type(),
                  QDBusMessage::ReplyMessage);
    }
    heardUpToNow();
    // The root, and the two submenus there are now.
    EXPECT_EQ(exporter->idsKept(tray->baseService()), 3);
}

TEST_F(DBusMenuExporterTest, AnEntryThatBecomesASubmenuIsAnotherItem) {
    // Trays make an item's kind once, when they first see it: an entry of the same key that turns into a
    // submenu (or back) comes under a new id, so no tray keeps a plain row where a submenu now is.
    const auto [plain, menu] = focusAsRowAndSubmenu();
    specs = plain;
    exporter->setItems(specs);
    const int leaf = ids().at("End focus session");
    specs = menu;
    exporter->setItems(specs);
    const std::map<QString, int> now = ids();
    EXPECT_NE(now.at("Start a focus session"), leaf);
    EXPECT_EQ(click(leaf).errorName(), invalidArgs);
    specs = plain;
    exporter->setItems(specs);
    EXPECT_NE(ids().at("End focus session"), now.at("Start a focus session"));
}

} // namespace
} // namespace wrenlings

#include "DBusMenuExporterTest.moc"
