#pragma once

#include "Wrenlings/ShellPorts.h"
#include "WrenlingsCore/Calendar.h"
#include "WrenlingsCore/FileStore.h"
#include "WrenlingsCore/Log.h"
#include "WrenlingsCore/Observer.h"
#include "WrenlingsCore/SeededGenerator.h"
#include "WrenlingsCore/Snapshot.h"
#include "WrenlingsUI/models/shell/AppSession.h"
#include "WrenlingsUI/models/shell/DeepLink.h"
#include "WrenlingsUI/models/shell/MenuActions.h"
#include "WrenlingsUI/models/shell/MenuModel.h"
#include "WrenlingsUI/models/shell/PackReloads.h"
#include "WrenlingsUI/models/stage/ClickRegions.h"
#include "WrenlingsUI/models/stage/HoverDwell.h"
#include "WrenlingsUI/models/stage/PointerWatch.h"
#include "WrenlingsUI/models/stage/StageModel.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace wrenlings {

class OnboardingModel;

// The spine of the running application: builds the session when launching finishes, runs the 30-second
// tick, keeps the status item and its menu, answers system events, the pointer and links, opens the
// windows and saves what changed. Plain C++ on the main thread; everything it asks of the desktop goes
// through the ports, so tests drive it with fakes and a manual clock.
class AppController {
  public:
    // Where a request to open Browse wants it.
    struct BrowseRequest {
        enum class Kind { character, area, keepSelection, nothingSelected };
        Kind kind = Kind::keepSelection;
        std::string value; // the pack id or the theme
    };

    struct Services {
        std::shared_ptr<SnapshotPort> source;
        // Registers or unregisters the login item; an error text when that failed.
        std::function<std::expected<void, std::string>(bool)> loginItem;
        // The catalog service over the data folder, the moments catalog and the built-in versions.
        std::function<std::shared_ptr<CatalogPort>(const std::filesystem::path&, const Catalog&,
                                                   const std::map<std::string, std::string>&)>
            makeCatalog;
        // The updater; absent when updates are off for this process.
        std::function<std::shared_ptr<UpdatesPort>()> makeUpdates;
        // The Browse window over the session, created on first need; absent when it cannot be built.
        std::function<std::shared_ptr<BrowsePort>(const std::optional<std::string>& selected,
                                                  BrowseHooks hooks)>
            makeBrowse;
        // Asks for calendar access; `done` gets the answer on the main thread.
        std::function<void(std::function<void(bool)>)> requestCalendar;
        std::function<bool()> calendarAuthorized;
        // Where the built-in moments catalog and packs are.
        std::filesystem::path momentsFile;
        std::filesystem::path packsFolder;
        // The stage's delays and the controller's clock.
        std::shared_ptr<StageClock> stageClock;
        std::function<Date()> now;
        Calendar calendar = Calendar::current();
        Logger::Sink logSink; // the system log when empty
    };

    AppController(std::shared_ptr<ShellPlatform> platform, Services services, FileStore store);
    ~AppController();
    AppController(const AppController&) = delete;
    AppController& operator=(const AppController&) = delete;

    // Launch and termination. `launch` answers false when the application must quit at once.
    bool launch();
    void terminate();

    // Ticks and display.
    void runTick(const std::vector<SchedulerEvent>& extra);
    void startTicking(bool tickNow);
    void show(const Visit& visit);
    void relayout();
    bool panelShouldShow();
    void refreshStatus();
    void updateActivationPolicy();

    // Background services.
    void startCatalog();
    void refreshCatalog(std::function<void()> done = {});
    void applyStartAtLogin(bool on);

    // The status menu: the items for a fresh snapshot, and a chosen command.
    std::vector<MenuItemSpec> menuItems();
    void perform(const MenuAction& action);
    void apply(const MenuEffect& effect);

    // System events.
    void willSleep();
    void didWake();
    // The island closed after a visit.
    void stageClosed();
    void screensChanged();
    void activeApplicationChanged();
    void mouseMoved();
    void peekHost();

