#pragma once

#include "WrenlingsCore/Catalog.h"
#include "WrenlingsCore/Crew.h"
#include "WrenlingsCore/Observer.h"
#include "WrenlingsCore/Pack.h"
#include "WrenlingsCore/Settings.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace wrenlings {

class UpdatesModel;

// The published properties of the Settings model, for observers that want to know what changed.
enum class SettingsProperty { crew, settings, calendarAllowed, packs, updates };

// The model behind the Settings pane: its own copies of the crew and the settings, edited by the pane and
// reported to the session through `onChange`. Never reads or writes files. Main thread only.
class SettingsModel {
  public:
    SettingsModel(Catalog catalog, std::vector<Pack> packs, Crew crew, Settings settings);
    SettingsModel(const SettingsModel&) = delete;
    SettingsModel& operator=(const SettingsModel&) = delete;

    // The packs that pass validation against the catalog, by name and then id.
    static std::vector<Pack> offered(std::vector<Pack> packs, const Catalog& catalog);

    // Receives the current crew and settings after every edit that changed either; never for `sync`.
    std::function<void(const Crew&, const Settings&)> onChange;
    // The pane's "Allow Calendar access" button.
    std::function<void()> onRequestCalendar;

    const Catalog& catalog() const { return catalog_; }
    const std::vector<Pack>& packs() const { return packs_; }
    const Crew& crew() const { return crew_; }
    const Settings& settings() const { return settings_; }
    bool calendarAllowed() const { return calendarAllowed_; }
    // The update rows show only while this is set.
    const std::shared_ptr<UpdatesModel>& updates() const { return updates_; }

    // Edits: each writes its value once and reports it when it differs from the previous one.
    void setCrew(Crew crew);
    void setSettings(Settings settings);

    // Takes values changed elsewhere without reporting them.
    void sync(Crew crew, Settings settings);
    // Replaces the packs with `offered` of the given list.
    void setPacks(std::vector<Pack> packs);
    void setCalendarAllowed(bool allowed);
    void setUpdates(std::shared_ptr<UpdatesModel> updates);

    // Observers are told of every write of a published property, after it happened.
    [[nodiscard]] Subscription subscribe(std::function<void(SettingsProperty)> observer) {
        return changes_.subscribe(std::move(observer));
    }

  private:
    // Writes one edited value, notifies observers and reports it when it differs.
    template <class T> void edit(T& field, T value, SettingsProperty property);
    void report();

    Crew crew_;
    Settings settings_;
    bool calendarAllowed_ = false;
    Catalog catalog_;
    std::vector<Pack> packs_;
    std::shared_ptr<UpdatesModel> updates_;
    Observable<SettingsProperty> changes_;
};

} // namespace wrenlings
