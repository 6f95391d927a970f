#pragma once

#include "Wrenlings/ShellPorts.h"
#include "WrenlingsUI/views/shell/MainMenuBar.h"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

class QWidget;

namespace wrenlings {

class AppSession;
class ArtStore;
class BrowseCatalog;
class BrowseModel;
class BrowseWindowController;
class SettingsModel;
class StageClock;
class StageModel;
struct Visit;

// The Browse window as the application controller drives it: the Browse model over the session and the
// catalog, and its window controller, behind the controller's port.
class BrowseWindowPort final : public BrowsePort {
  public:
    // What the application does for the window.
    struct Hooks {
        // "Try in notch": show the visit on the notch stage (unless setup is showing).
        std::function<void(const Visit&, const Pack&)> onTry;
        // Browse changed the crew: redraw the status item.
        std::function<void()> onCrewChanged;
        // The ids whose art the window still wants; the owner keeps them with the crew's.
        std::function<void(const std::set<std::string>&)> onKeepArt;
        // Fills in a Settings model before its pane shows.
        std::function<void(SettingsModel&)> prepareSettings;
        // The Settings pane's view; without one the pane is empty.
        std::function<QWidget*(std::shared_ptr<SettingsModel>)> settingsView;
        // The desktop's reduce-motion setting (`MotionProbe::reduceMotion()` in the application).
        bool reduceMotion = false;
        // The main menu's application commands (about, settings, quit); the window fills in find, hide,
        // minimize, close and bring all to front itself where these are empty.
        MainMenu::Handlers menu;
    };

    BrowseWindowPort(AppSession& session, std::shared_ptr<BrowseCatalog> catalog,
                     std::shared_ptr<StageModel> stage, std::optional<std::string> selected,
                     std::shared_ptr<ArtStore> art, std::shared_ptr<StageClock> clock, Hooks hooks);
    ~BrowseWindowPort() override;

    void showCharacters() override;
    void select(const std::string& packID) override;
    void showArea(const std::string& theme) override;
    void clearSelection() override;
    void showSettings() override;
    void showUpdates() override;
    void present() override;
    void bringForward() override;
    void browseOpened() override;
    void refresh() override;
    void packsChanged() override;

    const std::shared_ptr<BrowseModel>& model() const { return browseModel; }
    BrowseWindowController& controller() const { return *windowController; }

  private:
    std::shared_ptr<BrowseModel> browseModel;
    std::unique_ptr<BrowseWindowController> windowController;
};

} // namespace wrenlings
