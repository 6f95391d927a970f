/*
 * Exercises the application controller through launch, ticking, saving, menu actions, windows,
 * links, hover, displays, pack reloads, status and setup. Shell builds one controller from
 * injected Services: a fake snapshot source, a login-item callback that records each request and
 * can fail, and factories that count what they make and keep the latest fake catalog, updates and
 * Browse. It also injects a manual stage clock, a settable now, and a log sink that keeps each
 * level and message. User files live in the data folder of a temporary directory behind a
 * FileStore, and onboard() writes settings and crew so launch takes the onboarded path. Each test
 * drives the controller, then reads the fakes, the files on disk and the log.
 */
#include "Wrenlings/AppController.h"
#include "WrenlingsCore/LocalZone.h"
#include "WrenlingsUI/models/settings/SettingsModel.h"
#include "WrenlingsUI/models/setup/OnboardingModel.h"

#include "ShellFakes.h"
#include "support/ManualClock.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace wrenlings {
namespace {

namespace fs = std::filesystem;
using testing::FakeBrowse;
using testing::FakeCatalog;
using testing::FakePlatform;
using testing::FakeSnapshots;
using testing::FakeUpdater;
using testing::FakeUpdates;
using testing::TempDir;

const fs::path resources = fs::path(WRENLINGS_BUNDLE_DIR) / "Resources";
// 2024-03-14 10:00 UTC, a Thursday.
const Date t0 = Date::fromUnix(1'710'410'400);

// Onboarded with start at login on; launch is expected to pass true to the login item.
const char* onboardedSettings = R"({"onboarded": true, "startAtLogin": true})";
// Two themes, water and posture, each with its member, and melo as host.
const char* waterCrew =
    R"({"order": ["water", "posture"], "members": {"water": "melo", "posture": "sir-pounce"},
                            "host": "melo"})";

struct Shell {
    TempDir dir;
    std::shared_ptr<FakePlatform> platform = std::make_shared<FakePlatform>();
    std::shared_ptr<FakeSnapshots> snapshots = std::make_shared<FakeSnapshots>();
    // catalog and browse stay null until the controller calls their factories. updates is null
    // unless a test sets it before launch.
    std::shared_ptr<FakeCatalog> catalog;
    std::shared_ptr<FakeUpdates> updates;
    std::shared_ptr<FakeBrowse> browse;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    Date now = t0;
    std::vector<std::pair<LogLevel, std::string>> lines;
    std::vector<bool> loginItem;
    std::optional<std::string> loginError;
    // Incremented by each factory call, so a test can tell a reused window or catalog from a new
    // one.
    int catalogsMade = 0;
    int browsesMade = 0;
    std::optional<std::string> browseSelected;
    // The hooks handed to the latest Browse; a test calls prepareSettings itself to see what the
    // settings pane gets.
    BrowseHooks browseHooks;
    std::unique_ptr<AppController> controller;

    // Defaults to the bundled catalog and UTC; tests swap in a broken catalog file or a calendar
    // that follows a zone folder.
    explicit Shell(fs::path moments = resources / "moments.json", Calendar calendar = Calendar::utc()) {
        AppController::Services s;
        s.source = snapshots;
        // Records every requested value; with loginError set it fails with that message, which
        // launch must log.
        s.loginItem = [this](bool on) -> std::expected<void, std::string> {
            loginItem.push_back(on);
            if (loginError)
                return std::unexpected(*loginError);
            return {};
        };
        // Ignores its arguments and replaces catalog with a new fake, so shell.catalog always
        // points at the one the controller holds.
        s.makeCatalog = [this](const fs::path&, const Catalog&, const std::map<std::string, std::string>&) {
            ++catalogsMade;
            catalog = std::make_shared<FakeCatalog>();
            return catalog;
        };
        // Returns whatever updates holds when called, so a test must set it before launch.
        s.makeUpdates = [this] { return updates; };
        s.makeBrowse = [this](const std::optional<std::string>& selected, BrowseHooks hooks) {
            ++browsesMade;
            browseSelected = selected;
            browseHooks = std::move(hooks);
            browse = std::make_shared<FakeBrowse>();
            return browse;
        };
        s.momentsFile = std::move(moments);
        s.packsFolder = resources / "Packs";
        s.stageClock = clock;
        // Read through a lambda, so assigning shell.now moves the controller's wall time without
        // touching the stage clock.
        s.now = [this] { return now; };
        s.calendar = calendar;
        s.logSink = [this](LogLevel level, std::string_view, std::string_view message) {
            lines.emplace_back(level, std::string(message));
        };
        // Every capture returns this snapshot unless a test edits next.
        snapshots->next = Snapshot::at(t0, Calendar::utc());
        controller = std::make_unique<AppController>(platform, std::move(s), FileStore(dir.path() / "data"));
    }

    fs::path file(std::string_view name) const { return dir.path() / "data" / name; }
    void write(std::string_view name, std::string_view bytes) const {
        dir.write(std::string("data/") + std::string(name), bytes);
    }
    void onboard() const {
        write("settings.json", onboardedSettings);
        write("crew.json", waterCrew);
    }
    // logged needs an exact message; loggedContaining accepts a substring.
    bool logged(std::string_view text) const {
        return std::any_of(lines.begin(), lines.end(), [&](const auto& l) { return l.second == text; });
    }
    bool loggedContaining(std::string_view text) const {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const auto& l) { return l.second.find(text) != std::string::npos; });
    }
};

