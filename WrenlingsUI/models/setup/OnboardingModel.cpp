/*
 * Runs a first-run setup flow through the steps hello, crew, timing, sample, set and done, and
 * holds every choice the user makes on the way. Each state change goes through assign, tagged with
 * the OnboardingProperty that changed. The constructor keeps only packs that pass validation and
 * sorts them. It derives the offered themes and copies timing, birthday and login settings from
 * the base settings. It then seeds the crew and seats the guide in front. Delayed effects go
 * through after(), which holds the model only weakly, and each effect carries a token so a newer
 * request cancels an older pending one. The sample step drives a practice stage whose callbacks
 * move the flow on to set. The goodbye runs saying, then leaving, then finishSetup, and finish()
 * packs the choices into a Result.
 */
#include "WrenlingsUI/models/setup/OnboardingModel.h"

#include "WrenlingsCore/PackValidator.h"
#include "WrenlingsCore/UnicodeText.h"
#include "WrenlingsUI/models/shell/ClockFormat.h"

#include <algorithm>
#include <limits>
#include <set>

namespace wrenlings {

namespace {

using UnicodeText::same;

// True when any element equals value under the same canonical comparison every key in this setup
// uses; a linear scan, false on an empty list.
bool contains(const std::vector<std::string>& list, std::string_view value) {
    return std::ranges::any_of(list, [value](const std::string& s) { return same(s, value); });
}

// The entry of `picks` for a theme, compared canonically like every other key of the setup.
std::optional<std::string> lookup(const std::map<std::string, std::string>& map, std::string_view key) {
    // The exact key is tried first as a fast path. The scan below catches keys that differ byte
    // for byte but still compare the same; when several do, the first in map order wins.
    if (const auto it = map.find(std::string(key)); it != map.end()) {
        return it->second;
    }
    for (const auto& [k, v] : map) {
        if (same(k, key)) {
            return v;
        }
    }
    return std::nullopt;
}

// Removes every entry whose key compares the same, not only the exact spelling, so pick() can
// insert afterwards and leave a single key per theme.
void erase(std::map<std::string, std::string>& map, std::string_view key) {
    std::erase_if(map, [key](const auto& entry) { return same(entry.first, key); });
}

} // namespace

// Raw values 0 through 5 are cast straight to Step; anything outside, such as 6 or -1, gives
// nullopt instead of an unnamed enumerator.
std::optional<OnboardingModel::Step> OnboardingModel::stepFromRawValue(std::int64_t raw) {
    if (raw < 0 || raw > 5) {
        return std::nullopt;
    }
    return static_cast<Step>(raw);
}

// The number shown to the user: timing and sample share 3, and set and done share 4, so six steps
// count as four. The trailing return covers a value outside the named cases.
int OnboardingModel::number(Step step) {
    switch (step) {
    case Step::hello:
        return 1;
    case Step::crew:
        return 2;
    case Step::timing:
    case Step::sample:
        return 3;
    case Step::set:
    case Step::done:
        return 4;
    }
    return 1;
}

// The meal name is mixed in only for meal fields, so lunch and dinner hash apart while every other
// kind hashes by its kind value alone.
std::size_t OnboardingModel::TimingField::hash() const {
    std::size_t h = static_cast<std::size_t>(kind_);
    if (kind_ == Kind::meal) {
        h = h * 31 + std::hash<std::string>{}(meal_);
    }
    return h;
}

OnboardingModel::OnboardingModel(Catalog catalog, std::vector<Pack> packs, const Crew& crew,
                                 Settings settings, std::shared_ptr<StageClock> stageClock)
    : catalog_(std::move(catalog)), clock_(std::move(stageClock)), baseSettings_(std::move(settings)),
      self_(std::make_shared<OnboardingModel*>(this)) {
    // announce is a public callback and may be copied elsewhere; the weak capture makes a copy
    // that outlives the model do nothing.
    std::weak_ptr<OnboardingModel*> weak = self_;
    announce = [weak](const std::string& line) {
        if (const auto self = weak.lock()) {
            (*self)->announcements_.notify(line);
        }
    };

    // A pack whose validation returns any issue is dropped here and is never offered, looked up or
    // seeded.
    for (auto& p : packs) {
        if (validate(p, catalog_).empty()) {
            packs_.push_back(std::move(p));
        }
    }
    // Sorted by name, with id breaking ties, so packs with equal names still come out in a fixed
    // order that defaultPick's fallback relies on.
    std::ranges::stable_sort(packs_, [](const Pack& a, const Pack& b) {
        if (!same(a.name, b.name)) {
            return UnicodeText::less(a.name, b.name);
        }
        return UnicodeText::less(a.id, b.id);
    });

    // A theme is offered only if at least one of its packs is not an add-on; a theme with nothing
    // but add-ons never gets a chip.
    std::vector<std::string> offered;
    for (const auto& [key, def] : catalog_.themes) {
        const bool hasPack =
            std::ranges::any_of(packs_, [&key](const Pack& p) { return !p.addOn && same(p.theme, key); });
        if (hasPack) {
            offered.push_back(key);
        }
    }
    // Themes are ordered by display name, with the key breaking ties. at() cannot throw here
    // because every key came from the same map.
    std::ranges::stable_sort(offered, [this](const std::string& a, const std::string& b) {
        const std::string& na = catalog_.themes.at(a).name;
        const std::string& nb = catalog_.themes.at(b).name;
        if (!same(na, nb)) {
            return UnicodeText::less(na, nb);
        }
        return UnicodeText::less(a, b);
    });
    availableThemes_ = std::move(offered);

    // Working copies: edits stay in these fields and reach settings only through finish().
    bedtime_ = baseSettings_.timing.bedtime;
    mealTimes_ = baseSettings_.timing.mealTimes;
    if (baseSettings_.birthday) {
        birthdayMonth_ = static_cast<int>(baseSettings_.birthday->month);
        birthdayDay_ = static_cast<int>(baseSettings_.birthday->day);
    }
    startAtLogin_ = baseSettings_.startAtLogin;

    // The practice stage shares the model's clock, so its timers and the model's after() calls run
    // on one timeline.
    practiceStage_ = std::make_shared<StageModel>(clock_);

    // Order matters: seatGuide rebuilds the selection from what seed left in selectedThemes_ and
    // picks_, putting the guide's theme first.
    seed(crew);
    seatGuide();
}

OnboardingModel::~OnboardingModel() {
    // The stage may outlive the model in a view; its callbacks must not reach back.
    practiceStage_->onAnswer = nullptr;
    practiceStage_->onOpenChange = nullptr;
}

// body runs only while the model is alive; callers that can be superseded also compare a token
// captured when they scheduled.
void OnboardingModel::after(double seconds, std::function<void(OnboardingModel&)> body) {
    std::weak_ptr<OnboardingModel*> weak = self_;
    clock_->after(seconds, [weak, body = std::move(body)] {
        if (const auto self = weak.lock()) {
            body(**self);
        }
    });
}

// MARK: Written from outside

void OnboardingModel::setCardHidden(bool hidden) {
    assign(cardHidden_, hidden, OnboardingProperty::cardHidden);
}

void OnboardingModel::setCalendarAllowed(bool allowed) {
    assign(calendarAllowed_, allowed, OnboardingProperty::calendarAllowed);
}

void OnboardingModel::setWaitingLink(std::optional<std::string> name) {
    assign(waitingLink_, std::move(name), OnboardingProperty::waitingLink);
}

void OnboardingModel::setStartAtLogin(bool on) {
    assign(startAtLogin_, on, OnboardingProperty::startAtLogin);
}

void OnboardingModel::setHoveredPack(std::optional<std::string> packID) {
    // The copy is taken before assign overwrites hoveredPack_. Hovering the same pack again, or
    // clearing the hover, therefore leaves addOnTapped_ alone.
    const std::optional<std::string> previous = hoveredPack_;
    assign(hoveredPack_, std::move(packID), OnboardingProperty::hoveredPack);
    // Moving onto another face ends the emphasis of an add-on tap.
    if (hoveredPack_ && !(previous && same(*previous, *hoveredPack_))) {
        assign(addOnTapped_, false, OnboardingProperty::addOnTapped);
    }
}

// MARK: Navigation

void OnboardingModel::clearEyesLine() {
    // Bumping the token turns the auto-clear pending from sayEyesLine into a no-op; when no line
    // is showing, nothing changes.
    if (eyesLine_) {
        ++eyesLineToken_;
        assign(eyesLine_, std::optional<std::string>{}, OnboardingProperty::eyesLine);
    }
}

// The crew step needs at least one theme and a pick for each selected theme. Sample, set and done
// never advance through next(): the sample answer and the goodbye move them on.
bool OnboardingModel::canGoNext() const {
    switch (step_) {
    case Step::hello:
    case Step::timing:
        return true;
    case Step::crew:
        return !selectedThemes_.empty() && std::ranges::all_of(selectedThemes_, [this](const std::string& t) {
            return lookup(picks_, t).has_value();
        });
    case Step::sample:
    case Step::set:
    case Step::done:
        return false;
    }
    return false;
}

void OnboardingModel::next() {
    if (!canGoNext()) {
        return;
    }
    // Transient crew-step state (eyes line, hover, open change panel) is cleared before moving, so
    // none of it leaks into the next step.
    clearEyesLine();
    setHoveredPack(std::nullopt);
    assign(changingTheme_, std::optional<std::string>{}, OnboardingProperty::changingTheme);
    switch (step_) {
    case Step::hello:
        assign(step_, Step::crew, OnboardingProperty::step);
        break;
    case Step::crew:
        assign(step_, Step::timing, OnboardingProperty::step);
        break;
    case Step::timing:
        assign(step_, Step::sample, OnboardingProperty::step);
        // startSample may move straight on to set when no practice pack exists, so the step can
        // end up past sample.
        startSample();
        break;
    default:
        break;
    }
}

// Transient state is cleared even from hello, set or done, where the step itself does not move.
void OnboardingModel::back() {
    clearEyesLine();
    setHoveredPack(std::nullopt);
    assign(changingTheme_, std::optional<std::string>{}, OnboardingProperty::changingTheme);
    switch (step_) {
    case Step::crew:
        assign(step_, Step::hello, OnboardingProperty::step);
        break;
    case Step::timing:
        assign(step_, Step::crew, OnboardingProperty::step);
        break;
    case Step::sample:
        // Cancels the practice stage's pending steps and slides the character back.
        practiceStage_->retract();
        // Clearing the flag also stops a still-pending fallback from answerSample from ending a
        // re-entered sample step before it is answered.
        sampleAnswered_ = false;
        assign(step_, Step::timing, OnboardingProperty::step);
        break;
    default:
        break;
    }
}

void OnboardingModel::skipSetup() {
    // Skipping is allowed only from hello. The crew and timing seeded by the constructor stand as
    // they are.
    if (step_ != Step::hello) {
        return;
    }
    setHoveredPack(std::nullopt);
    assign(step_, Step::set, OnboardingProperty::step);
}

// MARK: Crew step: lookups

std::optional<Pack> OnboardingModel::pack(std::string_view id) const {
    // Linear search over the validated packs only; returns a copy, or nullopt for an unknown or
    // rejected id.
    for (const Pack& p : packs_) {
        if (same(p.id, id)) {
            return p;
        }
    }
    return std::nullopt;
}

std::vector<Pack> OnboardingModel::packs(std::string_view theme) const {
    std::vector<Pack> result;
    for (const Pack& p : packs_) {
        if (same(p.theme, theme)) {
            result.push_back(p);
        }
    }
    return result;
}

// pickablePacks and addOnPacks split one theme's packs by the addOn flag, keeping the name-then-id
// order.
std::vector<Pack> OnboardingModel::pickablePacks(std::string_view theme) const {
    auto result = packs(theme);
    std::erase_if(result, [](const Pack& p) { return p.addOn; });
    return result;
}

std::vector<Pack> OnboardingModel::addOnPacks(std::string_view theme) const {
    auto result = packs(theme);
    std::erase_if(result, [](const Pack& p) { return !p.addOn; });
    return result;
}

std::string OnboardingModel::themeName(std::string_view theme) const {
    // Exact key first, then a canonical scan; an unknown theme falls back to its own key as the
    // name.
    if (const auto it = catalog_.themes.find(std::string(theme)); it != catalog_.themes.end()) {
        return it->second.name;
    }
    for (const auto& [key, def] : catalog_.themes) {
        if (same(key, theme)) {
            return def.name;
        }
    }
    return std::string(theme);
}

// The first defaultPicks entry for the theme decides. Its id is used only if that pack is
// pickable; otherwise the break skips later entries and the first pickable pack in name order is
// used. With no pickable pack the result is absent.
std::optional<std::string> OnboardingModel::defaultPick(std::string_view theme) const {
    const auto pickable = pickablePacks(theme);
    for (const auto& [t, id] : defaultPicks) {
        if (same(t, theme)) {
            if (std::ranges::any_of(pickable, [id](const Pack& p) { return same(p.id, id); })) {
                return std::string(id);
            }
            break;
        }
    }
    if (pickable.empty()) {
        return std::nullopt;
    }
    return pickable.front().id;
}

bool OnboardingModel::isSelected(std::string_view theme) const {
    return contains(selectedThemes_, theme);
}

// MARK: Crew step: seeding

void OnboardingModel::seed(const Crew& crew) {
    std::vector<std::string> themes;
    std::map<std::string, std::string> chosen;
    for (const std::string& theme : crew.order) {
        // The cap counts accepted themes only, so entries skipped below do not use up a slot.
        if (themes.size() == maxThemes) {
            break;
        }
        // A theme listed twice in a saved crew is seeded once.
        if (contains(themes, theme)) {
            continue;
        }
        const auto member = lookup(crew.members, theme);
        if (!member) {
            continue;
        }
        // A saved member is dropped when its pack is missing or invalid, belongs to another theme,
        // or is an add-on.
        const auto p = pack(*member);
        if (!p || !same(p->theme, theme) || p->addOn) {
            continue;
        }
        themes.push_back(theme);
        chosen[theme] = *member;
    }
    // When nothing saved is usable, defaults are used in defaultPicks order. Only offered themes
    // that still yield a pickable pack are included.
    if (themes.empty()) {
        for (const auto& [theme, id] : defaultPicks) {
            if (!contains(availableThemes_, theme)) {
                continue;
            }
            if (const auto pick = defaultPick(theme)) {
                themes.emplace_back(theme);
                chosen[std::string(theme)] = *pick;
            }
        }
    }
    assign(selectedThemes_, std::move(themes), OnboardingProperty::selectedThemes);
    assign(picks_, std::move(chosen), OnboardingProperty::picks);
}

std::optional<Pack> OnboardingModel::guide() const {
    auto g = pack(guideID);
    // The guide counts only when its pack passed validation and is not an add-on; otherwise no
    // theme is locked.
    if (!g || g->addOn) {
        return std::nullopt;
    }
    return g;
}

std::optional<std::string> OnboardingModel::guideTheme() const {
    if (const auto g = guide()) {
        return g->theme;
    }
    return std::nullopt;
}

void OnboardingModel::seatGuide() {
    const auto g = guide();
    if (!g) {
        return;
    }
    // The guide's theme goes first, then the other themes in their old order until maxThemes is
    // reached. A selection already at the cap and missing the guide's theme loses its last entry.
    std::vector<std::string> themes{g->theme};
    for (const std::string& t : selectedThemes_) {
        if (themes.size() == maxThemes) {
            break;
        }
        if (!same(t, g->theme)) {
            themes.push_back(t);
        }
    }
    std::map<std::string, std::string> kept;
    // Picks survive only for themes still selected. The guide's theme is then forced to the guide
    // pack whatever was picked before.
    for (const auto& [theme, id] : picks_) {
        if (contains(themes, theme) && !same(theme, g->theme)) {
            kept[theme] = id;
        }
    }
    kept[g->theme] = g->id;
    assign(selectedThemes_, std::move(themes), OnboardingProperty::selectedThemes);
    assign(picks_, std::move(kept), OnboardingProperty::picks);
}

// MARK: Crew step: guide, host, chips, rows

std::vector<std::string> OnboardingModel::chipThemes() const {
    // The guide's theme is moved to the front of the chips; the other offered themes keep their
    // sorted order.
    const auto g = guideTheme();
    if (!g) {
        return availableThemes_;
    }
    std::vector<std::string> result{*g};
    for (const std::string& t : availableThemes_) {
        if (!same(t, *g)) {
            result.push_back(t);
        }
    }
    return result;
}

bool OnboardingModel::chipLocked(std::string_view theme) const {
    const auto g = guideTheme();
    return g && same(*g, theme);
}

// The host is the pick of the first selected theme; after seatGuide that is the guide whenever one
// exists.
std::optional<std::string> OnboardingModel::hostID() const {
    if (selectedThemes_.empty()) {
        return std::nullopt;
    }
    return lookup(picks_, selectedThemes_.front());
}

std::optional<Pack> OnboardingModel::hostPack() const {
    const auto id = hostID();
    return id ? pack(*id) : std::nullopt;
}

std::optional<Pack> OnboardingModel::speaker() const {
    if (auto g = guide()) {
        return g;
    }
    return hostPack();
}

std::optional<Pack> OnboardingModel::islandPreview() const {
    if (!hoveredPack_) {
        return std::nullopt;
    }
    auto p = pack(*hoveredPack_);
    if (!p || p->addOn) {
        return std::nullopt;
    }
    return p;
}

// chipLocked implies guideTheme, which implies guide(), so the dereference always has a pack. A
// locked row shows the guide alone.
std::vector<Pack> OnboardingModel::rowPacks(std::string_view theme) const {
    if (chipLocked(theme)) {
        return {*guide()};
    }
    return pickablePacks(theme);
}

// Phrases from does take priority. Otherwise a theme named "Water" gives "looks after your water",
// and the first letter is raised to "Looks after your water".
std::string OnboardingModel::rowLine(std::string_view theme) const {
    std::string phrase;
    for (const auto& [t, text] : does) {
        if (same(t, theme)) {
            phrase = std::string(text);
            break;
        }
    }
    if (phrase.empty()) {
        phrase = "looks after your " + UnicodeText::lowercased(themeName(theme));
    }
    return UnicodeText::uppercasingFirst(phrase);
}

// The alternatives exclude the current pick, and the theme's add-ons are appended after them; a
// locked theme offers none.
std::vector<Pack> OnboardingModel::changeOptions(std::string_view theme) const {
    if (chipLocked(theme)) {
        return {};
    }
    const auto current = lookup(picks_, theme);
    std::vector<Pack> result;
    for (const Pack& p : rowPacks(theme)) {
        if (!(current && same(p.id, *current))) {
            result.push_back(p);
        }
    }
    for (Pack& p : addOnPacks(theme)) {
        result.push_back(std::move(p));
    }
    return result;
}

std::string OnboardingModel::pickName(std::string_view packID, std::string_view) const {
    if (const auto p = pack(packID)) {
        return p->name;
    }
    return std::string(packID);
}

// Follows helloFriends order, skipping ids that are missing or are add-ons.
std::vector<Pack> OnboardingModel::friends() const {
    std::vector<Pack> result;
    for (std::string_view id : helloFriends) {
        if (auto p = pack(id); p && !p->addOn) {
            result.push_back(std::move(*p));
        }
    }
    return result;
}

// MARK: Crew step: texts

std::string OnboardingModel::crewSpeech() const {
    if (roruFixed()) {
        // This text counts the one already in, so with a maxThemes of 4 it reads "Pick 3 more
        // friends".
        return "I'm already in. Pick " + std::to_string(maxThemes - 1) + " more friends to join me!";
    }
    return "Who should move in? Pick up to " + std::to_string(maxThemes) + ".";
}

std::string OnboardingModel::crewLine() const {
    return eyesLine_.value_or(crewSpeech());
}

// Every line the crew step can show, for example so a view can size itself to the longest.
std::vector<std::string> OnboardingModel::crewLines() const {
    std::vector<std::string> lines{crewSpeech()};
    if (roruFixed()) {
        for (std::string_view line : eyesLines) {
            lines.emplace_back(line);
        }
    }
    return lines;
}

std::optional<std::string> OnboardingModel::crewHint() const {
    if (!limitHint_) {
        return std::nullopt;
    }
    return "That's your " + std::to_string(maxThemes) + ". Tap one off to swap it.";
}

// Finds the pack's theme, takes the smallest moment id (by UnicodeText::less) among moments
// without a trigger, and returns the pack's first line for it. With untriggered ids "greet" and
// "arrive", "arrive" is used; a missing or empty line list gives nullopt.
std::optional<Line> OnboardingModel::sampleLine(std::string_view packID) const {
    const auto p = pack(packID);
    if (!p) {
        return std::nullopt;
    }
    const ThemeDef* theme = nullptr;
    for (const auto& [key, def] : catalog_.themes) {
        if (same(key, p->theme)) {
            theme = &def;
            break;
        }
    }
    if (theme == nullptr) {
        return std::nullopt;
    }
    std::optional<std::string> first;
    for (const auto& [id, moment] : theme->moments) {
        if (!moment.rule.trigger && (!first || UnicodeText::less(id, *first))) {
            first = id;
        }
    }
    if (!first) {
        return std::nullopt;
    }
    const auto it = p->lines.find(*first);
    if (it == p->lines.end() || it->second.empty()) {
        return std::nullopt;
    }
    return it->second.front();
}

std::string OnboardingModel::crewFooter() const {
    if (hoveredPack_) {
        const auto p = pack(*hoveredPack_);
        const auto line = sampleLine(*hoveredPack_);
        if (p && line) {
            // The line is wrapped in curly quotes, giving for example Name: “text”. Without a pack
            // or line the generic hover hint shows.
            return p->name + ": \u201C" + line->text + "\u201D";
        }
    }
    return std::string(hoverHint);
}

bool OnboardingModel::showsAddOnNote() const {
    return std::ranges::any_of(selectedThemes_,
                               [this](const std::string& t) { return !addOnPacks(t).empty(); });
}

std::string OnboardingModel::noteText() const {
    // A pending link name replaces the generic note.
    if (waitingLink_) {
        return *waitingLink_ + " opens in Browse after setup.";
    }
    return "Your add-ons are waiting in Browse characters after setup.";
}

// MARK: Crew step: actions

void OnboardingModel::toggle(std::string_view theme) {
    // A tap on the locked guide chip never deselects it; it makes the guide speak instead.
    if (chipLocked(theme)) {
        sayEyesLine();
        return;
    }
    clearEyesLine();
    // Deselecting drops the theme, its pick and any open change panel for it. It also clears the
    // limit hint, since a slot is now free.
    if (isSelected(theme)) {
        auto themes = selectedThemes_;
        std::erase_if(themes, [theme](const std::string& t) { return same(t, theme); });
        assign(selectedThemes_, std::move(themes), OnboardingProperty::selectedThemes);
        auto picks = picks_;
        erase(picks, theme);
        assign(picks_, std::move(picks), OnboardingProperty::picks);
        if (changingTheme_ && same(*changingTheme_, theme)) {
            assign(changingTheme_, std::optional<std::string>{}, OnboardingProperty::changingTheme);
        }
        assign(limitHint_, false, OnboardingProperty::limitHint);
        return;
    }
    // Only offered themes can be added; a theme with only add-on packs is ignored.
    if (!contains(availableThemes_, theme)) {
        return;
    }
    // A new theme gets its default pick. When there is none, any stale pick under a matching key
    // is erased, so canGoNext stays false until one is chosen.
    if (selectedThemes_.size() < maxThemes) {
        auto themes = selectedThemes_;
        themes.emplace_back(theme);
        assign(selectedThemes_, std::move(themes), OnboardingProperty::selectedThemes);
        auto picks = picks_;
        if (const auto pick = defaultPick(theme)) {
            picks[std::string(theme)] = *pick;
        } else {
            erase(picks, theme);
        }
        assign(picks_, std::move(picks), OnboardingProperty::picks);
        return;
    }
    // At the cap nothing is replaced; only the hint is raised, asking the user to remove one
    // first.
    assign(limitHint_, true, OnboardingProperty::limitHint);
}

void OnboardingModel::sayEyesLine() {
    const std::string line(eyesLines[static_cast<std::size_t>(eyesTaps_ % 4)]);
    assign(eyesLine_, std::optional<std::string>(line), OnboardingProperty::eyesLine);
    if (announce) {
        announce(line);
    }
    ++eyesTaps_;
    // Each call takes a fresh token, so only the newest line's timer clears it; an older timer
    // fires and finds a newer token.
    const std::uint64_t lineToken = ++eyesLineToken_;
    after(Timing::eyesLineHold, [lineToken](OnboardingModel& m) {
        if (m.eyesLineToken_ == lineToken) {
            m.assign(m.eyesLine_, std::optional<std::string>{}, OnboardingProperty::eyesLine);
        }
    });
    assign(guideBounce_, true, OnboardingProperty::guideBounce);
    // The bounce uses its own token, so repeated taps keep the guide bouncing until the last tap's
    // bounce ends.
    const std::uint64_t bounce = ++bounceToken_;
    after(Timing::bounce, [bounce](OnboardingModel& m) {
        if (m.bounceToken_ == bounce) {
            m.assign(m.guideBounce_, false, OnboardingProperty::guideBounce);
        }
    });
}

void OnboardingModel::pick(std::string_view packID, std::string_view theme) {
    clearEyesLine();
    // A locked theme accepts only the guide pack. Any pack must also be a pickable pack of this
    // theme, so add-ons and packs of other themes are refused.
    if (chipLocked(theme) && !same(packID, guideID)) {
        return;
    }
    const auto pickable = pickablePacks(theme);
    if (std::ranges::none_of(pickable, [packID](const Pack& p) { return same(p.id, packID); })) {
        return;
    }
    auto picks = picks_;
    // Variant keys are erased before insertion so the map never holds two keys for one theme.
    erase(picks, theme);
    picks[std::string(theme)] = std::string(packID);
    assign(picks_, std::move(picks), OnboardingProperty::picks);
    assign(addOnTapped_, false, OnboardingProperty::addOnTapped);
    // Picking inside an open change panel closes it, and drops the hover when it was on the pack
    // just picked.
    if (changingTheme_ && same(*changingTheme_, theme)) {
        assign(changingTheme_, std::optional<std::string>{}, OnboardingProperty::changingTheme);
        if (hoveredPack_ && same(*hoveredPack_, packID)) {
            setHoveredPack(std::nullopt);
        }
    }
}

void OnboardingModel::toggleChange(std::string_view theme) {
    clearEyesLine();
    // A second tap on the open theme closes it; another theme opens only if it is selected and
    // canChange allows it.
    if (changingTheme_ && same(*changingTheme_, theme)) {
        assign(changingTheme_, std::optional<std::string>{}, OnboardingProperty::changingTheme);
        return;
    }
    if (isSelected(theme) && canChange(theme)) {
        assign(changingTheme_, std::optional<std::string>(theme), OnboardingProperty::changingTheme);
    }
}

void OnboardingModel::tapAddOn(std::string_view packID) {
    clearEyesLine();
    // Only an add-on pack raises the emphasis; a tap on any other id just clears the eyes line.
    if (const auto p = pack(packID); p && p->addOn) {
        assign(addOnTapped_, true, OnboardingProperty::addOnTapped);
    }
}

void OnboardingModel::hover(std::string_view packID, bool inside) {
    if (inside) {
        setHoveredPack(std::string(packID));
    } else if (hoveredPack_ && same(*hoveredPack_, packID)) {
        setHoveredPack(std::nullopt);
    }
}

// MARK: Timing step

std::vector<OnboardingModel::TimingField> OnboardingModel::timingFields() const {
    // Fields follow a fixed order: bedtime, lunch and dinner, calendar, each only when its theme
    // is selected. Birthday and start at login always close the list.
    std::vector<TimingField> fields;
    if (isSelected("sleep")) {
        fields.push_back(TimingField::bedtime());
    }
    if (isSelected("meals")) {
        fields.push_back(TimingField::meal("lunch"));
        fields.push_back(TimingField::meal("dinner"));
    }
    if (isSelected("schedule")) {
        fields.push_back(TimingField::calendar());
    }
    fields.push_back(TimingField::birthday());
    fields.push_back(TimingField::startAtLogin());
    return fields;
}

std::string OnboardingModel::timingSpeech() const {
    const bool meals = isSelected("meals");
    const bool sleep = isSelected("sleep");
    if (meals && sleep) {
        return "When do you eat and sleep? I'm still learning Earth hours!";
    }
    if (meals) {
        return "When do you eat? I'm still learning Earth hours!";
    }
    if (sleep) {
        return "When do you go to bed? I'm still learning Earth hours!";
    }
    return "Almost done! Just a couple of small things.";
}

void OnboardingModel::requestCalendar() {
    // Asks only while access is not yet granted and a handler is set; otherwise nothing happens.
    if (!calendarAllowed_ && onRequestCalendar) {
        onRequestCalendar();
    }
}

// Returns the midpoint of the moment's hour window. For a window from 11 to 14, with both values
// in range, the span is 3 and the result is 11 + 1.5 = 12.5. The result is absent when the moment
// is missing or has no window.
std::optional<double> OnboardingModel::defaultMealTime(std::string_view meal, const Catalog& catalog) {
    const auto found = catalog.moment(meal);
    if (!found || !isWindow(found->def.rule.hours)) {
        return std::nullopt;
    }
    const double a = (*found->def.rule.hours)[0];
    const double b = (*found->def.rule.hours)[1];
    const double span = ClockFormat::wrap(b - a);
    return ClockFormat::wrap(a + span * 0.5);
}

// A stored meal time wins over the catalog default. Calendar, birthday and start-at-login fields
// have no time.
std::optional<double> OnboardingModel::time(const TimingField& field) const {
    switch (field.kind()) {
    case TimingField::Kind::bedtime:
        return bedtime_;
    case TimingField::Kind::meal:
        if (const auto it = mealTimes_.find(field.mealName()); it != mealTimes_.end()) {
            return it->second;
        }
        return defaultMealTime(field.mealName(), catalog_);
    default:
        return std::nullopt;
    }
}

// Moves by steps times timeStep, wrapped, so -1 moves back one step. The first nudge of a meal
// stores a value derived from its default. A meal with neither a stored nor a default time does
// not move.
void OnboardingModel::nudge(const TimingField& field, int steps) {
    const double step = steps * timeStep;
    switch (field.kind()) {
    case TimingField::Kind::bedtime:
        assign(bedtime_, ClockFormat::wrap(bedtime_ + step), OnboardingProperty::bedtime);
        break;
    case TimingField::Kind::meal: {
        const auto current = time(field);
        if (!current) {
            return;
        }
        auto meals = mealTimes_;
        meals[field.mealName()] = ClockFormat::wrap(*current + step);
        assign(mealTimes_, std::move(meals), OnboardingProperty::mealTimes);
        break;
    }
    default:
        break;
    }
}

// The pack that owns a field is the current pick for its theme; birthday and login fields have no
// owner.
std::optional<Pack> OnboardingModel::owner(const TimingField& field) const {
    std::string_view theme;
    switch (field.kind()) {
    case TimingField::Kind::bedtime:
        theme = "sleep";
        break;
    case TimingField::Kind::meal:
        theme = "meals";
        break;
    case TimingField::Kind::calendar:
        theme = "schedule";
        break;
    default:
        return std::nullopt;
    }
    const auto id = lookup(picks_, theme);
    return id ? pack(*id) : std::nullopt;
}

std::optional<MonthDay> OnboardingModel::birthday() const {
    // Both parts are required, and the day is lowered to the month's entry in daysInMonth. The
    // stored day itself is not changed.
    if (!birthdayMonth_ || !birthdayDay_ || *birthdayMonth_ < 1 || *birthdayMonth_ > 12) {
        return std::nullopt;
    }
    const int limit = daysInMonth[static_cast<std::size_t>(*birthdayMonth_ - 1)];
    return MonthDay{*birthdayMonth_, std::min(*birthdayDay_, limit)};
}

// Months outside 1 to 12 are ignored. An already chosen day above the new month's limit is lowered
// at once.
void OnboardingModel::setBirthdayMonth(int month) {
    if (month < 1 || month > 12) {
        return;
    }
    assign(birthdayMonth_, std::optional<int>(month), OnboardingProperty::birthdayMonth);
    if (birthdayDay_) {
        const int limit = daysInMonth[static_cast<std::size_t>(month - 1)];
        assign(birthdayDay_, std::optional<int>(std::min(*birthdayDay_, limit)),
               OnboardingProperty::birthdayDay);
    }
}

void OnboardingModel::setBirthdayDay(int day) {
    // Without a month the limit is 31. A day out of range is ignored rather than clamped.
    int limit = 31;
    if (birthdayMonth_ && *birthdayMonth_ >= 1 && *birthdayMonth_ <= 12) {
        limit = daysInMonth[static_cast<std::size_t>(*birthdayMonth_ - 1)];
    }
    if (day < 1 || day > limit) {
        return;
    }
    assign(birthdayDay_, std::optional<int>(day), OnboardingProperty::birthdayDay);
}

void OnboardingModel::clearBirthday() {
    assign(birthdayMonth_, std::optional<int>{}, OnboardingProperty::birthdayMonth);
    assign(birthdayDay_, std::optional<int>{}, OnboardingProperty::birthdayDay);
}

// MARK: Practice reminder

std::optional<Pack> OnboardingModel::practicePack() const {
    // The guide speaks the practice reminder when there is one; otherwise the host does.
    if (auto g = guide()) {
        return g;
    }
    if (const auto host = hostID()) {
        return pack(*host);
    }
    return std::nullopt;
}

Visit OnboardingModel::sampleVisit() const {
    const auto p = practicePack();
    // With no practice pack the visit carries an empty id, but startSample never shows it in that
    // case.
    return Visit{p ? p->id : std::string(), "practice", Line{std::string(sampleText), Expression::curious},
                 VisitKind::reminder};
}

// Done and snoozed both reply under the "practice_done" id and differ only in the text and
// expression.
std::optional<Visit> OnboardingModel::reaction(const SchedulerEvent& event) const {
    const auto p = practicePack();
    if (!p) {
        return std::nullopt;
    }
    if (event.is<SchedulerEvent::ReminderDone>()) {
        return Visit{p->id, "practice_done", Line{std::string(sampleDoneReply), Expression::proud},
                     VisitKind::reaction};
    }
    if (event.is<SchedulerEvent::ReminderSnoozed>()) {
        return Visit{p->id, "practice_done", Line{std::string(sampleLaterReply), Expression::happy},
                     VisitKind::reaction};
    }
    return std::nullopt;
}

// Without a practice pack there is nothing to rehearse, so the step jumps straight to set.
void OnboardingModel::startSample() {
    const auto p = practicePack();
    if (!p) {
        assign(step_, Step::set, OnboardingProperty::step);
        return;
    }
    sampleAnswered_ = false;
    std::weak_ptr<OnboardingModel*> weak = self_;
    practiceStage_->onAnswer = [weak](const SchedulerEvent& event) {
        if (const auto self = weak.lock()) {
            (*self)->answerSample(event);
        }
    };
    // Closing the stage ends the step only after an answer; closing it unanswered leaves the user
    // on sample.
    practiceStage_->onOpenChange = [weak](bool open) {
        const auto self = weak.lock();
        if (!self || open) {
            return;
        }
        OnboardingModel& m = **self;
        if (m.sampleAnswered_ && m.step_ == Step::sample) {
            m.assign(m.step_, Step::set, OnboardingProperty::step);
        }
    };
    // The infinite duration keeps the reminder up until it is answered.
    practiceStage_->show(sampleVisit(), *p, std::numeric_limits<double>::infinity(), {});
}

void OnboardingModel::answerSample(const SchedulerEvent& event) {
    // Answers are ignored outside the sample step and for events other than done or snoozed.
    if (step_ != Step::sample ||
        !(event.is<SchedulerEvent::ReminderDone>() || event.is<SchedulerEvent::ReminderSnoozed>())) {
        return;
    }
    sampleAnswered_ = true;
    if (const auto visit = reaction(event)) {
        practiceStage_->reply(*visit, Timing::sampleReplyHold);
    }
    // Ends the step should the stage never report that it closed.
    after(Timing::sampleFallback, [](OnboardingModel& m) {
        if (m.step_ == Step::sample && m.sampleAnswered_) {
            m.assign(m.step_, Step::set, OnboardingProperty::step);
        }
    });
}

// MARK: Final step and goodbye

std::vector<OnboardingModel::SetButton> OnboardingModel::setButtons() const {
    // Browse is never prominent; the finish button takes its title and prominence from the
    // set-step helpers.
    return {SetButton{std::string(browseTitle), false, SetButton::Action::browse, true},
            SetButton{setFinishTitle(), setFinishProminent(), SetButton::Action::finish, true}};
}

void OnboardingModel::press(SetButton::Action action) {
    sayGoodbye(action == SetButton::Action::browse);
}

void OnboardingModel::sayGoodbye(bool browse) {
    // The goodbye starts once per stay on set; presses after it has begun are ignored.
    if (step_ != Step::set || goodbye_) {
        return;
    }
    assign(endsInBrowse_, browse, OnboardingProperty::endsInBrowse);
    const std::string line(browse ? browseGoodbye : finishGoodbye);
    assign(goodbyeLine_, std::optional<std::string>(line), OnboardingProperty::goodbyeLine);
    assign(goodbye_, std::optional<Goodbye>(Goodbye::saying), OnboardingProperty::goodbye);
    if (announce) {
        announce(line);
    }
    // The grace flag uses its own token, so only the newest goodbye's timer lowers it.
    assign(goodbyeGrace_, true, OnboardingProperty::goodbyeGrace);
    const std::uint64_t grace = ++graceToken_;
    after(Timing::goodbyeGrace, [grace](OnboardingModel& m) {
        if (m.graceToken_ == grace) {
            m.assign(m.goodbyeGrace_, false, OnboardingProperty::goodbyeGrace);
        }
    });
    // Only the finish path bounces the guide; browse leaves it still.
    if (!browse) {
        assign(guideBounce_, true, OnboardingProperty::guideBounce);
        const std::uint64_t bounce = ++bounceToken_;
        after(Timing::bounce, [bounce](OnboardingModel& m) {
            if (m.bounceToken_ == bounce) {
                m.assign(m.guideBounce_, false, OnboardingProperty::guideBounce);
            }
        });
    }
    // leave() bumps goodbyeToken_, so a direct call cancels this scheduled one and leaving runs
    // once.
    const std::uint64_t token = ++goodbyeToken_;
    after(browse ? Timing::browseGoodbye : Timing::finishGoodbye, [token](OnboardingModel& m) {
        if (m.goodbyeToken_ == token) {
            m.leave();
        }
    });
}

void OnboardingModel::leave() {
    // Only a goodbye that is still saying can move to leaving; repeated calls do nothing.
    if (goodbye_ == Goodbye::saying) {
        ++goodbyeToken_;
        assign(goodbye_, std::optional<Goodbye>(Goodbye::leaving), OnboardingProperty::goodbye);
        // No token: once the guide is leaving, the end of setup always follows.
        after(endsInBrowse_ ? Timing::browseLeave : Timing::finishLeave,
              [](OnboardingModel& m) { m.finishSetup(); });
    }
}

void OnboardingModel::finishSetup() {
    // The step guard keeps the setup from finishing twice.
    if (step_ != Step::set) {
        return;
    }
    assign(step_, Step::done, OnboardingProperty::step);
    if (onDone) {
        // onDone is copied before the call, so the handler may reassign or clear onDone without
        // destroying the callable that is running.
        auto done = onDone;
        done();
    }
}

OnboardingModel::Result OnboardingModel::finish() const {
    Result result;
    // Only selected themes with a pick join the crew, in selection order; the host is the first
    // theme's pick.
    for (const std::string& theme : selectedThemes_) {
        if (const auto id = lookup(picks_, theme)) {
            result.crew.set(*id, theme);
        }
    }
    result.crew.host = hostID();
    result.settings.timing.bedtime = bedtime_;
    result.settings.timing.mealTimes = mealTimes_;
    // The budget passes through from the base settings unchanged; the birthday is the clamped one
    // or absent, and onboarded is always set.
    result.settings.budget = baseSettings_.budget;
    result.settings.birthday = birthday();
    result.settings.startAtLogin = startAtLogin_;
    result.settings.onboarded = true;
    return result;
}

} // namespace wrenlings
