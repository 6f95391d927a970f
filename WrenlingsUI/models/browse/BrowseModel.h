#pragma once

#include "WrenlingsCore/Catalog.h"
#include "WrenlingsCore/Date.h"
#include "WrenlingsCore/Observer.h"
#include "WrenlingsCore/Pack.h"
#include "WrenlingsCore/RgbaImage.h"
#include "WrenlingsCore/Settings.h"
#include "WrenlingsUI/models/browse/BrowseCatalog.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace wrenlings {

class AppSession;
class SettingsModel;
class StageClock;
class StageModel;
struct Visit;

// One tile of the Browse grid, built afresh from the session and the catalog on every read.
struct BrowseCard {
    enum class Status { inCrew, available, notDownloaded };

    std::string id;
    std::string name;
    std::string theme;
    std::string areaName;
    std::string tagline;
    std::string vibe;
    Line sample;
    bool addOn = false;
    Status status = Status::available;
    bool last = false;

    friend bool operator==(const BrowseCard&, const BrowseCard&) = default;
};

// The status line a tile shows under the character's name.
enum class CardStatus { inCrew };
std::string_view title(CardStatus status);

// One area the sidebar offers: a theme and its display name.
struct BrowseArea {
    std::string id;
    std::string name;
    friend bool operator==(const BrowseArea&, const BrowseArea&) = default;
};

enum class BrowsePane { characters, settings };

// The published properties of the Browse model. `cards` is sent when the cards derived from the session
// changed (packs or crew); `catalog` when the catalog is about to change and `stage` when the notch
// stage changed.
enum class BrowseProperty {
    area,
    query,
    selected,
    thumbnails,
    working,
    gridFocusRequest,
    pane,
    settingsModel,
    browseVisible,
    browseMinimized,
    failures,
    cards,
    catalog,
    stage
};

// The counter of the detail pane's cycling face, apart from the model so that its ticks redraw only the
// views that show the face.
class BrowseFaceCycle {
  public:
    std::int64_t count() const { return count_; }
    void setCount(std::int64_t count) {
        count_ = count;
        changes_.notify();
    }
    [[nodiscard]] Subscription subscribe(std::function<void()> observer) {
        return changes_.subscribe(std::move(observer));
    }

  private:
    std::int64_t count_ = 0;
    Observable<> changes_;
};

// Symbol names of the sidebar's areas.
namespace AreaSymbol {
// "square.grid.2x2" for all areas, a symbol per known theme, "circle" for any other.
std::string_view name(const std::optional<std::string>& area);
} // namespace AreaSymbol

// The view model of the Browse window: the catalog's characters and the loaded packs as cards, search
// and areas, the selection, the actions on a character, the catalog's condition, the face cycle and the
// thumbnails. Main thread only. Observers are told after the model's own changes; a `catalog` notice
// arrives before the catalog's values change, so views read the model on a later turn. Long operations
// report their end through `done`; a running action keeps the model alive, delayed work and
// subscriptions hold it weakly.
class BrowseModel : public std::enable_shared_from_this<BrowseModel> {
    struct Token {};

  public:
    enum class Action { download, tryInNotch, addToCrew };
    enum class Move { left, right, up, down };

    struct Failure {
        Action action = Action::download;
        BrowseDownloadError error = BrowseDownloadError::network;
        friend bool operator==(const Failure&, const Failure&) = default;
    };

    // What the banner above the grid says.
    struct Banner {
        enum class Kind { offline, failed };
        Kind kind = Kind::offline;
        std::optional<Date> lastUpdated; // offline
        std::string message;             // failed
        friend bool operator==(const Banner&, const Banner&) = default;
    };

    // The detail pane's primary button.
    struct DetailPrimary {
        enum class Kind { join, inCrew };
        Kind kind = Kind::join;
        std::string title;
        bool done() const { return kind == Kind::inCrew; }
        bool pressable() const { return kind != Kind::inCrew; }
        friend bool operator==(const DetailPrimary&, const DetailPrimary&) = default;
    };

    // The sort key of a card, fixed the first time the card is ordered.
    struct Rank {
        std::int64_t group = 0;
        std::int64_t last = 0;
        std::string name; // lowercased and composed
        std::string id;   // composed
        friend bool operator==(const Rank&, const Rank&) = default;
    };

    using Done = std::function<void()>;

    static constexpr double downloadDelay = 0.3;
    static constexpr double firstFaceDelay = 2.4;
    static constexpr double faceInterval = 3.2;
    static constexpr std::size_t recentArt = 6;
    static constexpr std::size_t recentImages = 24;
    static constexpr std::size_t recentSelectionLimit = 50;
    static constexpr std::array<Expression, 8> previewOrder = {
        Expression::happy,  Expression::curious, Expression::proud,   Expression::love,
        Expression::caring, Expression::sleepy,  Expression::annoyed, Expression::angry};

