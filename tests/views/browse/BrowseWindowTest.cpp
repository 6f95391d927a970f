// The Browse window rendered offscreen in its states: the grid with pictures and a selection, a downloaded
// and a not downloaded character, offline, an empty search, the first check, a narrow window; its
// keyboard, search field, panes and window events.

#include "tests/views/FocusRingCheck.h"
#include "tests/views/QtApp.h"
#include "models/BrowseFixtures.h"
#include "support/EventLoop.h"

#include "WrenlingsUI/models/browse/BrowseLayout.h"
#include "WrenlingsUI/models/settings/SettingsModel.h"
#include "WrenlingsUI/views/stage/ArtStore.h"
#include "WrenlingsUI/views/browse/BrowseDetail.h"
#include "WrenlingsUI/views/browse/BrowseGrid.h"
#include "WrenlingsUI/views/browse/BrowseSidebar.h"
#include "WrenlingsUI/views/browse/BrowseStates.h"
#include "WrenlingsUI/views/browse/BrowseView.h"
#include "WrenlingsUI/views/browse/BrowseWindowController.h"
#include "WrenlingsUI/views/browse/CardImages.h"
#include "WrenlingsUI/views/kit/WRButtonStyle.h"
#include "WrenlingsUI/views/kit/WRLinkStyle.h"
#include "WrenlingsUI/views/settings/SettingsView.h"

#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSplitter>

#include <set>

#include <gtest/gtest.h>

namespace wrenlings {
namespace {

using testing::BrowseWorld;
using testing::entry;

// Packs come from the source tree's resources, so every test renders the real built-in characters;
// WRENLINGS_SOURCE_DIR must be defined when the tests are built.
const std::filesystem::path packsFolder = std::filesystem::path(WRENLINGS_SOURCE_DIR) / "resources/Packs";

// Loads each id's pack.json in the order given. A pack that fails to load records a test failure
// naming the id and is skipped, so the result can be shorter than ids, and tests that count cards
// would fail as well.
std::vector<Pack> builtIn(const std::vector<std::string>& ids) {
    std::vector<Pack> packs;
    for (const auto& id : ids) {
        auto pack = Pack::load(packsFolder / id / "pack.json");
        EXPECT_TRUE(pack.has_value()) << id;
        if (pack)
            packs.push_back(*pack);
    }
    return packs;
}

// Reads the built-in moments catalog; if loading fails it records a failure and returns an empty
// Catalog, so the fixture can still be built.
Catalog builtInMoments() {
    auto catalog = Catalog::load(std::filesystem::path(WRENLINGS_SOURCE_DIR) / "resources/moments.json");
    EXPECT_TRUE(catalog.has_value());
    return catalog.value_or(Catalog{});
}

// A session over six built-in characters (Melo and Boo in the crew, Boo the host) and a catalog of three
// more; the window over it, 1080 x 720, shown offscreen.
struct Window {
    // With packs false the session gets no packs at all, the case used for a first check with
    // nothing loaded. The crew pairs water with melo and sleep with snooze, and snooze is passed
    // as the host; the sidebar check expects that host row to read "Boo, Sleep, Host".
    explicit Window(bool packs = true,
                    std::vector<std::string> ids = {"bolt", "snooze", "kapi", "melo", "mirchi", "roru"})
        : world(packs ? builtIn(ids) : std::vector<Pack>{},
                testing::crewOf({{"water", "melo"}, {"sleep", "snooze"}}, "snooze"), BrowseWorld::onboarded(),
                builtInMoments()) {
        // The Qt application has to exist before the ArtStore or any widget is made.
        testing::qtApp();
        // The ArtStore gets a folder and a Pack for each id the session actually loaded, keyed by
        // id, so only packs that loaded are in these maps.
        std::map<std::string, std::filesystem::path> folders;
        std::map<std::string, Pack> byID;
        for (const auto& p : world.session->packs()) {
            folders[p.id] = packsFolder / p.id;
            byID[p.id] = p;
        }
        art = std::make_shared<ArtStore>(packsFolder, folders, byID);
        // Three catalog-only entries on top of the six packs give the nine cards the grid and
        // sidebar checks count.
        world.catalog->entriesValue =
            std::vector{entry("zen", "Zen", "focus"), entry("drizzle", "Drizzle", "water"),
                        entry("tock", "Tock", "schedule", true)};
        // The catalog is ready before open, so the window starts with the full list; a test that
        // wants the loading state overwrites this before calling open.
        world.catalog->stateValue = BrowseCatalogState::ready();
    }

