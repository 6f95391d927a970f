#include "Wrenlings/QtPlatform.h"
#include "Wrenlings/WaylandSession.h"

#include "Wrenlings/tray/DBusMenuExporter.h"
#include "Wrenlings/tray/MenuBuilder.h"
#include "Wrenlings/tray/TrayIcon.h"
#include "WrenlingsData/DataBundle.h"
#include "WrenlingsUI/views/kit/MainQueueClock.h"
#include "WrenlingsUI/views/setup/OnboardingView.h"
#include "WrenlingsUI/views/stage/ArtStore.h"
#include "WrenlingsUI/views/stage/NotchPanel.h"
#include "WrenlingsUI/views/stage/ScreenSpace.h"
#include "WrenlingsUI/views/stage/StageView.h"
#include "system/X11Connection.h"
#include "system/X11KeyFocus.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QPalette>
#include <QTimer>
#include <QWindow>

#include <malloc.h>

namespace wrenlings {

void MainQueueExecutor::post(std::function<void()> work) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

namespace {

class QtRepeatingTimer final : public RepeatingTimer {
  public:
    QtRepeatingTimer(double interval, double tolerance, std::function<void()> body) {
        // Qt's coarse timers allow 5 % slack, very coarse ones whole seconds: both stay inside the
        // tolerances asked for, and let the kernel batch our wake-ups with others'.
        timer.setTimerType(tolerance >= 60 ? Qt::VeryCoarseTimer
                           : tolerance > 0 ? Qt::CoarseTimer
                                           : Qt::PreciseTimer);
        timer.setInterval(MainQueueClock::milliseconds(interval).value_or(std::numeric_limits<int>::max()));
        QObject::connect(&timer, &QTimer::timeout, std::move(body));
        timer.start();
    }

  private:
    QTimer timer;
};

QRegion regionOf(const std::vector<Rect>& rects) {
    QRegion region;
    for (const Rect& r : rects)
        region += QRectF(r.x, r.y, r.width, r.height).toAlignedRect();
    return region;
}

// Hands on the X focus events that Qt reads without telling: a grab taking the keyboard from the window with
// the input focus, the grab's end, and the focus moving while a grab holds the keyboard.
class FocusEvents final : public QAbstractNativeEventFilter {
  public:
    explicit FocusEvents(std::function<void(const xcb_focus_in_event_t&)> seen) : seen(std::move(seen)) {}

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        const auto kind = event->response_type & 0x7f;
        if (kind == XCB_FOCUS_IN || kind == XCB_FOCUS_OUT)
            seen(*reinterpret_cast<const xcb_focus_in_event_t*>(event));
        return false;
    }

  private:
    std::function<void(const xcb_focus_in_event_t&)> seen;
};

} // namespace

QtPlatform::QtPlatform() : notchPanel(std::make_unique<NotchPanel>()) {
    notchPanel->managedWhileKey = onWaylandSession();
    // Some compositors give an X window every click in its box, whatever its input shape: on a Wayland
    // session the island covers only what shows.
    notchPanel->fitsToDrawn = notchPanel->managedWhileKey;
    notchPanel->drawnReach = StageView::shadowReach;
    notchPanel->willTakeKey = [this] {
        keyBackAfterGrab = false;
        const auto x = X11Connection::shared();
        const auto holder = x ? X11KeyFocus::current(*x) : std::nullopt;
        if (holder && holder->focus != panelWindow())
            keyHolder = holder;
    };
    notchPanel->didResignKey = [this] { giveKeyBack(); };
    focusEvents = std::make_unique<FocusEvents>([this](const xcb_focus_in_event_t& event) {
        if (event.event != panelWindow() || event.detail == XCB_NOTIFY_DETAIL_POINTER)
            return;
        keyGrabbed = event.mode == XCB_NOTIFY_MODE_GRAB || event.mode == XCB_NOTIFY_MODE_WHILE_GRABBED;
        // The grab ended, or the focus moved on: the keyboard held for its end goes back now, or stays where
        // it went, and a hide held with it is done.
        if (keyBackAfterGrab && event.mode != XCB_NOTIFY_MODE_GRAB)
            post([this] {
                if (!keyBackAfterGrab)
                    return;
                giveKeyBack();
                if (!keyBackAfterGrab && std::exchange(hideAfterGrab, false))
                    orderPanel(false);
            });
    });
    QCoreApplication::instance()->installNativeEventFilter(focusEvents.get());
}