    static constexpr std::string_view tryMomentID = "browse_try";
    static constexpr std::string_view makeHostTitle = "Make host";
    static constexpr std::string_view emptyAreaTitle = "No characters here yet.";
    static constexpr std::string_view clearSearchTitle = "Clear search";
    static constexpr std::string_view showAllTitle = "Show all characters";
    static constexpr std::string_view noMatchMessage = "No characters match. Clear the search to see all.";
    static constexpr std::string_view offlineMessage = "You're offline. Showing the characters you have.";
    static constexpr std::string_view refreshFailedMessage =
        "Couldn't check for new characters. You can still try and add these.";
    static constexpr std::string_view checkingMessage = "Checking for new characters";
    static constexpr std::string_view pickPrompt = "Pick a character to see it in your notch.";
    static constexpr std::string_view notListedMessage = "That character isn't in Browse yet.";
    static constexpr std::string_view byline = "By Wrenlings Studio";
    static constexpr std::string_view settingsTitle = "Settings";
    static constexpr std::string_view settingsSymbol = "gearshape";
    static constexpr std::string_view allTitle = "All";
    static constexpr std::string_view crewHeading = "Your crew";
    static constexpr std::string_view hostNote = "Host";
    static constexpr std::string_view retryTitle = "Retry";

    // Builds the model, subscribes it to the catalog and the stage, selects `selected` (else the default
    // choice) and, for a given id, schedules its download or waits for the catalog to list it.
    static std::shared_ptr<BrowseModel> make(AppSession& session, std::shared_ptr<BrowseCatalog> catalog,
                                             std::shared_ptr<StageModel> stage,
                                             std::optional<std::string> selected,
                                             std::shared_ptr<StageClock> clock);
    BrowseModel(Token, AppSession& session, std::shared_ptr<BrowseCatalog> catalog,
                std::shared_ptr<StageModel> stage, std::shared_ptr<StageClock> clock);
    BrowseModel(const BrowseModel&) = delete;
    BrowseModel& operator=(const BrowseModel&) = delete;

    [[nodiscard]] Subscription subscribe(std::function<void(BrowseProperty)> observer) {
        return changes_.subscribe(std::move(observer));
    }

    // MARK: Callbacks set by the owner

    // Runs with the Settings pane's model before the pane shows it.
    std::function<void(SettingsModel&)> prepareSettings;
    // Shows a tried character on the notch stage.
    std::function<void(const Visit&, const Pack&)> onTry;
    // After Browse changed the crew.
    std::function<void()> onCrewChanged;
    // Chooses among n (at least 1) lines; a random index by default.
    std::function<std::int64_t(std::int64_t)> pick;
    // The pack ids whose art the window still wants, after each selection change.
    std::function<void(const std::set<std::string>&)> onKeepArt;

    // MARK: Published state

    AppSession& session() const { return session_; }
    BrowseCatalog& catalog() const { return *catalog_; }
    const std::shared_ptr<StageModel>& stage() const { return stage_; }
    const std::optional<std::string>& area() const { return area_; }
    const std::string& query() const { return query_; }
    const std::optional<std::string>& selected() const { return selected_; }
    const std::map<std::string, std::shared_ptr<const RgbaImage>>& thumbnails() const { return thumbnails_; }
    const std::map<std::string, Action>& working() const { return working_; }
    std::int64_t gridFocusRequest() const { return gridFocusRequest_; }
    BrowsePane pane() const { return pane_; }
    const std::shared_ptr<SettingsModel>& settingsModel() const { return settingsModel_; }
    bool browseVisible() const { return browseVisible_; }
    bool browseMinimized() const { return browseMinimized_; }
    const std::map<std::string, Failure>& failures() const { return failures_; }
    BrowseFaceCycle& faces() const { return *faces_; }
    std::int64_t faceCycle() const { return faces_->count(); }
    bool cyclesFaces() const { return cyclesFaces_; }

    // Writes that run the filters or the face cycle when the value changed.
    void setArea(std::optional<std::string> area);
    void setQuery(std::string query);
    void setCyclesFaces(bool cycles);
    // Asks the grid to take the keyboard focus (the search field's down arrow).
    void requestGridFocus();