    // selected is the card chosen when the model is made. settings is the factory the controller
    // calls for the Settings pane; the default empty one leaves that pane with no form.
    void open(std::optional<std::string> selected = std::nullopt,
              BrowseWindowController::SettingsView settings = {}) {
        // world.make builds the model, so model and controller are only valid after open.
        world.make(std::move(selected));
        model = world.model;
        controller = std::make_unique<BrowseWindowController>(model, art, nullptr, std::move(settings));
        controller->setReduceMotion(true);
        // The hook records whether the model still reported Browse visible when onClose ran.
        // ClosingTellsTheModelFirst expects "closed", so the model must be told before the
        // callback.
        controller->onClose = [this] { closes.push_back(model->browseVisible() ? "visible" : "closed"); };
        // 1080 x 720 is the size at which the grid has three columns and the detail uses its page
        // layout.
        controller->window()->resize(1080, 720);
        controller->window()->show();
        // The window is made active so that QApplication::focusWidget and key events follow this
        // window, which the focus tests depend on.
        QApplication::setActiveWindow(controller->window());
        // The model hears of the opening only after the window is shown; settle then lets the
        // deferred layout and redraws run before any check.
        model->browseOpened();
        settle();
    }

    // Lets the deferred redraws run.
    void settle() { testing::idle(30); }

    // Each accessor looks the widget up through the controller on every call instead of caching
    // it. Each one dereferences without a check, so it needs the Characters pane to exist.
    BrowseView& view() const { return *controller->mainArea()->characters(); }
    BrowseGrid& grid() const { return *view().grid(); }
    BrowseDetail& detail() const { return *view().detail(); }
    BrowseSidebar& sidebar() const { return *controller->sidebar(); }

    // Sends a single key press with no modifiers and no release straight to target. It then
    // settles, so the model's reaction can be checked right away.
    void key(QWidget* target, int key) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &press);
        settle();
    }

    // world must stay the first member: the initializer builds it, and the constructor body then
    // reads world.session.
    BrowseWorld world;
    std::shared_ptr<ArtStore> art;
    std::shared_ptr<BrowseModel> model;
    // The controller owns the window. It is declared after model and art, so it is destroyed
    // before them.
    std::unique_ptr<BrowseWindowController> controller;
    // Gets one entry for each onClose call, in order.
    std::vector<std::string> closes;
};

// MARK: - States

TEST(BrowseWindow, GridWithPicturesAndASelection) {
    Window w;
    w.open("bolt");
    auto& grid = w.grid();
    EXPECT_EQ(w.controller->window()->windowTitle(), "Browse characters");
    // Nine cards are the six loaded packs plus the three catalog entries, three to a row at this
    // width.
    EXPECT_EQ(grid.shownCards().size(), 9u);
    EXPECT_EQ(grid.columns(), 3);
    // The tiles sit where the grid's measure puts them.
    const auto metrics = BrowseLayout::Grid::measure(grid.viewport()->width());
    // The expected size comes from the same measure function the grid uses, fed the viewport's
    // current width. The first tile starts at x = 16, and a tile is 1.3196 times as tall as it is
    // wide.
    const auto first = grid.cellRect(grid.shownCards()[0].id);
    ASSERT_TRUE(first);
    EXPECT_DOUBLE_EQ(first->left(), 16);
    EXPECT_DOUBLE_EQ(first->width(), metrics.tileWidth);
    EXPECT_NEAR(first->height(), metrics.tileWidth * 1.3196, 1e-9);

    // Loaded characters get their card picture, decoded off the main thread; catalog ones their thumbnail.
    const auto bolt = *w.model->card("bolt");
    // waitFor polls because the picture arrives from another thread; a single settle could end
    // before it lands.
    ASSERT_TRUE(testing::waitFor([&] { return grid.tile(bolt).image.has_value(); }));
    EXPECT_TRUE(grid.tile(bolt).selected);
    // A loaded character's tile takes its ledge from the pack's expressions, while the catalog
    // entry zen gets 0.9.
    EXPECT_DOUBLE_EQ(grid.tile(bolt).ledge, w.world.session->pack("bolt")->expressions.ledge);
    const auto zen = *w.model->card("zen");
    EXPECT_FALSE(grid.tile(zen).image.has_value());
    EXPECT_DOUBLE_EQ(grid.tile(zen).ledge, 0.9);
    // finishThumbnail returns true only if the thumbnail had been requested, so this also shows
    // that the grid asked for it.
    ASSERT_TRUE(w.world.catalog->finishThumbnail("zen"));
    w.settle();
    EXPECT_TRUE(grid.tile(zen).image.has_value());
    // Once its thumbnail is in, zen counts as on screen for the grid and as visible for the model.
    EXPECT_TRUE(grid.onScreen().contains("zen"));
    EXPECT_TRUE(w.model->visibleCards().contains("zen"));

    // The crew's tiles say so, and the sidebar lists the crew with the host marked.
    EXPECT_TRUE(grid.tile(*w.model->card("melo")).inCrew);
    // The accessible label joins the name, the area and the crew status with commas.
    EXPECT_EQ(grid.accessibleLabel(*w.model->card("melo")), "Melo, Water, In your crew");
    const auto crew = w.sidebar().crewRows();
    ASSERT_EQ(crew.size(), 2u);
    EXPECT_EQ(crew[0]->accessibleName(), "Melo, Water");
    EXPECT_EQ(crew[1]->accessibleName(), "Boo, Sleep, Host");
    // The All row counts every card, catalog-only ones included.
    EXPECT_EQ(w.sidebar().allRow()->accessibleName(), "All, 9 characters");
    // The crew heading is checked through accessibility: it has to report the Heading role and the
    // name "Your crew".
    auto* heading = w.sidebar().findChild<SidebarHeading*>();
    ASSERT_NE(heading, nullptr);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(heading)->role(), QAccessible::Heading);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(heading)->text(QAccessible::Name), "Your crew");
    EXPECT_TRUE(w.sidebar().allRow()->selected());
    // The checking line only shows while the catalog is loading; here it is already ready.
    EXPECT_FALSE(w.sidebar().showsCheckingLine());

    // Assistive technology sees one list item per tile.
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(&grid);
    // The grid has to expose itself as a List with one child per tile. The first child's name must
    // match the first tile's label.
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::List);
    ASSERT_EQ(list->childCount(), 9);
    EXPECT_EQ(list->child(0)->text(QAccessible::Name), grid.accessibleLabel(grid.shownCards()[0]));
    // The placeholder includes the number of characters the search covers.
    EXPECT_EQ(w.controller->searchField()->placeholderText(), "Search 9 characters");
}