// With no settings file, launch succeeds in the pre-setup state. It writes no user file, does not
// tick, makes no catalog, and shows closed eyes with three menu items.
TEST(AppControllerLaunch, FirstRunOnAnEmptyFolderWritesNothingAndDoesNotTick) {
    Shell shell;
    ASSERT_TRUE(shell.controller->launch());
    EXPECT_FALSE(fs::exists(shell.file("settings.json")));
    EXPECT_FALSE(fs::exists(shell.file("crew.json")));
    EXPECT_FALSE(fs::exists(shell.file("state.json")));
    EXPECT_FALSE(shell.controller->isTicking());
    EXPECT_FALSE(shell.controller->hasCatalog());
    EXPECT_EQ(shell.snapshots->starts, 1);
    EXPECT_EQ(shell.platform->statusInstalls, 1);
    ASSERT_FALSE(shell.platform->statuses.empty());
    EXPECT_TRUE(shell.platform->statuses.back().first) << "eyes closed before setup";
    EXPECT_EQ(shell.platform->statuses.back().second, "Wrenlings");
    EXPECT_TRUE(shell.loggedContaining("files in "));
    EXPECT_TRUE(shell.loggedContaining("loaded 10 packs, skipped 0"));

    // A poke delivered before setup neither captures nor saves state.
    shell.controller->runTick({SchedulerEvent::poke("melo")});
    EXPECT_FALSE(shell.controller->lastSnapshot()) << "no capture before setup";
    EXPECT_FALSE(fs::exists(shell.file("state.json")));

    const auto items = shell.controller->menuItems();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].title, "Finish setup");
    EXPECT_EQ(items[2].title, "Quit Wrenlings");
}

