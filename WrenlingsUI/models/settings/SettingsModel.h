#pragma once

#include "WrenlingsCore/Catalog.h"
#include "WrenlingsCore/Crew.h"
#include "WrenlingsCore/Observer.h"
#include "WrenlingsCore/Pack.h"
#include "WrenlingsCore/Settings.h"
#include "WrenlingsUI/models/setup/OnboardingModel.h"

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wrenlings {

class UpdatesModel;

// The published properties of the Settings model, for observers that want to know what changed.
enum class SettingsProperty {
    crew,
    settings,
    birthdayMonth,
    birthdayDay,
    calendarAllowed,
    packs,
    updates,
    updatesRevealed
};

// The model behind the Settings pane: its own copies of the crew and the settings, edited by the pane and
// reported to the session through `onChange`. Never reads or writes files. Main thread only.
//
// Every edit builds the new crew or settings whole and writes it through `setCrew` or `setSettings`, the one
// edit path: one report per edit, and none when the value did not change. An edit whose precondition does
// not hold changes and reports nothing.
class SettingsModel {
  public:
    // A time row: the bedtime or a meal (the rows of setup's other cases have no time).
    using TimingField = OnboardingModel::TimingField;

    // The meal moments that get a time row, in row order.
    static constexpr std::array<std::string_view, 4> meals{"breakfast", "lunch", "snack", "dinner"};
    static constexpr double defaultBedtime = 23.0;
    // A meal without a two-value catalog window defaults to noon.
    static constexpr double fallbackMealTime = 12.0;
    static constexpr std::string_view alwaysQuiet =
        "Always quiet during calls, in full-screen apps and while you're away.";
    // The themes whose members own the time rows and the calendar row.
    static constexpr std::string_view sleepTheme = "sleep";
    static constexpr std::string_view mealsTheme = "meals";
    static constexpr std::string_view scheduleTheme = "schedule";

    SettingsModel(Catalog catalog, std::vector<Pack> packs, Crew crew, Settings settings);
    SettingsModel(const SettingsModel&) = delete;
    SettingsModel& operator=(const SettingsModel&) = delete;

    // The packs that pass validation against the catalog, by name and then id.
    static std::vector<Pack> offered(std::vector<Pack> packs, const Catalog& catalog);

    // Receives the current crew and settings after every edit that changed either; never for `sync`.
    std::function<void(const Crew&, const Settings&)> onChange;
    // The pane's "Allow Calendar access" button.
    std::function<void()> onRequestCalendar;
    // Switches the Browse window back to its Characters pane.
    std::function<void()> onBrowse;

    const Catalog& catalog() const { return catalog_; }
    const std::vector<Pack>& packs() const { return packs_; }
    const Crew& crew() const { return crew_; }
    const Settings& settings() const { return settings_; }
    // The birthday pickers' choice, which may be half made (only a month or only a day).
    std::optional<int> birthdayMonth() const { return birthdayMonth_; }
    std::optional<int> birthdayDay() const { return birthdayDay_; }
    // Set by the application; never stored.
    bool calendarAllowed() const { return calendarAllowed_; }
    // The update rows show only while this is set.
    const std::shared_ptr<UpdatesModel>& updates() const { return updates_; }

    // The edit path: each writes its value once and reports it when it differs from the previous one.
    void setCrew(Crew crew);
    void setSettings(Settings settings);

    // Takes values changed elsewhere without reporting them; a half-made birthday choice is dropped.
    void sync(Crew crew, Settings settings);
    // Replaces the packs with `offered` of the given list.
    void setPacks(std::vector<Pack> packs);
    void setCalendarAllowed(bool allowed);
    void setUpdates(std::shared_ptr<UpdatesModel> updates);
    // Asks the pane to bring the update rows into view, as "Check for Updates…" does: the checking state and
    // its outcome are shown where the user looks. Counted, so that a pane made after the ask sees it too.
    void revealUpdates();
    int updatesRevealAsks() const { return updatesRevealAsks_; }

    // Observers are told of every write of a published property, after it happened.
    [[nodiscard]] Subscription subscribe(std::function<void(SettingsProperty)> observer) {
        return changes_.subscribe(std::move(observer));
    }

    // MARK: Crew and host

    // The offered packs of a theme, in the order of `packs()`. Valid until the packs change.
    std::vector<const Pack*> packs(const std::string& theme) const;
    // The packs a theme's member picker and "add" menu list: every offered pack of the theme.
    std::vector<const Pack*> offered(const std::string& theme) const { return packs(theme); }
    // The first offered pack with the id, or nothing.
    const Pack* pack(std::string_view id) const;

    // The pack's name, with " · Add-on" for an add-on character.
    static std::string displayName(const Pack& pack);
    std::string pickerName(const Pack& pack, const std::string& theme) const;
    // The member's pack name, or its id when the pack is not offered; empty for a theme without member.
    std::string memberName(const std::string& theme) const;
    // The catalog's name of the theme, or the id itself.
    std::string themeName(const std::string& theme) const;
    // The catalog's description of the theme, or nothing.
    std::string about(const std::string& theme) const;
    // "Remove " + member (or theme id) + " (" + theme name + ")".
    std::string removeTitle(const std::string& theme) const;

    // The members in crew order: everyone may be the host.
    std::vector<std::string> hostChoices() const;
    // The resolved host when it is a choice, else the first choice; empty without members.
    std::string shownHost() const;
    // Themes the "Add to your crew" menu offers, by theme name and then id.
    std::vector<std::string> addableThemes() const;
    // The crew keeps at least one theme.
    bool canRemove() const;

    void setMember(const std::string& theme, const std::string& packID);
    void addTheme(const std::string& theme, const std::string& packID);
    void removeTheme(const std::string& theme);
    void makeHost(const std::string& packID);
    void browse();

    // One write of the settings each.
    void setBudget(VisitBudget budget);
    void setStartAtLogin(bool on);

    // MARK: Timing

    // The bedtime row with a sleep member, the four meal rows with a meals member.
    std::vector<TimingField> timeFields() const;
    // The hour a row shows: the stored time, else its default. 0 for rows without a time.
    double time(const TimingField& field) const;
    double defaultTime(const TimingField& field) const;
    bool isDefault(const TimingField& field) const;
    // "Reset to " and the default's clock label; absent when there is nothing to reset.
    std::optional<std::string> useDefaultTitle(const TimingField& field) const;
    // Moves the time by `steps` half hours, wrapping past midnight. A meal landing on its default forgets
    // its time instead of storing it.
    void nudge(const TimingField& field, int steps);
    void useDefault(const TimingField& field);
    // The meal's reminder window as "11:30 AM to 1:30 PM"; absent for other rows and unknown meals.
    std::optional<std::string> window(const TimingField& field) const;
    // The member whose reminders the row times, when its pack is offered.
    const Pack* owner(const TimingField& field) const;
    // The row's title: "Bedtime", or the meal moment's label, else its capitalized id.
    std::string title(const TimingField& field) const;

    // MARK: Birthday

    // The days a month allows (February 29); 31 while no month is chosen.
    static int dayCount(std::optional<int> month);
    // Chooses a month (1 to 12), shrinking a chosen day to fit; stores the birthday once both are chosen.
    void setBirthdayMonth(int month);
    // Chooses a day the chosen month allows; stores the birthday once both are chosen.
    void setBirthdayDay(int day);
    void clearBirthday();
    void clearBirthdayMonth();
    void clearBirthdayDay();

    // MARK: Calendar

    // The calendar row shows while the crew has a schedule member.
    bool offersCalendarAccess() const;

  private:
    // Writes one edited value, notifies observers and reports it when it differs.
    template <class T> void edit(T& field, T value, SettingsProperty property);
    void report();
    void setBirthdayChoice(std::optional<int> month, std::optional<int> day);
    void saveBirthday();
    // Clears the stored birthday; the pickers keep their choice.
    void forgetBirthday();
    std::optional<std::string> member(std::string_view theme) const;

    Crew crew_;
    Settings settings_;
    std::optional<int> birthdayMonth_;
    std::optional<int> birthdayDay_;
    bool calendarAllowed_ = false;
    Catalog catalog_;
    std::vector<Pack> packs_;
    std::shared_ptr<UpdatesModel> updates_;
    int updatesRevealAsks_ = 0;
    Observable<SettingsProperty> changes_;
};

} // namespace wrenlings