xcb_window_t QtPlatform::panelWindow() const {
    return notchPanel->windowHandle() ? static_cast<xcb_window_t>(notchPanel->windowHandle()->winId())
                                      : XCB_NONE;
}

void QtPlatform::giveKeyBack() {
    keyBackAfterGrab = false;
    const auto holder = std::exchange(keyHolder, std::nullopt);
    const auto x = X11Connection::shared();
    const auto now = x && holder ? X11KeyFocus::current(*x) : std::nullopt;
    if (!now)
        return;
    // Only while the keyboard is still the panel's (or, the panel gone, nobody's): a window the user went
    // to meanwhile keeps it.
    const bool panels = now->focus == panelWindow() || now->focus == x->root() || now->focus == XCB_NONE ||
                        now->focus == XCB_INPUT_FOCUS_POINTER_ROOT;
    if (!panels)
        return;
    // A grab holds the keyboard while the input focus is still the panel's, as another program's open menu
    // does (or the app's own, whose end is not read yet). A toolkit that hands the menu's keys to its own
    // window with the input focus would lose them to the window given it now, and so would it to the one the
    // window manager activates when the focus falls to the root: the panel keeps the focus until the grab
    // ends.
    if (now->focus == panelWindow() && keyGrabbed) {
        keyHolder = holder;
        keyBackAfterGrab = true;
        return;
    }
    X11KeyFocus::giveBack(*x, *holder);
}

void QtPlatform::attach(std::shared_ptr<StageModel> stageModel, std::shared_ptr<ClickRegions> clickRegions) {
    stage = std::move(stageModel);
    regions = std::move(clickRegions);
}

QtPlatform::~QtPlatform() = default;

std::unique_ptr<RepeatingTimer> QtPlatform::repeat(double interval, double tolerance,
                                                   std::function<void()> body) {
    return std::make_unique<QtRepeatingTimer>(interval, tolerance, std::move(body));
}

void QtPlatform::post(std::function<void()> body) {
    QMetaObject::invokeMethod(this, std::move(body), Qt::QueuedConnection);
}

void QtPlatform::after(double seconds, std::function<void()> body) {
    if (const auto ms = MainQueueClock::milliseconds(seconds))
        QTimer::singleShot(*ms, this, std::move(body));
}

void QtPlatform::terminate() {
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
}

std::vector<ScreenInfo> QtPlatform::screens() {
    return ScreenSpace::live();
}

Point QtPlatform::pointerLocation() {
    return ScreenSpace::fromQt(QPointF(QCursor::pos()), ScreenSpace::primaryGeometry());
}

