/*
 * Runs the app after setup: it owns the catalog, packs, crew, settings and scheduler state, and
 * most entry points do nothing or little until `settings_.onboarded` is true. `tick` gathers the
 * caller's events and the edge detector's events for the loaded crew, runs the scheduler and asks
 * for a state save. `peek`, `menuItems` and `perform` turn the same state into notch text, menu
 * specs and effects. Edits come back from a lazily created settings pane through a weakly held
 * self pointer, and a deep link that arrives before setup is kept until `afterSetup` replays it.
 */
#include "WrenlingsUI/models/shell/AppSession.h"

#include "WrenlingsCore/ActivityLedger.h"
#include "WrenlingsCore/UpNext.h"
#include "WrenlingsUI/models/shell/MenuActions.h"
#include "WrenlingsUI/models/settings/SettingsModel.h"

#include <unicode/locid.h>
#include <unicode/stringpiece.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <utility>

namespace wrenlings {

namespace {

// Indexes packs by id in the shape the scheduler and `reloadPacks` take.
std::map<std::string, Pack> byID(const std::vector<Pack>& packs) {
    std::map<std::string, Pack> table;
    for (const Pack& pack : packs)
        table.emplace(pack.id, pack); // a repeated id keeps the first
    return table;
}

// True for any event kind that names no pack, and for a poke or reminder answer whose pack id is
// one of `members`; only those four kinds are checked for a pack id.
bool namesPack(const SchedulerEvent& event, const std::set<std::string>& members) {
    const std::string* packID = nullptr;
    if (const auto* e = event.as<SchedulerEvent::Poke>())
        packID = &e->packID;
    else if (const auto* e = event.as<SchedulerEvent::ReminderDone>())
        packID = &e->packID;
    else if (const auto* e = event.as<SchedulerEvent::ReminderSnoozed>())
        packID = &e->packID;
    else if (const auto* e = event.as<SchedulerEvent::ReminderIgnored>())
        packID = &e->packID;
    return packID == nullptr || members.contains(*packID);
}

// The piece with its first character in upper case (full case mapping, so "ß" reads "SS").
std::string capitalized(std::string_view piece) {
    // `U8_NEXT` moves `end` past the first code point, so only that prefix is upper-cased and the
    // rest is appended as is; for "émile", end becomes 2 and the result is "Émile". Callers pass
    // non-empty pieces.
    std::int32_t end = 0;
    UChar32 first = 0;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(piece.data());
    U8_NEXT(bytes, end, static_cast<std::int32_t>(piece.size()), first);
    icu::UnicodeString head =
        icu::UnicodeString::fromUTF8(icu::StringPiece(piece.data(), end)).toUpper(icu::Locale::getRoot());
    std::string out;
    head.toUTF8String(out);
    out.append(piece.substr(static_cast<std::size_t>(end)));
    return out;
}

} // namespace

// The scheduler is built from the members `catalog_` and `packs_`, not the parameters, which are
// empty after the moves. The callbacks default to no-ops, so a session used before its owner sets
// them saves nothing and announces nothing.
AppSession::AppSession(Catalog catalog, std::vector<Pack> packs, Crew crew, Settings settings,
                       SchedulerState state, Calendar calendar)
    : save([](File) {}), applyStartAtLogin([](bool) {}), onCrewChange([] {}), now([] { return Date::now(); }),
      catalog_(std::move(catalog)), packs_(std::move(packs)), scheduler_(catalog_, byID(packs_)),
      calendar_(calendar), crew_(std::move(crew)), settings_(std::move(settings)), state_(std::move(state)),
      self_(std::make_shared<AppSession*>(this)) {}

AppSession::~AppSession() = default;

// MARK: - Callbacks

void AppSession::requestSave(File file) {
    // The callbacks are public and can be emptied, so each wrapper checks before calling.
    if (save)
        save(file);
}

void AppSession::startAtLogin(bool on) {
    if (applyStartAtLogin)
        applyStartAtLogin(on);
}

void AppSession::crewChanged() {
    if (onCrewChange)
        onCrewChange();
}

Date AppSession::currentDate() const {
    return now ? now() : Date::now();
}

// MARK: - Lookups

const Pack* AppSession::pack(std::string_view id) const {
    // Linear search returning the first match; the pointer points into `packs_` and dangles after
    // `reloadPacks` clears it.
    const auto it = std::find_if(packs_.begin(), packs_.end(), [&](const Pack& p) { return p.id == id; });
    return it == packs_.end() ? nullptr : &*it;
}

// Drops each theme whose member is missing or whose pack is not loaded. It walks `crew_.order`
// while removing from the copy, so the loop is not disturbed.
Crew AppSession::loadedCrew() const {
    Crew loaded = crew_;
    for (const std::string& theme : crew_.order) {
        const auto member = crew_.members.find(theme);
        if (member == crew_.members.end() || pack(member->second) == nullptr)
            loaded.remove(theme);
    }
    return loaded;
}

const Pack* AppSession::host() const {
    const auto id = loadedCrew().hostID();
    return id ? pack(*id) : nullptr;
}

// Uses the stored crew, not the loaded one, so art for members whose pack is currently missing is
// kept too.
std::set<std::string> AppSession::artToKeep() const {
    std::set<std::string> ids;
    for (const auto& [theme, id] : crew_.members)
        ids.insert(id);
    return ids;
}

// Rebuilds the list, the scheduler and any open settings pane together, so lookups, ticks and the
// pane all see the same packs.
void AppSession::reloadPacks(const std::map<std::string, Pack>& packs) {
    packs_.clear();
    for (const auto& [id, pack] : packs) // a map iterates in ascending id order
        packs_.push_back(pack);
    scheduler_ = Scheduler(catalog_, packs);
    if (settingsModel_)
        settingsModel_->setPacks(packs_);
}

// MARK: - Tick

std::optional<Visit> AppSession::tick(const Snapshot& snapshot, std::vector<SchedulerEvent> extra,
                                      RandomSource rng) {
    // Before setup there are no visits and no save.
    if (!settings_.onboarded)
        return std::nullopt;
    const Crew loaded = loadedCrew();
    const auto events = tickEvents(snapshot, std::move(extra), loaded);
    auto visit = scheduler_.tick(snapshot, events, state_, loaded, settings_, calendar_, rng);
    // Saved on every tick, with or without a visit, because the scheduler is handed `state_` and
    // may update it.
    requestSave(File::state);
    return visit;
}

std::vector<SchedulerEvent> AppSession::tickEvents(const Snapshot& snapshot,
                                                   std::vector<SchedulerEvent> extra, const Crew& loaded) {
    std::set<std::string> members;
    for (const auto& [theme, id] : loaded.members)
        members.insert(id);

    // The caller's events come first, then the edges detected from this snapshot.
    std::vector<SchedulerEvent> events = std::move(extra);
    for (SchedulerEvent& edge : edges_.events(snapshot))
        events.push_back(std::move(edge));
    // An answer for a character who has left the crew, or whose pack is gone, is dropped.
    std::erase_if(events, [&](const SchedulerEvent& e) { return !namesPack(e, members); });

    // Adds a focus ending only when the deadline has passed and nothing in this batch already ends
    // focus. With focus until 10:00, a 10:05 snapshot and no `FocusEnded`, one `focusRanOut` is
    // appended.
    const bool ended = std::any_of(events.begin(), events.end(), [](const SchedulerEvent& e) {
        return e.is<SchedulerEvent::FocusEnded>();
    });
    if (state_.focusUntil && snapshot.now >= *state_.focusUntil && !ended)
        events.push_back(SchedulerEvent::focusRanOut());
    return events;
}

std::optional<QuietReason> AppSession::quietReason(const Snapshot& snapshot) const {
    return Scheduler::quietReason(snapshot, state_, settings_);
}

// MARK: - Glances and commands

std::optional<AppSession::Peek> AppSession::peek(const Snapshot& snapshot) const {
    if (!settings_.onboarded)
        return std::nullopt;
    // A microphone, camera or full-screen app hides the peek entirely, while the other quiet
    // reasons only add a line to the text.
    if (snapshot.quiet.micInUse || snapshot.quiet.cameraInUse || snapshot.quiet.fullscreen)
        return std::nullopt;
    const auto quiet = quietReason(snapshot);
    const Crew loaded = loadedCrew();
    const UpNext up = upNext(catalog_, loaded, settings_, state_, snapshot.now, calendar_);

    // The speaker is the pack named by up-next, else the crew's host; with neither loaded there is
    // no peek.
    const Pack* speaker = nullptr;
    if (const auto id = up.packID())
        speaker = pack(*id);
    if (speaker == nullptr)
        if (const auto id = loaded.hostID())
            speaker = pack(*id);
    if (speaker == nullptr)
        return std::nullopt;

    std::string text = MenuModel::upNextLine(up, packs_, speaker->id, calendar_);
    if (quiet)
        if (const auto line = MenuModel::quietLine(*quiet, calendar_))
            text += "\n" + *line;
    return Peek{*speaker, std::move(text)};
}

std::optional<std::string> AppSession::peekText(const Snapshot& snapshot) const {
    if (auto p = peek(snapshot))
        return std::move(p->text);
    return std::nullopt;
}

std::vector<MenuItemSpec> AppSession::menuItems(const Snapshot& snapshot) const {
    const Crew loaded = loadedCrew();
    // Before setup the menu shows nothing else today instead of computing what comes next.
    const UpNext up = settings_.onboarded
                          ? upNext(catalog_, loaded, settings_, state_, snapshot.now, calendar_)
                          : UpNext{UpNext::NothingElseToday{}};
    // Strictly later, so at the exact deadline focus counts as over, matching the `>=` test in
    // `tickEvents`.
    const bool focusActive = state_.focusUntil && *state_.focusUntil > snapshot.now;
    MenuAccess access;
    access.hostID = loaded.hostID();
    if (updates)
        access.updates = updates();
    return MenuModel::items(up, quietReason(snapshot), crew_, packs_, catalog_, focusActive, calendar_,
                            access);
}

std::string AppSession::statusTooltip(const Snapshot& snapshot) const {
    return MenuModel::statusTooltip(quietReason(snapshot), calendar_);
}

MenuEffect AppSession::perform(const MenuAction& action, Date now) {
    // Before setup only finishing setup and quitting do anything.
    if (!settings_.onboarded) {
        if (action.is<MenuAction::FinishSetup>())
            return MenuEffect::showSetup();
        if (action.is<MenuAction::Quit>())
            return MenuEffect::quit();
        return MenuEffect::none();
    }
    if (action.is<MenuAction::SayHi>()) {
        // The tick that follows saves the state.
        if (const auto id = loadedCrew().hostID())
            return MenuEffect::schedulerEvents({SchedulerEvent::poke(*id)});
        return MenuEffect::none();
    }
    if (action.is<MenuAction::FinishSetup>())
        return MenuEffect::none();

    MenuEffect effect = MenuActions::apply(action, crew_, state_, now, calendar_);
    // A crew edit from the menu is saved, pushed into an open settings pane and announced, in that
    // order.
    if (effect.is<MenuEffect::CrewChanged>()) {
        requestSave(File::crew);
        if (settingsModel_)
            settingsModel_->sync(crew_, settings_);
        crewChanged();
    } else if (effect.is<MenuEffect::StateChanged>()) {
        requestSave(File::state);
    }
    return effect;
}

// Without a loaded pack the name comes from the id: it is split on '-', empty pieces are skipped
// and each piece is capitalized. "sir-pounce" gives "Sir Pounce", "a--b" gives "A B" and an empty
// id gives "". The last piece ends at `id.size()`, so `start` passes the end and the loop stops.
std::string AppSession::name(std::string_view id) const {
    if (const Pack* p = pack(id))
        return p->name;
    std::string out;
    std::size_t start = 0;
    while (start <= id.size()) {
        const std::size_t dash = std::min(id.find('-', start), id.size());
        if (dash > start) {
            if (!out.empty())
                out += ' ';
            out += capitalized(id.substr(start, dash - start));
        }
        start = dash + 1;
    }
    return out;
}

// MARK: - Settings pane

std::shared_ptr<SettingsModel> AppSession::openSettingsModel() {
    // An open pane is reused after being brought up to date with the current crew and settings.
    if (settingsModel_) {
        settingsModel_->sync(crew_, settings_);
        return settingsModel_;
    }
    auto model = std::make_shared<SettingsModel>(catalog_, packs_, crew_, settings_);
    std::weak_ptr<AppSession*> weak = self_;
    // Held weakly, so an edit arriving after the session is gone does nothing.
    model->onChange = [weak](const Crew& crew, const Settings& settings) {
        if (const auto self = weak.lock()) {
            // The owner may detach the model from inside the callbacks this edit runs; keep it alive until
            // the edit has been handled.
            const auto keep = (*self)->settingsModel_;
            (*self)->settingsChanged(crew, settings);
        }
    };
    settingsModel_ = model;
    return model;
}

void AppSession::settingsChanged(Crew crew, Settings settings) {
    // The crew is saved and announced only when it really differs.
    if (crew != crew_) {
        crew_ = std::move(crew);
        requestSave(File::crew);
        crewChanged();
    }

    Settings next = std::move(settings);
    next.onboarded = settings_.onboarded; // the pane cannot change it
    if (next == settings_)
        return;
    // Worked out before `settings_` is overwritten, so each side effect runs only for the field
    // that changed.
    const bool loginChanged = next.startAtLogin != settings_.startAtLogin;
    const bool birthdayChanged = next.birthday != settings_.birthday;
    settings_ = std::move(next);
    requestSave(File::settings);
    if (loginChanged)
        startAtLogin(settings_.startAtLogin);
    // Setting the birthday to today marks it fired at once; the state is saved only when it was
    // marked.
    if (birthdayChanged && markBirthdayIfToday(currentDate()))
        requestSave(File::state);
}

void AppSession::closeSettings() {
    // Emptying `onChange` first means a pane still held elsewhere can no longer write to this
    // session.
    if (settingsModel_)
        settingsModel_->onChange = nullptr;
    settingsModel_.reset();
}

// Compares month and day in the session's calendar and records the birthday fire; returns whether
// it did so that callers can save the state.
bool AppSession::markBirthdayIfToday(Date date) {
    if (!settings_.birthday)
        return false;
    const DateComponents c = calendar_.components(date);
    if (c.month != settings_.birthday->month || c.day != settings_.birthday->day)
        return false;
    state_.fires.markFired("birthday", date, state_.activity.activeMinutesTotal, state_.activity.stretchID,
                           state_.dischargeCycle, calendar_);
    return true;
}

// MARK: - Setup

void AppSession::finishOnboarding(Crew crew, Settings settings, Date now) {
    // Any open pane is detached before the crew and settings are replaced.
    closeSettings();
    crew_ = std::move(crew);
    settings_ = std::move(settings);
    // The flag is set here whatever the setup passed in, which turns on ticks, peeks and menu
    // actions.
    settings_.onboarded = true;
    state_.helloDayKey = ActivityLedger::dayKeyOf(now, calendar_);
    state_.lastShownAt = now;
    markBirthdayIfToday(now);
    // All three files are saved, because the crew, settings and state all changed.
    requestSave(File::crew);
    requestSave(File::settings);
    requestSave(File::state);
    startAtLogin(settings_.startAtLogin);
    crewChanged();
}

// MARK: - Links

MenuEffect AppSession::open(const DeepLink& link) {
    // Only one link is kept before setup; a later link replaces an earlier one.
    if (!settings_.onboarded) {
        pendingLink_ = link;
        return MenuEffect::showSetup();
    }
    pendingLink_.reset();
    if (const auto* add = link.as<DeepLink::Add>())
        return MenuEffect::openBrowse(add->id);
    return MenuEffect::openBrowseWithNothingSelected();
}

std::optional<std::string> AppSession::waitingLinkName() const {
    return pendingLink_ ? linkName(*pendingLink_) : std::nullopt;
}

std::optional<std::string> AppSession::linkName(const DeepLink& link) const {
    if (const auto* add = link.as<DeepLink::Add>())
        return name(add->id);
    return std::nullopt;
}

std::optional<DeepLink> AppSession::takePendingLink() {
    if (!settings_.onboarded)
        return std::nullopt;
    // Taking the link clears it, so it is replayed at most once.
    return std::exchange(pendingLink_, std::nullopt);
}

MenuEffect AppSession::afterSetup(bool browse) {
    if (!settings_.onboarded)
        return MenuEffect::none();
    // A waiting link wins over the browse request; `open` clears it and opens browsing at the
    // linked id.
    if (auto link = takePendingLink())
        return open(*link);
    return browse ? MenuEffect::openBrowse() : MenuEffect::none();
}

} // namespace wrenlings
