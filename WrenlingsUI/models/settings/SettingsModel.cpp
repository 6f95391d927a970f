/*
 * Backs the Settings pane by holding the crew, the settings, the offered packs and the birthday
 * pickers' possibly half-made choice. Each pane action builds a whole new Crew or Settings and
 * writes it through `setCrew` or `setSettings`. Both go through `edit`, which notifies observers
 * on every write but calls `onChange` only when the value differs. `sync`, `setPacks` and the
 * other setters write and notify without `onChange`. Packs are filtered through `offered` at
 * construction and in `setPacks`, so `pack` and `packs(theme)` only see packs that passed
 * validation.
 */
#include "WrenlingsUI/models/settings/SettingsModel.h"

#include "WrenlingsCore/EffectiveRules.h"
#include "WrenlingsCore/PackValidator.h"
#include "WrenlingsCore/UnicodeText.h"
#include "WrenlingsUI/models/shell/ClockFormat.h"
#include "WrenlingsUI/models/shell/MenuModel.h"
#include "WrenlingsUI/models/shell/TextOrder.h"

#include <algorithm>
#include <string_view>
#include <tuple>
#include <utility>

namespace wrenlings {

namespace {

bool isMeal(const SettingsModel::TimingField& field) {
    return field.kind() == SettingsModel::TimingField::Kind::meal;
}

// The pickers' choice for a stored birthday: only a month of 1 to 12 and a day that month allows.
std::pair<std::optional<int>, std::optional<int>> choiceOf(const std::optional<MonthDay>& birthday) {
    // A missing birthday or a month outside 1 to 12 leaves both pickers empty, and a day the month
    // doesn't allow keeps only the month.
    if (!birthday || birthday->month < 1 || birthday->month > 12)
        return {};
    const int month = static_cast<int>(birthday->month);
    if (birthday->day < 1 || birthday->day > SettingsModel::dayCount(month))
        return {month, std::nullopt};
    return {month, static_cast<int>(birthday->day)};
}

} // namespace

SettingsModel::SettingsModel(Catalog catalog, std::vector<Pack> packs, Crew crew, Settings settings)
    : crew_(std::move(crew)), settings_(std::move(settings)), catalog_(std::move(catalog)),
      packs_(offered(std::move(packs), catalog_)) {
    // The pickers start from the stored birthday, so an invalid stored value shows as an empty or
    // half choice.
    std::tie(birthdayMonth_, birthdayDay_) = choiceOf(settings_.birthday);
}

std::vector<Pack> SettingsModel::offered(std::vector<Pack> packs, const Catalog& catalog) {
    // A pack is dropped if validation returns any finding at all.
    std::erase_if(packs, [&](const Pack& pack) { return !validate(pack, catalog).empty(); });
    TextOrder::sortByNameThenID(
        packs, [](const Pack& p) { return std::pair(std::string_view(p.name), std::string_view(p.id)); });
    return packs;
}

// MARK: - The edit path

void SettingsModel::setCrew(Crew crew) {
    edit(crew_, std::move(crew), SettingsProperty::crew);
}

void SettingsModel::setSettings(Settings settings) {
    edit(settings_, std::move(settings), SettingsProperty::settings);
}

template <class T> void SettingsModel::edit(T& field, T value, SettingsProperty property) {
    // Compared before the move, since `value` is moved-from afterwards.
    const bool changed = value != field;
    field = std::move(value);
    // Observers hear every write, even an unchanged one; `onChange` hears only a real change.
    changes_.notify(property);
    if (changed)
        report();
}

void SettingsModel::report() {
    // A copy, so that a receiver that clears or replaces `onChange` does not destroy the running callback.
    if (auto callback = onChange)
        callback(crew_, settings_);
}

void SettingsModel::sync(Crew crew, Settings settings) {
    crew_ = std::move(crew);
    changes_.notify(SettingsProperty::crew);
    settings_ = std::move(settings);
    changes_.notify(SettingsProperty::settings);
    // The pickers are reset from the new stored birthday, so a half-made choice is dropped;
    // setBirthdayChoice notifies but never reports.
    const auto [month, day] = choiceOf(settings_.birthday);
    setBirthdayChoice(month, day);
}

void SettingsModel::setPacks(std::vector<Pack> packs) {
    // Pointers returned earlier by `pack` or `packs(theme)` point into the old vector and dangle
    // after this.
    packs_ = offered(std::move(packs), catalog_);
    changes_.notify(SettingsProperty::packs);
}

void SettingsModel::setCalendarAllowed(bool allowed) {
    calendarAllowed_ = allowed;
    changes_.notify(SettingsProperty::calendarAllowed);
}

void SettingsModel::setUpdates(std::shared_ptr<UpdatesModel> updates) {
    updates_ = std::move(updates);
    changes_.notify(SettingsProperty::updates);
}

void SettingsModel::revealUpdates() {
    // A counter and not a flag, so a pane created later can compare counts and still see an
    // earlier ask.
    ++updatesRevealAsks_;
    changes_.notify(SettingsProperty::updatesRevealed);
}

// MARK: - Crew and host

std::optional<std::string> SettingsModel::member(std::string_view theme) const {
    const auto it = crew_.members.find(std::string(theme));
    if (it == crew_.members.end())
        return std::nullopt;
    return it->second;
}

std::vector<const Pack*> SettingsModel::packs(const std::string& theme) const {
    std::vector<const Pack*> out;
    for (const Pack& p : packs_)
        if (p.theme == theme)
            out.push_back(&p);
    return out;
}

const Pack* SettingsModel::pack(std::string_view id) const {
    const auto it = std::find_if(packs_.begin(), packs_.end(), [&](const Pack& p) { return p.id == id; });
    return it == packs_.end() ? nullptr : &*it;
}

std::string SettingsModel::displayName(const Pack& pack) {
    return MenuModel::offerName(pack);
}

std::string SettingsModel::pickerName(const Pack& pack, const std::string&) const {
    return displayName(pack);
}

std::string SettingsModel::memberName(const std::string& theme) const {
    const auto id = member(theme);
    if (!id)
        return {};
    const Pack* p = pack(*id);
    // A member whose pack is no longer offered still shows, by its id.
    return p ? p->name : *id;
}

std::string SettingsModel::themeName(const std::string& theme) const {
    return MenuModel::themeName(catalog_, theme);
}

std::string SettingsModel::about(const std::string& theme) const {
    const auto it = catalog_.themes.find(theme);
    return it == catalog_.themes.end() ? std::string() : it->second.about;
}

std::string SettingsModel::removeTitle(const std::string& theme) const {
    // A theme without a member is named by its id.
    const std::string name = member(theme) ? memberName(theme) : theme;
    return "Remove " + name + " (" + themeName(theme) + ")";
}

std::vector<std::string> SettingsModel::hostChoices() const {
    std::vector<std::string> choices;
    for (const std::string& theme : crew_.order)
        if (const auto id = member(theme))
            choices.push_back(*id);
    return choices;
}

std::string SettingsModel::shownHost() const {
    const auto choices = hostChoices();
    if (choices.empty())
        return {};
    // An unresolved host, or one that isn't a current member, shows the first member in crew
    // order.
    if (const auto resolved = crew_.hostID();
        resolved && std::ranges::find(choices, *resolved) != choices.end())
        return *resolved;
    return choices.front();
}

std::vector<std::string> SettingsModel::addableThemes() const {
    auto themes = MenuModel::addableThemes(crew_, packs_, catalog_);
    // A theme with no offered pack is left out, since `setMember` would reject any pack chosen for
    // it.
    std::erase_if(themes, [&](const std::string& theme) { return offered(theme).empty(); });
    return themes;
}

bool SettingsModel::canRemove() const {
    // At least two, so a removal always leaves one theme.
    return crew_.order.size() >= 2;
}

void SettingsModel::setMember(const std::string& theme, const std::string& packID) {
    const auto offers = offered(theme);
    // Only a pack offered for this very theme is accepted; anything else changes and reports
    // nothing.
    if (std::ranges::none_of(offers, [&](const Pack* p) { return p->id == packID; }))
        return;
    Crew next = crew_;
    next.set(packID, theme);
    setCrew(std::move(next));
}

void SettingsModel::addTheme(const std::string& theme, const std::string& packID) {
    // Only a theme without a member can be added; replacing a member goes through `setMember`.
    if (crew_.members.contains(theme))
        return;
    setMember(theme, packID);
}

void SettingsModel::removeTheme(const std::string& theme) {
    if (!canRemove())
        return;
    const auto removed = member(theme);
    if (!removed)
        return;
    Crew next = crew_;
    next.remove(theme);
    // Clears an explicit host that was the removed member, so no host id names a pack that left
    // the crew.
    if (next.host == removed)
        next.host.reset();
    setCrew(std::move(next));
}

void SettingsModel::makeHost(const std::string& packID) {
    // Only a current member's pack can become host.
    if (std::ranges::none_of(crew_.members, [&](const auto& entry) { return entry.second == packID; }))
        return;
    Crew next = crew_;
    next.host = packID;
    setCrew(std::move(next));
}

void SettingsModel::browse() {
    if (auto callback = onBrowse)
        callback();
}

void SettingsModel::setBudget(VisitBudget budget) {
    Settings next = settings_;
    next.budget = budget;
    setSettings(std::move(next));
}

void SettingsModel::setStartAtLogin(bool on) {
    Settings next = settings_;
    next.startAtLogin = on;
    setSettings(std::move(next));
}

// MARK: - Timing

std::vector<SettingsModel::TimingField> SettingsModel::timeFields() const {
    std::vector<TimingField> fields;
    if (crew_.members.contains(std::string(sleepTheme)))
        fields.push_back(TimingField::bedtime());
    if (crew_.members.contains(std::string(mealsTheme)))
        for (std::string_view meal : meals)
            fields.push_back(TimingField::meal(std::string(meal)));
    return fields;
}

double SettingsModel::time(const TimingField& field) const {
    switch (field.kind()) {
    case TimingField::Kind::bedtime:
        return settings_.timing.bedtime;
    case TimingField::Kind::meal: {
        const auto it = settings_.timing.mealTimes.find(field.mealName());
        return it != settings_.timing.mealTimes.end() ? it->second : defaultTime(field);
    }
    default:
        return 0;
    }
}

double SettingsModel::defaultTime(const TimingField& field) const {
    switch (field.kind()) {
    case TimingField::Kind::bedtime:
        return defaultBedtime;
    case TimingField::Kind::meal:
        return OnboardingModel::defaultMealTime(field.mealName(), catalog_).value_or(fallbackMealTime);
    default:
        return 0;
    }
}

bool SettingsModel::isDefault(const TimingField& field) const {
    switch (field.kind()) {
    case TimingField::Kind::bedtime:
        // Bedtime is always stored, so it counts as default by value, unlike meals.
        return settings_.timing.bedtime == defaultBedtime;
    case TimingField::Kind::meal:
        // A stored time counts as set even when it equals the default.
        return !settings_.timing.mealTimes.contains(field.mealName());
    default:
        return true;
    }
}

std::optional<std::string> SettingsModel::useDefaultTitle(const TimingField& field) const {
    // Rows without a time have nothing to reset.
    if (field.kind() != TimingField::Kind::bedtime && field.kind() != TimingField::Kind::meal)
        return std::nullopt;
    if (isDefault(field))
        return std::nullopt;
    return "Reset to " + ClockFormat::label(defaultTime(field));
}

void SettingsModel::nudge(const TimingField& field, int steps) {
    // The shift is steps × OnboardingModel::timeStep hours; a negative count moves earlier.
    const double offset = steps * OnboardingModel::timeStep;
    Settings next = settings_;
    switch (field.kind()) {
    case TimingField::Kind::bedtime:
        next.timing.bedtime = ClockFormat::wrap(settings_.timing.bedtime + offset);
        break;
    case TimingField::Kind::meal: {
        // A meal moves from the time it shows, which is its default when unset. Erasing on a
        // landing at the default keeps `isDefault` true and the reset title hidden.
        const double moved = ClockFormat::wrap(time(field) + offset);
        if (moved == defaultTime(field))
            next.timing.mealTimes.erase(field.mealName());
        else
            next.timing.mealTimes[field.mealName()] = moved;
        break;
    }
    default:
        // Other row kinds write nothing and notify no one.
        return;
    }
    setSettings(std::move(next));
}

void SettingsModel::useDefault(const TimingField& field) {
    Settings next = settings_;
    switch (field.kind()) {
    case TimingField::Kind::bedtime:
        next.timing.bedtime = defaultBedtime;
        break;
    case TimingField::Kind::meal:
        // Erasing, not storing the default, is what makes `isDefault` true again for a meal.
        next.timing.mealTimes.erase(field.mealName());
        break;
    default:
        return;
    }
    setSettings(std::move(next));
}

std::optional<std::string> SettingsModel::window(const TimingField& field) const {
    if (!isMeal(field))
        return std::nullopt;
    const auto found = catalog_.moment(field.mealName());
    if (!found)
        return std::nullopt;
    // The rule comes from effectiveRule given the current timing settings, not straight from the
    // catalog definition.
    const Rule rule = effectiveRule(field.mealName(), found->def.rule, settings_.timing);
    // Only a window passing isWindow is shown, its entries 0 and 1 read as start and end.
    if (!isWindow(rule.hours))
        return std::nullopt;
    return ClockFormat::label((*rule.hours)[0]) + " to " + ClockFormat::label((*rule.hours)[1]);
}

const Pack* SettingsModel::owner(const TimingField& field) const {
    std::optional<std::string> id;
    if (field.kind() == TimingField::Kind::bedtime)
        id = member(sleepTheme);
    else if (isMeal(field))
        id = member(mealsTheme);
    // Null both when the theme has no member and when the member's pack isn't offered.
    return id ? pack(*id) : nullptr;
}

std::string SettingsModel::title(const TimingField& field) const {
    switch (field.kind()) {
    case TimingField::Kind::bedtime:
        return "Bedtime";
    case TimingField::Kind::meal:
        if (const auto found = catalog_.moment(field.mealName()))
            return found->def.label;
        // A meal unknown to the catalog is titled by its capitalized id.
        return UnicodeText::capitalizedWords(field.mealName());
    default:
        return {};
    }
}

// MARK: - Birthday

int SettingsModel::dayCount(std::optional<int> month) {
    // Without a valid month every day from 1 to 31 may be picked.
    if (!month || *month < 1 || *month > 12)
        return 31;
    // Months are 1-based and the table is 0-based, so January reads index 0.
    return OnboardingModel::daysInMonth[static_cast<std::size_t>(*month - 1)];
}

void SettingsModel::setBirthdayChoice(std::optional<int> month, std::optional<int> day) {
    // Writes and notifies both pickers without saving, so no settings edit and no report follow.
    birthdayMonth_ = month;
    changes_.notify(SettingsProperty::birthdayMonth);
    birthdayDay_ = day;
    changes_.notify(SettingsProperty::birthdayDay);
}

void SettingsModel::setBirthdayMonth(int month) {
    if (month < 1 || month > 12)
        return;
    birthdayMonth_ = month;
    changes_.notify(SettingsProperty::birthdayMonth);
    if (birthdayDay_) {
        // A chosen day is clamped to the new month: day 31 with a month allowing 30 becomes 30.
        birthdayDay_ = std::min(*birthdayDay_, dayCount(month));
        changes_.notify(SettingsProperty::birthdayDay);
    }
    // Saves only once a day is chosen too.
    saveBirthday();
}

void SettingsModel::setBirthdayDay(int day) {
    // Checked against the chosen month, or against 31 while none is chosen.
    if (day < 1 || day > dayCount(birthdayMonth_))
        return;
    birthdayDay_ = day;
    changes_.notify(SettingsProperty::birthdayDay);
    saveBirthday();
}

void SettingsModel::saveBirthday() {
    // A half-made choice stores nothing and leaves the stored birthday as it was.
    if (!birthdayMonth_ || !birthdayDay_)
        return;
    Settings next = settings_;
    next.birthday = MonthDay{*birthdayMonth_, *birthdayDay_};
    setSettings(std::move(next));
}

void SettingsModel::clearBirthday() {
    setBirthdayChoice(std::nullopt, std::nullopt);
    forgetBirthday();
}

void SettingsModel::clearBirthdayMonth() {
    birthdayMonth_.reset();
    changes_.notify(SettingsProperty::birthdayMonth);
    // The stored birthday goes even though a day is still chosen, matching the pickers no longer
    // forming a date.
    forgetBirthday();
}

void SettingsModel::clearBirthdayDay() {
    birthdayDay_.reset();
    changes_.notify(SettingsProperty::birthdayDay);
    forgetBirthday();
}

void SettingsModel::forgetBirthday() {
    Settings next = settings_;
    // Reports only when a birthday was stored, since `edit` compares before reporting.
    next.birthday.reset();
    setSettings(std::move(next));
}

// MARK: - Calendar

bool SettingsModel::offersCalendarAccess() const {
    // The row depends on a schedule member only, not on whether access was already granted.
    return crew_.members.contains(std::string(scheduleTheme));
}

} // namespace wrenlings
