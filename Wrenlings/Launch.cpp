#include "Wrenlings/Launch.h"

#include "BuildInfo.h"
#include "Wrenlings/AppController.h"
#include "Wrenlings/AppIdentity.h"
#include "Wrenlings/BrowseWindowPort.h"
#include "Wrenlings/BuiltInKeys.h"
#include "Wrenlings/CatalogBrowseAdapter.h"
#include "Wrenlings/DisplayCheck.h"
#include "Wrenlings/LaunchFolders.h"
#include "Wrenlings/LiveCatalogPort.h"
#include "Wrenlings/LiveSnapshotPort.h"
#include "Wrenlings/LiveUpdatesPort.h"
#include "Wrenlings/LoginItem.h"
#include "Wrenlings/QtPlatform.h"
#include "Wrenlings/X11EventWatcher.h"
#include "Wrenlings/instance/SingleInstance.h"
#include "Wrenlings/quit/QuitSequence.h"
#include "WrenlingsCore/FileStore.h"
#include "WrenlingsData/DataBundle.h"
#include "WrenlingsUI/views/kit/MainQueueClock.h"
#include "WrenlingsUI/views/kit/WRType.h"
#include "WrenlingsUI/views/kit/WindowPlacement.h"
#include "WrenlingsUI/views/settings/SettingsView.h"
#include "WrenlingsUI/views/settings/UpdateRows.h"
#include "WrenlingsUI/views/shell/AppIcon.h"
#include "catalog/CatalogModule.h"
#include "catalog/CatalogService.h"
#include "catalog/CatalogSignature.h"
#include "system/CalendarAccess.h"
#include "system/EdsCalendarStore.h"
#include "system/LiveSnapshotSource.h"
#include "system/MicMonitor.h"
#include "system/MotionProbe.h"
#include "system/PulseMicSource.h"
#include "system/UserDefaults.h"
#include "updates/UpdateDefaults.h"

#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>

#include <fmt/format.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <string>
#include <vector>