    // Bookkeeping, readable for views and tests.
    const std::vector<std::string>& recentSelections() const { return recentSelections_; }
    std::int64_t faceCycleToken() const { return faceCycleToken_; }
    bool faceCycleRunning() const { return faceCycleRunning_; }
    const BrowseCatalogState& settled() const { return settled_; }
    const std::set<std::string>& requestedThumbnails() const { return requestedThumbnails_; }
    const std::set<std::string>& failedThumbnails() const { return failedThumbnails_; }
    const std::vector<std::string>& thumbnailOrder() const { return thumbnailOrder_; }
    const std::set<std::string>& visibleCards() const { return visibleCards_; }
    const std::optional<std::string>& remembered() const { return remembered_; }
    const std::optional<std::string>& linkWaitingForIndex() const { return linkWaitingForIndex_; }
    std::int64_t chooseToken() const { return chooseToken_; }
    const std::set<std::string>& prefetching() const { return prefetching_; }
    bool downloadRunning(const std::string& id) const { return downloads_.contains(id); }
    const std::map<std::string, Rank>& ranks() const { return ranks_; }

    // MARK: Cards

    // Loaded packs first, then the catalog's other entries; not sorted.
    std::vector<BrowseCard> everyCard() const;
    // The cards the window lists, in display order (not-downloaded ones left out while offline).
    std::vector<BrowseCard> allCards() const;
    std::optional<BrowseCard> card(const std::string& id) const;
    const Pack* pack(const std::string& id) const;
    std::optional<CardStatus> cardStatus(const BrowseCard& card) const;
    std::string accessibilityLabel(const BrowseCard& card) const;
    std::string areaName(const std::string& theme) const;
    // The first line of the theme's first moment (by id), if the pack has one.
    static std::optional<Line> sampleLine(const Pack& pack, const Catalog& catalog);
    // After the session reloaded its packs or changed its crew.
    void packsChanged();

    // MARK: Search and areas

    std::vector<BrowseCard> cards() const;
    bool filtering() const;
    std::vector<BrowseArea> areas() const;
    // The same for cards already listed, so that a view reading several of these lists once.
    std::vector<BrowseArea> areas(const std::vector<BrowseCard>& listed) const;
    void show(const std::string& area);
    static std::string noMatchTitle(std::string_view query);

    // MARK: Selection and panes

    void select(std::optional<std::string> id);
    void choose(const std::string& id);
    void reveal(const std::string& id);
    void clearSelection();
    void move(Move move, std::int64_t columns);
    std::optional<BrowseCard> selectedCard() const;
    void showCharacters();
    void showSettings();
    // The Settings pane with its update rows in view.
    void showUpdates();
    static std::string_view toolbarTitle(BrowsePane pane);
    static bool toolbarShowsSearch(BrowsePane pane) { return pane == BrowsePane::characters; }
    std::string_view toolbarTitle() const { return toolbarTitle(pane_); }
    bool toolbarShowsSearch() const { return toolbarShowsSearch(pane_); }

    // MARK: Actions

    // Runs an action on a character, downloading its pack first when needed.
    void run(Action action, const std::string& id, Done done = {});
    void retryDownload(const std::string& id, Done done = {});
    void tryInNotch(const std::string& id, Done done = {});
    void performTry(Done done = {});
    bool canTrySelected() const;
    bool reminderShowing() const;
    Line tryLine(const Pack& pack, const BrowseCard& card) const;
    void primary(const std::string& id, Done done = {});
    void performPrimary(Done done = {});
    void makeHost(const std::string& id);
    bool canMakeHost(const BrowseCard& card) const;
    bool isHost(const std::string& id) const;
    std::optional<std::string> downloadError(const std::string& id) const;
    bool isDownloading(const std::string& id) const;

    // MARK: Catalog state

    BrowseCatalogState shownState() const;
    std::optional<Banner> banner() const;
    bool refreshing() const;
    bool showsSkeletons() const;
    std::optional<std::string> offlineNote(const BrowseCard& card) const;
    void refresh(Done done = {});
    void retry(Done done = {}) { refresh(std::move(done)); }

    // MARK: Face cycle, thumbnails and art

    void updateFaceCycle(bool restart);
    std::vector<Expression> previewFaces(const BrowseCard& card) const;
    void loadThumbnail(const std::string& id, Done done = {});
    void cardAppeared(const std::string& id) { visibleCards_.insert(id); }
    void cardDisappeared(const std::string& id) { visibleCards_.erase(id); }
    std::set<std::string> artToKeep() const;
    static std::set<std::string> retained(const std::vector<std::string>& order,
                                          const std::set<std::string>& visible, std::size_t recent);
    void browseOpened();
    void browseMinimizedToDock();
    void browseRestoredFromDock();
    void browseClosed();

    // MARK: Detail pane

