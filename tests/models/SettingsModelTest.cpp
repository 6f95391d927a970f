/*
 * Tests SettingsModel, which holds the crew, settings, packs, catalog, calendar permission and
 * update source behind a settings window. Each test gets a fresh fixture that records two channels
 * separately: onChange reports, each carrying the whole current (crew, settings) pair, and
 * property notifications from the subscription. User edits through setSettings and setCrew go out
 * on both channels, and a report is expected only when the new value differs. sync, setPacks,
 * setCalendarAllowed and setUpdates only notify. Pack offers are filtered and ordered by the
 * static offered, which setPacks also applies.
 */
#include "WrenlingsUI/models/SettingsModel.h"

#include "SessionFixtures.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace wrenlings {
namespace {

std::vector<std::string> ids(const std::vector<Pack>& packs) {
    std::vector<std::string> out;
    for (const auto& p : packs)
        out.push_back(p.id);
    return out;
}

// Takes the pack by value, so each call gives an independent copy of a loaded pack under a new id
// and display name, with its theme and lines kept.
Pack renamed(Pack pack, std::string id, std::string name) {
    pack.id = std::move(id);
    pack.name = std::move(name);
    return pack;
}

class SettingsModelTest : public testing::Test {
  protected:
    SettingsModelTest() {
        // Both values arrive together, so each stored pair is the full state after an edit and can
        // be compared with one equality check.
        model.onChange = [this](const Crew& c, const Settings& s) { reports.emplace_back(c, s); };
        // Kept in a member, so notifications are recorded for the whole life of the fixture.
        subscription = model.subscribe([this](SettingsProperty p) { notified.push_back(p); });
    }

    // Members are initialised in declaration order, so catalog and crew are ready before model,
    // which is built from them.
    Catalog catalog = fixtures::builtInCatalog();
    // An immediately invoked lambda gives a crew with one member: pack melo for theme water.
    Crew crew = [] {
        Crew c;
        c.set("melo", "water");
        return c;
    }();
    SettingsModel model{catalog, fixtures::builtInPacks({"melo", "roru"}), crew, Settings{}};
    std::vector<std::pair<Crew, Settings>> reports;
    std::vector<SettingsProperty> notified;
    Subscription subscription;
};

// A copy with no lines is expected to be dropped. The rest are sorted by name first and then by
// id.
TEST_F(SettingsModelTest, OffersOnlyValidPacksByNameThenID) {
    const Pack melo = fixtures::builtInPack("melo");
    Pack broken = renamed(melo, "broken", "Aaa");
    broken.lines.clear();
    const std::vector<Pack> packs = {renamed(melo, "b-twin", "Twin"), broken, renamed(melo, "a-twin", "Twin"),
                                     renamed(melo, "lower", "alpha"), renamed(melo, "upper", "Zulu")};
    // Names compare by byte value, so "Twin" and "Zulu" come before lowercase "alpha". The two
    // "Twin" packs tie on name, so their ids decide: a-twin before b-twin. "broken" is left out
    // even though "Aaa" would sort first.
    EXPECT_EQ(ids(SettingsModel::offered(packs, catalog)),
              (std::vector<std::string>{"a-twin", "b-twin", "upper", "lower"}));

    // Packs are not part of a report, so this produces one packs notification and no report.
    model.setPacks(packs);
    EXPECT_EQ(ids(model.packs()), (std::vector<std::string>{"a-twin", "b-twin", "upper", "lower"}));
    EXPECT_EQ(notified, (std::vector<SettingsProperty>{SettingsProperty::packs}));
    EXPECT_TRUE(reports.empty());
}

TEST_F(SettingsModelTest, StartsFromTheGivenValues) {
    EXPECT_EQ(ids(model.packs()), (std::vector<std::string>{"melo", "roru"}));
    EXPECT_EQ(model.crew(), crew);
    EXPECT_EQ(model.settings(), Settings{});
    EXPECT_EQ(model.catalog(), catalog);
    EXPECT_FALSE(model.calendarAllowed());
    EXPECT_EQ(model.updates(), nullptr);
}

TEST_F(SettingsModelTest, EditsReportOnlyWhatDiffers) {
    Settings later = model.settings();
    // A fractional hour: 23.5 is half past eleven at night.
    later.timing.bedtime = 23.5;
    model.setSettings(later);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].second, later);
    EXPECT_EQ(reports[0].first, crew);

    model.setSettings(later);
    EXPECT_EQ(reports.size(), 1u) << "an equal value reports nothing";

    Crew bigger = crew;
    bigger.set("roru", "eyes");
    model.setCrew(bigger);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1], std::pair(bigger, later));
    // settings appears twice: the repeated equal value still notifies, and only its report is held
    // back.
    EXPECT_EQ(notified, (std::vector<SettingsProperty>{SettingsProperty::settings, SettingsProperty::settings,
                                                       SettingsProperty::crew}));
}

// sync notifies crew and then settings, in that order, without reporting. The next report then
// carries the synced host and budget, because reports always hold the model's current pair.
TEST_F(SettingsModelTest, SyncIsNotReportedButTheNextEditCarriesIt) {
    Crew synced = crew;
    synced.host = "melo";
    Settings syncedSettings;
    syncedSettings.budget = VisitBudget::chatty;
    model.sync(synced, syncedSettings);
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(model.crew(), synced);
    EXPECT_EQ(model.settings(), syncedSettings);
    EXPECT_EQ(notified, (std::vector<SettingsProperty>{SettingsProperty::crew, SettingsProperty::settings}));

    Settings edited = syncedSettings;
    edited.startAtLogin = false;
    model.setSettings(edited);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], std::pair(synced, edited));
}

// Neither field belongs to the reported pair, so setting them only notifies.
TEST_F(SettingsModelTest, CalendarAndUpdatesArePublishedButNeverReported) {
    int requests = 0;
    model.onRequestCalendar = [&] { ++requests; };
    model.setCalendarAllowed(true);
    EXPECT_TRUE(model.calendarAllowed());
    // The test calls the callback itself. Nothing here shows the model calling it.
    model.onRequestCalendar();
    EXPECT_EQ(requests, 1);
    // updates already starts as null, yet an updates notification is expected, so setUpdates
    // notifies even when the value does not change.
    model.setUpdates(nullptr);
    EXPECT_EQ(notified,
              (std::vector<SettingsProperty>{SettingsProperty::calendarAllowed, SettingsProperty::updates}));
    EXPECT_TRUE(reports.empty());
}

// The receiver clears onChange while it is running. The test expects exactly one report and no
// failure on the second edit.
TEST_F(SettingsModelTest, AReceiverMayClearTheCallbackWhileRunning) {
    model.onChange = [this](const Crew& c, const Settings& s) {
        reports.emplace_back(c, s);
        model.onChange = nullptr;
    };
    Settings edited;
    edited.startAtLogin = false;
    model.setSettings(edited);
    edited.startAtLogin = true;
    model.setSettings(edited);
    EXPECT_EQ(reports.size(), 1u);
}

} // namespace
} // namespace wrenlings
