/*
 * Runs the application around one AppSession: launch builds it from the bundled catalog, the
 * loaded packs and the three stored files, then either shows setup or starts the tick and catalog
 * timers. Each tick captures a Snapshot, lets the session choose a visit for the stage, retries
 * failed saves and refreshes the status item. Menu commands and links become MenuEffect values
 * that are dispatched to Browse, Settings, setup or the scheduler. A non-null onboarding_ means
 * setup is showing, and that choice drives relayout, ticking and hover. Every callback handed out
 * holds alive_ weakly, so it does nothing once the destructor has cleared it.
 */
#include "Wrenlings/AppController.h"

#include "WrenlingsCore/Catalog.h"
#include "WrenlingsCore/Json.h"
#include "WrenlingsData/PackLoader.h"
#include "WrenlingsUI/models/settings/SettingsModel.h"
#include "WrenlingsUI/models/settings/UpdatesModel.h"
#include "WrenlingsUI/models/setup/OnboardingModel.h"
#include "WrenlingsUI/models/shell/MainMenu.h"
#include "WrenlingsUI/models/shell/SetupEnd.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace wrenlings {

namespace {

// Seconds between scheduler ticks; the platform may fire up to tickTolerance seconds late.
constexpr double tickInterval = 30;
constexpr double tickTolerance = 2;
// One day in seconds; didWake compares the last catalog refresh against it as well.
constexpr double catalogInterval = 86'400;
constexpr double catalogTolerance = 900;
// Seconds between full-screen readings while the setup card is hidden.
constexpr double fullscreenRecheckInterval = 2.0;
// Passed to panelOfSize so the setup panel is placed for this size instead of the stage panel.
const Size setupPanelSize{360, 760};

// Only used to format log lines.
const char* boolText(bool value) {
    return value ? "true" : "false";
}

// Maps a session file to its store name for error messages; the empty string is reached only for a
// value outside the three cases.
std::string fileName(AppSession::File file) {
    switch (file) {
    case AppSession::File::settings:
        return std::string(FileStore::settingsFile);
    case AppSession::File::crew:
        return std::string(FileStore::crewFile);
    case AppSession::File::state:
        return std::string(FileStore::stateFile);
    }
    return {};
}

} // namespace

// alive_ holds the raw this pointer, and weakSelf hands out weak copies of it; the log uses the
// injected sink when there is one.
AppController::AppController(std::shared_ptr<ShellPlatform> platform, Services services, FileStore store)
    : platform_(std::move(platform)), services_(std::move(services)),
      log_(services_.logSink ? Logger("app", services_.logSink) : Logger("app")), store_(std::move(store)),
      stage_(std::make_shared<StageModel>(services_.stageClock)), regions_(std::make_shared<ClickRegions>()),
      alive_(std::make_shared<AppController*>(this)) {
    // Without an injected clock the controller reads the real time; tests pass a manual one.
    if (!services_.now)
        services_.now = [] { return Date::now(); };
    // Store failures reach the same log at error level.
    store_.log = log_.function(LogLevel::error);
}

// Clearing the pointee makes every WITH_SELF callback that still locks alive_ see null and skip
// its body.
AppController::~AppController() {
    *alive_ = nullptr;
}

// Runs `body` with the controller when it still exists.
#define WITH_SELF(weak, body)                                                                                \
    if (auto locked = (weak).lock(); locked && *locked) {                                                    \
        AppController& self = **locked;                                                                      \
        body;                                                                                                \
    }

