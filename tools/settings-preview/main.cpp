// Shows the Settings pane with the built-in packs and a sample crew, as the Browse window would:
//   wrenlings-settings-preview [--section Crew|Timing|General] [--size WxH] [--calendar-allowed]
//                              [--crew theme=pack,...] [--host ID] [--open NAME] [--quit-after SECONDS]
// Edits are printed as they are reported; "Allow Calendar access" grants access after a second.
#include "WrenlingsUI/models/settings/SettingsModel.h"
#include "WrenlingsUI/views/kit/FormControls.h"
#include "WrenlingsUI/views/kit/WRType.h"
#include "WrenlingsUI/views/settings/SettingsView.h"
#include "WrenlingsUI/views/stage/ArtStore.h"

#include "WrenlingsCore/Catalog.h"
#include "WrenlingsData/DataBundle.h"
#include "WrenlingsData/PackLoader.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QMenu>
#include <QTimer>

#include <clocale>
#include <cstdio>
#include <filesystem>

using namespace wrenlings;

namespace {

// Uses the bundled resources folder when it holds a Packs directory, and otherwise the source
// tree's resources folder. The error_code overload makes a missing or unreadable bundle count as
// absent instead of throwing.
std::filesystem::path resources() {
    const auto bundled = DataBundle::resourcesURL();
    std::error_code ec;
    if (std::filesystem::is_directory(bundled / "Packs", ec))
        return bundled;
    return std::filesystem::path(WRENLINGS_SOURCE_DIR) / "resources";
}

// Installed below as the model's onChange handler, so it prints one line for each reported edit.
// Themes are walked in crew.order, and a theme with no member prints "-". For example, order
// water,sleep with only water=melo set prints " water=melo sleep=-".
void print(const Crew& crew, const Settings& settings) {
    std::printf("crew:");
    for (const auto& theme : crew.order)
        std::printf(" %s=%s", theme.c_str(),
                    crew.members.contains(theme) ? crew.members.at(theme).c_str() : "-");
    std::printf(
        " host=%s | bedtime=%.1f meals=%zu budget=%d birthday=%s login=%d\n", crew.host.value_or("-").c_str(),
        settings.timing.bedtime, settings.timing.mealTimes.size(), static_cast<int>(settings.budget),
        settings.birthday
            ? (std::to_string(settings.birthday->month) + "/" + std::to_string(settings.birthday->day))
                  .c_str()
            : "-",
        settings.startAtLogin ? 1 : 0);
    // Flushes so that each edit shows up at once even when stdout is a pipe.
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C"); // numbers print with a point whatever the locale
    QCommandLineParser cli;
    cli.addHelpOption();
    // Options with a default (size, crew, host) always have a value. Section, open and quit-after
    // have none and are tested with isSet before use.
    cli.addOptions({{"section", "Scroll this section to the top.", "title"},
                    {"size", "Pane size.", "WxH", "880x720"},
                    {"calendar-allowed", "Calendar access is granted."},
                    {"crew", "Members as theme=pack, in order.", "list",
                     "water=melo,sleep=snooze,meals=mirchi,schedule=ticky,focus=ollie"},
                    {"host", "The host's pack id.", "id", "melo"},
                    {"open", "Open this control's menu or list (addToCrew, birthdayDay, ...).", "name"},
                    {"quit-after", "Quit after this many seconds.", "seconds"}});
    cli.process(app);
    WRType::registerFonts();

    const auto folder = resources();
    // The catalog is required, and without it the tool exits with status 1. Pack loading below
    // only reports its problems through the callback and carries on.
    auto catalog = Catalog::load(folder / "moments.json");
    if (!catalog) {
        std::fprintf(stderr, "could not read the moments catalog: %s\n", catalog.error().c_str());
        return 1;
    }
    // Messages arrive as string_views, which need not end in a null, so they are printed with an
    // explicit length.
    const auto loaded = PackLoader::load(folder / "Packs", std::nullopt, *catalog, [](std::string_view m) {
        std::fprintf(stderr, "%.*s\n", static_cast<int>(m.size()), m.data());
    });

    Crew crew;
    // Only entries that split into exactly two parts at '=' are used, so "water" or "a=b=c" are
    // dropped silently. Note the swapped order: "water=melo" calls crew.set("melo", "water").
    for (const QString& member : cli.value("crew").split(',', Qt::SkipEmptyParts)) {
        const auto parts = member.split('=');
        if (parts.size() == 2)
            crew.set(parts[1].toStdString(), parts[0].toStdString());
    }
    // Passing --host with an empty value leaves crew.host unset, which print shows as "-".
    if (!cli.value("host").isEmpty())
        crew.host = cli.value("host").toStdString();
    // Fixed sample values give the Timing and General sections something to show: a 23.5 bedtime,
    // one lunch meal time and a birthday.
    Settings settings;
    settings.onboarded = true;
    settings.timing.bedtime = 23.5;
    settings.timing.mealTimes = {{"lunch", 12.5}};
    settings.birthday = MonthDay{4, 12};

    auto model = std::make_shared<SettingsModel>(*catalog, loaded.packs, crew, settings);
    model->onChange = print;
    model->onBrowse = [] { std::printf("browse\n"), std::fflush(stdout); };
    // Starts from the --calendar-allowed flag. A request made from the pane grants access later
    // through the timer below.
    model->setCalendarAllowed(cli.isSet("calendar-allowed"));
    // The timer callback holds only a weak reference, so a grant that fires after the model is
    // gone does nothing.
    std::weak_ptr<SettingsModel> weak = model;
    model->onRequestCalendar = [weak] {
        QTimer::singleShot(1000, [weak] {
            if (auto m = weak.lock())
                m->setCalendarAllowed(true);
        });
    };

    auto art = std::make_shared<ArtStore>(folder / "Packs", loaded.directories, loaded.byID());
    SettingsView view(model, art);
    view.setWindowTitle("Settings");
    // Each dimension falls back on its own when it is missing, unparsable or not positive: "1200"
    // gives 1200x720, and "0x500" gives 880x500.
    const auto size = cli.value("size").split('x');
    view.resize(size.value(0).toInt() > 0 ? size.value(0).toInt() : 880,
                size.value(1).toInt() > 0 ? size.value(1).toInt() : 720);
    view.show();
    if (cli.isSet("section")) {
        const QString section = cli.value("section");
        // Posted with zero delay so the scroll runs from the event loop, after show(). With the
        // view as context, the call is dropped if the view is destroyed first.
        QTimer::singleShot(0, &view, [&view, section] { view.scrollToSection(section); });
    }
    if (cli.isSet("open")) {
        // Opened once the pane is drawn; a menu also opens its first submenu.
        const QString name = cli.value("open");
        // Looks the control up by object name: a MenuButton is clicked and a PopUpPicker shows its
        // list. When nothing matches, the tool only reports it on stderr and keeps running.
        QTimer::singleShot(800, &view, [&view, name] {
            if (auto* button = view.findChild<MenuButton*>(name)) {
                button->click();
                if (QMenu* menu = button->menu(); !menu->actions().isEmpty())
                    QTimer::singleShot(300, menu, [menu] { menu->setActiveAction(menu->actions().front()); });
            } else if (auto* picker = view.findChild<PopUpPicker*>(name)) {
                picker->showPopup();
            } else {
                std::fprintf(stderr, "no menu or list named %s\n", qPrintable(name));
            }
        });
    }
    // Fractional seconds are allowed, so "2.5" becomes 2500 ms. A non-number reads as 0 and quits
    // as soon as the loop runs.
    if (cli.isSet("quit-after"))
        QTimer::singleShot(static_cast<int>(cli.value("quit-after").toDouble() * 1000), &app,
                           &QApplication::quit);
    return app.exec();
}