TEST(BrowseWindow, ADownloadedCharactersDetail) {
    Window w;
    w.open("melo");
    auto& detail = w.detail();
    // At 1080 x 720 the detail uses its page layout; ANarrowWindow checks that a narrower window
    // leaves it.
    EXPECT_EQ(detail.layout(), BrowseDetail::Layout::page);
    EXPECT_EQ(detail.nameLine()->plainText(), "Melo");
    // facesBand reports the band as a string: "faces" here, and "empty", "downloading" or no value
    // in the later tests.
    EXPECT_EQ(detail.facesBand(), "faces");
    const auto& cells = detail.faceCells();
    // There is one cell per frame in the pack's expressions, and exactly one cell is shown at a
    // time.
    ASSERT_EQ(cells.size(), w.world.session->pack("melo")->expressions.frames.size());
    EXPECT_EQ(cells[0]->accessibleName(), "Happy face");
    EXPECT_EQ(std::count_if(cells.begin(), cells.end(), [](FaceCell* c) { return c->shown(); }), 1);
    // The cells share the row's width.
    EXPECT_EQ(cells.front()->width(), cells.back()->width());
    // The height of a face cell is fixed at 40.
    EXPECT_EQ(cells.front()->height(), 40);
    EXPECT_EQ(detail.factLines()[2]->plainText(), "By Wrenlings Studio");
    // The first fact line starts with the area name followed by two spaces.
    EXPECT_TRUE(detail.factLines()[0]->plainText().startsWith("Water  "));

    auto* actions = detail.actions();
    // For a character already in the crew, the primary button is disabled, leads with a checkmark
    // and has no shortcut tooltip, and the note is hidden.
    EXPECT_EQ(actions->primaryButton()->text(), "In your crew");
    EXPECT_FALSE(actions->primaryButton()->isEnabled());
    EXPECT_EQ(actions->primaryButton()->lead(), ActionButton::Lead::checkmark);
    EXPECT_EQ(actions->primaryButton()->toolTip(), "");
    EXPECT_TRUE(actions->noteText()->isHidden());
    EXPECT_EQ(actions->tryButton()->text(), "Try in notch");
    EXPECT_TRUE(actions->tryButton()->isEnabled());
    // The tooltip names Space, the key ArrowsReturnAndSpaceInTheGrid presses to try a card.
    EXPECT_EQ(actions->tryButton()->toolTip(), "Space");
    EXPECT_FALSE(actions->makeHostLink()->isHidden());
    EXPECT_EQ(actions->makeHostLink()->accessibleName(), "Make Melo the host");
    // rowLayout being true means the actions sit in a row at this width.
    EXPECT_TRUE(actions->rowLayout());
    // Only the first 27 characters are compared, because the accessible name goes on past this
    // phrase.
    EXPECT_EQ(detail.preview()->accessibleName().left(27), "Melo peeking from the notch");

    // Hovering a face shows it in the preview; leaving returns to the cycling face.
    FaceCell* love = cells.back();
    // An enter event sent directly to the last cell makes it the hovered face; no real pointer is
    // moved.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(love, &enter);
    w.settle();
    EXPECT_EQ(detail.hoveredFace(), love->face());
    EXPECT_TRUE(love->shown());
    EXPECT_EQ(detail.preview()->scene()->face, love->face());
    // A plain Leave event is enough to clear the hover and go back to the cycling face.
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(love, &leave);
    w.settle();
    EXPECT_FALSE(detail.hoveredFace().has_value());

    // "Make host" makes Melo the host.
    actions->makeHostLink()->click();
    // After the click the model holds Melo as host, and the link hides now that Melo is the host.
    w.settle();
    EXPECT_TRUE(w.model->isHost("melo"));
    EXPECT_TRUE(actions->makeHostLink()->isHidden());
}

