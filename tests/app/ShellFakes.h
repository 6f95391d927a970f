/*
 * Test doubles for the controller's ports; each records the calls made on it in public fields that
 * a test reads, and returns values a test sets beforehand. None of them acts on its own. Repeating
 * timers, posted closures and delayed closures are only stored. Catalog completions wait until
 * finish(). Updater changes reach the handler only through report(). So a test runs the controller
 * one step at a time and checks each step.
 */
#pragma once

#include "Wrenlings/AppController.h"
#include "WrenlingsUI/models/settings/UpdaterPort.h"
#include "WrenlingsUI/models/settings/UpdatesModel.h"

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace wrenlings::testing {

// Records what the controller asks of the desktop; timers and delays run only when a test says so.
class FakePlatform final : public ShellPlatform {
  public:
    // One repeating timer as the controller asked for it; the test runs `body` itself to simulate
    // a tick.
    struct Timer {
        double interval = 0;
        double tolerance = 0;
        std::function<void()> body;
        // Cleared when the controller drops its handle. `timers` still holds the entry afterwards,
        // so a test can tell a stopped timer from a live one.
        bool alive = true;
    };
    class Handle final : public RepeatingTimer {
      public:
        explicit Handle(std::shared_ptr<Timer> t) : timer(std::move(t)) {}
        // The Timer is shared with `timers`, so it outlives the handle. Destroying the handle
        // marks the timer dead instead of removing it.
        ~Handle() override { timer->alive = false; }
        std::shared_ptr<Timer> timer;
    };

    // Every timer ever made, dead ones included, in creation order.
    std::vector<std::shared_ptr<Timer>> timers;
    // Closures passed to post(), kept in order and never run by the fake; a test pops and runs
    // them.
    std::deque<std::function<void()>> posted;
    // Closures passed to after(), paired with their delay in seconds; runDelayed() runs them and
    // ignores the delay.
    std::vector<std::pair<double, std::function<void()>>> delayed;
    int terminations = 0;
    // One 1440x900 screen at the origin by default; tests replace the list to simulate other
    // layouts.
    std::vector<ScreenInfo> screenList{ScreenInfo{1, Rect{0, 0, 1440, 900}, 0, {}, {}, false, true}};
    Point pointer{0, 0};
    std::vector<std::pair<PanelContent, Size>> contents;
    std::optional<Rect> panelFrame;
    bool panelFront = false;
    bool ignoresMouse = true;
    std::function<bool()> allowsKey;
    int panelKeyRequests = 0;
    int statusInstalls = 0;
    std::vector<std::pair<bool, std::string>> statuses;
    bool regular = false;
    bool active = false;
    int deactivations = 0;
    int artMade = 0;
    std::vector<std::set<std::string>> kept;

    std::unique_ptr<RepeatingTimer> repeat(double interval, double tolerance,
                                           std::function<void()> body) override {
        // The handle and `timers` share one Timer, so a dead handle stays visible through `alive`.
        auto timer = std::make_shared<Timer>(Timer{interval, tolerance, std::move(body), true});
        timers.push_back(timer);
        return std::make_unique<Handle>(timer);
    }
    void post(std::function<void()> body) override { posted.push_back(std::move(body)); }
    void after(double seconds, std::function<void()> body) override {
        delayed.emplace_back(seconds, std::move(body));
    }
    void terminate() override { ++terminations; }
    std::vector<ScreenInfo> screens() override { return screenList; }
    Point pointerLocation() override { return pointer; }
    void setPanelContent(PanelContent content, Size notch) override { contents.emplace_back(content, notch); }
    void placePanel(const Rect& frame) override { panelFrame = frame; }
    void orderPanel(bool front) override { panelFront = front; }
    // The frame counts as visible only while the panel is ordered front. After orderPanel(false)
    // this returns nullopt, even though `panelFrame` keeps the last placement.
    std::optional<Rect> visiblePanelFrame() override { return panelFront ? panelFrame : std::nullopt; }
    void setPanelIgnoresMouse(bool ignores) override { ignoresMouse = ignores; }
    void setPanelAllowsKey(std::function<bool()> allows) override { allowsKey = std::move(allows); }
    void makePanelKey() override {
        // Counts a key request only when the controller has given a predicate and that predicate
        // returns true at this moment.
        if (allowsKey && allowsKey())
            ++panelKeyRequests;
    }
    void installStatusItem() override { ++statusInstalls; }
    void setStatus(bool closed, const std::string& tooltip) override {
        statuses.emplace_back(closed, tooltip);
    }
    bool isRegular() override { return regular; }
    void setRegular(bool value) override { regular = value; }
    bool isActive() override { return active; }
    void deactivate() override {
        ++deactivations;
        active = false;
    }
    bool hasKeyWindow() override { return false; }
    void makeArt(const std::filesystem::path&, const std::map<std::string, std::filesystem::path>&,
                 const std::map<std::string, Pack>&) override {
        ++artMade;
    }
    void setArtDirectories(const std::map<std::string, std::filesystem::path>&,
                           const std::map<std::string, Pack>&) override {}
    void keepArt(const std::set<std::string>& ids) override { kept.push_back(ids); }

    // The live timers with this interval.
    std::vector<std::shared_ptr<Timer>> live(double interval) const {
        std::vector<std::shared_ptr<Timer>> found;
        // Matches the interval exactly as a double, so a test must pass the same value the
        // controller used, e.g. 1.0, not a computed near value.
        for (const auto& t : timers)
            if (t->alive && t->interval == interval)
                found.push_back(t);
        return found;
    }
    // Runs the delayed closures (all of them, in order), then the posted ones.
    void runDelayed() {
        // The list is swapped out before running. A closure that calls after() adds to a fresh
        // `delayed`, which waits for the next runDelayed() call instead of being run now or
        // growing the loop.
        auto pending = std::exchange(delayed, {});
        for (auto& [seconds, body] : pending)
            body();
    }
};

class FakeSnapshots final : public SnapshotPort {
  public:
    Snapshot next = Snapshot::at(Date{}, Calendar::utc());
    bool fullscreen = false;
    int captures = 0;
    std::vector<std::optional<std::uint32_t>> fullscreenDisplays; // one per full-screen reading
    int starts = 0;
    int stops = 0;
    // Returns a copy of `next` stamped with the caller's time, so whatever `now` a test put in
    // `next` is overwritten.
    Snapshot capture(Date now) override {
        ++captures;
        Snapshot s = next;
        s.now = now;
        return s;
    }
    void start() override { ++starts; }
    void stop() override { ++stops; }
    // Records each display asked about, nullopt included, and answers with the same `fullscreen`
    // flag whichever display it is.
    bool isFrontmostFullscreen(std::optional<std::uint32_t> display) override {
        fullscreenDisplays.push_back(display);
        return fullscreen;
    }
};

class FakeCatalog final : public CatalogPort {
  public:
    int refreshes = 0;
    int updates = 0;
    std::optional<Date> last;
    std::map<std::string, std::string> versions;
    std::vector<std::function<void()>> pendingRefresh;
    std::vector<std::function<void()>> pendingUpdate;
    void refresh(std::function<void()> done) override {
        ++refreshes;
        pendingRefresh.push_back(std::move(done));
    }
    void updateInstalled(std::function<void()> done) override {
        ++updates;
        pendingUpdate.push_back(std::move(done));
    }
    std::optional<Date> lastSuccessfulRefresh() const override { return last; }
    void setBundledVersions(const std::map<std::string, std::string>& v) override { versions = v; }
    // Finishes the refresh and the update that follows it.
    void finish() {
        // Refreshes complete first, and `pendingUpdate` is swapped out only after they have run.
        // An update that a refresh's completion starts is therefore finished by this same call.
        // The swaps also make a completion that starts a new refresh queue it for the next
        // finish().
        for (auto& done : std::exchange(pendingRefresh, {}))
            done();
        for (auto& done : std::exchange(pendingUpdate, {}))
            done();
    }
};

// The updater under the Settings pane's updates model: a state the test sets and reports.
class FakeUpdater final : public UpdaterPort {
  public:
    UpdateState current = UpdateState::idle();
    std::function<void(const UpdateState&)> onChange;
    const UpdateState& state() const override { return current; }
    void setOnChange(std::function<void(const UpdateState&)> handler) override {
        onChange = std::move(handler);
    }
    bool automaticChecks() const override { return false; }
    void setAutomaticChecks(bool) override {}
    void start(std::function<void()>) override {}
    void checkNow(std::function<void()>) override {}
    bool installStaged() override { return false; }
    void report(UpdateState state) {
        // The new state is stored before the handler runs, so a handler that reads state() sees
        // the state being reported.
        current = std::move(state);
        if (onChange)
            onChange(current);
    }
};

class FakeUpdates final : public UpdatesPort {
  public:
    int starts = 0;
    int checks = 0;
    int installs = 0;
    bool installStarts = true;
    std::optional<std::string> ready;
    std::shared_ptr<UpdatesModel> model;
    void start() override { ++starts; }
    void checkNow() override { ++checks; }
    // Counts every attempt; whether the install counts as started follows `installStarts`, which
    // is true unless a test changes it.
    bool install() override {
        ++installs;
        return installStarts;
    }
    std::optional<std::string> readyVersion() const override { return ready; }
    std::shared_ptr<UpdatesModel> settingsModel() const override { return model; }
};

class FakeBrowse final : public BrowsePort {
  public:
    std::vector<std::string> calls;
    void showCharacters() override { calls.push_back("characters"); }
    void select(const std::string& id) override { calls.push_back("select " + id); }
    void showArea(const std::string& theme) override { calls.push_back("area " + theme); }
    void clearSelection() override { calls.push_back("clear"); }
    void showSettings() override { calls.push_back("settings"); }
    void showUpdates() override { calls.push_back("updates"); }
    void present() override { calls.push_back("present"); }
    void bringForward() override { calls.push_back("forward"); }
    void browseOpened() override { calls.push_back("opened"); }
    void refresh() override { calls.push_back("refresh"); }
    void packsChanged() override { calls.push_back("packsChanged"); }
    // Runs the port's onClose handler when one is set, and does nothing otherwise.
    void close() {
        if (onClose)
            onClose();
    }
};

} // namespace wrenlings::testing
