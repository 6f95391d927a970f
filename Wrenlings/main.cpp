#include "Wrenlings/AppController.h"
#include "Wrenlings/AppIdentity.h"
#include "Wrenlings/BuiltInKeys.h"
#include "Wrenlings/LiveSnapshotPort.h"
#include "Wrenlings/LoginItem.h"
#include "Wrenlings/QtPlatform.h"
#include "Wrenlings/QuitSignals.h"
#include "Wrenlings/SingleInstance.h"
#include "Wrenlings/X11EventWatcher.h"
#include "WrenlingsCore/FileStore.h"
#include "WrenlingsData/DataBundle.h"
#include "WrenlingsData/SchedulerSelfTest.h"
#include "WrenlingsUI/views/MainQueueClock.h"
#include "WrenlingsUI/views/WRType.h"
#include "system/CalendarAccess.h"
#include "system/EdsCalendarStore.h"
#include "system/LiveSnapshotSource.h"
#include "system/LogindSessionWatcher.h"
#include "system/MicMonitor.h"
#include "system/PulseMicSource.h"
#include "system/UserDefaults.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <sodium.h>
#include <string>

using namespace wrenlings;

namespace {

// Qt picks Wayland when it can; the island, the pointer and the full-screen test need X11, which
// XWayland provides on Wayland sessions.
void preferX11(const FileStore::Environment& environment) {
    const bool platformChosen = environment.contains("QT_QPA_PLATFORM");
    const auto display = environment.find("DISPLAY");
    if (!platformChosen && display != environment.end() && !display->second.empty())
        setenv("QT_QPA_PLATFORM", "xcb", 1);
}

bool hasDisplay(const FileStore::Environment& environment) {
    for (const char* key : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const auto it = environment.find(key);
        if (it != environment.end() && !it->second.empty())
            return true;
    }
    return false;
}

// Calls `body` once per turn of the event loop however often it is asked for in that turn.
class Coalesced {
  public:
    explicit Coalesced(std::function<void()> body) : body_(std::move(body)) {}
    void operator()() {
        if (pending_)
            return;
        pending_ = true;
        QTimer::singleShot(0, [this] {
            pending_ = false;
            body_();
        });
    }

  private:
    std::function<void()> body_;
    bool pending_ = false;
};

} // namespace