TEST(BrowseWindow, ACharacterNotDownloaded) {
    Window w;
    w.open("zen");
    auto& detail = w.detail();
    // A catalog entry has no faces yet, so the band reads "empty", and the primary button offers
    // to add it, with Return as the shortcut.
    EXPECT_EQ(detail.facesBand(), "empty");
    auto* actions = detail.actions();
    EXPECT_EQ(actions->primaryButton()->text(), "Add to crew");
    EXPECT_TRUE(actions->primaryButton()->isEnabled());
    EXPECT_EQ(actions->primaryButton()->toolTip(), "Return");
    // The note builds its sentence from the entry's area, Focus.
    EXPECT_EQ(actions->noteText()->plainText(), "Adds Focus reminders to your day.");
    // The detail asked for the thumbnail; it shows in the preview once it came.
    ASSERT_TRUE(w.world.catalog->finishThumbnail("zen"));
    // The preview's scene only carries a thumbnail after the request has been finished here by
    // hand.
    w.settle();
    ASSERT_TRUE(detail.preview()->scene().has_value());
    EXPECT_TRUE(detail.preview()->scene()->thumbnail.has_value());
    // The automatic download starts 0.3 s later; the faces band says so.
    w.world.clock->advance(0.3);
    // advance moves the world's clock, not real time; exactly one download request for zen
    // follows.
    w.settle();
    EXPECT_EQ(w.world.catalog->downloadCount("zen"), 1u);
    EXPECT_EQ(detail.facesBand(), "downloading");
    EXPECT_FALSE(detail.downloadingRow()->isHidden());
    // A download alone leaves both buttons usable and without a spinner.
    EXPECT_TRUE(actions->primaryButton()->isEnabled());
    // Lead::none means the primary button shows no spinner while the download runs.
    EXPECT_EQ(actions->primaryButton()->lead(), ActionButton::Lead::none);
    // When it fails, the band goes and the failure row offers "Retry".
    w.world.catalog->finishDownload("zen", BrowseDownloadError::network);
    // finishDownload with an error makes the request fail; at 260 it is called with no error, and
    // the band fills with faces.
    w.settle();
    EXPECT_FALSE(detail.facesBand().has_value());
    EXPECT_EQ(actions->failureText()->plainText(), "Couldn't download Zen.");
    EXPECT_FALSE(actions->retryLink()->isHidden());
    actions->retryLink()->click();
    w.settle();
    // downloadCount stays at 1 across the retry click, yet the finishDownload that follows still
    // completes a request for zen.
    EXPECT_EQ(w.world.catalog->downloadCount("zen"), 1u);
    EXPECT_TRUE(actions->retryLink()->isHidden());
    w.world.catalog->finishDownload("zen");
    w.settle();
    EXPECT_EQ(detail.facesBand(), "faces");
}

TEST(BrowseWindow, Offline) {
    Window w;
    w.open("bolt");
    // The catalog goes from loading to offline, and the grid then shows only the six loaded packs,
    // without the three catalog-only entries.
    w.world.catalog->setState(BrowseCatalogState::loading());
    w.world.catalog->setState(BrowseCatalogState::offline(std::nullopt));
    w.settle();
    EXPECT_TRUE(w.view().showsBanner());
    EXPECT_EQ(w.view().banner()->message(), "You're offline. Showing the characters you have.");
    EXPECT_EQ(w.grid().shownCards().size(), 6u);
    // The grid starts below the banner.
    EXPECT_GT(w.grid().geometry().top(), w.view().banner()->geometry().bottom());
    // Selecting a catalog-only entry while offline hides both buttons and the faces band, and
    // shows a line asking to connect instead.
    w.model->select("zen");
    w.settle();
    auto* actions = w.detail().actions();
    EXPECT_FALSE(actions->offlineText()->isHidden());
    EXPECT_EQ(actions->offlineText()->plainText(), "You're offline. Connect to download Zen.");
    EXPECT_TRUE(actions->primaryButton()->isHidden());
    EXPECT_TRUE(actions->tryButton()->isHidden());
    EXPECT_FALSE(w.detail().facesBand().has_value());
    // Retry asks the catalog again.
    w.view().banner()->retryButton()->click();
    // The check comes with no settle, so the banner's Retry must reach the catalog's refresh at
    // once.
    EXPECT_EQ(w.world.catalog->refreshes.size(), 1u);
}

