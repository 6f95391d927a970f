#pragma once

// moc cannot parse the standard library's concepts that the model headers pull in.
#ifndef Q_MOC_RUN
#include "Wrenlings/ShellPorts.h"
#include "WrenlingsCore/Executor.h"
#include "WrenlingsUI/models/shell/MenuAction.h"
#include "WrenlingsUI/models/shell/MenuModel.h"
#include "WrenlingsUI/models/stage/ClickRegions.h"
#include "WrenlingsUI/models/stage/StageModel.h"
#endif

#include <QObject>
#include <QPointer>

#ifndef Q_MOC_RUN
#include "system/X11KeyFocus.h"
#endif

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QAbstractNativeEventFilter;
class QMenu;

namespace wrenlings {

class TrayIcon;
class ArtStore;
class NotchPanel;
class OnboardingModel;

// Posts work to the Qt main loop; safe to call from any thread.
class MainQueueExecutor final : public Executor {
  public:
    void post(std::function<void()> work) override;
};

// The desktop as Qt on X11 provides it: main-loop timers, the notch panel with the stage, the tray icon
// and its menu, the character art.
class QtPlatform final : public QObject, public ShellPlatform {
    Q_OBJECT
  public:
    QtPlatform();
    ~QtPlatform() override;
    // The stage and the click regions the panel's stage view shows and writes.
    void attach(std::shared_ptr<StageModel> stage, std::shared_ptr<ClickRegions> regions);

    // The tray menu's entries, asked for when it is about to open and, while a tray draws the exported menu,
    // at every change of what the app holds; and the chosen command.
    std::function<std::vector<MenuItemSpec>()> menuItems;
    std::function<void(const MenuAction&)> onAction;
    // Called when the pointer moves over the panel (the glue's pointer watch looks then).
    std::function<void()> onPanelPointer;
    // The running setup, shown in the panel while it exists.
    std::function<std::shared_ptr<OnboardingModel>()> setupModel;

    std::unique_ptr<RepeatingTimer> repeat(double interval, double tolerance,
                                           std::function<void()> body) override;
    void post(std::function<void()> body) override;
    void after(double seconds, std::function<void()> body) override;
    void terminate() override;

    std::vector<ScreenInfo> screens() override;
    Point pointerLocation() override;

    void setPanelContent(PanelContent content, Size notch) override;
    void placePanel(const Rect& frame) override;
    void orderPanel(bool front) override;
    std::optional<Rect> visiblePanelFrame() override;
    void setPanelIgnoresMouse(bool ignores) override;
    void setPanelAllowsKey(std::function<bool()> allows) override;
    void makePanelKey() override;
    // Whether a compositing manager runs: without one the panel is cut to what it draws.
    void setPanelComposited(bool composited);

    void installStatusItem() override;
    void setStatus(bool closed, const std::string& tooltip) override;
    // The XEmbed tray published other colours, or another tray came: the icon is drawn for it again.
    void trayColorsChanged();

    bool isRegular() override { return regular; }
    void setRegular(bool value) override { regular = value; }
    bool isActive() override;
    // Hands the keyboard back to the window that had it before the panel took it.
    void deactivate() override;
    bool hasKeyWindow() override;

    void makeArt(const std::filesystem::path& packsDirectory,
                 const std::map<std::string, std::filesystem::path>& directories,
                 const std::map<std::string, Pack>& packs) override;
    void setArtDirectories(const std::map<std::string, std::filesystem::path>& directories,
                           const std::map<std::string, Pack>& packs) override;
    void keepArt(const std::set<std::string>& ids) override;

    const std::shared_ptr<ArtStore>& art() const { return artStore; }
    NotchPanel& panel() const { return *notchPanel; }
    TrayIcon* tray() const { return trayIcon.get(); }
    QMenu* trayMenu() const { return menu.get(); }
    // Refills the menu the app draws itself from `menuItems` where its entries changed. The exported menu
    // has a road of its own (`exportMenu`).
    void rebuildMenu();

  private:
    std::shared_ptr<StageModel> stage;
    std::shared_ptr<ClickRegions> regions;
    std::shared_ptr<ArtStore> artStore;
    std::unique_ptr<NotchPanel> notchPanel;
    std::unique_ptr<QMenu> menu;
    std::unique_ptr<TrayIcon> trayIcon;
    // Who had the keyboard before the panel took it.
    std::optional<X11KeyFocus::Holder> keyHolder;
    // The panel was to let go of the keyboard while the app's own menu was open: it does once the menu
    // closes.
    bool resignAfterMenu = false;
    // The panel was to hide while the app's own menu was open: it does once the menu closes.
    bool hideAfterMenu = false;
    // A grab holds the keyboard while the panel's window has the input focus, as its focus events tell.
    bool keyGrabbed = false;
    std::unique_ptr<QAbstractNativeEventFilter> focusEvents;
    // The panel let go of the keyboard while a grab held it: the focus goes back once the grab ends, and the
    // panel hides then if it was to.
    bool keyBackAfterGrab = false;
    bool hideAfterGrab = false;
    bool regular = false;
    // The entries the tray menu holds, while they are known to be what it shows.
    std::optional<std::vector<MenuItemSpec>> shownItems;
    bool exportPosted = false;

    // Tells the exported menu the entries now, at once or once this turn of the loop is done: the one road
    // to it, taken at every change while a host draws it, when a host comes, and when a tray asks.
    void exportMenu();
    void postExport();
    void chosen(const MenuAction& action);
    xcb_window_t panelWindow() const;
    // Hands the keyboard back to the window that had it before the panel took it, while it is still the
    // panel's (or nobody's); under a grab, once it ends.
    void giveKeyBack();
    void resignPanelKey();
};

} // namespace wrenlings
