// Shows the first-run setup in the notch panel with the built-in packs, walked to one step, so that it can be
// seen and judged:
//   wrenlings-onboarding-preview [--step hello|crew|timing|practice|final|goodbye] [--hover ID] [--open
//   THEME]
//                                [--themes A,B,C] [--tap A,B] [--open-birthday month|day]
//                                [--focus NAME] [--reduce-motion] [--quit-after SECONDS]
// Every control works as in the app; nothing is saved.
#include "WrenlingsUI/models/setup/OnboardingModel.h"
#include "WrenlingsUI/models/stage/NotchGeometry.h"
#include "WrenlingsUI/views/kit/MainQueueClock.h"
#include "WrenlingsUI/views/kit/WRType.h"
#include "WrenlingsUI/views/setup/OnboardingView.h"
#include "WrenlingsUI/views/setup/TimingWidgets.h"
#include "WrenlingsUI/views/stage/ArtStore.h"
#include "WrenlingsUI/views/stage/NotchPanel.h"
#include "WrenlingsUI/views/stage/ScreenSpace.h"

#include "WrenlingsData/DataBundle.h"
#include "WrenlingsData/PackLoader.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>

#include <cstdio>
#include <filesystem>

using namespace wrenlings;

namespace {

// Uses the bundled resources when they hold moments.json; otherwise falls back to the resources
// folder of the source tree.
std::filesystem::path resourcesFolder() {
    const auto bundled = DataBundle::resourcesURL();
    std::error_code ec;
    if (std::filesystem::is_regular_file(bundled / "moments.json", ec))
        return bundled;
    return std::filesystem::path(WRENLINGS_SOURCE_DIR) / "resources";
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Closing the panel does not end the program; it runs until --quit-after fires or it is
    // stopped.
    app.setQuitOnLastWindowClosed(false);
    QCommandLineParser cli;
    cli.addHelpOption();
    cli.addOptions(
        {{"step", "hello, crew, timing, practice, final or goodbye.", "step", "hello"},
         {"hover", "Rest the pointer on this pack's face (crew step).", "id"},
         {"open", "Open the list of other characters of this theme (crew step).", "theme"},
         {"themes", "Choose these themes instead of the defaults, comma-separated.", "keys"},
         {"tap", "Once shown, tap these theme chips in order, comma-separated (crew step).", "keys"},
         {"open-birthday", "Once shown, open the birthday's month or day grid (timing step).", "grid"},
         {"focus", "Once shown, put the keyboard on the card's control of this name (as Tab would).", "name"},
         {"reduce-motion", "Draw without animations."},
         {"quit-after", "Quit after this many seconds.", "seconds"}});
    cli.process(app);

    WRType::registerFonts();
    const auto resources = resourcesFolder();
    const auto catalog = Catalog::load(resources / "moments.json");
    if (!catalog) {
        std::fprintf(stderr, "could not read the moments catalog in %s: %s\n", resources.c_str(),
                     catalog.error().c_str());
        return 1;
    }
    // Each loader log line goes to stderr; %.*s prints the string_view without needing a
    // terminating zero.
    const PackLoad loaded = PackLoader::load(
        std::vector<std::filesystem::path>{resources / "Packs"}, *catalog,
        [](std::string_view line) { std::fprintf(stderr, "%.*s\n", int(line.size()), line.data()); });
    auto art = std::make_shared<ArtStore>(resources / "Packs", loaded.directories, loaded.byID());
    auto model = std::make_shared<OnboardingModel>(*catalog, loaded.packs, Crew{}, Settings{},
                                                   std::make_shared<MainQueueClock>());
    model->onDone = [] { std::printf("setup done\n"); };
    // A weak pointer, because the model stores this callback and a strong one would keep the model
    // alive through itself; every calendar request is granted at once.
    model->onRequestCalendar = [weak = std::weak_ptr<OnboardingModel>(model)] {
        if (auto m = weak.lock())
            m->setCalendarAllowed(true);
    };

    if (cli.isSet("themes")) {
        // The selection is copied because toggle changes it; every chip that is not locked is
        // switched off before the listed themes are toggled.
        for (const std::string& t : std::vector<std::string>(model->selectedThemes()))
            if (!model->chipLocked(t))
                model->toggle(t);
        for (const QString& t : cli.value("themes").split(QLatin1Char(','), Qt::SkipEmptyParts))
            model->toggle(t.toStdString());
    }
    const QString step = cli.value("step");
    // final and goodbye skip setup; otherwise crew takes one next, timing two and practice three,
    // and any other value except hello also takes three.
    if (step == "final" || step == "goodbye") {
        model->skipSetup();
        if (step == "goodbye")
            model->finishWithGoodbye();
    } else if (step != "hello") {
        model->next();
        if (step != "crew") {
            model->next();
            if (step != "timing")
                model->next();
        }
    }
    // Applied after the step is reached, so they act on the card that step shows.
    if (cli.isSet("open"))
        model->toggleChange(cli.value("open").toStdString());
    if (cli.isSet("hover"))
        model->hover(cli.value("hover").toStdString(), true);

    const auto screens = ScreenSpace::live();
    const auto layout = NotchGeometry::layout(screens);
    if (!layout) {
        std::fprintf(stderr, "no screen\n");
        return 1;
    }
    const QSize size = OnboardingView::panelSize;
    NotchPanel panel;
    // Weak for the same reason as above; once the model is gone, the panel may not become key.
    panel.allowsKey = [weak = std::weak_ptr<OnboardingModel>(model)] {
        auto m = weak.lock();
        return m && m->panelMayBecomeKey();
    };
    auto regions = std::make_shared<ClickRegions>();
    auto* view = new OnboardingView(model, art, QSizeF(layout->notch.width, layout->notch.height));
    if (cli.isSet("reduce-motion"))
        view->setReduceMotion(true);
    view->setClickRegions(regions);
    panel.setContent(view);
    panel.place(ScreenSpace::toQt(layout->panelOfSize(Size{double(size.width()), double(size.height())}),
                                  ScreenSpace::primaryGeometry()));
    panel.setIgnoresMouseEvents(false);
    panel.setClickRegions(regions->rects());
    // The view and the panel share one ClickRegions, and each change the view reports is copied to
    // the panel; capturing the panel by reference holds because it lives until app.exec returns.
    QObject::connect(view, &OnboardingView::clickRegionsChanged, &panel,
                     [&panel, regions] { panel.setClickRegions(regions->rects()); });
    panel.show();
    // As in the app, setup takes the keyboard when it shows.
    panel.requestKey();

    if (cli.isSet("tap")) {
        // Taps as the user makes them, on the shown card, a moment apart.
        int delay = 800;
        for (const QString& t : cli.value("tap").split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            QTimer::singleShot(delay, view, [model, theme = t.toStdString()] { model->toggle(theme); });
            delay += 400;
        }
    }
    if (cli.isSet("open-birthday")) {
        // Any value other than day opens the month grid; if no BirthdayControl is found after one
        // second, nothing happens.
        const bool day = cli.value("open-birthday") == "day";
        QTimer::singleShot(1000, view, [view, day] {
            if (auto* birthday = view->findChild<BirthdayControl*>()) {
                // As from the keyboard: the grid opens with the keyboard in it.
                QAbstractButton* button = day ? birthday->dayButton() : birthday->monthButton();
                button->setFocus(Qt::TabFocusReason);
                button->click();
            }
        });
    }
    if (cli.isSet("focus")) {
        QTimer::singleShot(1200, view, [view, name = cli.value("focus")] {
            for (auto* button : view->findChildren<QAbstractButton*>()) {
                // A control is matched by its accessible name, or by its text when it has none;
                // only the first visible match takes focus.
                const QString shown =
                    button->accessibleName().isEmpty() ? button->text() : button->accessibleName();
                if (shown == name && button->isVisible()) {
                    button->setFocus(Qt::TabFocusReason);
                    return;
                }
            }
            std::fprintf(stderr, "no control named %s\n", qPrintable(name));
        });
    }
    // Example: --quit-after 2.5 quits after 2500 ms; a value that is not a number reads as 0 and
    // quits as soon as the event loop runs.
    if (cli.isSet("quit-after"))
        QTimer::singleShot(static_cast<int>(cli.value("quit-after").toDouble() * 1000), &app,
                           &QApplication::quit);
    return app.exec();
}
