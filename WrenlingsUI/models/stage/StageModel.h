#pragma once

#include "WrenlingsCore/Observer.h"
#include "WrenlingsCore/Pack.h"
#include "WrenlingsCore/SchedulerEvent.h"
#include "WrenlingsCore/Visit.h"
#include "WrenlingsUI/models/stage/Motion.h"
#include "WrenlingsUI/models/stage/StageClock.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wrenlings {

// An action pill under the current line.
struct StageAction {
    std::string id;
    std::string title;
    bool prominent = false;

    friend bool operator==(const StageAction&, const StageAction&) = default;
};

// The published properties of a stage, for observers that want to know what changed.
enum class StageProperty {
    actions,
    pack,
    visit,
    open,
    peeked,
    bubble,
    bounce,
    answered,
    hovering,
    justClosed
};
inline constexpr std::size_t stagePropertyCount = 10;

// One published change and the curve the view should animate it with.
struct StageChange {
    StageProperty property;
    Animation animation;
};

// The state machine behind one stage: brings a character out of the notch, shows a line in a bubble,
// holds it, reacts to answers, pokes, hovering and the close button, and pulls the character back.
// Main thread only. No delayed work is ever cancelled: every request that replaces what is on stage
// advances `generation`, and delayed bodies of an older generation do nothing.
class StageModel {
  public:
    enum class Answer { later, done };

    struct Timing {
        static constexpr double peekDelay = 0.22;
        static constexpr double reminderHold = 9.0;
        static constexpr double otherHold = 6.0;
        static constexpr double hoverRecheck = 1.5;
        static constexpr double bubbleIn = 0.62;
        static constexpr double sayDelay = 0.12;
        static constexpr double swapDelay = 0.55;
        static constexpr double answeredHold = 2.0;
        static constexpr double closeGrace = 0.5;
        // Choreography used only inside the operations.
        static constexpr double bounceSettle = 0.18;
        static constexpr double pullBackClose = 0.34;
        static constexpr double pullBackFinish = 0.35;
    };

    // The curves of each step, for the view.
    struct Curves {
        static constexpr Animation dropIn = Animation::spring(0.38, 0.78);
        static constexpr Animation rise = Animation::spring(0.5, 0.68);
        static constexpr Animation bubbleUp = Animation::spring(0.34, 0.8);
        static constexpr Animation hop = Animation::spring(0.25, 0.5);
        static constexpr Animation settle = Animation::spring(0.3, 0.6);
        static constexpr Animation bubbleSwapOut = Animation::easeOut(0.12);
        static constexpr Animation bubbleLeave = Animation::easeIn(0.14);
        static constexpr Animation sink = Animation::easeIn(0.28, 0.08);
        static constexpr Animation hopStop = Animation::easeOut(0.1);
        static constexpr Animation closeUp = Animation::spring(0.32, 0.9);
    };

    explicit StageModel(std::shared_ptr<StageClock> clock);
    ~StageModel();
    StageModel(const StageModel&) = delete;
    StageModel& operator=(const StageModel&) = delete;

    // Callbacks. Each is called after the model's own changes, so it may call `show` or `reply` at once.
    std::function<void(const std::string&)> onAction;
    std::function<void(const SchedulerEvent&)> onAnswer;
    // Absent unless set: told true when a character drops in, false when the stage has closed completely.
    std::function<void(bool)> onOpenChange;

    // Published state.
    const std::vector<StageAction>& actions() const { return actions_; }
    const std::optional<Pack>& pack() const { return pack_; }
    const std::optional<Visit>& visit() const { return visit_; }
    bool open() const { return open_; }
    bool peeked() const { return peeked_; }
    bool bubble() const { return bubble_; }
    bool bounce() const { return bounce_; }
    bool answered() const { return answered_; }
    bool hovering() const { return hovering_; }
    bool justClosed() const { return justClosed_; }
    // Written by the pointer watch.
    void setHovering(bool hovering);

    // Internal state, readable for tests and diagnostics.
    StageClock& clock() const { return *clock_; }
    std::uint64_t generation() const { return generation_; }
    std::optional<std::uint64_t> pendingDropIn() const { return pendingDropIn_; }
    bool retracting() const { return retracting_; }
    bool heldUntilAnswered() const { return heldUntilAnswered_; }
    std::uint64_t bounceToken() const { return bounceToken_; }
    std::uint64_t closeToken() const { return closeToken_; }

    // Derived.
    bool busy() const { return open_ || pendingDropIn_ == generation_; }
    std::optional<Line> line() const;
    std::optional<std::string> speaker() const;
    bool showsAnswers() const;
    bool canClose() const;
    bool showsClose() const { return hovering_ && canClose(); }

    // The curve of the most recent change of a property (none before its first change).
    Animation animation(StageProperty property) const {
        return animations_[static_cast<std::size_t>(property)];
    }

    // Observers are told of every published change, after it happened.
    [[nodiscard]] Subscription subscribe(std::function<void(const StageChange&)> observer) {
        return changes_.subscribe(std::move(observer));
    }

    // An absent hold means `hold(for:)` of the visit's kind; an infinite hold keeps the line until it is
    // answered.
    void show(const Visit& visit, const Pack& pack, std::optional<double> hold = std::nullopt,
              std::vector<StageAction> actions = {});
    // Swaps a follow-up line in when the same character is out; tells whether it did.
    bool reply(const Visit& visit, std::optional<double> hold = std::nullopt);
    // A free text from a character, only while the stage is closed.
    void peekHost(const Pack& pack, const std::string& text, Expression expression);
    void answer(Answer answer);
    void act(const std::string& id);
    void poke();
    void close();
    // Pulls the character back at once, reporting nothing.
    void retract();

    static double hold(VisitKind kind);

  private:
    using Body = std::function<void(StageModel&)>;

    // Puts a new line (and its pills) on stage, unanswered.
    void present(const Visit& visit, std::vector<StageAction> actions, double hold);
    void say(const Visit& visit, std::vector<StageAction> actions, double hold);
    void scheduleHide(double seconds, std::uint64_t gen);
    void after(double seconds, std::uint64_t gen, Body body);
    void afterToken(double seconds, Body body);
    void pullBack();
    void leave();
    void nudge();
    void dropIn(const Visit& visit, const Pack& pack, std::vector<StageAction> actions, double hold);
    void hop();

    void setFlag(bool& field, bool value, StageProperty property, Animation animation);
    void changed(StageProperty property, Animation animation);
    void report(const SchedulerEvent& event);

    std::vector<StageAction> actions_;
    std::optional<Pack> pack_;
    std::optional<Visit> visit_;
    bool open_ = false;
    bool peeked_ = false;
    bool bubble_ = false;
    bool bounce_ = false;
    bool answered_ = false;
    bool hovering_ = false;
    bool justClosed_ = false;
    std::shared_ptr<StageClock> clock_;
    std::uint64_t generation_ = 0;
    std::optional<std::uint64_t> pendingDropIn_;
    bool retracting_ = false;
    bool heldUntilAnswered_ = false;
    std::uint64_t bounceToken_ = 0;
    std::uint64_t closeToken_ = 0;
    // Set once the card on stage was reported as ignored, so that a late answer cannot contradict it.
    bool ignoredReported_ = false;

    std::array<Animation, stagePropertyCount> animations_{};
    Observable<const StageChange&> changes_;
    // Delayed bodies hold this weakly, so that a dropped stage is never touched by its timers.
    std::shared_ptr<StageModel*> self_;
};

} // namespace wrenlings
