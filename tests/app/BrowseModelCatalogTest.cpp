// The Browse model over the real catalog adapter and service, against the loopback server with a signed
// catalog: listing, thumbnails, a download started by a selection, and the offline fallback.

#include "Wrenlings/CatalogBrowseAdapter.h"

#include "ServiceFixture.h"

#include "WrenlingsData/PackLoader.h"
#include "WrenlingsUI/models/shell/AppSession.h"
#include "WrenlingsUI/models/browse/BrowseModel.h"
#include "support/ManualClock.h"

namespace wrenlings {
namespace {

using testing::ServiceFixture;
using testing::TestServer;

class BrowseOverCatalog : public ServiceFixture {
  protected:
    std::unique_ptr<AppSession> session() {
        Settings settings;
        settings.onboarded = true;
        auto s = std::make_unique<AppSession>(testing::SignedCatalog::moments(), std::vector<Pack>{}, Crew{},
                                              settings, SchedulerState{}, Calendar::utc());
        return s;
    }

    // The application's after-download step: the installed packs are loaded into the session.
    CatalogBrowseAdapter::AfterDownload reloadInto(AppSession& s,
                                                   std::shared_ptr<std::shared_ptr<BrowseModel>> model) {
        return [this, &s, weak = std::weak_ptr(model)](const std::string&) {
            const PackLoad load =
                PackLoader::load(dir / "no-built-in-packs", CatalogService::packsDirectory(home()),
                                 s.catalog(), [](std::string_view) {});
            s.reloadPacks(load.byID());
            if (const auto model = weak.lock(); model && *model)
                (*model)->packsChanged();
        };
    }

    // A model over the adapter of `service`, whose downloads load into the session.
    std::shared_ptr<BrowseModel> browse(AppSession& s, std::shared_ptr<CatalogService> service,
                                        std::optional<std::string> selected = std::nullopt) {
        auto holder = std::make_shared<std::shared_ptr<BrowseModel>>();
        auto adapter = std::make_shared<CatalogBrowseAdapter>(
            std::move(service), CatalogBrowseAdapter::RefreshAction{}, reloadInto(s, holder));
        *holder = BrowseModel::make(s, adapter, nullptr, std::move(selected), clock);
        holders.push_back(holder);
        return *holder;
    }

    void refresh(BrowseModel& model) {
        bool done = false;
        model.refresh([&] { done = true; });
        waitFor([&] { return done; });
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::vector<std::shared_ptr<std::shared_ptr<BrowseModel>>> holders;
};

TEST_F(BrowseOverCatalog, ListsDownloadsAndFallsBackToTheKeptIndexOffline) {
    catalog.add("fox", "1.0", true);
    catalog.add("bo");
    catalog.publish();
    auto s = session();
    auto model = browse(*s, make());
    EXPECT_TRUE(model->allCards().empty());

    refresh(*model);
    EXPECT_EQ(model->shownState(), BrowseCatalogState::ready());
    EXPECT_FALSE(model->banner().has_value());
    const auto cards = model->allCards();
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[0].id, "bo"); // "char bo" before "char fox"
    EXPECT_EQ(cards[1].status, BrowseCard::Status::notDownloaded);

    // Thumbnails: the signed one arrives, a missing one is remembered as failed.
    bool loaded = false;
    model->loadThumbnail("fox", [&] { loaded = true; });
    waitFor([&] { return loaded; });
    ASSERT_TRUE(model->thumbnails().contains("fox"));
    EXPECT_EQ(model->thumbnails().at("fox")->width, 16);
    loaded = false;
    model->loadThumbnail("bo", [&] { loaded = true; });
    waitFor([&] { return loaded; });
    EXPECT_TRUE(model->failedThumbnails().contains("bo"));

    // Choosing a character downloads it after the pause, and its card turns into a loaded one in place.
    model->choose("fox");
    clock->advance(BrowseModel::downloadDelay);
    EXPECT_TRUE(model->isDownloading("fox"));
    waitFor([&] { return model->working().empty() && !model->isDownloading("fox"); });
    EXPECT_FALSE(model->failures().contains("fox"));
    EXPECT_EQ(model->card("fox")->status, BrowseCard::Status::available);
    EXPECT_EQ(model->allCards()[1].id, "fox");
    EXPECT_EQ(model->previewFaces(*model->card("fox")).front(), Expression::caring);

    // Adding it to the crew goes through the session.
    bool added = false;
    model->primary("fox", [&] { added = true; });
    EXPECT_TRUE(added);
    EXPECT_EQ(s->crew().members.at("water"), "fox");

    // Without the server, a new model on the same data folder shows the kept index offline: only what
    // was downloaded is listed, with the offline banner.
    auto second = browse(*s,
                         make(catalog.keys.publicKey,
                              "http://127.0.0.1:" + std::to_string(TestServer::closedPort()) + "/catalog/"),
                         "bo");
    refresh(*second);
    ASSERT_EQ(second->shownState().kind, BrowseCatalogState::Kind::offline);
    EXPECT_TRUE(second->shownState().lastUpdated.has_value());
    ASSERT_TRUE(second->banner().has_value());
    EXPECT_EQ(second->banner()->kind, BrowseModel::Banner::Kind::offline);
    ASSERT_EQ(second->allCards().size(), 1u);
    EXPECT_EQ(second->allCards()[0].id, "fox");
    EXPECT_EQ(second->offlineNote(*second->card("bo")), "You're offline. Connect to download Char bo.");
    // The link's download does not start while offline.
    clock->advance(1);
    EXPECT_TRUE(second->working().empty());
}

TEST_F(BrowseOverCatalog, AFailedDownloadIsRecordedForRetry) {
    catalog.add("fox");
    catalog.publish();
    auto s = session();
    auto model = browse(*s, make());
    refresh(*model);
    server.setRules(R"({"/catalog/packs/fox/1.0/pack.json": {"statuses": [404]}})");
    bool done = false;
    model->tryInNotch("fox", [&] { done = true; });
    waitFor([&] { return done; });
    ASSERT_TRUE(model->failures().contains("fox"));
    EXPECT_EQ(model->failures().at("fox").action, BrowseModel::Action::tryInNotch);
    EXPECT_EQ(model->downloadError("fox"), "Couldn't download Char fox.");

    server.setRules("{}");
    int tries = 0;
    model->onTry = [&](const Visit& visit, const Pack&) {
        ++tries;
        EXPECT_EQ(visit.momentID, "browse_try");
    };
    done = false;
    model->retryDownload("fox", [&] { done = true; });
    waitFor([&] { return done; });
    EXPECT_EQ(tries, 1);
    EXPECT_TRUE(model->failures().empty());
}

} // namespace
} // namespace wrenlings