namespace wrenlings {

namespace {

bool hasDisplay(const FileStore::Environment& environment, const CommandLine::Request& request) {
    if (request.display || request.platform)
        return true;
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

void showAbout() {
    QMessageBox box(
        QMessageBox::NoIcon, QStringLiteral("About Wrenlings"),
        QStringLiteral("<b>Wrenlings</b><br>Version %1 (%2)<br><br>A small crew that looks after you.")
            .arg(QString::fromUtf8(build::shortVersion), QString::fromUtf8(build::buildNumber)),
        QMessageBox::Ok, QApplication::activeWindow());
    const QIcon icon = box.windowIcon();
    box.setIconPixmap(icon.pixmap(icon.actualSize(QSize(64, 64))));
    WindowPlacement::keepOnScreen(box);
    box.exec();
}

} // namespace

// Seconds after launch when the memory freed by the launch is handed back: by then the image threads Qt
// starts while the first art is cut have ended (they idle out after 30 seconds).
constexpr int launchTrimSeconds = 40;

void Launch::tuneMemory() {
    // Every thread that allocates would otherwise get a malloc arena of its own (up to eight per core),
    // each keeping its freed memory; the app's threads mostly wait. A fixed threshold keeps large blocks
    // (cut art, images) in their own mappings, returned whole when freed, instead of in the heap.
    mallopt(M_ARENA_MAX, 2);
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
}

// The application, in launch order: the quit, the data folder and its lock, the display, the Qt
// application, the services, the controller and its wiring to the desktop, then the event loop.
int Launch::run(const char* program, const CommandLine::Request& request,
                const FileStore::Environment& environment) {
    const Logger log("app");
    // First: a quit signal at any point of the launch ends it with 0 and a line, and leaves nothing behind.
    QuitSequence quit(log);
    std::vector<const char*> linkArguments;
    for (const std::string& link : request.links)
        linkArguments.push_back(link.c_str());
    const auto urls = SingleInstance::urlArguments(linkArguments, log.function());

    // A data folder that cannot be looked into is not a first run: stop before anything is written there.
    if (const auto usable = LaunchFolders::check(environment); !usable) {
        log.error(usable.error());
        writeStandardError(fmt::format("Wrenlings cannot start: {}.\n", usable.error()));
        return 1;
    }
    // One instance per data folder, decided before any data file is read. A launch that loses has
    // forwarded its links (or said why it could not) and ends here.
    const auto dataFolder = FileStore::directory(environment);
    // Before Qt starts its threads: clients of the socket must never starve the app of descriptors.
    SingleInstance::raiseDescriptorLimit();
    // A quit signal ends its waits for the running copy at once.
    auto claim = SingleInstance::claim(dataFolder, environment, urls, log, SingleInstance::listenWait,
                                       SingleInstance::answerWait, quit.stop());
    if (claim.stopped && quit.signalled())
        return quit.endBeforeTheLoop();
    if (!claim.lock)
        return claim.exitStatus;
    // The lock is held: only this process may sweep what interrupted saves left behind.
    LaunchFolders::prepare(environment, UserDefaults::defaultFile(), log.function());
    if (quit.signalled())
        return quit.endBeforeTheLoop();

    if (!hasDisplay(environment, request)) {
        writeStandardError(
            "Wrenlings needs a graphical session: neither DISPLAY nor WAYLAND_DISPLAY is set.\n"
            "Run it from your desktop, or set WRENLINGS_SELFTEST=1 for the headless self-test.\n");
        return 1;
    }
    // Qt aborts when it cannot open its platform; say why in a line of our own instead. The island, the
    // pointer and the full-screen test need X11, which XWayland provides on Wayland sessions.
    // Qt's own -display and -platform are checked the same way, and then given to Qt (and to the app's own
    // X11 connections) through the environment.
    DisplayCheck::Waits waits;
    waits.log = log.function(LogLevel::defaultLevel);
    // A quit signal ends the wait at once.
    waits.stop = quit.stop();
    auto display = DisplayCheck::check(environment, {request.display, request.platform}, waits);
    if (display.stopped && quit.signalled())
        return quit.endBeforeTheLoop();
    if (display.problem) {
        writeStandardError(*display.problem + "\n");
        return 1;
    }
    if (request.display)
        setenv("DISPLAY", request.display->c_str(), 1);
    if (display.platform)
        setenv("QT_QPA_PLATFORM", display.platform->c_str(), 1);
    if (display.notice)
        writeStandardError(*display.notice + "\n");

    // Qt is handed only the options it is meant to read: a link is never taken for one of them. It keeps
    // argc and argv for as long as the application exists.
    std::vector<std::string> qtArguments{program != nullptr ? program : "wrenlings"};
    qtArguments.insert(qtArguments.end(), request.toolkit.begin(), request.toolkit.end());
    std::vector<char*> qtArgv;
    for (std::string& argument : qtArguments)
        qtArgv.push_back(argument.data());
    qtArgv.push_back(nullptr);
    int qtArgc = static_cast<int>(qtArguments.size());
    QApplication app(qtArgc, qtArgv.data());
    // Qt holds its own connection now: the server keeps a client when the check's leaves.
    display.held.release();
    // Qt took every locale category from the environment. Numbers meet text in the C form everywhere
    // (files, logs, the C library's conversions) whatever the user's decimal point; what the windows show
    // is formatted through QLocale, which does not read this.
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setApplicationName(QStringLiteral("Wrenlings"));
    QGuiApplication::setDesktopFileName(QString::fromUtf8(AppIdentity::id.data(), AppIdentity::id.size()));
    // Title bars and task bars that read only the window's own icon show the app's.
    QGuiApplication::setWindowIcon(AppIcon::windowIcon());
    app.setQuitOnLastWindowClosed(false);
    quit.attach(app);
    if (!WRType::registerFonts())
        log.error("the bundled fonts were not found; the interface uses the system font");

    auto mainQueue = std::make_shared<MainQueueExecutor>();
    std::shared_ptr<UserDefaults> defaults;
    if (const auto file = UserDefaults::defaultFile())
        defaults = std::make_shared<UserDefaults>(*file, log.function());
    auto calendarAccess = std::make_shared<CalendarAccess>(std::make_shared<EdsCalendarStore>(
        EdsCalendarStore::Options{defaults, mainQueue, log.function(), 2.0}));
    auto mic = MicMonitor::create(PulseMicSource::create({std::nullopt, log.function()}), mainQueue);
    // Parts built before the controller reach it through this, once it exists.
    AppController* owner = nullptr;
    LiveSnapshotSource::Options sourceOptions;
    sourceOptions.log = log.function();
    // The login manager speaks on its own thread; the controller hears it on the main one.
    const auto onMainThread = [mainQueue, &owner](void (AppController::*event)()) {
        return [mainQueue, &owner, event] {
            mainQueue->post([&owner, event] {
                if (owner)
                    (owner->*event)();
            });
        };
    };
    sourceOptions.onSleep = onMainThread(&AppController::willSleep);
    sourceOptions.onWake = onMainThread(&AppController::didWake);
    sourceOptions.mainQueue = mainQueue;
    auto source = std::make_shared<LiveSnapshotPort>(
        std::make_unique<LiveSnapshotSource>(calendarAccess, Calendar::current(), mic, sourceOptions));

    AppController::Services services;
    services.source = source;
    services.loginItem = [environment](bool on) { return LoginItem::live(environment).apply(on); };
    services.requestCalendar = [calendarAccess](std::function<void(bool)> done) {
        calendarAccess->request(std::move(done));
    };
    services.calendarAuthorized = [calendarAccess] { return calendarAccess->authorized(); };
    services.makeCatalog = [environment, mainQueue](const std::filesystem::path& home, const Catalog& catalog,
                                                    const std::map<std::string, std::string>& bundled) {
        return std::make_shared<LiveCatalogPort>(
            CatalogService::live(home, catalog, bundled, environment,
                                 CatalogSignature::publicKey(BuiltInKeys::catalog), mainQueue));
    };
    services.makeUpdates = [mainQueue, defaults, environment, &log]() -> std::shared_ptr<UpdatesPort> {
        LiveUpdater::Options options;
        options.main = mainQueue;
        options.after = [clock = std::make_shared<MainQueueClock>()](double seconds,
                                                                     std::function<void()> body) {
            clock->after(seconds, std::move(body));
        };
        options.now = [] { return Date::now(); };
        if (defaults)
            options.defaults = std::make_shared<UpdateDefaultsOver<UserDefaults>>(defaults);
        options.buildNumber = std::string(build::buildNumber);
        options.shortVersion = std::string(build::shortVersion);
        options.publicKey = std::string(BuiltInKeys::update);
        options.environment = environment;
        options.log = [&log](LogLevel level, std::string_view line) { log.log(level, line); };
        // Absent when updates are off for this build (already logged).
        auto updater = LiveUpdater::create(std::move(options));
        return updater ? std::make_shared<LiveUpdatesPort>(std::move(updater)) : nullptr;
    };
    services.momentsFile = DataBundle::momentsURL();
    services.packsFolder = DataBundle::packsURL();
    services.stageClock = std::make_shared<MainQueueClock>();
    services.calendar = Calendar::current();

    auto platform = std::make_shared<QtPlatform>();
    services.makeBrowse = [&owner, platform](const std::optional<std::string>& selected,
                                             BrowseHooks hooks) -> std::shared_ptr<BrowsePort> {
        const auto catalog =
            owner ? std::dynamic_pointer_cast<LiveCatalogPort>(owner->catalogService()) : nullptr;
        if (!catalog || !owner->session())
            return nullptr;
        auto adapter = std::make_shared<CatalogBrowseAdapter>(
            catalog->service(), std::move(hooks.refreshCatalog), std::move(hooks.afterDownload));
        BrowseWindowPort::Hooks windowHooks;
        windowHooks.onTry = std::move(hooks.onTry);
        windowHooks.onCrewChanged = std::move(hooks.onCrewChanged);
        windowHooks.onKeepArt = std::move(hooks.onKeepArt);
        windowHooks.prepareSettings = std::move(hooks.prepareSettings);
        windowHooks.settingsView =
            SettingsView::paneFactory(platform->art(), [](std::shared_ptr<UpdatesModel> updates) {
                return new UpdateRows(std::move(updates));
            });
        windowHooks.reduceMotion = MotionProbe::reduceMotion().value_or(false);
        windowHooks.menu.about = showAbout;
        windowHooks.menu.settings = [&owner] {
            if (owner)
                owner->showSettings();
        };
        windowHooks.menu.quit = [&owner] {
            if (owner)
                owner->perform(MenuAction::quit());
        };
        return std::make_shared<BrowseWindowPort>(*owner->session(), std::move(adapter), owner->stage(),
                                                  selected, platform->art(),
                                                  std::make_shared<MainQueueClock>(), std::move(windowHooks));
    };
    AppController controller(platform, std::move(services), FileStore(FileStore::directory(environment)));
    owner = &controller;
    platform->attach(controller.stage(), controller.regions());
    platform->menuItems = [&controller] { return controller.menuItems(); };
    platform->onAction = [&controller](const MenuAction& action) { controller.perform(action); };
    platform->onPanelPointer = [&controller] { controller.pointer().update(); };
    platform->setupModel = [&controller] { return controller.onboarding(); };

    SingleInstance instance(std::move(*claim.lock), claim.runtime.value_or(std::filesystem::path()),
                            log.function());
    instance.onOpen = [&controller](std::vector<std::string> links) { controller.receive(links); };
    instance.onReopen = [&controller] { controller.reopen(); };
    if (claim.runtime) {
        if (auto listening = instance.listen(std::move(claim.server)); !listening)
            log.error(fmt::format("links from later launches will not arrive: {}", listening.error()));
    }
    controller.receive(urls);

    X11EventWatcher events(X11EventWatcher::Options{std::nullopt, log.function(), true});
    events.onPointerMoved = [&controller] { controller.mouseMoved(); };
    events.onActiveChanged = [&controller] { controller.activeApplicationChanged(); };
    // Without a compositing manager the panel is cut to what it draws; it follows one that starts or stops.
    events.onCompositingChanged = [&platform](bool composited) { platform->setPanelComposited(composited); };
    // A light/dark switch of an XEmbed tray is followed at once.
    events.onTrayColorsChanged = [&platform] { platform->trayColorsChanged(); };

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

    quit.steps = [&] {
        // First: a hand-over taken from now on would be lost with the state; unanswered, its launch runs
        // in this copy's place instead.
        instance.stop();
        events.stop();
        controller.terminate();
    };
    QTimer::singleShot(0, [&] {
        if (!controller.launch()) {
            quit.fail(1);
            return;
        }
        events.start();
        platform->setPanelComposited(events.compositing().value_or(true));
        QTimer::singleShot(launchTrimSeconds * 1000, [] { malloc_trim(0); });
    });
    return quit.run(app);
}

} // namespace wrenlings
