// wrenlings-browse-preview: the Browse window on the current display, over the built-in packs and a
// catalog served at --catalog (the loopback test server with a signed test catalog), for looking at it and
// for screenshots. Not part of the app.
//
//   wrenlings-browse-preview --home DIR [--catalog URL --key catalog.pub] [--crew theme=id,...] [--host ID]
//       [--select ID] [--query TEXT] [--area THEME] [--settings] [--no-packs] [--size WxH]
//       [--grab FILE --after SECONDS] [--tabs N] [--quit-after SECONDS] [--still]

#include "Wrenlings/BrowseWindowPort.h"
#include "Wrenlings/CatalogBrowseAdapter.h"
#include "Wrenlings/QtPlatform.h"
#include "WrenlingsCore/Catalog.h"
#include "WrenlingsCore/Crew.h"
#include "WrenlingsCore/Settings.h"
#include "WrenlingsData/DataBundle.h"
#include "WrenlingsData/PackLoader.h"
#include "WrenlingsUI/models/shell/AppSession.h"
#include "WrenlingsUI/models/browse/BrowseLayout.h"
#include "WrenlingsUI/models/browse/BrowseModel.h"
#include "WrenlingsUI/views/stage/ArtStore.h"
#include "WrenlingsUI/views/browse/BrowseWindowController.h"
#include "WrenlingsUI/views/kit/MainQueueClock.h"
#include "WrenlingsUI/views/settings/SettingsView.h"
#include "WrenlingsUI/views/kit/WRType.h"
#include "catalog/CatalogService.h"
#include "catalog/CatalogSignature.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPixmap>
#include <QTimer>

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace wrenlings;

namespace {

// Command-line settings of the preview; the size starts at the Browse layout's own width and
// height, and a grab waits three seconds unless --after says otherwise.
struct Options {
    std::string home;
    std::string catalogURL;
    std::string keyFile;
    std::vector<std::pair<std::string, std::string>> crew;
    std::optional<std::string> host;
    std::optional<std::string> select;
    std::optional<std::string> query;
    std::optional<std::string> area;
    bool settings = false;
    bool noPacks = false;
    bool still = false;
    int width = static_cast<int>(BrowseLayout::width);
    int height = static_cast<int>(BrowseLayout::height);
    std::string grab;
    double after = 3;
    int tabs = 0;
    double quitAfter = 0;
};

// Walks the arguments once; an unknown option, a --size that is not two integers joined by x, or a
// missing --home yields nullopt, which main turns into the usage text and status 2. A repeated
// option keeps its last value, except --crew, whose pairs accumulate.
std::optional<Options> parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Consumes the next argument as the option's value and advances i past it; at the end of
        // the list it returns an empty string instead, so a trailing `--home` leaves home empty
        // and fails the check below.
        const auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
        if (arg == "--home")
            o.home = value();
        else if (arg == "--catalog")
            o.catalogURL = value();
        else if (arg == "--key")
            o.keyFile = value();
        else if (arg == "--crew") {
            // Splits a list such as a=x,b=y on commas; items without '=' are dropped, the text
            // before the first '=' is the theme and the rest is the id.
            std::stringstream list(value());
            std::string item;
            while (std::getline(list, item, ',')) {
                const auto eq = item.find('=');
                if (eq != std::string::npos)
                    o.crew.emplace_back(item.substr(0, eq), item.substr(eq + 1));
            }
        } else if (arg == "--host")
            o.host = value();
        else if (arg == "--select")
            o.select = value();
        else if (arg == "--query")
            o.query = value();
        else if (arg == "--area")
            o.area = value();
        else if (arg == "--settings")
            o.settings = true;
        else if (arg == "--no-packs")
            o.noPacks = true;
        else if (arg == "--still")
            o.still = true;
        else if (arg == "--size") {
            const std::string size = value();
            // Both numbers must be read: 800x600 sets width 800 and height 600, while a bare 800
            // rejects the whole command line.
            if (std::sscanf(size.c_str(), "%dx%d", &o.width, &o.height) != 2)
                return std::nullopt;
        } else if (arg == "--grab")
            o.grab = value();
        else if (arg == "--after")
            o.after = std::stod(value());
        else if (arg == "--tabs")
            o.tabs = std::stoi(value());
        else if (arg == "--quit-after")
            o.quitAfter = std::stod(value());
        else
            return std::nullopt;
    }
    if (o.home.empty())
        return std::nullopt;
    return o;
}

// Reads the whole file and strips trailing line feeds, carriage returns and spaces, so a key file
// ending in a newline still hands just the key text to the parser.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' '))
        s.pop_back();
    return s;
}

} // namespace