// The order matters: the session must exist before its callbacks are set and before startUpdates
// assigns session_->updates.
bool AppController::launch() {
    session_ = makeSession();
    if (!session_)
        return false;
    log_.notice(fmt::format("files in {}", store_.directory().string()));
    auto weak = weakSelf();
    // The session asks for writes through this hook; write records failures for retry.
    session_->save = [weak](AppSession::File file) { WITH_SELF(weak, self.write(file)); };
    // A crew change only needs Browse to reload its list when Browse exists.
    session_->onCrewChange = [weak] { WITH_SELF(weak, if (self.browse_) self.browse_->packsChanged()); };
    session_->applyStartAtLogin = [weak](bool on) { WITH_SELF(weak, self.applyStartAtLogin(on)); };

    startUpdates();

    // An answer from the stage runs a tick at once with that event added to the scheduler's
    // inputs.
    stage_->onAnswer = [weak](const SchedulerEvent& event) { WITH_SELF(weak, self.runTick({event})); };
    stage_->onOpenChange = [weak](bool open) {
        if (!open)
            WITH_SELF(weak, self.stageClosed());
    };
    // pointer() creates the watch on first use, sharing regions_ with the stage.
    PointerWatch& watch = pointer();
    watch.pointer = [weak]() -> Point {
        if (auto locked = weak.lock(); locked && *locked)
            return (*locked)->platform_->pointerLocation();
        return {};
    };
    watch.panelFrame = [weak]() -> std::optional<Rect> {
        if (auto locked = weak.lock(); locked && *locked)
            return (*locked)->platform_->visiblePanelFrame();
        return std::nullopt;
    };
    // During setup the practice stage of the onboarding model is the one watched, otherwise the
    // main stage.
    watch.stages = [weak]() -> std::vector<StageModel*> {
        if (auto locked = weak.lock(); locked && *locked) {
            AppController& self = **locked;
            return {self.onboarding_ ? self.onboarding_->practiceStage().get() : self.stage_.get()};
        }
        return {};
    };
    // The panel ignores the mouse whenever the watch says the pointer is not over anything
    // clickable.
    watch.onTakesMouse = [weak](bool takes) {
        WITH_SELF(weak, self.platform_->setPanelIgnoresMouse(!takes));
    };

    if (auto& source = services_.source) {
        // Full-screen readings are made for the screen the notch layout uses, or not at all
        // without a layout.
        source->fullscreenDisplay = [weak]() -> std::optional<std::uint32_t> {
            if (auto locked = weak.lock(); locked && *locked && (*locked)->layout_)
                return (*locked)->layout_->screenID;
            return std::nullopt;
        };
        // A quiet signal changing refreshes the snapshot and the status item without waiting up to
        // 30 seconds for the next tick.
        source->onQuietSignalChange = [weak] {
            WITH_SELF(weak, {
                if (self.services_.source)
                    self.lastSnapshot_ = self.services_.source->capture(self.now());
                self.refreshStatus();
            });
        };
        // A native window reaches the front, or goes full screen, without X11 seeing it.
        source->onFrontmostChange = [weak] { WITH_SELF(weak, self.activeApplicationChanged()); };
    }

    // The status item exists before the first refreshStatus writes to it.
    platform_->installStatusItem();
    refreshStatus();
    // The source starts only after all its hooks are set, so no early change is lost.
    if (services_.source)
        services_.source->start();

    // Before onboarding there is no ticking or catalog; finishOnboarding starts both.
    if (!session_->onboarded()) {
        showOnboarding();
    } else {
        relayout();
        applyStartAtLogin(session_->settings().startAtLogin);
        // Ticks at once so a visit due at launch is not delayed by a full interval.
        startTicking(true);
        startCatalog();
    }

    // Links received before the session existed were queued by receive; exchange empties the queue
    // so they open once.
    auto links = std::exchange(launchLinks_, {});
    open(links);
    return true;
}

// Returns null only when the bundled catalog cannot be read, which makes launch return false.
std::unique_ptr<AppSession> AppController::makeSession() {
    json::Result<Catalog> catalog = Catalog::load(services_.momentsFile);
    if (!catalog) {
        log_.fault(fmt::format("the bundled catalog could not be read: {}", catalog.error()));
        return nullptr;
    }
    // Packs come from the bundled folder and the user's Packs folder, read against the catalog;
    // invalid ones are counted and skipped.
    PackLoad load = PackLoader::load(services_.packsFolder, store_.directory() / "Packs", *catalog);
    platform_->makeArt(services_.packsFolder, load.directories, load.byID());
    // Kept for the catalog service, created later by startCatalog.
    bundledVersions_ = load.bundledVersions;
    log_.notice(fmt::format("loaded {} packs, skipped {}", load.packs.size(), load.invalid.size()));

    // Each stored file is read with a default-constructed value passed as its fallback.
    Crew crew = store_.load(FileStore::crewFile, Crew{});
    Settings settings = store_.load(FileStore::settingsFile, Settings{});
    SchedulerState state = store_.load(FileStore::stateFile, SchedulerState{});
    auto session = std::make_unique<AppSession>(std::move(*catalog), std::move(load.packs), std::move(crew),
                                                std::move(settings), std::move(state), services_.calendar);
    auto weak = weakSelf();
    // The session reads time through the controller's clock, so an injected clock reaches the
    // scheduler too; after destruction it falls back to the real time.
    session->now = [weak]() -> Date {
        if (auto locked = weak.lock(); locked && *locked)
            return (*locked)->now();
        return Date::now();
    };
    return session;
}

// Does nothing before a session exists; each file is saved from the session's current value.
void AppController::write(AppSession::File file) {
    if (!session_)
        return;
    std::expected<void, SaveError> saved;
    switch (file) {
    case AppSession::File::settings:
        saved = store_.save(session_->settings(), FileStore::settingsFile);
        break;
    case AppSession::File::crew:
        saved = store_.save(session_->crew(), FileStore::crewFile);
        break;
    case AppSession::File::state:
        saved = store_.save(session_->state(), FileStore::stateFile);
        break;
    }
    if (saved) {
        // A success clears any earlier failure of the same file, so failedSaves_ lists only files
        // still unsaved.
        failedSaves_.erase(file);
        return;
    }
    // Settings and crew are written only when they change: a failed write is retried after the next
    // tick and at quit, so a change the user saw is not lost.
    failedSaves_.insert(file);
    log_.error(fmt::format("could not save {}: {}", fileName(file), saved.error().description));
}