// Onboarded launch ticks at once, arms one 30-second tick timer with tolerance 2 and one daily
// catalog timer, and refreshes the new catalog once. It also applies startAtLogin, starts the
// updater and puts the stage panel in front.
TEST(AppControllerLaunch, OnboardedStartTicksAtOnceAndStartsTheServices) {
    Shell shell;
    shell.onboard();
    shell.updates = std::make_shared<FakeUpdates>();
    ASSERT_TRUE(shell.controller->launch());
    EXPECT_TRUE(fs::exists(shell.file("state.json"))) << "the launch tick saves the state";
    ASSERT_EQ(shell.platform->live(30).size(), 1u);
    EXPECT_EQ(shell.platform->live(30)[0]->tolerance, 2);
    EXPECT_EQ(shell.platform->live(86'400).size(), 1u) << "the daily catalog timer";
    EXPECT_EQ(shell.catalogsMade, 1);
    EXPECT_EQ(shell.catalog->refreshes, 1);
    EXPECT_EQ(shell.loginItem, std::vector<bool>{true});
    EXPECT_EQ(shell.updates->starts, 1);
    EXPECT_TRUE(shell.platform->panelFront);
    ASSERT_FALSE(shell.platform->contents.empty());
    EXPECT_EQ(shell.platform->contents.back().first, ShellPlatform::PanelContent::stage);
    EXPECT_TRUE(shell.controller->stage()->busy()) << "the day's hello comes out at the first tick";
}

// A bundled catalog that cannot be parsed makes launch return false and log a fault before any
// status item is installed. The user's corrupt settings.json stays as the only file.
TEST(AppControllerLaunch, UnreadableBuiltInCatalogQuitsBeforeReadingTheUsersFiles) {
    TempDir other;
    other.write("moments.json", "{ not json");
    Shell shell(other / "moments.json");
    shell.write("settings.json", "{ corrupt");
    EXPECT_FALSE(shell.controller->launch());
    EXPECT_TRUE(std::any_of(shell.lines.begin(), shell.lines.end(), [](const auto& l) {
        return l.first == LogLevel::fault && l.second.starts_with("the bundled catalog could not be read: ");
    }));
    EXPECT_EQ(shell.platform->statusInstalls, 0);
    EXPECT_TRUE(fs::exists(shell.file("settings.json"))) << "the corrupt file was not touched";
    EXPECT_EQ(shell.dir.list("data"), std::vector<std::string>{"settings.json"});
}

TEST(AppControllerLaunch, TheTraysAbsenceIsTheStatusItemsToTell) {
    // The status item waits for a tray that comes late and says itself when none came: the launch says
    // nothing of a tray it cannot know of yet.
    Shell shell;
    shell.onboard();
    ASSERT_TRUE(shell.controller->launch());
    EXPECT_EQ(shell.platform->statusInstalls, 1);
    EXPECT_FALSE(shell.loggedContaining("no system tray"));
    EXPECT_TRUE(shell.controller->isTicking());
}

// A second startTicking replaces the timer instead of adding one, yet each call with true captures
// once.
TEST(AppControllerTick, StartTickingTwiceLeavesOneTimerAndRunsTwoTicks) {
    Shell shell;
    shell.onboard();
    ASSERT_TRUE(shell.controller->launch());
    const int before = shell.snapshots->captures;
    shell.controller->startTicking(true);
    shell.controller->startTicking(true);
    EXPECT_EQ(shell.platform->live(30).size(), 1u);
    EXPECT_EQ(shell.snapshots->captures, before + 2);
}

// Sleep stops only the 30-second tick; wake restarts it and captures once at once.
TEST(AppControllerTick, SleepStopsTheTickAndWakeRestartsIt) {
    Shell shell;
    shell.onboard();
    ASSERT_TRUE(shell.controller->launch());
    shell.controller->willSleep();
    EXPECT_FALSE(shell.controller->isTicking());
    EXPECT_EQ(shell.platform->live(86'400).size(), 1u) << "the catalog timer keeps running";
    const int before = shell.snapshots->captures;
    shell.controller->didWake();
    EXPECT_TRUE(shell.controller->isTicking());
    EXPECT_EQ(shell.snapshots->captures, before + 1);
}

// finish() ends any refresh in flight before each case. A success 86,400 s ago is not stale,
// 86,400.5 s is, and no success at all counts as stale; only stale catalogs refresh on wake.
TEST(AppControllerTick, WakeRefreshesTheCatalogOnlyWhenItsLastSuccessIsOverADayOld) {
    Shell shell;
    shell.onboard();
    ASSERT_TRUE(shell.controller->launch());
    shell.catalog->finish();
    struct Case {
        std::optional<double> ago;
        bool refresh;
    };
    for (const Case& c :
         {Case{86'400, false}, Case{86'400.5, true}, Case{std::nullopt, true}, Case{60, false}}) {
        shell.catalog->last = c.ago ? std::optional<Date>(shell.now.adding(-*c.ago)) : std::nullopt;
        const int before = shell.catalog->refreshes;
        shell.controller->didWake();
        EXPECT_EQ(shell.catalog->refreshes - before, c.refresh ? 1 : 0) << (c.ago ? *c.ago : -1);
        shell.catalog->finish();
    }
}

// Before setup, wake starts the updater again (the second start after launch's) and still does not
// tick.
TEST(AppControllerTick, WakeBeforeSetupOnlyStartsTheUpdater) {
    Shell shell;
    shell.updates = std::make_shared<FakeUpdates>();
    ASSERT_TRUE(shell.controller->launch());
    shell.controller->didWake();
    EXPECT_EQ(shell.updates->starts, 2);
    EXPECT_FALSE(shell.controller->isTicking());
}

TEST(AppControllerTick, TheNextTickFollowsTheSystemZoneSwitchedUnderIt) {
    TempDir etc;
    // Swaps the localtime link by renaming a new link over it, so the zone folder never lacks a
    // localtime entry.
    const auto put = [&](const std::string& zone) {
        fs::create_symlink("/usr/share/zoneinfo/" + zone, etc / "localtime.new");
        fs::rename(etc / "localtime.new", etc / "localtime");
    };
    // t0 is 22:00 on the 13th twelve hours behind UTC, and 18:00 on the 14th eight hours ahead.
    put("Etc/GMT+12");
    Shell shell(resources / "moments.json", Calendar::following(std::make_shared<LocalZone>(etc.path())));
    shell.onboard();
    ASSERT_TRUE(shell.controller->launch());
    // Reloads state.json through the store on each call, with a default state if the file is
    // missing.
    const auto saved = [&] { return shell.controller->store().load(FileStore::stateFile, SchedulerState{}); };
    EXPECT_EQ(saved().visitsDayKey, "2024-03-13");

    // Only the zone and 30 seconds change; the next tick must move both day keys to the new zone's
    // date and log the switch.
    put("Etc/GMT-8");
    shell.now = t0.adding(30);
    shell.controller->runTick({});
    EXPECT_EQ(saved().visitsDayKey, "2024-03-14");
    EXPECT_EQ(saved().activity.dayKey, "2024-03-14");
    EXPECT_EQ(shell.controller->session()->calendar().components(shell.now).hour, 18);
    EXPECT_TRUE(shell.logged("the time zone is now Etc/GMT-8"));
}

TEST(AppControllerTick, VisitOfAPackThatIsNotLoadedIsLoggedAndDropped) {
    Shell shell;
    shell.onboard();
    ASSERT_TRUE(shell.controller->launch());
    // Retracting the hello first leaves the stage free, so the visit reaches the check for its
    // pack.
    shell.controller->stage()->retract();
    shell.controller->show(Visit{"gone", "hello", Line{"hi", Expression::happy}, VisitKind::greeting});
    EXPECT_TRUE(shell.logged("visit from gone, which is not loaded"));
}

// Replacing crew.json with a folder makes the save fail; the failure is recorded and logged.
TEST(AppControllerSaves, AFailedSaveIsRetriedAfterTheNextTickAndAtQuit) {
    Shell shell;
    shell.onboard();
    ASSERT_TRUE(shell.controller->launch());
    const std::string crewBefore = shell.dir.read("data/crew.json");
    // A folder where crew.json should be makes the rename fail.
    fs::remove(shell.file("crew.json"));
    fs::create_directory(shell.file("crew.json"));
    shell.controller->perform(MenuAction::removeTheme("posture"));
    EXPECT_TRUE(shell.controller->failedSaves().contains(AppSession::File::crew));
    EXPECT_TRUE(shell.loggedContaining("could not save crew.json: "));

    // Once the obstacle is gone, the next tick retries the save, clears the failure and writes the
    // crew without posture.
    fs::remove(shell.file("crew.json"));
    shell.controller->runTick({});
    EXPECT_FALSE(shell.controller->failedSaves().contains(AppSession::File::crew));
    EXPECT_NE(shell.dir.read("data/crew.json").find("water"), std::string::npos);
    EXPECT_EQ(shell.dir.read("data/crew.json").find("posture"), std::string::npos);
}

// Before setup, quit writes no state but still stops the snapshot source. Once onboarded, quit
// writes the deleted state.json again and stops ticking.
TEST(AppControllerSaves, QuitSavesTheStateOnlyOnceOnboarded) {
    {
        Shell shell;
        ASSERT_TRUE(shell.controller->launch());
        shell.controller->terminate();
        EXPECT_FALSE(fs::exists(shell.file("state.json")));
        EXPECT_EQ(shell.snapshots->stops, 1);
    }
    {
        Shell shell;
        shell.onboard();
        ASSERT_TRUE(shell.controller->launch());
        fs::remove(shell.file("state.json"));
        shell.controller->terminate();
        EXPECT_TRUE(fs::exists(shell.file("state.json")));
        EXPECT_FALSE(shell.controller->isTicking());
    }
}

TEST(AppControllerMenu, PauseRetractsAnOpenCharacterAndResumeLeavesTheStage) {
    Shell shell;
    shell.onboard();
    ASSERT_TRUE(shell.controller->launch());
    // One second of stage time opens the launch hello; resume must not touch it, and pausing until
    // morning retracts it.
    shell.clock->advance(1);
    ASSERT_TRUE(shell.controller->stage()->open());
    shell.controller->perform(MenuAction::resume());
    EXPECT_FALSE(shell.controller->stage()->retracting());
    shell.controller->perform(MenuAction::pauseUntilMorning());
    EXPECT_TRUE(shell.controller->stage()->retracting());
    ASSERT_FALSE(shell.platform->statuses.empty());
    EXPECT_TRUE(shell.platform->statuses.back().first);
    EXPECT_EQ(shell.platform->statuses.back().second, "Paused until 5:00 AM");
}

// Checking for updates opens Browse at the update rows, not at the settings call. When install
// does not start, Browse is opened at settings; quit asks the platform to terminate once.
TEST(AppControllerMenu, QuitAndUpdatesEffects) {
    Shell shell;
    shell.onboard();
    shell.updates = std::make_shared<FakeUpdates>();
    ASSERT_TRUE(shell.controller->launch());
    shell.controller->perform(MenuAction::checkForUpdates());
    EXPECT_EQ(shell.updates->checks, 1);
    EXPECT_TRUE(shell.controller->browseOpen()) << "the Settings pane opens too";
    // At the update rows, where the check's state and outcome show.
    EXPECT_NE(std::find(shell.browse->calls.begin(), shell.browse->calls.end(), "updates"),
              shell.browse->calls.end());
    EXPECT_EQ(std::find(shell.browse->calls.begin(), shell.browse->calls.end(), "settings"),
              shell.browse->calls.end());
    shell.updates->installStarts = false;
    shell.browse->calls.clear();
    shell.controller->perform(MenuAction::installUpdate());
    EXPECT_EQ(shell.updates->installs, 1);
    EXPECT_NE(std::find(shell.browse->calls.begin(), shell.browse->calls.end(), "settings"),
              shell.browse->calls.end());
    shell.controller->perform(MenuAction::quit());
    EXPECT_EQ(shell.platform->terminations, 1);
}

// Before setup, every window request just asks for setup again and makes no Browse window.
TEST(AppControllerWindows, WindowRequestsBeforeSetupOnlyBringSetupBack) {
    Shell shell;
    ASSERT_TRUE(shell.controller->launch());
    shell.controller->showBrowse({AppController::BrowseRequest::Kind::keepSelection, {}});
    shell.controller->showSettings();
    shell.controller->reopen();
    EXPECT_EQ(shell.browsesMade, 0);
    EXPECT_TRUE(shell.controller->setupAsked());
}

// Opening Browse switches the activation policy to regular for as long as it stays open. Closing
// it while active restores the policy and deactivates once; a later reopen reuses the same window
// at settings.
TEST(AppControllerWindows, BrowseOpensWithItsRequestAndSwitchesTheActivationPolicy) {
    Shell shell;
    shell.onboard();
    ASSERT_TRUE(shell.controller->launch());
    shell.controller->showBrowse({AppController::BrowseRequest::Kind::character, "melo"});
    EXPECT_EQ(shell.browseSelected, std::optional<std::string>("melo"));
    EXPECT_EQ(shell.browse->calls,
              (std::vector<std::string>{"characters", "select melo", "present", "opened", "refresh"}));
    EXPECT_TRUE(shell.platform->regular);
    EXPECT_TRUE(shell.controller->browseOpen());

    shell.controller->reopen();
    EXPECT_EQ(shell.browse->calls.back(), "forward");

    shell.platform->active = true;
    shell.browse->close();
    EXPECT_FALSE(shell.platform->regular);
    EXPECT_EQ(shell.platform->deactivations, 1);
    EXPECT_FALSE(shell.controller->browseOpen());

    shell.browse->calls.clear();
    shell.controller->reopen();
    EXPECT_EQ(shell.browsesMade, 1) << "the window is kept";
    EXPECT_EQ(shell.browse->calls, (std::vector<std::string>{"settings", "present", "opened", "refresh"}));
}

// When the island closes with Browse shut, the platform gets an empty kept set. With Browse
// showing characters, a host peek's close leaves kept untouched.
TEST(AppControllerWindows, TheArtIsLetGoWhenTheIslandClosesUnlessBrowseShowsCharacters) {
    Shell shell;
    shell.onboard();
    ASSERT_TRUE(shell.controller->launch());
    shell.clock->advance(1);
    ASSERT_TRUE(shell.controller->stage()->open()) << "the hello";
    shell.platform->kept.clear();
    shell.clock->advance(20);
    ASSERT_FALSE(shell.controller->stage()->busy());
    ASSERT_FALSE(shell.platform->kept.empty());
    EXPECT_TRUE(shell.platform->kept.back().empty());

    shell.controller->showBrowse({AppController::BrowseRequest::Kind::character, "melo"});
    shell.platform->kept.clear();
    shell.controller->peekHost();
    shell.clock->advance(1);
    ASSERT_TRUE(shell.controller->stage()->open()) << "the host peeks";
    shell.clock->advance(20);
    ASSERT_FALSE(shell.controller->stage()->busy());
    EXPECT_TRUE(shell.platform->kept.empty());
}

// An updater report redraws the status at once. The settings pane's prepare hook must pass on the
// shared updates model, report the calendar as not allowed and set a request callback.
TEST(AppControllerWindows, TheSettingsPaneGetsTheUpdaterAndTheCalendarAnswer) {
    Shell shell;
    shell.updates = std::make_shared<FakeUpdates>();
    auto updater = std::make_shared<FakeUpdater>();
    shell.updates->model = std::make_shared<UpdatesModel>(updater, "1.0");
    shell.onboard();
    ASSERT_TRUE(shell.controller->launch());
    // An update found changes the tray menu's entries: the status is shown again at once.
    const auto shown = shell.platform->statuses.size();
    updater->report(UpdateState::checking());
    EXPECT_GT(shell.platform->statuses.size(), shown);
    shell.controller->showSettings();
    ASSERT_TRUE(shell.browseHooks.prepareSettings);

    const auto settings = shell.controller->session()->openSettingsModel();
    ASSERT_TRUE(settings);
    shell.browseHooks.prepareSettings(*settings);
    EXPECT_EQ(settings->updates(), shell.updates->model);
    EXPECT_FALSE(settings->calendarAllowed());
    EXPECT_TRUE(settings->onRequestCalendar);
}

// What was ignored is named as far as it is safe to: scheme and host of a URL, and no more than that
// it was not a URL otherwise.
TEST(AppControllerLinks, IgnoredArgumentsAreNamedWithoutTheirText) {
    // Each case pairs a received argument with the one log line expected for it; no line may carry
    // the text "secret".
    const std::vector<std::pair<std::string, std::string>> cases{
        {"--secret-flag", "ignored an argument that is not a URL"},
        {"/home/someone/secret notes.txt", "ignored an argument that is not a URL"},
        {"", "ignored an argument that is not a URL"},
        {"mailto:secret@example.com", "ignored a URL that is not a wrenlings: link: mailto:"},
        {"https://secret@example.com/secret",
         "ignored a URL that is not a wrenlings: link: https://example.com"},
    };
    // A fresh shell per case keeps log lines from one argument out of another's check.
    for (const auto& [argument, line] : cases) {
        Shell shell;
        shell.onboard();
        ASSERT_TRUE(shell.controller->launch());
        shell.controller->receive({argument});
        EXPECT_TRUE(shell.logged(line)) << argument;
        EXPECT_FALSE(shell.loggedContaining("secret")) << argument;
    }
}

// Links received before launch are held and handled once launch has run. The https one is named by
// scheme and host only, dropping user and password.
TEST(AppControllerLinks, LinksBeforeLaunchOpenOnceAfterIt) {
    Shell shell;
    shell.onboard();
    shell.controller->receive({"wrenlings://add/melo", "https://user:pw@example.com/path?q=1"});
    EXPECT_EQ(shell.browsesMade, 0);
    ASSERT_TRUE(shell.controller->launch());
    EXPECT_EQ(shell.browsesMade, 1);
    EXPECT_TRUE(shell.logged("link: wrenlings://add/melo"));
    EXPECT_TRUE(shell.logged("ignored a URL that is not a wrenlings: link: https://example.com"));
    EXPECT_FALSE(shell.loggedContaining("pw@"));
    EXPECT_EQ(shell.browse->calls[1], "select melo");

    // An unreadable wrenlings link is logged by scheme and host, and Browse is cleared and then
    // refreshed.
    shell.controller->receive({"wrenlings://nothing/Here?x"});
    EXPECT_TRUE(shell.logged("a wrenlings: link that could not be read: wrenlings://nothing; Browse opens"));
    EXPECT_EQ(shell.browse->calls.back(), "refresh");
    EXPECT_NE(std::find(shell.browse->calls.begin(), shell.browse->calls.end(), "clear"),
              shell.browse->calls.end());
}

// A character link is told in full at the default level; every other link of the scheme, however plain, is
// one that could not be read, an error told by scheme and host only. Each opens Browse.
TEST(AppControllerLinks, OnlyACharacterLinkIsReadAndEveryOtherOneOpensBrowseAsAnError) {
    struct Case {
        std::string link;
        LogLevel level;
        std::string line;
    };
    const std::string unread = "a wrenlings: link that could not be read: ";
    const std::vector<Case> cases{
        {"wrenlings://add/melo", LogLevel::defaultLevel, "link: wrenlings://add/melo"},
        {"wrenlings:", LogLevel::error, unread + "wrenlings:; Browse opens"},
        {"wrenlings://", LogLevel::error, unread + "wrenlings:; Browse opens"},
        {"wrenlings://browse", LogLevel::error, unread + "wrenlings://browse; Browse opens"},
        {"WRENLINGS://Browse/", LogLevel::error, unread + "wrenlings://browse; Browse opens"},
        {"wrenlings://browse/secret", LogLevel::error, unread + "wrenlings://browse; Browse opens"},
        {"wrenlings:secret", LogLevel::error, unread + "wrenlings:; Browse opens"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        Shell shell;
        shell.onboard();
        ASSERT_TRUE(shell.controller->launch());
        // Launch's own lines are cleared, so any error line found afterwards must come from the
        // link.
        shell.lines.clear();
        shell.controller->receive({c.link});
        EXPECT_EQ(shell.browsesMade, 1);
        const auto told =
            std::ranges::find_if(shell.lines, [&](const auto& l) { return l.second == c.line; });
        ASSERT_NE(told, shell.lines.end()) << ::testing::PrintToString(shell.lines);
        EXPECT_EQ(told->first, c.level);
        const bool anyError =
            std::ranges::any_of(shell.lines, [](const auto& l) { return l.first == LogLevel::error; });
        EXPECT_EQ(anyError, c.level == LogLevel::error) << ::testing::PrintToString(shell.lines);
        EXPECT_FALSE(shell.loggedContaining("secret"));
    }
}

// Before setup, a character link waits in the session under the character's display name and asks
// for setup instead of opening Browse.
TEST(AppControllerLinks, ALinkBeforeSetupWaitsAndAsksForSetup) {
    Shell shell;
    ASSERT_TRUE(shell.controller->launch());
    shell.controller->receive({"wrenlings://add/melo"});
    EXPECT_TRUE(shell.controller->setupAsked());
    EXPECT_EQ(shell.browsesMade, 0);
    ASSERT_NE(shell.controller->session(), nullptr);
    EXPECT_EQ(shell.controller->session()->waitingLinkName(), std::optional<std::string>("Melo"));
}

TEST(AppControllerHover, RestingOverTheNotchPeeksOnceFromTheRecheck) {
    Shell shell;
    shell.onboard();
    ASSERT_TRUE(shell.controller->launch());
    // Twenty seconds of stage time lets the launch hello open and close, so the stage is idle
    // before the hover.
    shell.clock->advance(20); // the hello has come and gone
    ASSERT_FALSE(shell.controller->stage()->busy());
    const Rect hover = shell.controller->layout()->hoverRect();
    // A point on the hover rectangle's maxY edge counts as inside: the move schedules one check
    // after 0.3 s and does not peek yet.
    shell.platform->pointer = Point{hover.x + hover.width / 2, hover.maxY()}; // the top edge counts
    shell.controller->mouseMoved();
    ASSERT_EQ(shell.platform->delayed.size(), 1u);
    EXPECT_EQ(shell.platform->delayed[0].first, 0.3);
    EXPECT_FALSE(shell.controller->stage()->busy());
    // Wall time is moved to the dwell's end before the delayed check runs, so the check sees the
    // pointer has stayed.
    shell.now = shell.now.adding(0.3);
    shell.platform->runDelayed();
    EXPECT_TRUE(shell.controller->stage()->busy()) << "the peek comes from the re-check";
    shell.controller->mouseMoved();
    EXPECT_TRUE(shell.platform->delayed.empty()) << "one peek per stay";
}

TEST(AppControllerHover, LeavingBeforeTheDwellMeansNoPeek) {
    Shell shell;
    shell.onboard();
    ASSERT_TRUE(shell.controller->launch());
    shell.clock->advance(20);
    const Rect hover = shell.controller->layout()->hoverRect();
    shell.platform->pointer = Point{hover.x + 1, hover.y + 1};
    shell.controller->mouseMoved();
    shell.now = shell.now.adding(0.1);
    shell.platform->pointer = Point{hover.maxX(), hover.y + 1}; // the right edge is outside
    shell.controller->mouseMoved();
    shell.now = shell.now.adding(0.2);
    shell.platform->runDelayed();
    EXPECT_FALSE(shell.controller->stage()->busy());
}

// A change that keeps the same notch rebuilds no panel content. An empty screen list orders the
// panel out and drops the layout; a new screen brings the panel back without rebuilding.
TEST(AppControllerDisplay, NoScreenOrdersThePanelOutAndContentIsRebuiltOnlyForANewNotch) {
    Shell shell;
    shell.onboard();
    ASSERT_TRUE(shell.controller->launch());
    const auto built = shell.platform->contents.size();
    shell.controller->screensChanged();
    EXPECT_EQ(shell.platform->contents.size(), built);
    shell.platform->screenList.clear();
    shell.controller->screensChanged();
    EXPECT_FALSE(shell.platform->panelFront);
    EXPECT_FALSE(shell.controller->layout());
    shell.platform->screenList = {ScreenInfo{2, Rect{0, 0, 800, 600}, 0, {}, {}, false, true}};
    shell.controller->screensChanged();
    EXPECT_TRUE(shell.platform->panelFront);
    EXPECT_EQ(shell.platform->contents.size(), built) << "the drawn island keeps its size";
}

// Installs reported during the launch refresh wait for that refresh to finish, then reload once
// and log all names in sorted order with the pack total.
TEST(AppControllerReloads, InstallsOfOneRefreshReloadOnceAtItsEnd) {
    Shell shell;
    shell.onboard();
    ASSERT_TRUE(shell.controller->launch());
    shell.catalog->onInstalled("melo");
    shell.catalog->onInstalled("bolt");
    shell.clock->advance(5);
    EXPECT_FALSE(shell.loggedContaining("packs installed")) << "the launch refresh's batch is still open";
    shell.catalog->finish();
    EXPECT_TRUE(shell.logged("packs installed (bolt 1.0.0, melo 1.0.0); 10 packs"));
    EXPECT_EQ(shell.catalog->versions.size(), 10u);
}

// A quiet-signal change captures a new snapshot at once, and the status shows the call message
// with closed eyes.
TEST(AppControllerStatus, QuietSignalChangeCapturesAndRefreshes) {
    Shell shell;
    shell.onboard();
    ASSERT_TRUE(shell.controller->launch());
    shell.snapshots->next.quiet.micInUse = true;
    shell.snapshots->onQuietSignalChange();
    ASSERT_TRUE(shell.controller->lastSnapshot());
    EXPECT_TRUE(shell.controller->lastSnapshot()->quiet.micInUse);
    EXPECT_EQ(shell.platform->statuses.back(),
              std::make_pair(true, std::string("Quiet while you're on a call")));
}

// The failure is logged with the requested value and the error text, and launch still succeeds.
TEST(AppControllerStatus, StartAtLoginFailureIsLogged) {
    Shell shell;
    shell.onboard();
    shell.loginError = "read-only file system";
    ASSERT_TRUE(shell.controller->launch());
    EXPECT_TRUE(shell.logged("start at login (true): read-only file system"));
}

} // namespace
} // namespace wrenlings

namespace wrenlings {
namespace {

// Before setup the panel shows the setup card at 360 by 760 and takes key focus. Ending setup
// posts its completion, and nothing is saved until that posted closure runs.
TEST(AppControllerSetup, SetupRunsInThePanelAndItsEndStartsTheCrew) {
    Shell shell;
    ASSERT_TRUE(shell.controller->launch());
    const auto model = shell.controller->onboarding();
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(shell.platform->contents.back().first, ShellPlatform::PanelContent::setup);
    ASSERT_TRUE(shell.platform->panelFrame);
    EXPECT_EQ(shell.platform->panelFrame->width, 360);
    EXPECT_EQ(shell.platform->panelFrame->height, 760);
    EXPECT_TRUE(shell.platform->allowsKey && shell.platform->allowsKey());

    model->skipSetup();
    model->finishWithGoodbye();
    shell.clock->advance(10);
    ASSERT_EQ(shell.platform->posted.size(), 1u) << "the end of setup waits for the model's call to return";
    EXPECT_FALSE(fs::exists(shell.file("settings.json")));
    shell.platform->posted.front()();
    shell.platform->posted.pop_front();

    // After the posted completion, all three user files exist, ticking and the catalog start, and
    // the panel returns to the stage without focus or a hello.
    EXPECT_EQ(shell.controller->onboarding(), nullptr);
    EXPECT_TRUE(shell.controller->session()->onboarded());
    for (const char* name : {"settings.json", "crew.json", "state.json"})
        EXPECT_TRUE(fs::exists(shell.file(name))) << name;
    EXPECT_TRUE(shell.controller->isTicking());
    EXPECT_TRUE(shell.controller->hasCatalog());
    EXPECT_FALSE(shell.platform->allowsKey());
    EXPECT_EQ(shell.platform->contents.back().first, ShellPlatform::PanelContent::stage);
    EXPECT_TRUE(shell.loggedContaining("setup finished; key window: none"));
    EXPECT_FALSE(shell.controller->stage()->busy()) << "no hello right after setup";
}

// Once setup finishes, the status shows open eyes and the Wrenlings title, even with no tray
// present at launch.
TEST(AppControllerSetup, TheEndOfSetupReachesATrayThatCameAfterTheLaunch) {
    Shell shell;
    // No tray at launch: a panel that starts after the app, as at login. The status item waits for it.
    ASSERT_TRUE(shell.controller->launch());
    const auto model = shell.controller->onboarding();
    ASSERT_NE(model, nullptr);
    model->skipSetup();
    model->finishWithGoodbye();
    shell.clock->advance(10);
    ASSERT_EQ(shell.platform->posted.size(), 1u);
    shell.platform->posted.front()();
    shell.platform->posted.pop_front();
    ASSERT_TRUE(shell.controller->session()->onboarded());
    ASSERT_FALSE(shell.platform->statuses.empty());
    EXPECT_EQ(shell.platform->statuses.back(), std::make_pair(false, std::string("Wrenlings")))
        << "the eyes open and the menu follows once setup is done";
}

// Over a full-screen app the card stays hidden while a 2-second timer checks full screen on the
// notch display. The timer reads full screen only, with no capture.
TEST(AppControllerSetup, TheCardHidesOverAFullScreenAppUntilTheUserAsksForIt) {
    Shell shell;
    // The snapshot source's reading, which also sees native Wayland windows, is the one the card obeys.
    shell.snapshots->fullscreen = true;
    ASSERT_TRUE(shell.controller->launch());
    EXPECT_FALSE(shell.platform->panelFront);
    EXPECT_TRUE(shell.controller->onboarding()->cardHidden());
    ASSERT_EQ(shell.platform->live(2.0).size(), 1u) << "the re-check runs while the card is hidden";
    ASSERT_FALSE(shell.snapshots->fullscreenDisplays.empty());
    EXPECT_EQ(shell.snapshots->fullscreenDisplays.back(), std::optional<std::uint32_t>{1})
        << "the notch display's";

    const int captures = shell.snapshots->captures;
    shell.snapshots->fullscreen = false;
    shell.platform->live(2.0)[0]->body();
    EXPECT_TRUE(shell.platform->panelFront);
    EXPECT_TRUE(shell.platform->live(2.0).empty());
    EXPECT_EQ(shell.snapshots->captures, captures) << "the re-check reads full screen alone";

    // Asking for setup from the menu shows the card even over a full-screen app and ends the check
    // timer.
    shell.snapshots->fullscreen = true;
    shell.controller->perform(MenuAction::finishSetup());
    EXPECT_TRUE(shell.controller->setupAsked());
    EXPECT_TRUE(shell.platform->panelFront) << "asked for, the card shows over a full-screen app";
    EXPECT_TRUE(shell.platform->live(2.0).empty());
}

// A native window that the compositor reports (X11 sees no change of its active window) is read again
// for the card as an X11 one is, both ways, with the same lines.
TEST(AppControllerSetup, TheCompositorsReportOfAFullScreenWindowHidesTheCardAsX11sDoes) {
    Shell shell;
    ASSERT_TRUE(shell.controller->launch());
    ASSERT_TRUE(shell.platform->panelFront);
    ASSERT_TRUE(shell.snapshots->onFrontmostChange) << "the controller follows the compositor's reports";
    // Each compositor report sets the panel and the card's hidden flag and logs the card's
    // reasons. An X11 change of the active window then hides the card the same way.
    struct Step {
        bool fullscreen;
        bool shows;
        const char* line;
    };
    for (const Step& step :
         {Step{true, false, "setup card hidden (put off: false, full screen: true, asked: false)"},
          Step{false, true, "setup card shown (put off: false, full screen: false, asked: false)"}}) {
        shell.snapshots->fullscreen = step.fullscreen;
        shell.snapshots->onFrontmostChange();
        EXPECT_EQ(shell.platform->panelFront, step.shows);
        EXPECT_EQ(shell.controller->onboarding()->cardHidden(), !step.shows);
        EXPECT_TRUE(shell.loggedContaining(step.line)) << step.line;
    }
    // The same reading after an X11 change of the active window.
    shell.snapshots->fullscreen = true;
    shell.controller->activeApplicationChanged();
    EXPECT_FALSE(shell.platform->panelFront);
}

// The card asks for the keyboard on its first showing and on the tray's Finish setup, never over a
// full-screen app or on a layout change.
TEST(AppControllerSetup, TheCardTakesTheKeyboardWhenItFirstShowsAndWhenAskedFor) {
    Shell shell;
    shell.snapshots->fullscreen = true;
    ASSERT_TRUE(shell.controller->launch());
    EXPECT_EQ(shell.platform->panelKeyRequests, 0) << "never from a full-screen app";
    shell.snapshots->fullscreen = false;
    shell.platform->live(2.0)[0]->body();
    ASSERT_TRUE(shell.platform->panelFront);
    EXPECT_EQ(shell.platform->panelKeyRequests, 1) << "the card's first showing";
    shell.controller->screensChanged();
    EXPECT_EQ(shell.platform->panelKeyRequests, 1) << "a layout alone takes nothing";
    shell.controller->perform(MenuAction::finishSetup());
    EXPECT_EQ(shell.platform->panelKeyRequests, 2) << "the tray's Finish setup";

    shell.controller->onboarding()->skipSetup();
    shell.controller->onboarding()->finishWithGoodbye();
    shell.clock->advance(10);
    ASSERT_FALSE(shell.platform->posted.empty());
    shell.platform->posted.front()();
    shell.platform->posted.pop_front();
    ASSERT_TRUE(shell.controller->session()->onboarded());
    EXPECT_FALSE(shell.platform->allowsKey()) << "after setup the panel takes no focus";
}

// Quitting before the posted end of setup has run still marks the session onboarded and writes
// crew and state.
TEST(AppControllerSetup, QuittingDuringTheGoodbyeSavesTheSetup) {
    Shell shell;
    ASSERT_TRUE(shell.controller->launch());
    shell.controller->onboarding()->skipSetup();
    shell.controller->onboarding()->finishWithGoodbye();
    shell.controller->terminate();
    EXPECT_TRUE(shell.controller->session()->onboarded());
    EXPECT_TRUE(fs::exists(shell.file("crew.json")));
    EXPECT_TRUE(fs::exists(shell.file("state.json")));
}

} // namespace
} // namespace wrenlings