void QtPlatform::setPanelContent(PanelContent content, Size notch) {
    const QSizeF size(notch.width, notch.height);
    QWidget* view = nullptr;
    const auto model = content == PanelContent::setup && setupModel ? setupModel() : nullptr;
    if (model) {
        auto* setup = new OnboardingView(model, artStore, size);
        connect(setup, &OnboardingView::clickRegionsChanged, this,
                [this] { notchPanel->setClickRegions(regions->rects()); });
        setup->setClickRegions(regions);
        connect(setup, &OnboardingView::pointerMoved, this, [this] {
            if (onPanelPointer)
                onPanelPointer();
        });
        view = setup;
    } else {
        auto* stageView = new StageView(stage, artStore, size, false);
        // The panel's input shape follows the regions the view writes.
        connect(stageView, &StageView::clickRegionsChanged, this,
                [this] { notchPanel->setClickRegions(regions->rects()); });
        stageView->setClickRegions(regions);
        connect(stageView, &StageView::drawnRegionChanged, this,
                [this, stageView] { notchPanel->setDrawnRegion(stageView->drawnRegion()); });
        connect(stageView, &StageView::pointerMoved, this, [this] {
            if (onPanelPointer)
                onPanelPointer();
        });
        view = stageView;
    }
    notchPanel->setContent(view);
    notchPanel->setClickRegions(regions->rects());
    // The stage says what it draws, also while nothing of it shows; setup's cards, peeks and practice stage
    // are read from their pixels, starting from their frames.
    auto* stageView = qobject_cast<StageView*>(view);
    notchPanel->setDrawnFromPixels(stageView == nullptr);
    notchPanel->setDrawnRegion(stageView ? stageView->drawnRegion() : regionOf(regions->rects()));
}

void QtPlatform::placePanel(const Rect& frame) {
    notchPanel->place(ScreenSpace::toQt(frame, ScreenSpace::primaryGeometry()));
}

void QtPlatform::orderPanel(bool front) {
    hideAfterMenu = false;
    hideAfterGrab = false;
    if (!front && menu && menu->isVisible() && notchPanel->isVisible()) {
        // Hiding the panel that holds the keyboard makes the app inactive, and Qt then closes every open
        // menu: under the app's own open menu (setup ending) it hides once the menu closes, if it still
        // should.
        hideAfterMenu = true;
        return;
    }
    if (front) {
        notchPanel->show();
        notchPanel->raise();
    } else {
        // A hidden window's keyboard would fall to the root window: it goes back where it came from.
        notchPanel->resignKey();
        // Under another program's grab the panel holds the focus until the grab ends, and hides then.
        if (keyBackAfterGrab && notchPanel->isVisible()) {
            hideAfterGrab = true;
            return;
        }
        notchPanel->hide();
    }
}

std::optional<Rect> QtPlatform::visiblePanelFrame() {
    if (!notchPanel->isShown())
        return std::nullopt;
    return ScreenSpace::fromQt(QRectF(notchPanel->frame()), ScreenSpace::primaryGeometry());
}

void QtPlatform::setPanelIgnoresMouse(bool ignores) {
    notchPanel->setIgnoresMouseEvents(ignores);
}

void QtPlatform::setPanelAllowsKey(std::function<bool()> allows) {
    notchPanel->allowsKey = allows ? std::move(allows) : [] { return false; };
    if (!notchPanel->canBecomeKey())
        resignPanelKey();
}

void QtPlatform::makePanelKey() {
    if (notchPanel->requestKey())
        resignAfterMenu = false;
}

void QtPlatform::deactivate() {
    resignPanelKey();
}

void QtPlatform::resignPanelKey() {
    // The panel letting go of the keyboard makes the app inactive, and Qt then closes every open menu: under
    // the app's own open menu (setup ending), it lets go once the menu closes.
    if (menu && menu->isVisible()) {
        resignAfterMenu = true;
        return;
    }
    notchPanel->resignKey();
}

void QtPlatform::setPanelComposited(bool composited) {
    notchPanel->setComposited(composited);
}