void AppController::retryFailedSaves() {
    // Iterates a copy because write erases from failedSaves_ while the loop runs.
    const auto failed = failedSaves_;
    for (AppSession::File file : failed)
        write(file);
}

// Runs once; later calls return at the first check.
void AppController::terminate() {
    if (terminated_)
        return;
    terminated_ = true;
    // Timers and the source stop first so no tick or capture runs while the last saves happen.
    timer_.reset();
    catalogTimer_.reset();
    if (services_.source)
        services_.source->stop();
    fullscreenRecheck_.reset();
    if (!session_)
        return;
    // Lets SetupEnd keep what an unfinished setup holds before the files are written.
    quitDuringSetup();
    retryFailedSaves();
    // The scheduler state is written only after onboarding; settings and crew are written here
    // only if an earlier write failed.
    if (session_->onboarded())
        write(AppSession::File::state);
}

// MARK: - Ticks and display

void AppController::runTick(const std::vector<SchedulerEvent>& extra) {
    // Every copy of the calendar (the session's, the snapshot source's) follows this one look.
    if (services_.calendar.refreshZone())
        log_.notice(fmt::format("the time zone is now {}", services_.calendar.zoneName()));
    // No visits during setup or before onboarding, though the time zone is still refreshed above.
    if (setupShowing() || !session_ || !session_->onboarded())
        return;
    // Without a snapshot source the snapshot holds only the clock and calendar.
    Snapshot snapshot =
        services_.source ? services_.source->capture(now()) : Snapshot::at(now(), services_.calendar);
    // Cached for refreshStatus, menuItems and the quiet-signal hook.
    lastSnapshot_ = snapshot;
    RandomSource rng(rng_);
    // The session decides whether this tick brings a visit; only then is the stage asked to show
    // it.
    if (auto visit = session_->tick(snapshot, extra, rng))
        show(*visit);
    retryFailedSaves();
    refreshStatus();
}

void AppController::startTicking(bool tickNow) {
    // Dropping the old timer first keeps a single repeating tick however often this is called.
    timer_.reset();
    auto weak = weakSelf();
    timer_ = platform_->repeat(tickInterval, tickTolerance, [weak] { WITH_SELF(weak, self.runTick({})); });
    // finishOnboarding passes false, launch and didWake pass true.
    if (tickNow)
        runTick({});
}

void AppController::show(const Visit& visit) {
    // A visit whose pack is not loaded, for example after a reload removed it, is logged and
    // dropped.
    const Pack* pack = session_ ? session_->pack(visit.packID) : nullptr;
    if (!pack) {
        log_.error(fmt::format("visit from {}, which is not loaded", visit.packID));
        return;
    }
    stage_->show(visit, *pack);
}

void AppController::relayout() {
    // Without a layout there is nowhere to place the island, so the panel is ordered out.
    layout_ = NotchGeometry::layout(platform_->screens());
    if (!layout_) {
        platform_->orderPanel(false);
        return;
    }
    const Size notch{layout_->notch.width, layout_->notch.height};
    const bool setup = setupShowing();
    // Content is rebuilt only when the setup-or-stage choice or the notch size changed; for
    // example a second call with the same notch and still in setup skips it.
    if (!installedContent_ || installedContent_->first != setup || !(installedContent_->second == notch)) {
        platform_->setPanelContent(
            setup ? ShellPlatform::PanelContent::setup : ShellPlatform::PanelContent::stage, notch);
        installedContent_ = std::make_pair(setup, notch);
    }
    // Setup uses a 360 by 760 panel placed against the notch; the stage uses the layout's own
    // panel.
    platform_->placePanel(setup ? layout_->panelOfSize(setupPanelSize) : layout_->panel);
    const bool shows = panelShouldShow();
    platform_->orderPanel(shows);
    // The short-circuit means the key flag is consumed only when the setup card actually shows, so
    // a hidden card keeps the request for later.
    if (setup && shows && std::exchange(setupTakesKey_, false))
        platform_->makePanelKey();
    // The clickable regions may have moved with the panel.
    pointer().update();
}

bool AppController::panelShouldShow() {
    // Outside setup the panel always shows; hiding applies only to the setup card.
    if (!setupShowing())
        return true;
    bool full = false;
    // Once setup was asked for, a full-screen front window no longer hides the card.
    if (!setupAsked_) {
        full = frontmostFullscreen();
    }
    const bool hidden = full;
    setCardHidden(hidden);
    if (full) {
        // While hidden, the reading is repeated every two seconds and relayout runs only when it
        // differs from the last one, bringing the card back when full screen ends.
        if (!fullscreenRecheck_) {
            auto weak = weakSelf();
            fullscreenRecheck_ = platform_->repeat(fullscreenRecheckInterval, 0, [weak] {
                WITH_SELF(weak, {
                    if (!self.setupShowing() || self.setupAsked_)
                        return;
                    const bool reading = self.frontmostFullscreen();
                    if (!self.lastFullscreen_ || *self.lastFullscreen_ != reading)
                        self.relayout();
                });
            });
        }
    } else {
        // A shown card needs no rechecking.
        fullscreenRecheck_.reset();
    }
    lastFullscreen_ = full;
    // Logs only when the card's shown state changes, not on every relayout.
    if (!lastCardShown_ || *lastCardShown_ != !hidden) {
        lastCardShown_ = !hidden;
        log_.notice(fmt::format("setup card {} (put off: {}, full screen: {}, asked: {})",
                                hidden ? "hidden" : "shown", boolText(false), boolText(full),
                                boolText(setupAsked_)));
    }
    return !hidden;
}

