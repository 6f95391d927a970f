// Shows the notch panel with one built-in character so that the stage can be seen and judged:
//   wrenlings-stage-preview [--pack ID] [--moment ID] [--kind reminder|greeting|reaction] [--text TEXT]
//                           [--expression NAME] [--hold SECONDS] [--hover] [--quit-after SECONDS]
// "Done" and "Later" answer the card; the character then says its "thanks" or "snoozed" line.
#include "WrenlingsUI/models/stage/NotchGeometry.h"
#include "WrenlingsUI/models/stage/PointerWatch.h"
#include "WrenlingsUI/models/stage/StageModel.h"
#include "WrenlingsUI/views/stage/ArtStore.h"
#include "WrenlingsUI/views/kit/MainQueueClock.h"
#include "WrenlingsUI/views/stage/NotchPanel.h"
#include "WrenlingsUI/views/stage/ScreenSpace.h"
#include "WrenlingsUI/views/stage/StageView.h"
#include "WrenlingsUI/views/kit/WRType.h"

#include "WrenlingsData/DataBundle.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCursor>
#include <QTimer>

#include <cstdio>
#include <filesystem>
#include <limits>

using namespace wrenlings;

namespace {

// Uses the bundled packs folder when it exists, and otherwise the source tree's resources/Packs.
std::filesystem::path packsFolder() {
    const auto bundled = DataBundle::packsURL();
    std::error_code ec;
    if (std::filesystem::is_directory(bundled, ec))
        return bundled;
    return std::filesystem::path(WRENLINGS_SOURCE_DIR) / "resources" / "Packs";
}

// Returns the first line a pack has for a moment. It returns nothing when the moment is missing or
// has an empty list, and callers treat that as "no line".
std::optional<Line> firstLine(const Pack& pack, const std::string& moment) {
    const auto it = pack.lines.find(moment);
    if (it == pack.lines.end() || it->second.empty())
        return std::nullopt;
    return it->second.front();
}

// Any other value, typos included, shows a reminder.
VisitKind kindFrom(const QString& s) {
    if (s == "greeting")
        return VisitKind::greeting;
    if (s == "reaction")
        return VisitKind::reaction;
    return VisitKind::reminder;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Hiding or closing the panel does not end the app. It ends through --quit-after or from
    // outside.
    app.setQuitOnLastWindowClosed(false);
    QCommandLineParser cli;
    cli.addHelpOption();
    cli.addOptions({{"pack", "Built-in pack id.", "id", "ollie"},
                    {"moment", "Moment whose first line is shown.", "id", "hello"},
                    {"kind", "reminder, greeting or reaction.", "kind", "reminder"},
                    {"text", "Say this text instead of the moment's line.", "text"},
                    {"expression", "Face for --text.", "name", "happy"},
                    {"hold", "Seconds before the character leaves (default: until answered).", "seconds"},
                    {"hover", "Show the stage as while the pointer rests on it."},
                    {"quit-after", "Quit after this many seconds.", "seconds"}});
    cli.process(app);

    WRType::registerFonts();
    const auto folder = packsFolder();
    const std::string packID = cli.value("pack").toStdString();
    // The id is checked before it is joined into a path under the packs folder.
    if (!isPackID(packID)) {
        std::fprintf(stderr, "not a pack id: %s\n", packID.c_str());
        return 2;
    }
    const auto loaded = Pack::load(folder / packID / "pack.json");
    if (!loaded) {
        std::fprintf(stderr, "could not read pack %s in %s\n", packID.c_str(), folder.c_str());
        return 1;
    }
    const Pack pack = *loaded;
    const std::string moment = cli.value("moment").toStdString();
    Line line;
    // --text takes precedence over --moment. An unknown --expression name falls back to happy,
    // while a moment with no line is an error with status 1.
    if (cli.isSet("text")) {
        line.text = cli.value("text").toStdString();
        line.expression =
            expressionFromRawValue(cli.value("expression").toStdString()).value_or(Expression::happy);
    } else if (auto found = firstLine(pack, moment)) {
        line = *found;
    } else {
        std::fprintf(stderr, "pack %s has no line for %s\n", packID.c_str(), moment.c_str());
        return 1;
    }

    // The art store is given only this one pack and no extra directories.
    auto art = std::make_shared<ArtStore>(folder, std::map<std::string, std::filesystem::path>{},
                                          std::map<std::string, Pack>{{pack.id, pack}});
    auto stage = std::make_shared<StageModel>(std::make_shared<MainQueueClock>());
    auto regions = std::make_shared<ClickRegions>();

    const auto screens = ScreenSpace::live();
    // The layout comes from the live screens. Without one the panel cannot be placed, so the tool
    // exits.
    const auto layout = NotchGeometry::layout(screens);
    if (!layout) {
        std::fprintf(stderr, "no screen\n");
        return 1;
    }
    NotchPanel panel;
    auto* view = new StageView(stage, art, QSizeF(layout->notch.width, layout->notch.height), false);
    view->setClickRegions(regions);
    panel.setContent(view);
    // Rectangles are kept in ScreenSpace's own coordinates and converted against the primary
    // screen's geometry. The pointer and panel frame below are converted back the same way, so
    // PointerWatch compares like with like.
    panel.place(ScreenSpace::toQt(layout->panel, ScreenSpace::primaryGeometry()));

    PointerWatch watch(regions);
    watch.pointer = [] {
        return ScreenSpace::fromQt(QPointF(QCursor::pos()), ScreenSpace::primaryGeometry());
    };
    // A hidden panel reports no frame.
    watch.panelFrame = [&panel]() -> std::optional<Rect> {
        if (!panel.isVisible())
            return std::nullopt;
        return ScreenSpace::fromQt(QRectF(panel.geometry()), ScreenSpace::primaryGeometry());
    };
    const bool forceHover = cli.isSet("hover");
    // With --hover, the watch is handed an empty list of stages, which leaves the stage to the
    // setHovering(true) call below.
    watch.stages = [&stage, forceHover]() -> std::vector<StageModel*> {
        if (forceHover)
            return {};
        return {stage.get()};
    };
    // Where the watch reports that the panel does not take the mouse, the panel lets mouse events
    // pass through.
    watch.onTakesMouse = [&panel](bool takes) { panel.setIgnoresMouseEvents(!takes); };
    // Copies the view's click regions to the panel each time the view reports a change.
    QObject::connect(view, &StageView::clickRegionsChanged, &panel,
                     [&panel, regions] { panel.setClickRegions(regions->rects()); });
    QObject::connect(view, &StageView::pointerMoved, &panel, [&watch] { watch.update(); });
    // No global pointer events here: a gentle poll stands in for them.
    QTimer poll;
    // Polls every 100 ms, so pointer changes outside the view are seen within about a tenth of a
    // second.
    poll.setInterval(100);
    QObject::connect(&poll, &QTimer::timeout, [&watch] { watch.update(); });
    poll.start();

    // Maps an answer to a follow-up line: done gives "thanks", snoozed gives "snoozed" and a poke
    // gives "poke". Other events, or a pack without that moment, give no reply.
    const auto answerLine = [&pack](const SchedulerEvent& e) -> std::optional<Line> {
        if (std::holds_alternative<SchedulerEvent::ReminderDone>(e.value))
            return firstLine(pack, "thanks");
        if (std::holds_alternative<SchedulerEvent::ReminderSnoozed>(e.value))
            return firstLine(pack, "snoozed");
        if (std::holds_alternative<SchedulerEvent::Poke>(e.value))
            return firstLine(pack, "poke");
        return std::nullopt;
    };
    std::weak_ptr<StageModel> weakStage = stage;
    // Prints the event's variant index, then shows the matching line as a reaction visit if the
    // stage still exists. `pack` is captured by reference and lives in main for the whole run.
    stage->onAnswer = [weakStage, answerLine, &pack](const SchedulerEvent& e) {
        std::printf("event %zu\n", e.value.index());
        std::fflush(stdout);
        auto s = weakStage.lock();
        if (!s)
            return;
        if (auto reaction = answerLine(e))
            s->show(Visit{pack.id, "reaction", *reaction, VisitKind::reaction}, pack);
    };

    panel.show();
    // The default hold is infinite, so the character stays until answered. --hold is read in
    // seconds, and a non-number reads as 0.
    std::optional<double> hold = std::numeric_limits<double>::infinity();
    if (cli.isSet("hold"))
        hold = cli.value("hold").toDouble();
    stage->show(Visit{pack.id, moment, line, kindFrom(cli.value("kind"))}, pack, hold);
    if (forceHover)
        stage->setHovering(true);

    // Fractional seconds are allowed; "1.5" quits after 1500 ms.
    if (cli.isSet("quit-after"))
        QTimer::singleShot(static_cast<int>(cli.value("quit-after").toDouble() * 1000), &app,
                           &QApplication::quit);
    return app.exec();
}