    // Windows.
    void showBrowse(const BrowseRequest& request);
    // The Settings pane; with `atUpdates`, scrolled to the update rows.
    void showSettings(bool atUpdates = false);
    void reopen();
    void requestCalendarAccess(bool force, std::function<void(bool)> then);

    // Links: before launching has finished they wait; afterwards they open at once.
    void receive(const std::vector<std::string>& urls);
    void open(const std::vector<std::string>& urls);

    // Installed packs reach the session through one reload per burst.
    PackReloads& reloads();
    void reloadPacks(const std::set<std::string>& installed);

    // Read access for the glue and for tests.
    AppSession* session() const { return session_.get(); }
    const std::shared_ptr<StageModel>& stage() const { return stage_; }
    const std::shared_ptr<ClickRegions>& regions() const { return regions_; }
    PointerWatch& pointer();
    const std::shared_ptr<OnboardingModel>& onboarding() const { return onboarding_; }
    const std::optional<Snapshot>& lastSnapshot() const { return lastSnapshot_; }
    const std::optional<NotchLayout>& layout() const { return layout_; }
    bool isTicking() const { return timer_ != nullptr; }
    bool hasCatalog() const { return catalogService_ != nullptr; }
    const std::shared_ptr<CatalogPort>& catalogService() const { return catalogService_; }
    const std::shared_ptr<UpdatesPort>& updates() const { return updates_; }
    bool hasUpdates() const { return updates_ != nullptr; }
    bool browseOpen() const { return browseOpen_; }
    bool setupAsked() const { return setupAsked_; }
    const std::set<AppSession::File>& failedSaves() const { return failedSaves_; }
    const FileStore& store() const { return store_; }
    const Logger& log() const { return log_; }

  private:
    std::unique_ptr<AppSession> makeSession();
    void startUpdates();
    void showOnboarding();
    void finishOnboarding();
    bool setupShowing() const;
    bool frontmostFullscreen();
    void setCardHidden(bool hidden);
    void setWaitingLink(std::optional<std::string> name);
    void quitDuringSetup();
    void write(AppSession::File file);
    void retryFailedSaves();
    void setupRequest();
    std::shared_ptr<BrowsePort> browseController(const std::optional<std::string>& selected);
    BrowseHooks browseHooks();
    void prepareSettings(SettingsModel& model);
    void present();
    void browseClosed();
    void bringWindowForward();
    bool inHoverRect() const;
    Date now() const { return services_.now(); }
    std::weak_ptr<AppController*> weakSelf() const { return alive_; }

    std::shared_ptr<ShellPlatform> platform_;
    Services services_;
    Logger log_;
    FileStore store_;
    std::unique_ptr<AppSession> session_;
    std::shared_ptr<CatalogPort> catalogService_;
    std::unique_ptr<RepeatingTimer> catalogTimer_;
    std::map<std::string, std::string> bundledVersions_;
    std::unique_ptr<PackReloads> reloads_;
    SystemGenerator rng_;
    std::optional<Snapshot> lastSnapshot_;
    std::unique_ptr<RepeatingTimer> timer_;
    HoverDwell hover_;
    std::shared_ptr<StageModel> stage_;
    std::shared_ptr<ClickRegions> regions_;
    std::unique_ptr<PointerWatch> pointer_;
    std::optional<NotchLayout> layout_;
    std::optional<std::pair<bool, Size>> installedContent_;
    std::shared_ptr<OnboardingModel> onboarding_;
    bool setupAsked_ = false;
    // The setup card takes the keyboard the next time it shows (after the launch, or asked for).
    bool setupTakesKey_ = false;
    std::unique_ptr<RepeatingTimer> fullscreenRecheck_;
    std::optional<bool> lastCardShown_;
    std::optional<bool> lastFullscreen_;
    std::shared_ptr<BrowsePort> browse_;
    bool browseOpen_ = false;
    std::vector<std::string> launchLinks_;
    std::shared_ptr<UpdatesPort> updates_;
    Subscription updatesWatch_;
    std::set<AppSession::File> failedSaves_;
    bool terminated_ = false;
    // Callbacks handed out hold this weakly and do nothing once the controller is gone.
    std::shared_ptr<AppController*> alive_;
};

} // namespace wrenlings