bool AppController::frontmostFullscreen() {
    // The scheduler's own reading, which also sees native Wayland windows: the card and the crew agree.
    if (!services_.source)
        return false;
    // Reads full screen for the notch screen when a layout exists, otherwise without a screen.
    return services_.source->isFrontmostFullscreen(layout_ ? std::optional<std::uint32_t>(layout_->screenID)
                                                           : std::nullopt);
}

void AppController::refreshStatus() {
    // Also where no tray was there at launch: one that comes later (a panel starting after the app, as at
    // login) shows what the app holds from then on.
    if (!session_)
        return;
    // Reuses the last captured readings with the current time, or a clock-only snapshot before any
    // capture.
    Snapshot snapshot = lastSnapshot_ ? *lastSnapshot_ : Snapshot::at(now(), services_.calendar);
    snapshot.now = now();
    // The tray shows closed whenever the session gives any quiet reason for this snapshot.
    const bool closed = session_->quietReason(snapshot).has_value();
    platform_->setStatus(closed, session_->statusTooltip(snapshot));
}

void AppController::updateActivationPolicy() {
    // The wanted policy depends only on whether Browse is open.
    const bool wanted = MainMenu::activationPolicy(browseOpen_) == ActivationPolicy::regular;
    const bool current = platform_->isRegular();
    if (current == wanted)
        return;
    platform_->setRegular(wanted);
    // MainMenu decides from the old policy, the new one and whether the app is active whether to
    // deactivate as well.
    if (MainMenu::deactivates(current ? ActivationPolicy::regular : ActivationPolicy::accessory,
                              wanted ? ActivationPolicy::regular : ActivationPolicy::accessory,
                              platform_->isActive()))
        platform_->deactivate();
}

// MARK: - Background services

void AppController::startCatalog() {
    // Created once, only after onboarding and only when a factory was injected.
    if (catalogService_ || !session_ || !session_->onboarded() || !services_.makeCatalog)
        return;
    // The factory may return null, leaving the controller without a catalog and Browse
    // unavailable.
    catalogService_ = services_.makeCatalog(store_.directory(), session_->catalog(), bundledVersions_);
    if (!catalogService_)
        return;
    auto weak = weakSelf();
    // Each install goes through reloads(), which gathers ids into one reload per burst.
    catalogService_->onInstalled = [weak](const std::string& id) {
        WITH_SELF(weak, self.reloads().installed(id));
    };
    // Refreshes daily, allowing the platform up to 900 seconds of slack.
    catalogTimer_ = platform_->repeat(catalogInterval, catalogTolerance,
                                      [weak] { WITH_SELF(weak, self.refreshCatalog()); });
    // Also refreshes once at start rather than a day later.
    refreshCatalog();
}

void AppController::refreshCatalog(std::function<void()> done) {
    // done is called even without a service so a caller waiting on it always continues.
    if (!catalogService_) {
        if (done)
            done();
        return;
    }
    // Installs during the refresh are gathered into one batch, ended in finish after
    // updateInstalled.
    reloads().beginBatch();
    auto weak = weakSelf();
    // Held weakly so the pending callback does not keep the service alive.
    std::weak_ptr<CatalogPort> service = catalogService_;
    catalogService_->refresh([weak, service, done] {
        const auto finish = [weak, done] {
            WITH_SELF(weak, self.reloads().endBatch());
            if (done)
                done();
        };
        // If the service is gone the batch still ends and done still runs.
        if (auto live = service.lock())
            live->updateInstalled(finish);
        else
            finish();
    });
}

void AppController::startUpdates() {
    // Without a factory, or when it returns null, the menu gets no update entries.
    if (!services_.makeUpdates)
        return;
    updates_ = services_.makeUpdates();
    if (!updates_)
        return;
    std::weak_ptr<UpdatesPort> model = updates_;
    // The session reads the ready version through a weak pointer, getting an empty value once the
    // updater is gone.
    session_->updates = [model]() -> MenuUpdates {
        if (auto live = model.lock())
            return MenuUpdates{live->readyVersion()};
        return MenuUpdates{};
    };
    // An update found (or gone) changes the menu's entries.
    if (const auto rows = updates_->settingsModel()) {
        auto weak = weakSelf();
        // The subscription is kept in updatesWatch_ so refreshStatus keeps running on update
        // changes.
        updatesWatch_ = rows->subscribe([weak] { WITH_SELF(weak, self.refreshStatus()); });
    }
    updates_->start();
}