    bool reservesFacesRow(const BrowseCard& card) const;
    std::optional<std::string> about(const BrowseCard& card) const;
    std::optional<std::string> sampleCaption(const BrowseCard& card) const;
    // When a rule lets its moment come, in words; absent for a rule without any of the fields it reads.
    static std::optional<std::string> when(const Rule& rule, const TimingSettings& timing);
    // "10:00 to 11:30 PM", "11:00 AM to 1:00 PM".
    static std::string window(double from, double to);
    // The empty pane's guidance line.
    std::string emptyText() const;
    // "Happy face", for the faces row.
    static std::string faceLabel(Expression face);
    // "Downloading <name>’s faces".
    static std::string downloadingFacesText(const BrowseCard& card);

    DetailPrimary detailPrimary(const BrowseCard& card) const;
    std::string addTitle(const BrowseCard& card) const;
    std::string tryTitle() const;
    std::optional<std::string> addNote(const BrowseCard& card) const;
    static std::string makeHostHelp(const BrowseCard& card);
    static std::string makeHostLabel(const BrowseCard& card);

    // MARK: Sidebar

    std::int64_t count(const std::optional<std::string>& area) const;
    static std::int64_t count(const std::optional<std::string>& area, const std::vector<BrowseCard>& listed);
    std::vector<BrowseCard> crewCards() const;
    void chooseArea(std::optional<std::string> area);
    bool sidebarSelects(const std::optional<std::string>& area) const;
    bool sidebarSelectsSettings() const { return pane_ == BrowsePane::settings; }
    bool sidebarRings(const std::string& crewID) const;
    // "Meals, 3 characters"; the title alone without a count.
    static std::string sidebarRowLabel(std::string_view title, std::optional<std::int64_t> count);
    static std::string crewRowLabel(const BrowseCard& card, const std::optional<std::string>& note);
    static std::string crewRowHint(const BrowseCard& card);
    // "Search 12 characters"; "Search characters" for none.
    static std::string searchPlaceholder(std::size_t count);

  private:
    using DownloadResult = std::optional<BrowseDownloadError>;
    struct DownloadJob {
        std::vector<std::function<void(DownloadResult)>> waiters;
    };

    void notify(BrowseProperty property) const { changes_.notify(property); }
    void catalogWillChange();
    void setSelected(std::optional<std::string> id);
    void selectionChanged();
    void followFilters();
    std::optional<std::string> defaultSelection() const;
    void linked(const std::string& id);
    void startWaitingLink();
    std::vector<BrowseCard> order(std::vector<BrowseCard> cards) const;
    void download(const std::string& id, std::function<void(DownloadResult)> done);
    void scheduleDownload(const std::string& id);
    void startDownload(const std::string& id);
    void finishRun(Action action, const std::string& id, const Done& done);
    void carryOut(Action action, const std::string& id, const BrowseCard& card, const Pack& pack);
    void addToCrew(const std::string& id, const BrowseCard& card, const Pack& pack);
    void faceTick(std::int64_t token);
    bool faceCycleShouldRun() const;
    void pruneThumbnails();
    void retryThumbnails(std::vector<std::string> ids, std::size_t next, Done done);
    std::string hostsNow(const BrowseCard& card, const std::string& replacing) const;
    std::string timingHint(const BrowseCard& card) const;
    std::weak_ptr<BrowseModel> weak() { return weak_from_this(); }

    std::optional<std::string> area_;
    std::string query_;
    std::optional<std::string> selected_;
    std::map<std::string, std::shared_ptr<const RgbaImage>> thumbnails_;
    std::map<std::string, Action> working_;
    std::int64_t gridFocusRequest_ = 0;
    BrowsePane pane_ = BrowsePane::characters;
    std::shared_ptr<SettingsModel> settingsModel_;
    AppSession& session_;
    std::shared_ptr<BrowseCatalog> catalog_;
    std::shared_ptr<StageModel> stage_;
    std::vector<std::string> recentSelections_;
    bool browseVisible_ = false;
    std::unique_ptr<BrowseFaceCycle> faces_ = std::make_unique<BrowseFaceCycle>();
    bool browseMinimized_ = false;
    bool cyclesFaces_ = true;
    std::int64_t faceCycleToken_ = 0;
    bool faceCycleRunning_ = false;
    std::map<std::string, Failure> failures_;
    mutable std::map<std::string, Rank> ranks_;
    BrowseCatalogState settled_ = BrowseCatalogState::idle();
    std::set<std::string> requestedThumbnails_;
    std::set<std::string> failedThumbnails_;
    std::vector<std::string> thumbnailOrder_;
    std::set<std::string> visibleCards_;
    std::optional<std::string> remembered_;
    std::optional<std::string> linkWaitingForIndex_;
    std::int64_t chooseToken_ = 0;
    std::shared_ptr<StageClock> clock_;
    std::map<std::string, std::shared_ptr<DownloadJob>> downloads_;
    std::set<std::string> prefetching_;
    std::vector<Subscription> watches_;
    Observable<BrowseProperty> changes_;
};

} // namespace wrenlings