TEST(BrowseWindow, AnEmptySearch) {
    Window w;
    w.open("bolt");
    // Setting the field's text alone updates the model's query.
    w.controller->searchField()->setText("zebra");
    w.settle();
    EXPECT_EQ(w.model->query(), "zebra");
    EXPECT_TRUE(w.grid().showsEmptyState());
    EXPECT_FALSE(w.grid().emptyState()->isHidden());
    // The title puts the query in curly quotes.
    EXPECT_EQ(w.grid().emptyState()->title(), "No characters match \u201czebra\u201d.");
    // With no match the detail switches to its empty layout, even though bolt stays selected in
    // the model.
    EXPECT_EQ(w.detail().layout(), BrowseDetail::Layout::empty);
    EXPECT_EQ(w.detail().emptyLine()->plainText(), "No characters match. Clear the search to see all.");
    // The field's clear button sends the empty text.
    w.controller->searchField()->clear();
    w.settle();
    EXPECT_EQ(w.model->query(), "");
    // After the query is cleared, the earlier selection is still bolt.
    EXPECT_EQ(w.model->selected(), "bolt");
    // A query set by the model replaces the field's text.
    w.model->setQuery("melo");
    w.settle();
    EXPECT_EQ(w.controller->searchField()->text(), "melo");
}

TEST(BrowseWindow, TheFieldsClearButtonGoesWithTheTextClearedByTheEmptyState) {
    Window w;
    w.open("bolt");
    QLineEdit* field = w.controller->searchField();
    field->setText("zebra");
    w.settle();
    // The field's own clear button: the one button inside it.
    const auto buttons = field->findChildren<QAbstractButton*>();
    // The field's clear button is found as its only child button, so this relies on the field
    // holding exactly one.
    ASSERT_EQ(buttons.size(), 1);
    QAbstractButton* clearButton = buttons.front();
    ASSERT_TRUE(testing::waitFor([&] { return clearButton->isVisible(); }));

    // The empty state's own button has to clear the field's text too, and the field's clear button
    // has to disappear with it.
    WRButton* clearSearch = w.grid().emptyState()->button();
    ASSERT_NE(clearSearch, nullptr);
    ASSERT_EQ(clearSearch->text(), "Clear search");
    clearSearch->click();
    w.settle();
    EXPECT_EQ(field->text(), "");
    EXPECT_TRUE(testing::waitFor([&] { return !clearButton->isVisible(); }));

    // Text set by the model brings it back.
    w.model->setQuery("melo");
    w.settle();
    EXPECT_TRUE(testing::waitFor([&] { return clearButton->isVisible(); }));
}

TEST(BrowseWindow, PlaceholdersDuringTheFirstCheck) {
    // No packs, no catalog entries and a loading catalog make up the first check, with nothing to
    // show yet.
    Window w(false);
    w.world.catalog->entriesValue.reset();
    w.world.catalog->stateValue = BrowseCatalogState::loading();
    w.open();
    // While loading, skeleton tiles take the place of the empty state. The All row has no count,
    // there are no area rows and no crew heading, and the checking line shows.
    EXPECT_TRUE(w.grid().showsSkeletons());
    EXPECT_FALSE(w.grid().showsEmptyState());
    EXPECT_FALSE(w.sidebar().allRow()->count().has_value());
    EXPECT_TRUE(w.sidebar().areaRows().empty());
    EXPECT_TRUE(w.sidebar().showsCheckingLine());
    EXPECT_FALSE(w.sidebar().showsCrewHeading());
    EXPECT_EQ(w.detail().emptyLine()->plainText(), "Pick a character to see it in your notch.");
    // With no count known, the placeholder leaves the number out.
    EXPECT_EQ(w.controller->searchField()->placeholderText(), "Search characters");
    // Entries arrive first and the refresh then finishes as ready; only after that do the
    // skeletons and the checking line go.
    w.world.catalog->setEntries(std::vector{entry("zen", "Zen", "focus")});
    w.world.catalog->finishRefresh(BrowseCatalogState::ready());
    w.settle();
    EXPECT_FALSE(w.grid().showsSkeletons());
    EXPECT_EQ(w.grid().shownCards().size(), 1u);
    EXPECT_FALSE(w.sidebar().showsCheckingLine());
}