void AppController::applyStartAtLogin(bool on) {
    if (!services_.loginItem)
        return;
    // A failure is only logged; the setting itself keeps its value.
    if (auto done = services_.loginItem(on); !done)
        log_.error(fmt::format("start at login ({}): {}", boolText(on), done.error()));
}

// MARK: - Status menu

std::vector<MenuItemSpec> AppController::menuItems() {
    if (!session_)
        return {};
    // The readings of a tick that just ran serve the menu that follows it; a menu opened later reads anew.
    const Date at = now();
    // Readings at most one second old in either direction are reused with the time moved on; a
    // tick at 12:00:00.0 serves a menu at 12:00:00.4, while one at 12:00:03 recaptures.
    if (lastSnapshot_ && std::abs(at.secondsSince(lastSnapshot_->now)) < 1) {
        Snapshot snapshot = *lastSnapshot_;
        snapshot.now = at;
        return session_->menuItems(snapshot);
    }
    const Snapshot snapshot =
        services_.source ? services_.source->capture(at) : Snapshot::at(at, services_.calendar);
    return session_->menuItems(snapshot);
}

void AppController::perform(const MenuAction& action) {
    if (!session_)
        return;
    // The session applies the action and answers with one effect; the visit below dispatches on
    // its type.
    const MenuEffect effect = session_->perform(action, now());
    std::visit(
        [&](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, MenuEffect::SchedulerEvents>) {
                // Scheduler events are fed to a tick at once as extra inputs.
                runTick(e.events);
            } else if constexpr (std::is_same_v<E, MenuEffect::OpenBrowse> ||
                                 std::is_same_v<E, MenuEffect::OpenBrowseArea> ||
                                 std::is_same_v<E, MenuEffect::OpenBrowseWithNothingSelected>) {
                apply(effect);
            } else if constexpr (std::is_same_v<E, MenuEffect::CrewChanged>) {
                // While Browse is open it keeps art through its own onKeepArt hook, so the
                // session's set is applied only when Browse is closed.
                if (!browseOpen_)
                    platform_->keepArt(session_->artToKeep());
                refreshStatus();
            } else if constexpr (std::is_same_v<E, MenuEffect::StateChanged>) {
                const auto& paused = session_->state().pausedUntil;
                // A pause reaching into the future retracts an open stage at once.
                if (paused && *paused > now() && stage_->open())
                    stage_->retract();
                refreshStatus();
            } else if constexpr (std::is_same_v<E, MenuEffect::OpenSettings>) {
                showSettings();
            } else if constexpr (std::is_same_v<E, MenuEffect::ShowSetup>) {
                setupRequest();
            } else if constexpr (std::is_same_v<E, MenuEffect::CheckForUpdates>) {
                // Opens Settings at the update rows first so the check's progress is visible.
                showSettings(true);
                if (updates_)
                    updates_->checkNow();
            } else if constexpr (std::is_same_v<E, MenuEffect::InstallUpdate>) {
                // If there is no updater or the install does not start, Settings is shown instead.
                if (!updates_ || !updates_->install())
                    showSettings();
            } else if constexpr (std::is_same_v<E, MenuEffect::Quit>) {
                // Quitting goes through the platform, which is expected to call terminate.
                platform_->terminate();
            }
        },
        effect.value);
}

void AppController::apply(const MenuEffect& effect) {
    if (const auto* e = effect.as<MenuEffect::OpenBrowse>()) {
        // With a pack id Browse selects that character; without one it keeps its current
        // selection.
        if (e->packID)
            showBrowse({BrowseRequest::Kind::character, *e->packID});
        else
            showBrowse({BrowseRequest::Kind::keepSelection, {}});
    } else if (const auto* area = effect.as<MenuEffect::OpenBrowseArea>()) {
        showBrowse({BrowseRequest::Kind::area, area->theme});
    } else if (effect.is<MenuEffect::OpenBrowseWithNothingSelected>()) {
        showBrowse({BrowseRequest::Kind::nothingSelected, {}});
    } else if (effect.is<MenuEffect::ShowSetup>()) {
        // Links and SetupEnd send ShowSetup here; perform handles it directly.
        setupRequest();
    }
}

// MARK: - System events

void AppController::willSleep() {
    // Only the tick stops; didWake restarts it with an immediate tick.
    timer_.reset();
}

void AppController::didWake() {
    // The updater restarts on every wake, also during setup.
    if (updates_)
        updates_->start();
    if (!session_ || !session_->onboarded() || setupShowing())
        return;
    startTicking(true);
    if (!catalogService_)
        return;
    const auto last = catalogService_->lastSuccessfulRefresh();
    // Refreshes when there was no successful refresh yet or the last is over a day old, for
    // example 30 hours asleep gives 108,000 seconds, above 86,400.
    if (!last || now().secondsSince(*last) > catalogInterval)
        refreshCatalog();
}

void AppController::screensChanged() {
    relayout();
}

void AppController::activeApplicationChanged() {
    // Only the setup card depends on the front application, through its full-screen reading.
    if (setupShowing())
        relayout();
}

