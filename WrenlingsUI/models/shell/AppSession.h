#pragma once

#include "WrenlingsCore/Calendar.h"
#include "WrenlingsCore/Catalog.h"
#include "WrenlingsCore/Crew.h"
#include "WrenlingsCore/Date.h"
#include "WrenlingsCore/EdgeDetectors.h"
#include "WrenlingsCore/Pack.h"
#include "WrenlingsCore/QuietReason.h"
#include "WrenlingsCore/Scheduler.h"
#include "WrenlingsCore/SchedulerEvent.h"
#include "WrenlingsCore/SchedulerState.h"
#include "WrenlingsCore/SeededGenerator.h"
#include "WrenlingsCore/Settings.h"
#include "WrenlingsCore/Snapshot.h"
#include "WrenlingsCore/Visit.h"
#include "WrenlingsUI/models/shell/DeepLink.h"
#include "WrenlingsUI/models/shell/MenuAction.h"
#include "WrenlingsUI/models/shell/MenuModel.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace wrenlings {

class OnboardingModel;
class SettingsModel;

// The model hub of the running application: the moments catalog, the loaded packs and the scheduler over
// them, the crew, the settings and the scheduler state. Turns ticks and user commands into changes of that
// state. It never touches the disk: after a change it calls `save` with the kind of file, and the owner
// writes it. Main thread only; callbacks run synchronously, after the change.
class AppSession {
  public:
    enum class File { settings, crew, state };

    // What a character says when the pointer rests on the notch.
    struct Peek {
        Pack pack;
        std::string text;
        friend bool operator==(const Peek&, const Peek&) = default;
    };

    // The face of a peeking character.
    static constexpr Expression peekExpression = Expression::curious;

    // `packs` keeps the given order; the scheduler takes the first pack of a repeated id.
    AppSession(Catalog catalog, std::vector<Pack> packs, Crew crew, Settings settings, SchedulerState state,
               Calendar calendar);
    ~AppSession();
    AppSession(const AppSession&) = delete;
    AppSession& operator=(const AppSession&) = delete;

    // Callbacks set by the owner. Each starts as doing nothing (`now` as the system clock); an empty
    // function is treated the same way.
    std::function<void(File)> save;
    std::function<void(bool)> applyStartAtLogin;
    std::function<void()> onCrewChange;
    std::function<Date()> now;
    // The updater's status for the menu; empty while no updater runs.
    std::function<MenuUpdates()> updates;
    // The running first-run setup, registered by the owner and cleared before setup's result is stored.
    std::weak_ptr<OnboardingModel> setupModel;

    const Catalog& catalog() const { return catalog_; }
    // Sorted by id after any reload.
    const std::vector<Pack>& packs() const { return packs_; }
    const Scheduler& scheduler() const { return scheduler_; }
    const Calendar& calendar() const { return calendar_; }
    const Crew& crew() const { return crew_; }
    const Settings& settings() const { return settings_; }
    const SchedulerState& state() const { return state_; }
    // The Settings pane's model while it is attached.
    const std::shared_ptr<SettingsModel>& settingsModel() const { return settingsModel_; }
    // A link that arrived before setup was finished.
    const std::optional<DeepLink>& pendingLink() const { return pendingLink_; }

    // MARK: Lookups

    bool onboarded() const { return settings_.onboarded; }
    // The first loaded pack with the id. Valid until the next `reloadPacks`.
    const Pack* pack(std::string_view id) const;
    // The crew without the themes whose member's pack is not loaded (members of themes outside `order` are
    // kept). The scheduler, the hover peek and the host use it; the menu's crew list uses the stored crew.
    Crew loadedCrew() const;
    // The pack of the loaded crew's host, if any. Valid until the next `reloadPacks`.
    const Pack* host() const;
    // Every member of the stored crew, loaded or not: the art cache keeps these.
    std::set<std::string> artToKeep() const;

    // Replaces the packs (the complete set after an install) and the scheduler; an attached Settings model
    // gets the new list. Saves nothing and leaves the crew alone.
    void reloadPacks(const std::map<std::string, Pack>& packs);

    // MARK: Tick

    // One scheduler step: nothing at all before setup is finished. Afterwards adds the edge events to
    // `extra`, drops answers and pokes about packs outside the loaded crew, adds `focusRanOut` once the
    // focus deadline is reached, runs the scheduler over the loaded crew and saves the state.
    std::optional<Visit> tick(const Snapshot& snapshot, std::vector<SchedulerEvent> extra, RandomSource rng);
    std::optional<QuietReason> quietReason(const Snapshot& snapshot) const;

    // MARK: Glances and commands

    // Who says what when the pointer rests on the notch; nothing before setup, during a call, with a camera
    // running, over a full-screen application or without a loaded crew member.
    std::optional<Peek> peek(const Snapshot& snapshot) const;
    std::optional<std::string> peekText(const Snapshot& snapshot) const;
    std::vector<MenuItemSpec> menuItems(const Snapshot& snapshot) const;
    std::string statusTooltip(const Snapshot& snapshot) const;
    // Applies a command to the crew and state, saves what changed and answers what the owner must do.
    // Before setup only `finishSetup` and `quit` do anything.
    MenuEffect perform(const MenuAction& action, Date now);
    // The loaded pack's name, else a name made from the id ("red-fox" reads "Red Fox").
    std::string name(std::string_view id) const;

    // MARK: Settings pane, setup and links

    // The attached Settings model brought up to date, or a new one attached.
    std::shared_ptr<SettingsModel> openSettingsModel();
    // Detaches the model; its later edits reach nobody.
    void closeSettings();
    // Takes over the result of setup and marks the user onboarded; saves crew, settings and state.
    void finishOnboarding(Crew crew, Settings settings, Date now);
    // The crew first-run setup starts from.
    const Crew& setupCrew() const { return crew_; }
    // After setup a link acts at once; before, it waits (replacing a waiting one) and setup comes forward.
    MenuEffect open(const DeepLink& link);
    // The name of the character a waiting link names.
    std::optional<std::string> waitingLinkName() const;
    std::optional<std::string> linkName(const DeepLink& link) const;
    // The waiting link, forgotten; nothing before setup is finished.
    std::optional<DeepLink> takePendingLink();
    // What to open once setup has ended: a waiting link wins over the user's choice of Browse.
    MenuEffect afterSetup(bool browse);

  private:
    friend struct AppSessionTestAccess;

    // What a tick hands to the scheduler: `extra`, then the edge events (advancing the detectors), without
    // events about packs outside the loaded crew, and `focusRanOut` once the focus deadline is reached.
    std::vector<SchedulerEvent> tickEvents(const Snapshot& snapshot, std::vector<SchedulerEvent> extra,
                                           const Crew& loaded);
    // Every edit of the attached Settings model; works out itself which of the two changed.
    void settingsChanged(Crew crew, Settings settings);
    bool markBirthdayIfToday(Date date);

    void requestSave(File file);
    void startAtLogin(bool on);
    void crewChanged();
    Date currentDate() const;

    Catalog catalog_;
    std::vector<Pack> packs_;
    Scheduler scheduler_;
    Calendar calendar_;
    Crew crew_;
    Settings settings_;
    SchedulerState state_;
    std::shared_ptr<SettingsModel> settingsModel_;
    std::optional<DeepLink> pendingLink_;
    EdgeDetectors edges_;
    // The Settings model's callback holds this weakly, so that it does nothing once the session is gone.
    std::shared_ptr<AppSession*> self_;
};

} // namespace wrenlings
