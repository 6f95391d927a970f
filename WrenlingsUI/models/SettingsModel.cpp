/*
 * Keeps the Settings pane's state. Edits through setCrew and setSettings notify observers on every
 * write and call onChange only when the value changed, while sync, setPacks and the other setters
 * only notify observers.
 */
#include "WrenlingsUI/models/SettingsModel.h"

#include "WrenlingsCore/PackValidator.h"
#include "WrenlingsUI/models/TextOrder.h"

#include <string_view>

namespace wrenlings {

SettingsModel::SettingsModel(Catalog catalog, std::vector<Pack> packs, Crew crew, Settings settings)
    : crew_(std::move(crew)), settings_(std::move(settings)), catalog_(std::move(catalog)),
      packs_(offered(std::move(packs), catalog_)) {}

std::vector<Pack> SettingsModel::offered(std::vector<Pack> packs, const Catalog& catalog) {
    // A pack with any validation finding is left out.
    std::erase_if(packs, [&](const Pack& pack) { return !validate(pack, catalog).empty(); });
    TextOrder::sortByNameThenID(
        packs, [](const Pack& p) { return std::pair(std::string_view(p.name), std::string_view(p.id)); });
    return packs;
}

void SettingsModel::setCrew(Crew crew) {
    edit(crew_, std::move(crew), SettingsProperty::crew);
}

void SettingsModel::setSettings(Settings settings) {
    edit(settings_, std::move(settings), SettingsProperty::settings);
}

template <class T> void SettingsModel::edit(T& field, T value, SettingsProperty property) {
    // Compared before the move, because the old value is gone afterwards.
    const bool changed = value != field;
    field = std::move(value);
    // Observers hear of every write, even an unchanged one; only onChange is limited to real
    // changes.
    changes_.notify(property);
    if (changed)
        report();
}

void SettingsModel::sync(Crew crew, Settings settings) {
    crew_ = std::move(crew);
    changes_.notify(SettingsProperty::crew);
    settings_ = std::move(settings);
    changes_.notify(SettingsProperty::settings);
}

void SettingsModel::setPacks(std::vector<Pack> packs) {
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

void SettingsModel::report() {
    // A copy, so that a receiver that clears or replaces `onChange` does not destroy the running callback.
    if (auto callback = onChange)
        callback(crew_, settings_);
}

} // namespace wrenlings