bool AppController::inHoverRect() const {
    if (!layout_)
        return false;
    Rect grown = layout_->hoverRect();
    // With maximum edges exclusive, adding one to the height lets the last row count; a rect from
    // y 0 to 30 then admits y 30.
    grown.height += 1.0;
    const Point p = platform_->pointerLocation();
    // Minimum edges inclusive, maximum edges exclusive.
    return p.x >= grown.minX() && p.x < grown.maxX() && p.y >= grown.minY() && p.y < grown.maxY();
}

void AppController::mouseMoved() {
    // The watch updates even during setup, so the setup card still gets the mouse.
    pointer().update();
    if (setupShowing())
        return;
    const bool inside = inHoverRect();
    const Date at = now();
    // When moved starts a dwell, the check runs again after the dwell with a fresh pointer
    // reading, since the pointer may not move again.
    if (hover_.moved(inside, at)) {
        auto weak = weakSelf();
        platform_->after(HoverDwell::dwell, [weak] {
            WITH_SELF(weak, {
                if (self.hover_.shouldPeek(self.inHoverRect(), self.now()))
                    self.peekHost();
            });
        });
    }
    // Also checked at once in case the dwell already elapsed on this move.
    if (hover_.shouldPeek(inside, at))
        peekHost();
}

void AppController::peekHost() {
    // No peeks during setup; the session decides from a fresh snapshot whether there is anything
    // to show.
    if (setupShowing() || !session_)
        return;
    const Snapshot snapshot =
        services_.source ? services_.source->capture(now()) : Snapshot::at(now(), services_.calendar);
    if (auto peek = session_->peek(snapshot))
        stage_->peekHost(peek->pack, peek->text, AppSession::peekExpression);
}

PointerWatch& AppController::pointer() {
    // Created on first use, by launch or by the first mouse move.
    if (!pointer_)
        pointer_ = std::make_unique<PointerWatch>(regions_);
    return *pointer_;
}

// MARK: - Windows

void AppController::setupRequest() {
    // Set even when setup is not showing; it makes the card ignore full screen until
    // finishOnboarding clears it.
    setupAsked_ = true;
    if (setupShowing()) {
        // An explicit request gives the card the keyboard when relayout shows it.
        setupTakesKey_ = true;
        relayout();
    }
}

std::shared_ptr<BrowsePort> AppController::browseController(const std::optional<std::string>& selected) {
    // Created once and reused; later selections go through showBrowse.
    if (browse_)
        return browse_;
    if (!session_ || !session_->onboarded())
        return nullptr;
    // Browse depends on the catalog service, so it is started here if it was not yet.
    startCatalog();
    if (!catalogService_ || !services_.makeBrowse)
        return nullptr;
    // The factory may return null, in which case every Browse request does nothing.
    browse_ = services_.makeBrowse(selected, browseHooks());
    if (!browse_)
        return nullptr;
    auto weak = weakSelf();
    browse_->onClose = [weak] { WITH_SELF(weak, self.browseClosed()); };
    return browse_;
}

void AppController::stageClosed() {
    // Between visits the island shows no character: its art is cut again for the next one, and the
    // memory goes back meanwhile. Browse and setup show characters of their own and keep theirs.
    if (!browseOpen_ && !onboarding_)
        platform_->keepArt({});
}

BrowseHooks AppController::browseHooks() {
    auto weak = weakSelf();
    BrowseHooks hooks;
    // Trying a character shows it on the main stage, except during setup.
    hooks.onTry = [weak](const Visit& visit, const Pack& pack) {
        WITH_SELF(weak, if (!self.setupShowing()) self.stage_->show(visit, pack));
    };
    hooks.onCrewChanged = [weak] { WITH_SELF(weak, self.refreshStatus()); };
    // Browse's art is added to the session's, so closing nothing the session still needs.
    hooks.onKeepArt = [weak](const std::set<std::string>& ids) {
        WITH_SELF(weak, {
            std::set<std::string> keep = self.session_->artToKeep();
            keep.insert(ids.begin(), ids.end());
            self.platform_->keepArt(keep);
        });
    };
    hooks.prepareSettings = [weak](SettingsModel& model) { WITH_SELF(weak, self.prepareSettings(model)); };
    // done runs even when the controller is gone, so the caller is never left waiting.
    hooks.refreshCatalog = [weak](std::function<void()> done) {
        if (auto locked = weak.lock(); locked && *locked)
            (*locked)->refreshCatalog(std::move(done));
        else if (done)
            done();
    };
    hooks.afterDownload = [weak](const std::string& id) {
        // A download in Browse reloads at once instead of waiting for the batch to close.
        WITH_SELF(weak, {
            self.reloads().installed(id);
            self.reloads().flush();
        });
    };
    return hooks;
}

void AppController::prepareSettings(SettingsModel& model) {
    // Allowed only when the authorization probe exists and answers true.
    model.setCalendarAllowed(services_.calendarAuthorized && services_.calendarAuthorized());
    if (updates_)
        model.setUpdates(updates_->settingsModel());
    auto weak = weakSelf();
    // Not forced: Settings asks only when the crew has the "schedule" member.
    model.onRequestCalendar = [weak] { WITH_SELF(weak, self.requestCalendarAccess(false, [](bool) {})); };
}