TEST(BrowseWindow, ANarrowWindow) {
    Window w;
    w.open("kapi");
    w.controller->window()->resize(900, 600);
    w.settle();
    // At 900 x 600 the splitter's minimum is the whole window. The sidebar is 200 wide and the
    // detail 360, which leaves the grid room for only two columns.
    EXPECT_EQ(w.controller->splitter()->minimumSize(), QSize(900, 600));
    EXPECT_EQ(w.controller->splitter()->size(), QSize(900, 600));
    EXPECT_EQ(w.controller->sidebar()->width(), 200);
    EXPECT_EQ(w.detail().width(), 360);
    EXPECT_EQ(w.grid().columns(), 2);
    // Only the page layout is ruled out; any other layout the detail picks here passes.
    EXPECT_NE(w.detail().layout(), BrowseDetail::Layout::page);
    // Whatever the layout, the action block stays inside the pane.
    const QRect actions = w.detail().actions()->geometry();
    EXPECT_LE(actions.bottom(), w.detail().height());
    EXPECT_GE(actions.top(), 0);
}

// MARK: - Keyboard and pointer

TEST(BrowseWindow, ArrowsReturnAndSpaceInTheGrid) {
    Window w;
    int tries = 0;
    w.open("bolt");
    // onTry is set after open, so only tries made by the key presses below are counted.
    w.model->onTry = [&](const Visit&, const Pack&) { ++tries; };
    auto& grid = w.grid();
    // ids captures the grid's order once, and each move is checked against positions in it.
    const auto ids = [&] {
        std::vector<std::string> out;
        for (const auto& c : grid.shownCards())
            out.push_back(c.id);
        return out;
    }();
    const auto at = [&](const std::string& id) {
        return std::find(ids.begin(), ids.end(), id) - ids.begin();
    };
    const auto start = at("bolt");
    // Right moves one place and turns keyboarding on; Down then moves a whole row, three cards at
    // this width.
    w.key(&grid, Qt::Key_Right);
    EXPECT_EQ(w.model->selected(), ids[start + 1]);
    EXPECT_TRUE(grid.keyboarding());
    w.key(&grid, Qt::Key_Down);
    EXPECT_EQ(w.model->selected(), ids[start + 1 + 3]);
    // Up and Left undo the two moves and bring the selection back to bolt.
    w.key(&grid, Qt::Key_Up);
    w.key(&grid, Qt::Key_Left);
    EXPECT_EQ(w.model->selected(), "bolt");
    // Space tries the selected card once; Return then adds bolt to the crew.
    w.key(&grid, Qt::Key_Space);
    EXPECT_EQ(tries, 1);
    w.key(&grid, Qt::Key_Return);
    EXPECT_EQ(w.model->card("bolt")->status, BrowseCard::Status::inCrew);

    // A click chooses the tile and hides the focus ring.
    const auto cell = *grid.cellRect(ids[0]);
    // cellRect is in viewport coordinates, so the press goes to the viewport, and its global point
    // is mapped from the same spot.
    QMouseEvent press(QEvent::MouseButtonPress, cell.center(),
                      grid.viewport()->mapToGlobal(cell.center().toPoint()), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(grid.viewport(), &press);
    w.settle();
    EXPECT_EQ(w.model->selected(), ids[0]);
    // A pointer click turns keyboarding off, and the tile's focus halo goes with it.
    EXPECT_FALSE(grid.keyboarding());
    EXPECT_FALSE(grid.tile(grid.shownCards()[0]).focused);
}

TEST(BrowseWindow, DownArrowHandsTheKeyboardFromTheSearchFieldToTheGrid) {
    Window w;
    w.open();
    // Starting with nothing selected shows that Down picks the first card.
    w.model->clearSelection();
    w.settle();
    QLineEdit* field = w.controller->searchField();
    field->setFocus();
    // gridFocusRequest is a counter: Up leaves it unchanged, while Down raises it by exactly one
    // and moves the focus to the grid.
    const auto before = w.model->gridFocusRequest();
    w.key(field, Qt::Key_Up); // left to the field
    EXPECT_EQ(w.model->gridFocusRequest(), before);
    w.key(field, Qt::Key_Down);
    EXPECT_EQ(w.model->gridFocusRequest(), before + 1);
    EXPECT_EQ(w.model->selected(), w.grid().shownCards()[0].id);
    EXPECT_TRUE(w.grid().keyboarding());
    EXPECT_EQ(QApplication::focusWidget(), &w.grid());
    EXPECT_TRUE(w.grid().tile(w.grid().shownCards()[0]).focused);
}

// MARK: - Focus

// Every place Tab reaches, in the Characters pane and in the Settings pane, shows that it has the focus: a
// ring around the control, or the halo on the grid's selected tile.
TEST(BrowseWindow, EveryStopOfTheTabChainShowsTheFocus) {
    // Each pane gets a fresh window, so one run's focus and Tab chain do not carry over to the
    // other.
    for (const bool settingsPane : {false, true}) {
        SCOPED_TRACE(settingsPane ? "settings" : "characters");
        Window w;
        // The factory builds a real SettingsView, so the Settings pane's controls are part of the
        // chain.
        w.open("bolt", [&w](std::shared_ptr<SettingsModel> settings) {
            return new SettingsView(std::move(settings), w.art, {});
        });
        if (settingsPane) {
            w.model->showSettings();
            w.settle();
        }
        std::set<QWidget*> seen;
        int sidebarRows = 0;
        int grid = 0;
        // Tab is pressed at most 80 times. The loop stops at the first widget reached a second
        // time, which means the chain has come round.
        for (int press = 0; press < 80; ++press) {
            QWidget* from = QApplication::focusWidget();
            // While nothing has focus yet, the press is sent to the window itself.
            w.key(from ? from : w.controller->window(), Qt::Key_Tab);
            QWidget* at = QApplication::focusWidget();
            ASSERT_NE(at, nullptr);
            if (!seen.insert(at).second)
                break;
            const std::string name =
                at->metaObject()->className() + (" " + at->accessibleName().toStdString());
            // The grid shows focus with the selected tile's halo rather than a ring, so it is
            // checked on its own and skipped by the ring check.
            if (at == &w.grid()) {
                ++grid;
                EXPECT_TRUE(w.grid().tile(*w.model->card("bolt")).focused);
                continue;
            }
            if (qobject_cast<SidebarButton*>(at))
                ++sidebarRows;
            // On failure the message gives the widget's class, its accessible name and the ring
            // pixels that were read.
            EXPECT_TRUE(testing::showsRing(at)) << name << ": " << testing::ringPixels(at);
        }
        // All, the areas, the crew and Settings.
        EXPECT_GE(sidebarRows, 6);
        // In the Settings pane the grid is not in the chain. At least 20 distinct stops are
        // expected there and 8 in the Characters pane.
        EXPECT_EQ(grid, settingsPane ? 0 : 1);
        EXPECT_GE(seen.size(), settingsPane ? 20u : 8u);
    }
}

// Tab goes through the detail pane in the order it is read: the faces left to right, then the buttons row
// by row, each row left to right; Shift+Tab the other way round. Also on a short window, where the pane
// scrolls above its buttons.
TEST(BrowseWindow, TabWalksTheDetailPaneInTheOrderItIsRead) {
    struct Case {
        std::string id;
        int height;
    };
    // Each case is a selected card and a window height; at 480 the detail pane scrolls above its
    // buttons.
    for (const Case& c : {Case{"bolt", 720}, Case{"melo", 720}, Case{"bolt", 480}}) {
        SCOPED_TRACE(c.id + " at " + std::to_string(c.height));
        Window w;
        w.open(c.id);
        // The resize happens after open, so the layout changes on a window that is already shown.
        w.controller->window()->resize(1080, c.height);
        w.settle();
        BrowseDetail& detail = w.detail();
        // The stops Tab makes in the pane, going once round the window.
        const auto walk = [&](int key) {
            // Only stops inside the detail pane are kept, in the order Tab reaches them. A walk
            // ends when nothing has focus or a widget comes round again.
            std::vector<QWidget*> stops;
            std::set<QWidget*> seen;
            for (int press = 0; press < 80; ++press) {
                QWidget* from = QApplication::focusWidget();
                w.key(from ? from : w.controller->window(), key);
                QWidget* at = QApplication::focusWidget();
                if (!at || !seen.insert(at).second)
                    break;
                if (detail.isAncestorOf(at))
                    stops.push_back(at);
            }
            return stops;
        };
        const auto names = [](const std::vector<QWidget*>& stops) {
            QStringList out;
            for (QWidget* stop : stops)
                out << stop->accessibleName();
            return out.join(QStringLiteral(", ")).toStdString();
        };
        const auto forward = walk(Qt::Key_Tab);
        auto read = forward;
        // Reading order sorts the stops by their top-left point in the detail, row first and then
        // column; stable_sort keeps Tab order for stops at the same point.
        std::ranges::stable_sort(read, {}, [&detail](QWidget* stop) {
            const QPoint at = stop->mapTo(&detail, QPoint(0, 0));
            return std::pair(at.y(), at.x());
        });
        // There must be at least the face cells plus two more stops. Names are compared instead of
        // pointers, so a mismatch prints readable text.
        EXPECT_GE(forward.size(), w.detail().faceCells().size() + 2);
        EXPECT_EQ(names(forward), names(read));
        // Shift+Tab's stops, reversed, must give the same reading order.
        auto backward = walk(Qt::Key_Backtab);
        std::ranges::reverse(backward);
        EXPECT_EQ(names(backward), names(read));
    }
}

// MARK: - Panes and window events

TEST(BrowseWindow, SettingsPaneComesFromTheFactory) {
    Window w;
    std::vector<std::shared_ptr<SettingsModel>> made;
    // The factory records each SettingsModel it is given and returns a QLabel named "form", so the
    // pane can be recognised.
    w.open("bolt", [&](std::shared_ptr<SettingsModel> settings) {
        made.push_back(settings);
        auto* label = new QLabel("settings form");
        label->setObjectName("form");
        return label;
    });
    // The scroll position is saved to check that it survives the trip to Settings and back.
    const int scroll = w.grid().verticalScrollBar()->value();
    w.sidebar().settingsRow()->click();
    w.settle();
    EXPECT_EQ(w.controller->window()->windowTitle(), "Settings");
    // searchField() returns null while Settings shows, so the field only exists with the
    // Characters pane.
    EXPECT_EQ(w.controller->searchField(), nullptr);
    ASSERT_EQ(made.size(), 1u);
    // The factory is called exactly once, with the model's own settings model.
    EXPECT_EQ(made[0], w.model->settingsModel());
    ASSERT_NE(w.controller->mainArea()->settings(), nullptr);
    EXPECT_EQ(w.controller->mainArea()->settings()->objectName(), "form");
    EXPECT_TRUE(w.view().isHidden());
    EXPECT_TRUE(w.sidebar().settingsRow()->selected());
    EXPECT_FALSE(w.sidebar().allRow()->selected());

    // The find command goes back to the characters and into the search field.
    w.controller->focusSearch();
    // After the switch back, the selection and scroll position are as before, and the model no
    // longer holds a settings model.
    w.settle();
    EXPECT_EQ(w.controller->window()->windowTitle(), "Browse characters");
    ASSERT_NE(w.controller->searchField(), nullptr);
    EXPECT_EQ(QApplication::focusWidget(), w.controller->searchField());
    EXPECT_FALSE(w.view().isHidden());
    EXPECT_EQ(w.model->selected(), "bolt");
    EXPECT_EQ(w.grid().verticalScrollBar()->value(), scroll);
    EXPECT_FALSE(w.model->settingsModel());
}

TEST(BrowseWindow, WithoutAFactoryTheSettingsPaneIsEmpty) {
    Window w;
    w.open();
    w.model->showSettings();
    w.settle();
    ASSERT_NE(w.controller->mainArea()->settings(), nullptr);
    // Without a factory the pane is still a widget, with "Settings" as its accessible name.
    EXPECT_EQ(w.controller->mainArea()->settings()->accessibleName(), "Settings");
}

TEST(BrowseWindow, ClosingTellsTheModelFirst) {
    Window w;
    w.open();
    // Closing from the Settings pane also shows that the model goes back to the Characters pane on
    // close.
    w.model->showSettings();
    w.settle();
    w.controller->window()->close();
    w.settle();
    // There is exactly one onClose call, and by then the model already reports Browse closed.
    EXPECT_EQ(w.closes, std::vector<std::string>{"closed"});
    EXPECT_FALSE(w.model->browseVisible());
    EXPECT_EQ(w.model->pane(), BrowsePane::characters);
    EXPECT_FALSE(w.controller->window()->isVisible());
}

TEST(BrowseWindow, MinimizingIsToldToTheModel) {
    Window w;
    w.open("melo");
    // Minimizing tells the model, which stops the face cycle of the shown detail; restoring the
    // window clears the flag.
    w.controller->window()->setWindowState(Qt::WindowMinimized);
    w.settle();
    EXPECT_TRUE(w.model->browseMinimized());
    EXPECT_FALSE(w.model->faceCycleRunning());
    w.controller->window()->setWindowState(Qt::WindowNoState);
    w.settle();
    EXPECT_FALSE(w.model->browseMinimized());
}

TEST(BrowseWindow, CatalogTextStaysPlain) {
    Window w;
    // Catalog names and taglines that contain HTML must show up as literal text.
    auto odd = entry("odd", "<b>Odd</b> & <i>co</i>", "focus");
    odd.tagline = "<a href='x'>link</a>";
    w.world.catalog->entriesValue->push_back(odd);
    w.open("odd");
    EXPECT_EQ(w.detail().nameLine()->plainText(), "<b>Odd</b> & <i>co</i>");
    EXPECT_EQ(w.detail().taglineText()->plainText(), "<a href='x'>link</a>");
    // Every QLabel in the window must avoid rich text; a failing one is identified by its object
    // name.
    for (QLabel* label : w.controller->window()->findChildren<QLabel*>())
        EXPECT_NE(label->textFormat(), Qt::RichText) << label->objectName().toStdString();
}

} // namespace
} // namespace wrenlings
