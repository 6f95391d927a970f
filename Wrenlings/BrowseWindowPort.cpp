/*
 * Wraps the Browse window behind the application controller's port. The constructor builds the
 * Browse model from the session and catalog, wires the hook callbacks onto it, and builds the
 * window controller over that model. It then fills in the default menu actions and places the
 * window. After that, each port method forwards to either the model or the window placement
 * helper.
 */
#include "Wrenlings/BrowseWindowPort.h"

#include "WrenlingsUI/models/browse/BrowseModel.h"
#include "WrenlingsUI/models/settings/SettingsModel.h"
#include "WrenlingsUI/views/browse/BrowseWindowController.h"
#include "WrenlingsUI/views/kit/WindowPlacement.h"
#include "WrenlingsUI/views/stage/ArtStore.h"

namespace wrenlings {

BrowseWindowPort::BrowseWindowPort(AppSession& session, std::shared_ptr<BrowseCatalog> catalog,
                                   std::shared_ptr<StageModel> stage, std::optional<std::string> selected,
                                   std::shared_ptr<ArtStore> art, std::shared_ptr<StageClock> clock,
                                   Hooks hooks)
    : browseModel(BrowseModel::make(session, std::move(catalog), std::move(stage), std::move(selected),
                                    std::move(clock))) {
    // The hooks are moved onto the model before the window controller exists, so the controller
    // starts from a model that is already fully wired.
    browseModel->onTry = std::move(hooks.onTry);
    browseModel->onCrewChanged = std::move(hooks.onCrewChanged);
    browseModel->onKeepArt = std::move(hooks.onKeepArt);
    browseModel->prepareSettings = std::move(hooks.prepareSettings);
    // The controller shares the model through the same shared_ptr the port keeps, so `model()` and
    // the window see one model.
    windowController = std::make_unique<BrowseWindowController>(browseModel, std::move(art), nullptr,
                                                                std::move(hooks.settingsView));
    windowController->setReduceMotion(hooks.reduceMotion);
    // This captures the port itself, so a close reaches whatever `onClose` is set on the port at
    // that moment, including one set after construction.
    windowController->onClose = [this] {
        if (onClose)
            onClose();
    };
    // The window's main menu: the application's commands, and what the window does itself. It is the
    // application's only regular window, so hiding the application hides it (without closing it: the
    // next opening shows it as it was).
    MainMenu::Handlers menu = std::move(hooks.menu);
    // The default menu actions capture this raw pointer, which stays valid while
    // `windowController` owns the controller.
    BrowseWindowController* controller = windowController.get();
    // Each default is filled in only where the application left that handler empty, so an
    // application handler always wins.
    if (!menu.hide)
        menu.hide = [controller] { controller->window()->hide(); };
    if (!menu.bringAllToFront)
        menu.bringAllToFront = [this] { bringForward(); };
    if (!menu.find)
        menu.find = [controller] { controller->focusSearch(); };
    if (!menu.minimize)
        menu.minimize = [controller] { controller->window()->showMinimized(); };
    if (!menu.close)
        menu.close = [controller] { controller->window()->close(); };
    // The menu is built only after every default is in place, so the bar sees the complete set of
    // handlers.
    controller->installMenuBar(MainMenu::build(menu, controller->window()));

    // Centred once on its screen; later openings keep where the user put it while it fits there.
    WindowPlacement::fit(*windowController->window());
}

// The destructor is defined out of line because the header only forward-declares the model and
// controller types.
BrowseWindowPort::~BrowseWindowPort() = default;

void BrowseWindowPort::showCharacters() {
    browseModel->showCharacters();
}

void BrowseWindowPort::select(const std::string& packID) {
    browseModel->select(packID);
}

void BrowseWindowPort::showArea(const std::string& theme) {
    browseModel->show(theme);
}

void BrowseWindowPort::clearSelection() {
    browseModel->clearSelection();
}

void BrowseWindowPort::showSettings() {
    browseModel->showSettings();
}

void BrowseWindowPort::showUpdates() {
    browseModel->showUpdates();
}

// `present` and `bringForward` both go through `WindowPlacement::present` on the one window.
void BrowseWindowPort::present() {
    WindowPlacement::present(*windowController->window());
}

void BrowseWindowPort::bringForward() {
    WindowPlacement::present(*windowController->window());
}

void BrowseWindowPort::browseOpened() {
    browseModel->browseOpened();
}

void BrowseWindowPort::refresh() {
    browseModel->refresh();
}

void BrowseWindowPort::packsChanged() {
    browseModel->packsChanged();
}

} // namespace wrenlings