void AppController::showBrowse(const BrowseRequest& request) {
    // Before onboarding, Browse requests lead to setup instead.
    if (!session_ || !session_->onboarded()) {
        setupRequest();
        return;
    }
    // Only a character request passes its pack id as the initial selection.
    const auto controller = browseController(request.kind == BrowseRequest::Kind::character
                                                 ? std::optional<std::string>(request.value)
                                                 : std::nullopt);
    if (!controller)
        return;
    // Switches to the characters view before applying the selection kind.
    controller->showCharacters();
    switch (request.kind) {
    case BrowseRequest::Kind::character:
        controller->select(request.value);
        break;
    case BrowseRequest::Kind::area:
        controller->showArea(request.value);
        break;
    case BrowseRequest::Kind::nothingSelected:
        controller->clearSelection();
        break;
    case BrowseRequest::Kind::keepSelection:
        break;
    }
    present();
}

void AppController::showSettings(bool atUpdates) {
    if (!session_ || !session_->onboarded()) {
        setupRequest();
        return;
    }
    // Settings lives in the Browse window, so the same controller serves both.
    const auto controller = browseController(std::nullopt);
    if (!controller)
        return;
    if (atUpdates)
        controller->showUpdates();
    else
        controller->showSettings();
    present();
}

void AppController::present() {
    // Set before updateActivationPolicy, which derives the policy from it.
    browseOpen_ = true;
    updateActivationPolicy();
    browse_->present();
    browse_->browseOpened();
    browse_->refresh();
}

void AppController::browseClosed() {
    browseOpen_ = false;
    // Art Browse kept shrinks back to the session's set.
    if (session_)
        platform_->keepArt(session_->artToKeep());
    updateActivationPolicy();
}

void AppController::bringWindowForward() {
    // Does nothing unless Browse is open.
    if (browseOpen_ && browse_)
        browse_->bringForward();
}

void AppController::reopen() {
    if (!session_)
        return;
    // MainMenu chooses from whether onboarding is done and whether Browse is open.
    switch (MainMenu::reopen(session_->onboarded(), browseOpen_)) {
    case MainMenu::Reopen::showSetup:
        setupRequest();
        break;
    case MainMenu::Reopen::bringForward:
        bringWindowForward();
        break;
    case MainMenu::Reopen::openSettings:
        showSettings();
        break;
    }
}

void AppController::requestCalendarAccess(bool force, std::function<void(bool)> then) {
    if (!session_ || !services_.requestCalendar)
        return;
    // Unforced requests are made only when the crew has the "schedule" member; setup forces them.
    if (!force && !session_->crew().members.contains("schedule"))
        return;
    auto weak = weakSelf();
    // then runs before the settings pane is updated, and neither runs once the controller is gone.
    services_.requestCalendar([weak, then = std::move(then)](bool granted) {
        WITH_SELF(weak, {
            then(granted);
            if (const auto& settings = self.session_->settingsModel())
                settings->setCalendarAllowed(granted);
            self.log_.notice(fmt::format("calendar access {}", granted ? "granted" : "not granted"));
        });
    });
}

// MARK: - Links

void AppController::receive(const std::vector<std::string>& urls) {
    // Before launch has built the session, links wait in launchLinks_ and launch opens them.
    if (!session_) {
        launchLinks_.insert(launchLinks_.end(), urls.begin(), urls.end());
        return;
    }
    open(urls);
}

void AppController::open(const std::vector<std::string>& urls) {
    // Links are dropped when launch could not build a session.
    if (!session_)
        return;
    for (const std::string& url : urls) {
        // Text that does not parse as a link is logged only in redacted form and skipped.
        const auto link = DeepLink::link(url);
        if (!link) {
            // Without a scheme there is nothing safe to name: a path or an option may be private.
            const std::string shown = DeepLink::redacted(url);
            // The message depends on whether the redacted form starts with a colon.
            log_.error(shown.starts_with(':')
                           ? std::string("ignored an argument that is not a URL")
                           : fmt::format("ignored a URL that is not a wrenlings: link: {}", shown));
            continue;
        }
        // Only Add links are logged in full; other kinds are logged redacted.
        if (link->is<DeepLink::Add>())
            log_.notice(fmt::format("link: {}", url));
        else
            log_.error(fmt::format("a wrenlings: link that could not be read: {}; Browse opens",
                                   DeepLink::redacted(url)));
        const MenuEffect effect = session_->open(*link);
        // When the link needs setup first, the onboarding model is told which name is waiting.
        if (effect.is<MenuEffect::ShowSetup>())
            setWaitingLink(session_->waitingLinkName());
        apply(effect);
    }
}

// MARK: - Pack reloads

