/*
 * The Browse window's model: it merges installed packs and catalog entries into one deduplicated
 * list of character cards, filters it by area and search text, orders it, and keeps a selection
 * that follows those filters. Actions such as download, try in notch and add to crew go through
 * `run`, which tracks one working action per id, records failures, and shares one catalog download
 * among every caller for the same id. Timers run on `clock_` and capture weak pointers plus a
 * token, so a stale timer does nothing. Construction must go through `make`, because subscriptions
 * and `shared_from_this` need the model already owned by a `shared_ptr`.
 */
#include "WrenlingsUI/models/browse/BrowseModel.h"

#include "WrenlingsCore/EffectiveRules.h"
#include "WrenlingsCore/SeededGenerator.h"
#include "WrenlingsCore/Visit.h"
#include "WrenlingsUI/models/browse/SearchText.h"
#include "WrenlingsUI/models/settings/SettingsModel.h"
#include "WrenlingsUI/models/shell/AppSession.h"
#include "WrenlingsUI/models/shell/ClockFormat.h"
#include "WrenlingsUI/models/shell/TextOrder.h"
#include "WrenlingsUI/models/stage/StageClock.h"
#include "WrenlingsUI/models/stage/StageModel.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <unordered_map>
#include <utility>

namespace wrenlings {

namespace {

// Linear search by id, used to test whether the current selection or a remembered id is still
// listed.
bool holds(const std::vector<BrowseCard>& cards, const std::string& id) {
    return std::ranges::any_of(cards, [&](const BrowseCard& c) { return c.id == id; });
}

bool contains(const std::vector<Expression>& faces, Expression face) {
    return std::ranges::find(faces, face) != faces.end();
}

// A whole number of minutes as the captions write it: the fraction dropped, never undefined behaviour.
std::string wholeNumber(double value) {
    // An infinite or NaN minute count is written as "0" rather than passed to the formatter.
    if (!std::isfinite(value))
        return "0";
    // Truncating drops the fraction instead of rounding, so 7.9 gives "7". Adding 0.0 turns the
    // -0.0 that trunc(-0.4) yields into +0.0, so the text is "0" and not "-0".
    return fmt::format("{:.0f}", std::trunc(value) + 0.0);
}

// An empty Done is skipped, so every early return can finish its caller through this one helper.
void call(const BrowseModel::Done& done) {
    if (done)
        done();
}

// The session's own clock is used when it has one, which lets a test fix the time; otherwise the
// system time is used.
Date sessionNow(const AppSession& session) {
    return session.now ? session.now() : Date::now();
}

} // namespace

// Only `inCrew` has a title; any status without a case gives an empty string.
std::string_view title(CardStatus status) {
    switch (status) {
    case CardStatus::inCrew:
        return "In your crew";
    }
    return "";
}

// With no area, the all-areas symbol is returned. Known theme ids map to their symbol names, and
// any other theme gets "circle". The table is built once on first use.
std::string_view AreaSymbol::name(const std::optional<std::string>& area) {
    if (!area)
        return "square.grid.2x2";
    static const std::unordered_map<std::string, std::string_view> symbols = {
        {"water", "drop"},           {"meals", "fork.knife"}, {"posture", "chair"},
        {"movement", "figure.walk"}, {"eyes", "eye"},         {"sleep", "moon"},
        {"focus", "scope"},          {"care", "heart"},       {"tech", "laptopcomputer"},
        {"schedule", "calendar"}};
    const auto it = symbols.find(*area);
    return it == symbols.end() ? std::string_view("circle") : it->second;
}

// MARK: - Construction

BrowseModel::BrowseModel(Token, AppSession& session, std::shared_ptr<BrowseCatalog> catalog,
                         std::shared_ptr<StageModel> stage, std::shared_ptr<StageClock> clock)
    : session_(session), catalog_(std::move(catalog)), stage_(std::move(stage)), clock_(std::move(clock)) {
    // The default picker returns a random index below n. It raises n to at least 1 so `below`
    // never gets zero. `tryLine` clamps whatever this returns.
    pick = [](std::int64_t n) {
        SystemGenerator generator;
        return static_cast<std::int64_t>(
            RandomSource(generator).below(static_cast<std::uint64_t>(std::max<std::int64_t>(n, 1))));
    };
}

// Builds the model in a shared_ptr first, so the subscriptions below can hold weak pointers that
// neither keep the model alive nor outlive it.
std::shared_ptr<BrowseModel> BrowseModel::make(AppSession& session, std::shared_ptr<BrowseCatalog> catalog,
                                               std::shared_ptr<StageModel> stage,
                                               std::optional<std::string> selected,
                                               std::shared_ptr<StageClock> clock) {
    auto model = std::make_shared<BrowseModel>(Token{}, session, std::move(catalog), std::move(stage),
                                               std::move(clock));
    // Seeds `settled_` with the first state that is not loading, so `shownState` has a settled
    // state to show during a refresh.
    if (const auto state = model->catalog_->state(); state.kind != BrowseCatalogState::Kind::loading)
        model->settled_ = state;
    std::weak_ptr<BrowseModel> weak = model;
    model->watches_.push_back(model->catalog_->subscribeWillChange([weak] {
        if (const auto self = weak.lock())
            self->catalogWillChange();
    }));
    // The stage is optional. Any stage change is republished as `stage` because `reminderShowing`
    // and the try button's title read it.
    if (model->stage_) {
        model->watches_.push_back(model->stage_->subscribe([weak](const StageChange&) {
            if (const auto self = weak.lock())
                self->notify(BrowseProperty::stage);
        }));
    }
    // An explicit selection wins over `defaultSelection`. `selected_` is written directly, so no
    // property notice goes out; `selectionChanged` is called by hand to start the face cycle and
    // the recent list.
    model->selected_ = selected ? selected : model->defaultSelection();
    model->selectionChanged();
    // Only an id passed in counts as a link: its download is scheduled, or it waits until the
    // catalog lists it.
    if (selected)
        model->linked(*selected);
    return model;
}

void BrowseModel::catalogWillChange() {
    // The notice comes before the change: what is read here is the state the catalog is leaving.
    if (const auto state = catalog_->state(); state.kind != BrowseCatalogState::Kind::loading)
        settled_ = state;
    notify(BrowseProperty::catalog);
    // The waiting link is checked on a zero-delay timer, so the check runs after the catalog has
    // applied the change this notice announces.
    if (linkWaitingForIndex_) {
        clock_->after(0, [weak = weak()] {
            if (const auto self = weak.lock())
                self->startWaitingLink();
        });
    }
}

// MARK: - Published writes

void BrowseModel::setArea(std::optional<std::string> area) {
    // Equal values return early, so writing the same area sends no notice and does not refilter.
    if (area == area_)
        return;
    area_ = std::move(area);
    notify(BrowseProperty::area);
    // Runs after the notice, and may move or clear the selection to match the new filter.
    followFilters();
}

void BrowseModel::setQuery(std::string query) {
    if (query == query_)
        return;
    query_ = std::move(query);
    notify(BrowseProperty::query);
    followFilters();
}

void BrowseModel::setSelected(std::optional<std::string> id) {
    if (id == selected_)
        return;
    selected_ = std::move(id);
    notify(BrowseProperty::selected);
    selectionChanged();
}

void BrowseModel::setCyclesFaces(bool cycles) {
    if (cycles == cyclesFaces_)
        return;
    cyclesFaces_ = cycles;
    // Turning cycling off counts as a restart, which sets the face counter back to 0 and so shows
    // the first face. Turning it on starts the cycle only if `faceCycleShouldRun` allows it.
    updateFaceCycle(!cycles);
}

void BrowseModel::requestGridFocus() {
    // A counter rather than a flag, so two requests in a row are still two distinct changes for
    // observers.
    ++gridFocusRequest_;
    notify(BrowseProperty::gridFocusRequest);
}

// MARK: - Cards

std::vector<BrowseCard> BrowseModel::everyCard() const {
    // Packs come first, so an installed pack hides a catalog entry with the same id. `seen` drops
    // later duplicates of the same id, and a card whose theme the session catalog lacks is
    // skipped.
    std::set<std::string> members;
    for (const auto& [theme, id] : session_.crew().members)
        members.insert(id);
    auto entries = catalog_->entries().value_or(std::vector<BrowseEntry>{});
    std::set<std::string> lastIDs;
    for (const auto& e : entries)
        if (e.last)
            lastIDs.insert(e.id);
    const Catalog& moments = session_.catalog();

    std::set<std::string> seen;
    std::vector<BrowseCard> cards;
    // Every pack and entry could become a card, so their sum is enough room.
    cards.reserve(session_.packs().size() + entries.size());
    for (const Pack& p : session_.packs()) {
        if (seen.contains(p.id) || !moments.themes.contains(p.theme))
            continue;
        // A pack with no sample line is left out and not marked seen, so a catalog entry with the
        // same id can still list it as not downloaded.
        auto sample = sampleLine(p, moments);
        if (!sample)
            continue;
        seen.insert(p.id);
        cards.push_back(BrowseCard{
            p.id, p.name, p.theme, areaName(p.theme), p.tagline, p.vibe, std::move(*sample), p.addOn,
            members.contains(p.id) ? BrowseCard::Status::inCrew : BrowseCard::Status::available,
            lastIDs.contains(p.id)});
    }
    // The entries are this call's own copy: their texts move into the cards.
    for (auto& e : entries) {
        if (seen.contains(e.id) || !moments.themes.contains(e.theme))
            continue;
        seen.insert(e.id);
        // The area name is read before `e.theme` is moved into the card below.
        std::string area = areaName(e.theme);
        cards.push_back(BrowseCard{e.id, std::move(e.name), std::move(e.theme), std::move(area),
                                   std::move(e.tagline), std::move(e.vibe), std::move(e.sample), e.addOn,
                                   BrowseCard::Status::notDownloaded, e.last});
    }
    return cards;
}

// While offline, cards that would need a download are hidden, because they could not be fetched.
std::vector<BrowseCard> BrowseModel::allCards() const {
    auto cards = everyCard();
    if (shownState().kind == BrowseCatalogState::Kind::offline)
        std::erase_if(cards,
                      [](const BrowseCard& c) { return c.status == BrowseCard::Status::notDownloaded; });
    return order(std::move(cards));
}

// Each id's sort key is built the first time the id is seen and then reused from `ranks_`. The
// indices are sorted rather than the cards, and each card is moved once at the end.
std::vector<BrowseCard> BrowseModel::order(std::vector<BrowseCard> cards) const {
    std::vector<const Rank*> keys;
    keys.reserve(cards.size());
    for (const auto& c : cards) {
        auto it = ranks_.find(c.id);
        if (it == ranks_.end()) {
            it = ranks_
                     .emplace(c.id, Rank{c.status == BrowseCard::Status::inCrew ? 1 : 0, c.last ? 1 : 0,
                                         SearchText::lowercased(c.name), TextOrder::composed(c.id)})
                     .first;
        }
        keys.push_back(&it->second);
    }
    std::vector<std::size_t> indices(cards.size());
    std::iota(indices.begin(), indices.end(), std::size_t{0});
    // Keys compare as (last, group, name, id), with 0 before 1. So cards not marked last come
    // first, and within them non-members come before crew members. For example, member A,
    // available B and last-listed C sort as B, A, C. Ids are unique after `everyCard`, so the key
    // is total and the unstable sort still gives one fixed order.
    std::ranges::sort(indices, [&](std::size_t a, std::size_t b) {
        const Rank& x = *keys[a];
        const Rank& y = *keys[b];
        return std::tie(x.last, x.group, x.name, x.id) < std::tie(y.last, y.group, y.name, y.id);
    });
    std::vector<BrowseCard> sorted;
    sorted.reserve(cards.size());
    for (std::size_t i : indices)
        sorted.push_back(std::move(cards[i]));
    return sorted;
}

// Unlike `allCards`, this does not hide not-downloaded cards while offline; callers check the
// offline state themselves.
std::optional<BrowseCard> BrowseModel::card(const std::string& id) const {
    // The same card `everyCard` makes for the id, without building the others.
    const Catalog& moments = session_.catalog();
    const auto entries = catalog_->entries();
    // Evaluated lazily, only once a pack with this id has been found.
    const auto lastListed = [&] {
        if (!entries)
            return false;
        return std::ranges::any_of(*entries, [&](const BrowseEntry& e) { return e.id == id && e.last; });
    };
    for (const Pack& p : session_.packs()) {
        if (p.id != id || !moments.themes.contains(p.theme))
            continue;
        auto sample = sampleLine(p, moments);
        if (!sample)
            continue;
        // The crew maps themes to pack ids, so membership means the id appears as some theme's
        // member.
        bool member = false;
        for (const auto& [theme, packID] : session_.crew().members)
            member = member || packID == id;
        return BrowseCard{p.id,
                          p.name,
                          p.theme,
                          areaName(p.theme),
                          p.tagline,
                          p.vibe,
                          std::move(*sample),
                          p.addOn,
                          member ? BrowseCard::Status::inCrew : BrowseCard::Status::available,
                          lastListed()};
    }
    // Reached only when no usable installed pack has this id, matching the pack-first rule of
    // `everyCard`.
    if (entries) {
        for (const auto& e : *entries) {
            if (e.id == id && moments.themes.contains(e.theme))
                return BrowseCard{e.id,
                                  e.name,
                                  e.theme,
                                  areaName(e.theme),
                                  e.tagline,
                                  e.vibe,
                                  e.sample,
                                  e.addOn,
                                  BrowseCard::Status::notDownloaded,
                                  e.last};
        }
    }
    return std::nullopt;
}

const Pack* BrowseModel::pack(const std::string& id) const {
    return session_.pack(id);
}

std::optional<CardStatus> BrowseModel::cardStatus(const BrowseCard& card) const {
    if (card.status == BrowseCard::Status::inCrew)
        return CardStatus::inCrew;
    return std::nullopt;
}

// For example "Name, Area, In your crew"; cards with no status stop after the area.
std::string BrowseModel::accessibilityLabel(const BrowseCard& card) const {
    std::string label = card.name + ", " + card.areaName;
    if (const auto status = cardStatus(card))
        label += ", " + std::string(title(*status));
    return label;
}

// An unknown theme falls back to its raw id, so a card always has some area text.
std::string BrowseModel::areaName(const std::string& theme) const {
    const auto& themes = session_.catalog().themes;
    const auto it = themes.find(theme);
    return it == themes.end() ? theme : it->second.name;
}

// The sample is the pack's first line for the theme's first moment. Nothing is returned if the
// theme, its moments or that line list is missing or empty.
std::optional<Line> BrowseModel::sampleLine(const Pack& pack, const Catalog& catalog) {
    const auto theme = catalog.themes.find(pack.theme);
    if (theme == catalog.themes.end() || theme->second.moments.empty())
        return std::nullopt;
    // A map keeps its keys in ascending byte order, which is code point order for UTF-8.
    const auto lines = pack.lines.find(theme->second.moments.begin()->first);
    if (lines == pack.lines.end() || lines->second.empty())
        return std::nullopt;
    return lines->second.front();
}

// A newly installed pack can change how many preview faces the selected card has, so the cycle is
// re-checked without a restart.
void BrowseModel::packsChanged() {
    notify(BrowseProperty::cards);
    updateFaceCycle(false);
}

// MARK: - Search and areas

std::vector<BrowseCard> BrowseModel::cards() const {
    auto listed = allCards();
    if (area_)
        std::erase_if(listed, [&](const BrowseCard& c) { return c.theme != *area_; });
    const std::string text = SearchText::trimmed(query_, SearchText::Trim::whitespaceAndNewlines);
    if (text.empty())
        return listed;
    // Both sides are folded, so matching ignores the differences `SearchText::folded` removes.
    const std::string q = SearchText::folded(text);
    const auto found = [&](std::string_view field) { return SearchText::containsFolded(field, q); };
    const auto& themes = session_.catalog().themes;
    std::vector<BrowseCard> byName;
    std::vector<BrowseCard> byOther;
    // Cards whose name matches come first, then cards that match only on tagline, area name, theme
    // description or vibe. Each group keeps the sorted order. For a query "sle", a card named
    // "Sleepy" comes before a card whose area is "Sleep".
    for (auto& c : listed) {
        if (found(c.name)) {
            byName.push_back(std::move(c));
            continue;
        }
        const auto theme = themes.find(c.theme);
        const std::string_view about = theme == themes.end() ? std::string_view() : theme->second.about;
        if (found(c.tagline) || found(c.areaName) || found(about) || found(c.vibe))
            byOther.push_back(std::move(c));
    }
    for (auto& c : byOther)
        byName.push_back(std::move(c));
    return byName;
}

bool BrowseModel::filtering() const {
    return area_.has_value() || !SearchText::trimmed(query_, SearchText::Trim::spaces).empty();
}

std::vector<BrowseArea> BrowseModel::areas() const {
    return areas(allCards());
}

// One area per distinct theme among the given cards, sorted by display name and then by id for
// equal names.
std::vector<BrowseArea> BrowseModel::areas(const std::vector<BrowseCard>& listed) const {
    std::set<std::string> themes;
    for (const auto& c : listed)
        themes.insert(c.theme);
    std::vector<BrowseArea> result;
    for (const auto& id : themes)
        result.push_back(BrowseArea{id, areaName(id)});
    TextOrder::sortByNameThenID(result, [](const BrowseArea& a) {
        return std::pair(std::string_view(a.name), std::string_view(a.id));
    });
    return result;
}

// Keeps the selection inside the filtered list. With nothing selected, a remembered id comes back
// if it is visible, or else the first visible card. A selection that is filtered out moves to the
// first visible card. If nothing is visible, the selection is remembered and cleared, so widening
// the filter later restores it.
void BrowseModel::followFilters() {
    const auto visible = cards();
    if (!selected_) {
        if (remembered_ && !visible.empty()) {
            // Cleared before use, so a remembered id is restored at most once.
            const std::string r = *std::exchange(remembered_, std::nullopt);
            setSelected(holds(visible, r) ? r : visible.front().id);
        }
        return;
    }
    if (holds(visible, *selected_))
        return;
    if (visible.empty()) {
        remembered_ = selected_;
        setSelected(std::nullopt);
    } else {
        setSelected(visible.front().id);
    }
}

// Clears the query and sets the area, and each of these refilters. The current selection is kept
// if it is still shown; otherwise the first shown card, or none, is selected.
void BrowseModel::show(const std::string& area) {
    setQuery("");
    setArea(area);
    const auto shown = cards();
    if (selected_ && holds(shown, *selected_))
        return;
    setSelected(shown.empty() ? std::nullopt : std::optional(shown.front().id));
}

// Curly quotes surround the user's query text.
std::string BrowseModel::noMatchTitle(std::string_view query) {
    return fmt::format("No characters match \u201c{}\u201d.", query);
}

// MARK: - Selection and panes

void BrowseModel::selectionChanged() {
    updateFaceCycle(true);
    if (!selected_)
        return;
    std::erase(recentSelections_, *selected_);
    recentSelections_.insert(recentSelections_.begin(), *selected_);
    if (recentSelections_.size() > recentSelectionLimit)
        recentSelections_.resize(recentSelectionLimit);
    if (onKeepArt)
        onKeepArt(artToKeep());
}

// Prefers the first card in sorted order that is not in the crew, then any card, else no
// selection.
std::optional<std::string> BrowseModel::defaultSelection() const {
    const auto listed = allCards();
    for (const auto& c : listed)
        if (c.status != BrowseCard::Status::inCrew)
            return c.id;
    if (!listed.empty())
        return listed.front().id;
    return std::nullopt;
}

void BrowseModel::select(std::optional<std::string> id) {
    // Read before the filters are cleared, because `setArea` and `setQuery` call `followFilters`,
    // which can use up `remembered_`.
    const auto r = remembered_;
    setArea(std::nullopt);
    setQuery("");
    remembered_.reset();
    if (id)
        setSelected(id);
    else
        setSelected(r ? r : defaultSelection());
    // Only an explicit id is treated as a link, which schedules its download or waits for the
    // catalog to list it.
    if (id)
        linked(*id);
}

// Clearing the remembered id stops a later filter change from bringing back an older selection.
// The download waits `downloadDelay`, so quick keyboard moves do not start one for every card
// passed.
void BrowseModel::choose(const std::string& id) {
    remembered_.reset();
    setSelected(id);
    scheduleDownload(id);
}

// An unknown id leaves only the pane change. A card visible under the current filters is chosen in
// place; otherwise `select` clears the filters so the card can be shown.
void BrowseModel::reveal(const std::string& id) {
    showCharacters();
    if (!card(id))
        return;
    if (holds(cards(), id))
        choose(id);
    else
        select(id);
}

// `remembered_` is reset last, because clearing the filters above can store the selection in it
// when nothing is visible.
void BrowseModel::clearSelection() {
    setArea(std::nullopt);
    setQuery("");
    setSelected(std::nullopt);
    remembered_.reset();
    linkWaitingForIndex_.reset();
}

// A card the catalog does not list yet is parked in `linkWaitingForIndex_` until the next catalog
// change; there is one slot, so a newer link replaces it.
void BrowseModel::linked(const std::string& id) {
    if (!card(id)) {
        linkWaitingForIndex_ = id;
        return;
    }
    scheduleDownload(id);
}

// Still unlisted means it keeps waiting. Once listed, the link is consumed, and the download
// starts at once only if that card is still the selection.
void BrowseModel::startWaitingLink() {
    if (!linkWaitingForIndex_ || !card(*linkWaitingForIndex_))
        return;
    const std::string id = *std::exchange(linkWaitingForIndex_, std::nullopt);
    if (selected_ == id)
        startDownload(id);
}

// No wrapping: a move past an edge does nothing. With 10 cards and 4 columns, index 5 moves up to
// 1 and down to 9. From index 7, down needs 4 more cards but only 2 follow, so nothing happens. A
// selection that is missing or hidden jumps to the first visible card.
void BrowseModel::move(Move move, std::int64_t columns) {
    const auto visible = cards();
    if (visible.empty())
        return;
    const auto at =
        selected_ ? std::ranges::find_if(visible, [&](const BrowseCard& c) { return c.id == *selected_; })
                  : visible.end();
    if (at == visible.end()) {
        choose(visible.front().id);
        return;
    }
    const auto n = static_cast<std::int64_t>(visible.size());
    const auto i = static_cast<std::int64_t>(at - visible.begin());
    const std::int64_t rows = std::max<std::int64_t>(columns, 1);
    // Distances are compared rather than added, so that no column count can overflow.
    std::optional<std::int64_t> target;
    switch (move) {
    case Move::left:
        if (i >= 1)
            target = i - 1;
        break;
    case Move::right:
        if (n - 1 - i >= 1)
            target = i + 1;
        break;
    case Move::up:
        if (i >= rows)
            target = i - rows;
        break;
    case Move::down:
        if (n - 1 - i >= rows)
            target = i + rows;
        break;
    }
    if (target)
        choose(visible[static_cast<std::size_t>(*target)].id);
}

std::optional<BrowseCard> BrowseModel::selectedCard() const {
    return selected_ ? card(*selected_) : std::nullopt;
}

// Returns early only when already on the characters pane with no settings model. Otherwise it
// switches panes, drops the settings model, tells the session settings closed, and restarts the
// face cycle.
void BrowseModel::showCharacters() {
    if (pane_ == BrowsePane::characters && !settingsModel_)
        return;
    if (pane_ != BrowsePane::characters) {
        pane_ = BrowsePane::characters;
        notify(BrowseProperty::pane);
    }
    if (settingsModel_) {
        settingsModel_.reset();
        notify(BrowseProperty::settingsModel);
    }
    session_.closeSettings();
    updateFaceCycle(true);
}

void BrowseModel::showSettings() {
    auto model = session_.openSettingsModel();
    // A weak pointer is captured because this model holds the settings model that holds this
    // callback; a strong one would keep both alive.
    model->onBrowse = [weak = weak()] {
        if (const auto self = weak.lock())
            self->showCharacters();
    };
    // The hook prepares the model before it is published, so observers never see it unprepared.
    if (prepareSettings)
        prepareSettings(*model);
    if (model != settingsModel_) {
        settingsModel_ = std::move(model);
        notify(BrowseProperty::settingsModel);
    }
    if (pane_ != BrowsePane::settings) {
        pane_ = BrowsePane::settings;
        notify(BrowseProperty::pane);
    }
    // The pane is no longer characters, so this stops any running face cycle.
    updateFaceCycle(false);
}

void BrowseModel::showUpdates() {
    showSettings();
    if (settingsModel_)
        settingsModel_->revealUpdates();
}

std::string_view BrowseModel::toolbarTitle(BrowsePane pane) {
    return pane == BrowsePane::characters ? "Browse characters" : "Settings";
}

// MARK: - Actions

void BrowseModel::run(Action action, const std::string& id, Done done) {
    const auto found = card(id);
    if (!found)
        return call(done);
    if (action == Action::addToCrew && found->status == BrowseCard::Status::inCrew)
        return call(done);
    if (const auto it = working_.find(id); it != working_.end() && it->second == action)
        return call(done);
    // A new non-download action clears the id's old failure. A download keeps it, and
    // `startDownload` will not start one while a failure is recorded.
    if (action != Action::download && failures_.erase(id) > 0)
        notify(BrowseProperty::failures);
    // One working action per id. A different action replaces the entry, and `finishRun` of the
    // earlier action then leaves it in place.
    working_[id] = action;
    notify(BrowseProperty::working);

    // The strong capture keeps the model alive until the download answers. The card is copied now,
    // so the action uses the card as it was when the action started.
    auto proceed = [self = shared_from_this(), action, id, card = *found, done](DownloadResult error) {
        if (error) {
            self->failures_[id] = Failure{action, *error};
            self->notify(BrowseProperty::failures);
            return self->finishRun(action, id, done);
        }
        const Pack* loaded = self->session_.pack(id);
        // A download that reports success but leaves no installed pack is recorded as rejected.
        if (!loaded) {
            self->failures_[id] = Failure{action, BrowseDownloadError::rejected};
            self->notify(BrowseProperty::failures);
            return self->finishRun(action, id, done);
        }
        const Pack pack = *loaded; // the callbacks below may reload the session's packs
        self->carryOut(action, id, card, pack);
        self->finishRun(action, id, done);
    };
    // An installed pack runs the action at once, inside this call; otherwise it runs when the
    // download finishes.
    if (session_.pack(id))
        proceed(std::nullopt);
    else
        download(id, std::move(proceed));
}

// The working entry is cleared only if it still belongs to this action, so a newer action for the
// same id stays marked.
void BrowseModel::finishRun(Action action, const std::string& id, const Done& done) {
    if (const auto it = working_.find(id); it != working_.end() && it->second == action) {
        working_.erase(it);
        notify(BrowseProperty::working);
    }
    call(done);
}

void BrowseModel::carryOut(Action action, const std::string& id, const BrowseCard& card, const Pack& pack) {
    switch (action) {
    // A download needs no further step beyond re-checking the face cycle, since the installed pack
    // may now have enough faces.
    case Action::download:
        updateFaceCycle(false);
        return;
    case Action::tryInNotch: {
        // Checked again here because a reminder may have appeared while the download was running.
        if (reminderShowing())
            return;
        const Visit visit{id, std::string(tryMomentID), tryLine(pack, card), VisitKind::greeting};
        if (onTry)
            onTry(visit, pack);
        return;
    }
    case Action::addToCrew:
        addToCrew(id, card, pack);
        return;
    }
}

// Adding a card to a theme that already has another member replaces that member. If the replaced
// member was the host, the new one is made host.
void BrowseModel::addToCrew(const std::string& id, const BrowseCard& card, const Pack& pack) {
    const Crew& crew = session_.crew();
    bool takesOverHost = false;
    // Worked out before `setMember`, while the old member is still in the crew.
    if (const auto member = crew.members.find(card.theme);
        member != crew.members.end() && member->second != id) {
        const auto host = crew.hostID();
        takesOverHost = host && *host == member->second;
    }
    const MenuEffect effect = session_.perform(MenuAction::setMember(pack.theme, id), sessionNow(session_));
    // Cards are republished even when the session reports no crew change.
    notify(BrowseProperty::cards);
    if (!effect.is<MenuEffect::CrewChanged>())
        return;
    if (takesOverHost)
        session_.perform(MenuAction::makeHost(id), sessionNow(session_));
    if (onCrewChanged)
        onCrewChanged();
}

// A second request for an id already downloading joins the first as a waiter, so the catalog is
// asked once.
void BrowseModel::download(const std::string& id, std::function<void(DownloadResult)> done) {
    if (const auto it = downloads_.find(id); it != downloads_.end()) {
        it->second->waiters.push_back(std::move(done));
        return;
    }
    auto job = std::make_shared<DownloadJob>();
    downloads_[id] = job;
    catalog_->download(id, [self = shared_from_this(), id, job,
                            done = std::move(done)](BrowseCatalog::DownloadResult result) {
        const DownloadResult outcome = result ? std::nullopt : std::optional(result.error());
        // The entry is removed only if it is still this job, so a newer job for the id is kept.
        if (const auto it = self->downloads_.find(id); it != self->downloads_.end() && it->second == job)
            self->downloads_.erase(it);
        // The first caller hears the outcome first, then each waiter in the order it joined.
        done(outcome);
        for (auto& waiter : std::exchange(job->waiters, {}))
            waiter(outcome);
    });
}

void BrowseModel::scheduleDownload(const std::string& id) {
    // Each choice bumps the token, so only the latest choice's timer can start a download.
    // Choosing A and then B within the delay leaves A's timer with an old token, and it does
    // nothing.
    const std::int64_t token = ++chooseToken_;
    clock_->after(downloadDelay, [weak = weak(), token, id] {
        const auto self = weak.lock();
        if (self && self->chooseToken_ == token && self->selected_ == id)
            self->startDownload(id);
    });
}

// Only cards not yet downloaded qualify. Offline, an earlier failure, or a download already
// running for the id stops it here. `prefetching_` is cleared when the run finishes, since `run`
// calls `done` on every path.
void BrowseModel::startDownload(const std::string& id) {
    const auto found = card(id);
    if (!found || found->status != BrowseCard::Status::notDownloaded)
        return;
    if (shownState().kind == BrowseCatalogState::Kind::offline || failures_.contains(id) ||
        prefetching_.contains(id))
        return;
    prefetching_.insert(id);
    run(Action::download, id, [self = shared_from_this(), id] { self->prefetching_.erase(id); });
}

// Retries the action that failed, not just the download: a failed add to crew is retried as an add
// to crew.
void BrowseModel::retryDownload(const std::string& id, Done done) {
    const auto it = failures_.find(id);
    if (it == failures_.end())
        return call(done);
    const Action action = it->second.action;
    failures_.erase(it);
    notify(BrowseProperty::failures);
    run(action, id, std::move(done));
}

void BrowseModel::tryInNotch(const std::string& id, Done done) {
    if (reminderShowing())
        return call(done);
    run(Action::tryInNotch, id, std::move(done));
}

// Not allowed with no selection, while a reminder shows, while a try or add runs for the card, or
// while offline for a card that would need a download.
bool BrowseModel::canTrySelected() const {
    if (!selected_)
        return false;
    const auto found = card(*selected_);
    if (!found || reminderShowing())
        return false;
    if (const auto it = working_.find(*selected_);
        it != working_.end() && (it->second == Action::tryInNotch || it->second == Action::addToCrew))
        return false;
    return !(shownState().kind == BrowseCatalogState::Kind::offline &&
             found->status == BrowseCard::Status::notDownloaded);
}

void BrowseModel::performTry(Done done) {
    if (canTrySelected())
        tryInNotch(*selected_, std::move(done));
    else
        call(done);
}

bool BrowseModel::reminderShowing() const {
    return stage_ && stage_->open() && stage_->visit() && stage_->visit()->kind == VisitKind::reminder;
}

// The pool holds every line the pack has for the theme's moments, in the theme's moment order. An
// empty pool falls back to the card's sample.
Line BrowseModel::tryLine(const Pack& pack, const BrowseCard& card) const {
    std::vector<const Line*> pool;
    const auto& themes = session_.catalog().themes;
    if (const auto theme = themes.find(pack.theme); theme != themes.end()) {
        for (const auto& [momentID, def] : theme->second.moments) {
            if (const auto lines = pack.lines.find(momentID); lines != pack.lines.end())
                for (const auto& line : lines->second)
                    pool.push_back(&line);
        }
    }
    if (pool.empty())
        return card.sample;
    const auto size = static_cast<std::int64_t>(pool.size());
    // A missing picker means index 0. Out-of-range picks are clamped, so with 5 lines a pick of 7
    // uses the line at index 4.
    const std::int64_t i = std::clamp<std::int64_t>(pick ? pick(size) : 0, 0, size - 1);
    return *pool[static_cast<std::size_t>(i)];
}

// Unlike `performPrimary`, this does not refuse not-downloaded cards while offline; the download
// itself then reports the failure.
void BrowseModel::primary(const std::string& id, Done done) {
    const auto found = card(id);
    if (!found || found->status == BrowseCard::Status::inCrew)
        return call(done);
    run(Action::addToCrew, id, std::move(done));
}

void BrowseModel::performPrimary(Done done) {
    const auto found = selectedCard();
    if (!found || found->status == BrowseCard::Status::inCrew)
        return call(done);
    if (shownState().kind == BrowseCatalogState::Kind::offline &&
        found->status == BrowseCard::Status::notDownloaded)
        return call(done);
    run(Action::addToCrew, found->id, std::move(done));
}

void BrowseModel::makeHost(const std::string& id) {
    const auto found = card(id);
    if (!found || !canMakeHost(*found))
        return;
    const MenuEffect effect = session_.perform(MenuAction::makeHost(id), sessionNow(session_));
    notify(BrowseProperty::cards);
    if (effect.is<MenuEffect::CrewChanged>() && onCrewChanged)
        onCrewChanged();
}

// The card must be a crew member, installed, and not already the host.
bool BrowseModel::canMakeHost(const BrowseCard& card) const {
    return card.status == BrowseCard::Status::inCrew && session_.pack(card.id) != nullptr &&
           session_.crew().hostID() != std::optional(card.id);
}

bool BrowseModel::isHost(const std::string& id) const {
    const auto host = session_.crew().hostID();
    return host && *host == id;
}

// Returns text only for ids with a recorded failure. The name falls back to the raw id when no
// card is found.
std::optional<std::string> BrowseModel::downloadError(const std::string& id) const {
    const auto it = failures_.find(id);
    if (it == failures_.end())
        return std::nullopt;
    const auto found = card(id);
    const std::string name = found ? found->name : id;
    switch (it->second.error) {
    case BrowseDownloadError::notInCatalog:
        return "Couldn't find " + name + " in the catalog.";
    case BrowseDownloadError::network:
        return "Couldn't download " + name + ".";
    case BrowseDownloadError::rejected:
        return name + " didn't download correctly.";
    case BrowseDownloadError::couldNotSave:
        return "Couldn't save " + name + ".";
    }
    return std::nullopt;
}

// Covers delayed prefetches, downloads this model started, and downloads the catalog reports from
// any caller.
bool BrowseModel::isDownloading(const std::string& id) const {
    return prefetching_.contains(id) || downloads_.contains(id) || catalog_->downloading().contains(id);
}

// MARK: - Catalog state

BrowseCatalogState BrowseModel::shownState() const {
    auto state = catalog_->state();
    return state.kind == BrowseCatalogState::Kind::loading ? settled_ : state;
}

// A failed check with nothing to list shows the catalog's message; with cards still listed, a
// generic refresh-failed message is shown instead.
std::optional<BrowseModel::Banner> BrowseModel::banner() const {
    const auto shown = shownState();
    switch (shown.kind) {
    case BrowseCatalogState::Kind::offline:
        return Banner{Banner::Kind::offline, shown.lastUpdated, {}};
    case BrowseCatalogState::Kind::failed:
        return Banner{Banner::Kind::failed, std::nullopt,
                      allCards().empty() ? shown.message : std::string(refreshFailedMessage)};
    default:
        return std::nullopt;
    }
}

bool BrowseModel::refreshing() const {
    return catalog_->state().kind == BrowseCatalogState::Kind::loading;
}

// Placeholders appear only for a first load: loading, no entries yet, and no installed card to
// list.
bool BrowseModel::showsSkeletons() const {
    return refreshing() && !catalog_->entries() && allCards().empty();
}

std::optional<std::string> BrowseModel::offlineNote(const BrowseCard& card) const {
    if (shownState().kind == BrowseCatalogState::Kind::offline &&
        card.status == BrowseCard::Status::notDownloaded)
        return "You're offline. Connect to download " + card.name + ".";
    return std::nullopt;
}

// `done` is called once: at once if the model is gone or the check did not end ready, otherwise
// after the thumbnail retries finish.
void BrowseModel::refresh(Done done) {
    catalog_->refresh([weak = weak(), done = std::move(done)] {
        const auto self = weak.lock();
        if (!self || self->catalog_->state().kind != BrowseCatalogState::Kind::ready)
            return call(done);
        // Failed thumbnails get one more chance after a check that succeeded, in id order.
        std::vector<std::string> ids(self->failedThumbnails_.begin(), self->failedThumbnails_.end());
        self->failedThumbnails_.clear();
        for (const auto& id : ids)
            self->requestedThumbnails_.erase(id);
        self->retryThumbnails(std::move(ids), 0, done);
    });
}

// Loads one thumbnail at a time and moves to the next only when the previous one answers. If the
// model goes away mid-chain, `done` is still called.
void BrowseModel::retryThumbnails(std::vector<std::string> ids, std::size_t next, Done done) {
    if (next >= ids.size())
        return call(done);
    const std::string id = ids[next];
    loadThumbnail(id, [weak = weak(), ids = std::move(ids), next, done = std::move(done)]() mutable {
        if (const auto self = weak.lock())
            self->retryThumbnails(std::move(ids), next + 1, std::move(done));
        else
            call(done);
    });
}

// MARK: - Face cycle

bool BrowseModel::faceCycleShouldRun() const {
    if (!browseVisible_ || browseMinimized_ || pane_ != BrowsePane::characters || !cyclesFaces_ || !selected_)
        return false;
    const auto found = card(*selected_);
    return found && previewFaces(*found).size() >= 2;
}

// A restart, or a state where the cycle should not run, bumps the token so pending ticks stop. A
// restart also resets the counter so the first face shows.
void BrowseModel::updateFaceCycle(bool restart) {
    const bool should = faceCycleShouldRun();
    if (restart || !should) {
        ++faceCycleToken_;
        faceCycleRunning_ = false;
        if (restart && faces_->count() != 0)
            faces_->setCount(0);
    }
    // Only one chain of ticks runs at a time; it starts after `firstFaceDelay`, and the token
    // taken here ties the chain to this run.
    if (should && !faceCycleRunning_) {
        faceCycleRunning_ = true;
        clock_->after(firstFaceDelay, [weak = weak(), token = faceCycleToken_] {
            if (const auto self = weak.lock())
                self->faceTick(token);
        });
    }
}

// A tick from an old token, or while hidden or minimized, ends its chain. Otherwise the counter
// rises by one and the next tick is scheduled `faceInterval` later.
void BrowseModel::faceTick(std::int64_t token) {
    if (token != faceCycleToken_ || !browseVisible_ || browseMinimized_)
        return;
    faces_->setCount(faces_->count() + 1);
    clock_->after(faceInterval, [weak = weak(), token] {
        if (const auto self = weak.lock())
            self->faceTick(token);
    });
}

// Up to three faces. A card without an installed pack shows only happy. The first face is the
// sample's expression if the pack has it, else happy when the pack has no frames, else its first
// frame. The rest come from `previewOrder` in that order, skipping the first face and faces the
// pack lacks.
std::vector<Expression> BrowseModel::previewFaces(const BrowseCard& card) const {
    const Pack* loaded = session_.pack(card.id);
    if (!loaded)
        return {Expression::happy};
    const auto& frames = loaded->expressions.frames;
    const Expression first = contains(frames, card.sample.expression) ? card.sample.expression
                             : frames.empty()                         ? Expression::happy
                                                                      : frames.front();
    std::vector<Expression> faces{first};
    for (Expression face : previewOrder) {
        if (faces.size() >= 3)
            break;
        if (face != first && contains(frames, face))
            faces.push_back(face);
    }
    return faces;
}

void BrowseModel::browseOpened() {
    if (!browseVisible_) {
        browseVisible_ = true;
        notify(BrowseProperty::browseVisible);
    }
    if (browseMinimized_) {
        browseMinimized_ = false;
        notify(BrowseProperty::browseMinimized);
    }
    updateFaceCycle(true);
}

void BrowseModel::browseMinimizedToDock() {
    if (!browseMinimized_) {
        browseMinimized_ = true;
        notify(BrowseProperty::browseMinimized);
    }
    updateFaceCycle(false);
}

void BrowseModel::browseRestoredFromDock() {
    if (browseMinimized_) {
        browseMinimized_ = false;
        notify(BrowseProperty::browseMinimized);
    }
    updateFaceCycle(false);
}

// Browse reopens on the characters pane; `showCharacters` also closes the session's settings.
void BrowseModel::browseClosed() {
    if (browseVisible_) {
        browseVisible_ = false;
        notify(BrowseProperty::browseVisible);
    }
    showCharacters();
    updateFaceCycle(false);
}

// MARK: - Thumbnails and art

void BrowseModel::loadThumbnail(const std::string& id, Done done) {
    // Only cards not yet downloaded get thumbnails. An id already requested is not asked again,
    // whether its request is still running or has failed, until a refresh or prune clears it.
    const auto found = card(id);
    if (!found || found->status != BrowseCard::Status::notDownloaded || requestedThumbnails_.contains(id))
        return call(done);
    requestedThumbnails_.insert(id);
    catalog_->thumbnail(id,
                        [weak = weak(), id, done = std::move(done)](std::shared_ptr<const RgbaImage> image) {
                            const auto self = weak.lock();
                            if (!self)
                                return call(done);
                            if (!image) {
                                // The id stays in the requested set, so it is not retried until a
                                // successful refresh.
                                self->failedThumbnails_.insert(id);
                                return call(done);
                            }
                            // On success the id moves to the front of `thumbnailOrder_`, the most
                            // recent first, and the cache is then pruned.
                            self->thumbnails_[id] = std::move(image);
                            self->notify(BrowseProperty::thumbnails);
                            self->failedThumbnails_.erase(id);
                            std::erase(self->thumbnailOrder_, id);
                            self->thumbnailOrder_.insert(self->thumbnailOrder_.begin(), id);
                            self->pruneThumbnails();
                            call(done);
                        });
}

// Dropped ids also leave the requested set, so they can be fetched again if they come back into
// view.
void BrowseModel::pruneThumbnails() {
    const auto kept = retained(thumbnailOrder_, visibleCards_, recentImages);
    for (const auto& id : thumbnailOrder_) {
        if (kept.contains(id))
            continue;
        thumbnails_.erase(id);
        notify(BrowseProperty::thumbnails);
        requestedThumbnails_.erase(id);
    }
    std::erase_if(thumbnailOrder_, [&](const std::string& id) { return !kept.contains(id); });
}

// Keeps the first `recent` ids of the order plus any visible id. With order [a, b, c, d], recent 2
// and visible {d}, the kept set is {a, b, d}.
std::set<std::string> BrowseModel::retained(const std::vector<std::string>& order,
                                            const std::set<std::string>& visible, std::size_t recent) {
    std::set<std::string> kept;
    for (std::size_t i = 0; i < order.size(); ++i)
        if (i < recent || visible.contains(order[i]))
            kept.insert(order[i]);
    return kept;
}

// The art to keep is every crew member plus the first `recentArt` recent selections.
std::set<std::string> BrowseModel::artToKeep() const {
    std::set<std::string> ids;
    for (const auto& [theme, id] : session_.crew().members)
        ids.insert(id);
    for (std::size_t i = 0; i < recentSelections_.size() && i < recentArt; ++i)
        ids.insert(recentSelections_[i]);
    return ids;
}

// MARK: - Detail pane

bool BrowseModel::reservesFacesRow(const BrowseCard& card) const {
    if (session_.pack(card.id))
        return true;
    if (card.status != BrowseCard::Status::notDownloaded)
        return false;
    if (shownState().kind == BrowseCatalogState::Kind::offline)
        return false;
    return !downloadError(card.id);
}

std::optional<std::string> BrowseModel::about(const BrowseCard& card) const {
    const auto& themes = session_.catalog().themes;
    const auto it = themes.find(card.theme);
    if (it == themes.end())
        return std::nullopt;
    return it->second.about;
}

// Uses the theme's first moment, the same one `sampleLine` samples, with its rule adjusted by the
// user's timing. For a label "X" and every 45 active minutes, the caption is "X, every 45 active
// minutes".
std::optional<std::string> BrowseModel::sampleCaption(const BrowseCard& card) const {
    const auto& themes = session_.catalog().themes;
    const auto theme = themes.find(card.theme);
    if (theme == themes.end() || theme->second.moments.empty())
        return std::nullopt;
    const auto& [id, def] = *theme->second.moments.begin();
    const TimingSettings& timing = session_.settings().timing;
    const Rule rule = effectiveRule(id, def.rule, timing);
    const auto w = when(rule, timing);
    return w ? def.label + ", " + *w : def.label;
}

// The first field set, in this order, decides the text. Bedtime offsets are minutes turned into
// hours: after-bedtime minutes [30, 90] give a window from bedtime + 0.5 to bedtime + 1.5.
std::optional<std::string> BrowseModel::when(const Rule& rule, const TimingSettings& timing) {
    if (rule.everyActiveMinutes)
        return "every " + wholeNumber(*rule.everyActiveMinutes) + " active minutes";
    if (rule.continuousActiveMinutes)
        return "after " + wholeNumber(*rule.continuousActiveMinutes) + " minutes in a row";
    if (rule.distractingAppMinutes)
        return "after " + wholeNumber(*rule.distractingAppMinutes) + " minutes in a distracting app";
    if (isWindow(rule.hours))
        return window((*rule.hours)[0], (*rule.hours)[1]);
    const double bedtime = timing.bedtime;
    if (isWindow(rule.afterBedtimeMinutes))
        return window(bedtime + (*rule.afterBedtimeMinutes)[0] / 60,
                      bedtime + (*rule.afterBedtimeMinutes)[1] / 60);
    if (isWindow(rule.beforeBedtimeMinutes))
        return window(bedtime - (*rule.beforeBedtimeMinutes)[0] / 60,
                      bedtime - (*rule.beforeBedtimeMinutes)[1] / 60);
    if (rule.calendarStartsInMinutes)
        return "a few minutes before a meeting";
    if (rule.battery)
        return "when the battery runs low";
    return std::nullopt;
}

// When both labels end in the same two characters, the first label loses them and the character
// before them. For labels such as "9 PM" and "11 PM", this gives "9 to 11 PM".
std::string BrowseModel::window(double from, double to) {
    std::string a = ClockFormat::label(from);
    const std::string b = ClockFormat::label(to);
    if (a.size() >= 3 && b.size() >= 2 && a.substr(a.size() - 2) == b.substr(b.size() - 2))
        a.resize(a.size() - 3);
    return a + " to " + b;
}

// A filter with no matches wins. Otherwise a selection that is not listed, once placeholders are
// gone, gets the not-listed text; in every other case the prompt to pick is shown.
std::string BrowseModel::emptyText() const {
    if (filtering() && cards().empty())
        return std::string(noMatchMessage);
    if (selected_ && !showsSkeletons())
        return std::string(notListedMessage);
    return std::string(pickPrompt);
}

// Only an ASCII lowercase first letter is capitalized: a raw value such as "sleepy" gives "Sleepy
// face".
std::string BrowseModel::faceLabel(Expression face) {
    std::string name(rawValue(face));
    if (!name.empty() && name[0] >= 'a' && name[0] <= 'z')
        name[0] = static_cast<char>(name[0] - 'a' + 'A');
    return name + " face";
}

std::string BrowseModel::downloadingFacesText(const BrowseCard& card) {
    return "Downloading " + card.name + "\u2019s faces";
}

BrowseModel::DetailPrimary BrowseModel::detailPrimary(const BrowseCard& card) const {
    if (card.status == BrowseCard::Status::inCrew)
        return {DetailPrimary::Kind::inCrew, std::string(title(CardStatus::inCrew))};
    return {DetailPrimary::Kind::join, addTitle(card)};
}

// A theme that already has a different member gets "Use for" and the area, since adding this card
// replaces that member.
std::string BrowseModel::addTitle(const BrowseCard& card) const {
    if (card.status == BrowseCard::Status::inCrew)
        return std::string(title(CardStatus::inCrew));
    const auto& members = session_.crew().members;
    if (const auto m = members.find(card.theme); m != members.end() && m->second != card.id)
        return "Use for " + card.areaName;
    return "Add to crew";
}

std::string BrowseModel::tryTitle() const {
    return reminderShowing() ? "Try after this reminder" : "Try in notch";
}

std::optional<std::string> BrowseModel::addNote(const BrowseCard& card) const {
    if (card.status == BrowseCard::Status::inCrew)
        return std::nullopt;
    const auto& members = session_.crew().members;
    // The replaced member is named from its installed pack, else its card, else its raw id.
    if (const auto m = members.find(card.theme); m != members.end() && m->second != card.id) {
        std::string memberName = m->second;
        if (const Pack* p = session_.pack(m->second))
            memberName = p->name;
        else if (const auto c = this->card(m->second))
            memberName = c->name;
        return memberName + " leaves your crew but stays on this computer. Switch back any time." +
               hostsNow(card, m->second);
    }
    return "Adds " + card.areaName + " reminders to your day." + timingHint(card);
}

// Adds a sentence only when the replaced member is the host, matching the takeover `addToCrew`
// performs.
std::string BrowseModel::hostsNow(const BrowseCard& card, const std::string& replacing) const {
    const auto host = session_.crew().hostID();
    return host && *host == replacing ? " " + card.name + " hosts now." : std::string();
}

// Only the sleep and meals themes get a hint; the sleep hint includes the current bedtime.
std::string BrowseModel::timingHint(const BrowseCard& card) const {
    if (card.theme == "sleep")
        return " Bedtime " + ClockFormat::label(session_.settings().timing.bedtime) +
               ". Change it in Settings.";
    if (card.theme == "meals")
        return " Meal times can be changed in Settings.";
    return {};
}

std::string BrowseModel::makeHostHelp(const BrowseCard& card) {
    return card.name + " peeks when you hover over the notch";
}

std::string BrowseModel::makeHostLabel(const BrowseCard& card) {
    return "Make " + card.name + " the host";
}

// MARK: - Sidebar

std::int64_t BrowseModel::count(const std::optional<std::string>& area) const {
    return count(area, allCards());
}

// No area counts every listed card; otherwise only the cards of that theme are counted.
std::int64_t BrowseModel::count(const std::optional<std::string>& area,
                                const std::vector<BrowseCard>& listed) {
    if (!area)
        return static_cast<std::int64_t>(listed.size());
    return std::ranges::count_if(listed, [&](const BrowseCard& c) { return c.theme == *area; });
}

// Rows follow the crew's theme order. Members with no card, such as those whose theme the session
// catalog lacks, are left out.
std::vector<BrowseCard> BrowseModel::crewCards() const {
    const Crew& crew = session_.crew();
    const auto every = everyCard();
    std::vector<BrowseCard> result;
    std::set<std::string> added;
    for (const auto& theme : crew.order) {
        const auto member = crew.members.find(theme);
        // A theme listed twice in `order` still makes one row.
        if (member == crew.members.end() || added.contains(member->second))
            continue;
        const auto it =
            std::ranges::find_if(every, [&](const BrowseCard& c) { return c.id == member->second; });
        if (it == every.end())
            continue;
        added.insert(member->second);
        result.push_back(*it);
    }
    return result;
}

void BrowseModel::chooseArea(std::optional<std::string> area) {
    showCharacters();
    setArea(std::move(area));
}

// The sidebar highlights an area only while the characters pane is showing.
bool BrowseModel::sidebarSelects(const std::optional<std::string>& area) const {
    return pane_ == BrowsePane::characters && area_ == area;
}

// A crew row is ringed only on the characters pane, and only when its id is the selection.
bool BrowseModel::sidebarRings(const std::string& crewID) const {
    return pane_ == BrowsePane::characters && selected_ && *selected_ == crewID;
}

// For example "Title, 1 character" and "Title, 3 characters"; with no count, only the title is
// used.
std::string BrowseModel::sidebarRowLabel(std::string_view title, std::optional<std::int64_t> count) {
    if (!count)
        return std::string(title);
    return fmt::format("{}, {} character{}", title, *count, *count == 1 ? "" : "s");
}

std::string BrowseModel::crewRowLabel(const BrowseCard& card, const std::optional<std::string>& note) {
    std::string label = card.name + ", " + card.areaName;
    if (note)
        label += ", " + *note;
    return label;
}

std::string BrowseModel::crewRowHint(const BrowseCard& card) {
    return "Shows " + card.name + " in Browse";
}

// Zero gives the plain prompt; otherwise the count is shown with a singular or plural noun.
std::string BrowseModel::searchPlaceholder(std::size_t count) {
    if (count == 0)
        return "Search characters";
    return fmt::format("Search {} character{}", count, count == 1 ? "" : "s");
}

} // namespace wrenlings