int main(int argc, char** argv) {
    if (sodium_init() < 0) {
        std::fputs("Wrenlings: the crypto library could not be initialised\n", stderr);
        return 1;
    }
    const auto environment = FileStore::processEnvironment();

    const auto mode = environment.find(std::string(SelfTest::environmentKey));
    if (mode != environment.end() && mode->second == SelfTest::catalogMode) {
        std::fputs("Wrenlings: the catalog self-test is not part of this build\n", stderr);
        return 1;
    }
    if (const auto status = SelfTest::run(environment)) {
        std::fflush(stdout);
        return *status;
    }

    const Logger log("app");
    const auto urls = SingleInstance::urlArguments(
        std::span<const char* const>(argv + 1, argc > 1 ? argc - 1 : 0), log.function());

    // One instance per user, decided before any data file is read.
    const auto folder = SingleInstance::runtimeFolder(environment);
    if (!folder) {
        log.error(fmt::format("no private runtime folder: {}", folder.error()));
        return 1;
    }
    InstanceLock lock = InstanceLock::take(*folder);
    if (lock.status() == InstanceLock::Status::heldElsewhere) {
        log.notice(SingleInstance::anotherRunningLine(lock.otherPid()));
        SingleInstance::forward(*folder, urls, log.function());
        return 0;
    }
    if (lock.status() == InstanceLock::Status::failed) {
        log.error(fmt::format("could not take the instance lock: {}", lock.error()));
        return 1;
    }

    if (!hasDisplay(environment)) {
        std::fputs("Wrenlings needs a graphical session: neither DISPLAY nor WAYLAND_DISPLAY is set.\n"
                   "Run it from your desktop, or set WRENLINGS_SELFTEST=1 for the headless self-test.\n",
                   stderr);
        return 1;
    }
    preferX11(environment);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Wrenlings"));
    QGuiApplication::setDesktopFileName(QString::fromUtf8(AppIdentity::id.data(), AppIdentity::id.size()));
    app.setQuitOnLastWindowClosed(false);
    QuitSignals quitSignals;
    WRType::registerFonts();

    auto mainQueue = std::make_shared<MainQueueExecutor>();
    std::shared_ptr<UserDefaults> defaults;
    if (const auto file = UserDefaults::defaultFile())
        defaults = std::make_shared<UserDefaults>(*file, log.function());
    auto calendarAccess = std::make_shared<CalendarAccess>(std::make_shared<EdsCalendarStore>(
        EdsCalendarStore::Options{defaults, mainQueue, log.function(), 2.0}));
    auto mic = MicMonitor::create(PulseMicSource::create({std::nullopt, log.function()}), mainQueue);
    LiveSnapshotSource::Options sourceOptions;
    sourceOptions.log = log.function();
    auto source = std::make_shared<LiveSnapshotPort>(
        std::make_unique<LiveSnapshotSource>(calendarAccess, Calendar::current(), mic, sourceOptions));

    AppController::Services services;
    services.source = source;
    services.loginItem = [environment](bool on) { return LoginItem::live(environment).apply(on); };
    services.requestCalendar = [calendarAccess](std::function<void(bool)> done) {
        calendarAccess->request(std::move(done));
    };
    services.calendarAuthorized = [calendarAccess] { return calendarAccess->authorized(); };
    services.momentsFile = DataBundle::momentsURL();
    services.packsFolder = DataBundle::packsURL();
    services.stageClock = std::make_shared<MainQueueClock>();
    services.calendar = Calendar::current();

    auto platform = std::make_shared<QtPlatform>();
    AppController controller(platform, std::move(services), FileStore(FileStore::directory(environment)));
    platform->attach(controller.stage(), controller.regions());
    platform->menuItems = [&controller] { return controller.menuItems(); };
    platform->onAction = [&controller](const MenuAction& action) { controller.perform(action); };
    platform->onPanelPointer = [&controller] { controller.pointer().update(); };

    SingleInstance instance(std::move(lock), log.function());
    instance.onOpen = [&controller](std::vector<std::string> links) { controller.receive(links); };
    instance.onReopen = [&controller] { controller.reopen(); };
    if (auto listening = instance.listen(); !listening)
        log.error(fmt::format("links from later launches will not arrive: {}", listening.error()));
    controller.receive(urls);

    X11EventWatcher events(X11EventWatcher::Options{std::nullopt, log.function(), true});
    events.onPointerMoved = [&controller] { controller.mouseMoved(); };
    events.onActiveChanged = [&controller] { controller.activeApplicationChanged(); };

    Coalesced screensChanged([&controller] { controller.screensChanged(); });
    const auto watchScreen = [&](QScreen* screen) {
        QObject::connect(screen, &QScreen::geometryChanged, [&] { screensChanged(); });
        QObject::connect(screen, &QScreen::availableGeometryChanged, [&] { screensChanged(); });
    };
    for (QScreen* screen : QGuiApplication::screens())
        watchScreen(screen);
    QObject::connect(&app, &QGuiApplication::screenAdded, [&](QScreen* screen) {
        watchScreen(screen);
        screensChanged();
    });
    QObject::connect(&app, &QGuiApplication::screenRemoved, [&] { screensChanged(); });
    QObject::connect(&app, &QGuiApplication::primaryScreenChanged, [&] { screensChanged(); });

    LogindSessionWatcher::Options logindOptions;
    logindOptions.log = log.function();
    LogindSessionWatcher sleepWatcher(
        logindOptions,
        [mainQueue, &controller] { mainQueue->post([&controller] { controller.willSleep(); }); }, [] {},
        [mainQueue, &controller] { mainQueue->post([&controller] { controller.didWake(); }); });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [&] { events.stop(); });

    QObject::connect(&app, &QCoreApplication::aboutToQuit, [&] {
        sleepWatcher.stop();
        controller.terminate();
    });
    QTimer::singleShot(0, [&] {
        if (!controller.launch()) {
            QCoreApplication::exit(1);
            return;
        }
        sleepWatcher.start();
        events.start();
    });
    return app.exec();
}