PackReloads& AppController::reloads() {
    // Created on first use; its callback reloads all ids gathered in a batch at once.
    if (!reloads_) {
        auto weak = weakSelf();
        reloads_ =
            std::make_unique<PackReloads>(services_.stageClock, [weak](const std::set<std::string>& ids) {
                WITH_SELF(weak, self.reloadPacks(ids));
            });
    }
    return *reloads_;
}

void AppController::reloadPacks(const std::set<std::string>& installed) {
    if (!session_)
        return;
    // Reads every pack again, bundled and installed, against the current catalog.
    PackLoad load =
        PackLoader::load(services_.packsFolder, store_.directory() / "Packs", session_->catalog());
    const auto byID = load.byID();
    // Art directories, the session and the catalog service all receive the new load, so they stay
    // consistent.
    platform_->setArtDirectories(load.directories, byID);
    session_->reloadPacks(byID);
    bundledVersions_ = load.bundledVersions;
    if (catalogService_)
        catalogService_->setBundledVersions(bundledVersions_);
    if (browse_)
        browse_->packsChanged();
    std::vector<std::string> listed;
    for (const std::string& id : installed) {
        const auto version = load.versions.find(id);
        // An id with no version entry is listed with "?", for example "x ?".
        listed.push_back(id + " " + (version == load.versions.end() ? std::string("?") : version->second));
    }
    log_.notice(fmt::format("packs installed ({}); {} packs", fmt::join(listed, ", "), load.packs.size()));
    refreshStatus();
}

} // namespace wrenlings

namespace wrenlings {

// MARK: - Setup

bool AppController::setupShowing() const {
    // The onboarding model's presence is the only record of whether setup is showing.
    return onboarding_ != nullptr;
}

void AppController::showOnboarding() {
    // The model starts from the session's catalog, packs, setup crew and settings.
    auto model =
        std::make_shared<OnboardingModel>(session_->catalog(), session_->packs(), session_->setupCrew(),
                                          session_->settings(), services_.stageClock);
    auto weak = weakSelf();
    // After the model's own call has returned, never inside it.
    model->onDone = [weak] {
        // post defers finishOnboarding, which destroys the model, until after the model's own call
        // returns.
        WITH_SELF(weak, self.platform_->post([weak] { WITH_SELF(weak, self.finishOnboarding()); }));
    };
    onboarding_ = model;
    // The session holds the model too, so menu and link handling can reach setup.
    session_->setupModel = model;
    model->setCalendarAllowed(services_.calendarAuthorized && services_.calendarAuthorized());
    std::weak_ptr<OnboardingModel> weakModel = model;
    // Forced, since setup asks whatever the crew holds; the answer goes to the model only while it
    // lives.
    model->onRequestCalendar = [weak, weakModel] {
        WITH_SELF(weak, self.requestCalendarAccess(true, [weakModel](bool granted) {
            if (auto live = weakModel.lock())
                live->setCalendarAllowed(granted);
        }));
    };
    // Held weakly so the panel does not keep the model; after it is gone the panel never becomes
    // key.
    platform_->setPanelAllowsKey([weakModel] {
        const auto live = weakModel.lock();
        return live && live->panelMayBecomeKey();
    });
    // Setup is answered from the keyboard too: its card takes the focus when it first shows.
    setupTakesKey_ = true;
    // Installs the setup content and panel size before the first status refresh.
    relayout();
    refreshStatus();
}

void AppController::finishOnboarding() {
    if (!onboarding_ || !session_)
        return;
    // Read before the model is saved and reset, since it decides what SetupEnd opens.
    const bool browse = onboarding_->endsInBrowse();
    SetupEnd::save(*onboarding_, *session_, now());
    // Resetting first makes setupShowing false, so relayout installs the stage content.
    onboarding_.reset();
    setupAsked_ = false;
    fullscreenRecheck_.reset();
    // The stage panel does not take the keyboard.
    platform_->setPanelAllowsKey([] { return false; });
    platform_->orderPanel(false);
    platform_->keepArt(session_->artToKeep());
    relayout();
    log_.notice(fmt::format("setup finished; key window: {}",
                            platform_->hasKeyWindow() ? "a Wrenlings window" : "none"));
    refreshStatus();
    // No immediate tick right after setup.
    startTicking(false);
    startCatalog();
    // SetupEnd decides from the saved choice whether to open Browse and whether to deactivate the
    // app.
    SetupEnd::open(
        browse, *session_, [this](const MenuEffect& effect) { apply(effect); },
        [this] { return browseOpen_; }, [this] { return platform_->isActive(); },
        [this] { platform_->deactivate(); });
    updateActivationPolicy();
}

void AppController::setCardHidden(bool hidden) {
    // Both setters do nothing outside setup.
    if (onboarding_)
        onboarding_->setCardHidden(hidden);
}

void AppController::setWaitingLink(std::optional<std::string> name) {
    if (onboarding_)
        onboarding_->setWaitingLink(std::move(name));
}

void AppController::quitDuringSetup() {
    // SetupEnd may receive a null model; the model is dropped only when it answers true.
    if (SetupEnd::quit(onboarding_.get(), *session_, now()))
        onboarding_.reset();
}

} // namespace wrenlings