int main(int argc, char** argv) {
    // libsodium is initialised before any key is parsed or any signature checked; if that fails
    // the run ends with status 1 before anything else happens.
    if (sodium_init() < 0)
        return 1;
    const auto options = parse(argc, argv);
    if (!options) {
        std::cerr
            << "usage: wrenlings-browse-preview --home DIR [--catalog URL --key FILE] [--crew theme=id,...] "
               "[--host ID] [--select ID] [--query TEXT] [--area THEME] [--settings] [--no-packs] "
               "[--size WxH] [--grab FILE --after SECONDS] [--tabs N] [--quit-after SECONDS] [--still]\n";
        return 2;
    }
    QApplication app(argc, argv);
    // The run ends only through onClose, the grab timer or --quit-after, not by the last window
    // closing.
    app.setQuitOnLastWindowClosed(false);
    WRType::registerFonts();
    // --still switches off live motion in the layout here and, through hooks.reduceMotion below,
    // in the window, so screenshots are steady.
    BrowseLayout::liveMotion = !options->still;

    // Loaded first because pack loading and the catalog service are both checked against it.
    auto catalog = Catalog::load(DataBundle::momentsURL());
    if (!catalog) {
        std::cerr << "moments catalog: " << catalog.error() << "\n";
        return 1;
    }
    const std::filesystem::path home = options->home;
    // Shared by the first load and every reload: --no-packs gives an empty PackLoad, otherwise the
    // bundled packs plus those under HOME/Packs, with load messages discarded.
    const auto loadPacks = [&] {
        if (options->noPacks)
            return PackLoad{};
        return PackLoader::load(DataBundle::packsURL(), home / "Packs", *catalog, [](std::string_view) {});
    };
    PackLoad load = loadPacks();
    // The art store and the session each hold the current pack set, so reload below updates both
    // together.
    auto art = std::make_shared<ArtStore>(DataBundle::packsURL(), load.directories, load.byID());

    Crew crew;
    // Each --crew pair assigns its character id to its theme; host stays unset unless --host was
    // given.
    for (const auto& [theme, id] : options->crew)
        crew.set(id, theme);
    crew.host = options->host;
    Settings settings;
    settings.onboarded = true;
    AppSession session(*catalog, load.packs, crew, settings, SchedulerState{}, Calendar::current());

    auto mainQueue = std::make_shared<MainQueueExecutor>();
    // Without --key the service gets no public key; with it, the key is built from the trimmed
    // file text.
    std::optional<PublicKey> key;
    if (!options->keyFile.empty())
        key = CatalogSignature::publicKey(readFile(options->keyFile));
    std::map<std::string, std::string> environment;
    // The catalog address reaches the service as an entry of this explicit map, not through the
    // process environment.
    if (!options->catalogURL.empty())
        environment["WRENLINGS_CATALOG_URL"] = options->catalogURL;
    auto service = CatalogService::live(home, *catalog, load.bundledVersions, environment, key, mainQueue);

    // Declared before reload so the lambda can tell whether the window exists yet; a reload before
    // construction skips packsChanged.
    std::unique_ptr<BrowseWindowPort> port;
    const auto reload = [&] {
        load = loadPacks();
        session.reloadPacks(load.byID());
        art->setDirectories(load.directories, load.byID());
        if (port)
            port->packsChanged();
    };
    // Install notices are ignored here; the adapter's own install callback below does the reload.
    service->onInstalled = [](const std::string&) {};
    auto adapter = std::make_shared<CatalogBrowseAdapter>(
        service,
        [&](std::function<void()> done) {
            service->refreshAndUpdate([&, done = std::move(done)] {
                reload();
                done();
            });
        },
        [&](const std::string&) { reload(); });

    BrowseWindowPort::Hooks hooks;
    // Keeps the art the session needs plus the ids the window asks for; the store may drop
    // everything else.
    hooks.onKeepArt = [&](const std::set<std::string>& ids) {
        auto keep = session.artToKeep();
        keep.insert(ids.begin(), ids.end());
        art->keepOnly(keep);
    };
    hooks.settingsView = SettingsView::paneFactory(art, {});
    hooks.reduceMotion = options->still;
    port = std::make_unique<BrowseWindowPort>(session, adapter, nullptr, options->select, art,
                                              std::make_shared<MainQueueClock>(), std::move(hooks));
    port->onClose = [] { QCoreApplication::quit(); };
    auto* window = port->controller().window();
    // The size asked for is the content's, below the menu bar.
    window->resize(options->width,
                   options->height + (window->menuWidget() ? window->menuWidget()->sizeHint().height() : 0));

    // Sets up the view state first (characters, then the optional selection, area and settings),
    // then presents the window, reports it opened and starts a refresh; the query is applied last,
    // through the model.
    port->showCharacters();
    if (options->select)
        port->select(*options->select);
    if (options->area)
        port->showArea(*options->area);
    if (options->settings)
        port->showSettings();
    port->present();
    port->browseOpened();
    port->refresh();
    if (options->query)
        port->model()->setQuery(*options->query);

    if (options->tabs > 0) {
        // Presses Tab that many times shortly before the picture, to show where the keyboard focus is.
        QTimer::singleShot(static_cast<int>(std::max(0.5, options->after - 1) * 1000), [&] {
            // The Tab timer fires one second before the grab, but never sooner than half a second:
            // with --after 3 at 2000 ms, with --after 1 at 500 ms.
            for (int i = 0; i < options->tabs; ++i) {
                QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
                QWidget* focused = QApplication::focusWidget();
                // Each press goes to whichever widget holds focus at that moment, so focus walks
                // forward; with nothing focused the window receives it.
                QCoreApplication::sendEvent(focused ? focused : window, &tab);
            }
        });
    }
    if (!options->grab.empty()) {
        // The grab ends the run whether or not the file was saved, so a failed save only prints a
        // message.
        QTimer::singleShot(static_cast<int>(options->after * 1000), [&] {
            const QPixmap shot = window->grab();
            if (!shot.save(QString::fromStdString(options->grab)))
                std::cerr << "could not write " << options->grab << "\n";
            QCoreApplication::quit();
        });
    }
    // Bounds a run without a grab; when both timers are set, whichever fires first quits.
    if (options->quitAfter > 0)
        QTimer::singleShot(static_cast<int>(options->quitAfter * 1000), [] { QCoreApplication::quit(); });
    const int status = app.exec();
    // Tears the window down explicitly before the other locals and the application are destroyed.
    port.reset();
    return status;
}
