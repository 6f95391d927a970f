#pragma once

#include "WrenlingsCore/Date.h"
#include "WrenlingsCore/Pack.h"
#include "WrenlingsCore/Snapshot.h"
#include "WrenlingsUI/models/stage/NotchGeometry.h"
#include "WrenlingsUI/models/stage/Rect.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace wrenlings {

// What the application controller asks of the desktop and of the services it starts. The controller
// holds every decision; these ports only carry them out, so that tests can drive the controller with
// fakes and a manual clock, and the Qt glue stays thin.

// A repeating main-loop timer; destroying the handle stops it.
class RepeatingTimer {
  public:
    virtual ~RepeatingTimer() = default;
};

// The main loop, the panel, the status item and the application object.
class ShellPlatform {
  public:
    enum class PanelContent { stage, setup };

    virtual ~ShellPlatform() = default;

    // Main loop. `repeat` fires every `interval` seconds, give or take `tolerance`; `post` runs the
    // closure on a later turn of the loop; `after` runs it once, `seconds` from now.
    virtual std::unique_ptr<RepeatingTimer> repeat(double interval, double tolerance,
                                                   std::function<void()> body) = 0;
    virtual void post(std::function<void()> body) = 0;
    virtual void after(double seconds, std::function<void()> body) = 0;
    // Ends the event loop; the controller's termination sequence runs when it has ended.
    virtual void terminate() = 0;

    // Screens, in the controller's coordinates (points, y up, origin at the primary screen's bottom-left).
    virtual std::vector<ScreenInfo> screens() = 0;
    virtual Point pointerLocation() = 0;

    // The notch panel.
    virtual void setPanelContent(PanelContent content, Size notch) = 0;
    virtual void placePanel(const Rect& frame) = 0;
    virtual void orderPanel(bool front) = 0;
    virtual std::optional<Rect> visiblePanelFrame() = 0;
    virtual void setPanelIgnoresMouse(bool ignores) = 0;
    virtual void setPanelAllowsKey(std::function<bool()> allows) = 0;
    // The panel takes the keyboard focus, if its `allowsKey` lets it (setup shown or asked for).
    virtual void makePanelKey() = 0;

    // The status item: it waits for a tray to come, and says itself where it went, or that none came.
    virtual void installStatusItem() = 0;
    virtual void setStatus(bool closed, const std::string& tooltip) = 0;

    // The application: a regular application shows its window in the task bar and has the main menu;
    // an accessory one only has the tray and the panel.
    virtual bool isRegular() = 0;
    virtual void setRegular(bool regular) = 0;
    virtual bool isActive() = 0;
    virtual void deactivate() = 0;
    virtual bool hasKeyWindow() = 0;

    // Character art shared by the stage, setup and Browse.
    virtual void makeArt(const std::filesystem::path& packsDirectory,
                         const std::map<std::string, std::filesystem::path>& directories,
                         const std::map<std::string, Pack>& packs) = 0;
    virtual void setArtDirectories(const std::map<std::string, std::filesystem::path>& directories,
                                   const std::map<std::string, Pack>& packs) = 0;
    virtual void keepArt(const std::set<std::string>& ids) = 0;
};

// The machine readings and their watchers.
class SnapshotPort {
  public:
    virtual ~SnapshotPort() = default;
    virtual Snapshot capture(Date now) = 0;
    virtual void start() = 0;
    virtual void stop() = 0;
    // Whether the frontmost application covers `display` (absent: the primary), read as a capture reads
    // it, without the rest of a capture.
    virtual bool isFrontmostFullscreen(std::optional<std::uint32_t> display) = 0;
    // Which display the full-screen test looks at; called by the source on each capture.
    std::function<std::optional<std::uint32_t>()> fullscreenDisplay;
    // On the main thread, after a confirmed change of the microphone or camera state.
    std::function<void()> onQuietSignalChange;
    // On the main thread, after the compositor told of a change to the native window in front (which it
    // is, its full screen or its place); X11's active window is followed by the X11 event watcher.
    std::function<void()> onFrontmostChange;
};

// The online catalog as the controller drives it.
class CatalogPort {
  public:
    virtual ~CatalogPort() = default;
    // Each runs in the background and calls `done` on the main thread when it has finished.
    virtual void refresh(std::function<void()> done) = 0;
    virtual void updateInstalled(std::function<void()> done) = 0;
    virtual std::optional<Date> lastSuccessfulRefresh() const = 0;
    virtual void setBundledVersions(const std::map<std::string, std::string>& versions) = 0;
    // Called on the main thread after each pack the service installed.
    std::function<void(const std::string&)> onInstalled;
};

// The updater's model as the controller drives it.
class UpdatesModel;

class UpdatesPort {
  public:
    virtual ~UpdatesPort() = default;
    virtual void start() = 0;
    virtual void checkNow() = 0;
    virtual bool install() = 0;
    virtual std::optional<std::string> readyVersion() const = 0;
    // The updater's state for the Settings pane; absent when there is none to show.
    virtual std::shared_ptr<UpdatesModel> settingsModel() const { return nullptr; }
};

class SettingsModel;
struct Visit;

// What the controller does for the Browse window it asks the glue to build.
struct BrowseHooks {
    // "Try in notch".
    std::function<void(const Visit&, const Pack&)> onTry;
    // Browse changed the crew.
    std::function<void()> onCrewChanged;
    // The ids whose art the window still wants.
    std::function<void(const std::set<std::string>&)> onKeepArt;
    // Fills in a Settings model before its pane shows.
    std::function<void(SettingsModel&)> prepareSettings;
    // The window's catalog refresh: the index and the installed packs, as one reload batch.
    std::function<void(std::function<void()> done)> refreshCatalog;
    // After a download the user started: load the pack now.
    std::function<void(const std::string& id)> afterDownload;
};

// The Browse window (its model and window controller) as the controller drives it.
class BrowsePort {
  public:
    virtual ~BrowsePort() = default;
    virtual void showCharacters() = 0;
    virtual void select(const std::string& packID) = 0;
    virtual void showArea(const std::string& theme) = 0;
    virtual void clearSelection() = 0;
    virtual void showSettings() = 0;
    // The Settings pane with its update rows in view.
    virtual void showUpdates() = 0;
    // Opens the window where it fits its screen: restored if minimised, raised and activated.
    virtual void present() = 0;
    // Restores the window if minimised, then raises and activates it.
    virtual void bringForward() = 0;
    virtual void browseOpened() = 0;
    virtual void refresh() = 0;
    virtual void packsChanged() = 0;
    // Set by the controller: the window is closing (its model is back on the Characters pane).
    std::function<void()> onClose;
};

} // namespace wrenlings