void QtPlatform::installStatusItem() {
    menu = std::make_unique<QMenu>();
    connect(menu.get(), &QMenu::aboutToShow, this, &QtPlatform::rebuildMenu);
    // Once the menu is gone, and the command chosen from it has run: what is wanted then, which the command
    // may have changed.
    connect(menu.get(), &QMenu::aboutToHide, this, [this] {
        if (hideAfterMenu || resignAfterMenu)
            QTimer::singleShot(0, this, [this] {
                if (std::exchange(hideAfterMenu, false))
                    orderPanel(false);
                if (std::exchange(resignAfterMenu, false))
                    notchPanel->resignKey();
            });
    });
    const Logger log("app");
    trayIcon = std::make_unique<TrayIcon>(
        *menu, TrayIcon::Options{.bus = QDBusConnection::sessionBus(),
                                 .iconThemePath = TrayIcon::themeFolder(DataBundle::resourcesURL()),
                                 .log = log.function(LogLevel::defaultLevel),
                                 .logError = log.function(LogLevel::error)});
    trayIcon->aboutToOpen = [this] { rebuildMenu(); };
    trayIcon->onHostCame = [this] { exportMenu(); };
    // A tray may come after the app (a session's panel starting beside it): the icon waits for one, and
    // says where it went, or that none came.
    trayIcon->install();
    if (DBusMenuExporter* exporter = trayIcon->exporter()) {
        exporter->aboutToShow = [this] { exportMenu(); };
        exporter->onAction = [this](const MenuAction& action) { chosen(action); };
    }
}

void QtPlatform::setStatus(bool closed, const std::string& tooltip) {
    if (!trayIcon)
        return;
    trayIcon->setStatus(closed, QString::fromStdString(tooltip));
    // Every change of what the app holds comes through here. Trays that draw the exported menu draw at once
    // from what they last read, so they are told now. With no such tray the menu is filled when it opens,
    // and the tick adds no work.
    if (trayIcon->hostDrawsMenu())
        postExport();
}

void QtPlatform::postExport() {
    if (exportPosted)
        return;
    // One look at the entries for all the changes of one turn of the loop.
    exportPosted = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            exportPosted = false;
            exportMenu();
        },
        Qt::QueuedConnection);
}

void QtPlatform::exportMenu() {
    DBusMenuExporter* exporter = trayIcon ? trayIcon->exporter() : nullptr;
    if (exporter && menuItems)
        exporter->setItems(menuItems());
}

void QtPlatform::chosen(const MenuAction& action) {
    if (onAction)
        onAction(action);
    // What the command changed reaches trays that draw the menu even where it changes nothing else.
    if (trayIcon && trayIcon->hostDrawsMenu())
        postExport();
}

void QtPlatform::trayColorsChanged() {
    if (trayIcon)
        trayIcon->panelColoursChanged();
}

void QtPlatform::rebuildMenu() {
    if (!menu || !menuItems)
        return;
    // An open menu is not changed under the pointer: the next opening fills it.
    if (menu->isVisible())
        return;
    std::vector<MenuItemSpec> items = menuItems();
    // The same entries keep the items they have: nothing is made anew.
    if (shownItems && *shownItems == items)
        return;
    MenuBuilder::fill(*menu, items, [this](const MenuAction& action) {
        // A click may have toggled a check that the entries still hold: the next look fills it again.
        shownItems.reset();
        chosen(action);
    });
    shownItems = std::move(items);
}

bool QtPlatform::isActive() {
    return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

bool QtPlatform::hasKeyWindow() {
    return QApplication::activeWindow() != nullptr;
}

void QtPlatform::makeArt(const std::filesystem::path& packsDirectory,
                         const std::map<std::string, std::filesystem::path>& directories,
                         const std::map<std::string, Pack>& packs) {
    artStore = std::make_shared<ArtStore>(packsDirectory, directories, packs);
}

void QtPlatform::setArtDirectories(const std::map<std::string, std::filesystem::path>& directories,
                                   const std::map<std::string, Pack>& packs) {
    if (artStore)
        artStore->setDirectories(directories, packs);
}

void QtPlatform::keepArt(const std::set<std::string>& ids) {
    if (!artStore)
        return;
    const std::size_t before = artStore->cacheSize();
    artStore->keepOnly(ids);
    // Cut frames are freed in the middle of the heap, where malloc would keep them.
    if (artStore->cacheSize() < before)
        malloc_trim(0);
}

} // namespace wrenlings
