/*
 * Drives one stage through drop-in, line, hold and pull-back, using delays from the shared clock.
 * Public requests bump `generation_`, and `after` bodies that carry an older generation do
 * nothing; hop and close-grace bodies go through `afterToken` and check their own tokens instead.
 * Published flags change only through `setFlag` and `changed`, which record the curve and notify
 * observers. Callbacks run through copies after the model's own changes, and dropIn rechecks the
 * generation after onOpenChange.
 */
#include "WrenlingsUI/models/stage/StageModel.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace wrenlings {

StageModel::StageModel(std::shared_ptr<StageClock> clock)
    : clock_(std::move(clock)), self_(std::make_shared<StageModel*>(this)) {}

StageModel::~StageModel() = default;

double StageModel::hold(VisitKind kind) {
    return kind == VisitKind::reminder ? Timing::reminderHold : Timing::otherHold;
}

std::optional<Line> StageModel::line() const {
    if (!visit_) {
        return std::nullopt;
    }
    return visit_->line;
}

std::optional<std::string> StageModel::speaker() const {
    if (!pack_) {
        return std::nullopt;
    }
    return pack_->name;
}

bool StageModel::showsAnswers() const {
    return visit_ && visit_->kind == VisitKind::reminder && !answered_;
}

bool StageModel::canClose() const {
    return open_ && bubble_ && !(heldUntilAnswered_ && showsAnswers());
}

void StageModel::setHovering(bool hovering) {
    setFlag(hovering_, hovering, StageProperty::hovering, {});
}

void StageModel::changed(StageProperty property, Animation animation) {
    animations_[static_cast<std::size_t>(property)] = animation;
    changes_.notify(StageChange{property, animation});
}

void StageModel::setFlag(bool& field, bool value, StageProperty property, Animation animation) {
    if (field == value) {
        return;
    }
    field = value;
    changed(property, animation);
}

void StageModel::report(const SchedulerEvent& event) {
    if (onAnswer) {
        auto callback = onAnswer;
        callback(event);
    }
}

void StageModel::after(double seconds, std::uint64_t gen, Body body) {
    std::weak_ptr<StageModel*> weak = self_;
    // The body runs only while the model exists and no newer request has bumped the generation.
    clock_->after(seconds, [weak, gen, body = std::move(body)] {
        const auto self = weak.lock();
        if (!self || (*self)->generation_ != gen) {
            return;
        }
        body(**self);
    });
}

// No generation check here: bounce and close-grace bodies must outlive new requests, so they guard
// themselves with tokens.
void StageModel::afterToken(double seconds, Body body) {
    std::weak_ptr<StageModel*> weak = self_;
    clock_->after(seconds, [weak, body = std::move(body)] {
        if (const auto self = weak.lock()) {
            body(**self);
        }
    });
}

void StageModel::show(const Visit& visit, const Pack& pack, std::optional<double> hold,
                      std::vector<StageAction> actions) {
    const std::uint64_t gen = ++generation_;
    const double resolved = hold.value_or(StageModel::hold(visit.kind));
    // Same character already out: the line swaps in place, and the hide waits for the swap, e.g. 9
    // + 0.12 = 9.12 s for a reminder with no hold.
    if (open_ && pack_ && pack_->id == pack.id) {
        say(visit, std::move(actions), resolved);
        scheduleHide(resolved + Timing::sayDelay, gen);
        return;
    }
    // Another character, or a closed stage: an open stage is pulled back first and the new
    // character drops in after swapDelay; a closed one drops in at once.
    const double delay = open_ ? Timing::swapDelay : 0;
    if (open_) {
        pullBack();
    }
    pendingDropIn_ = gen;
    after(delay, gen, [visit, pack, actions = std::move(actions), resolved](StageModel& m) mutable {
        m.dropIn(visit, pack, std::move(actions), resolved);
    });
    // Counted from the request: a swap to a default non-reminder line hides after 0.55 + 0.62 + 6
    // = 7.17 s.
    scheduleHide(delay + Timing::bubbleIn + resolved, gen);
}

void StageModel::dropIn(const Visit& visit, const Pack& pack, std::vector<StageAction> actions, double hold) {
    const std::uint64_t gen = generation_;
    pendingDropIn_.reset();
    pack_ = pack;
    changed(StageProperty::pack, {});
    present(visit, std::move(actions), hold);
    retracting_ = false;
    if (onOpenChange) {
        auto callback = onOpenChange;
        callback(true);
        if (generation_ != gen) {
            // The callback replaced this request; its own drop-in follows.
            return;
        }
    }
    setFlag(open_, true, StageProperty::open, Curves::dropIn);
    // The character peeks 0.22 s and the bubble rises 0.62 s after the drop-in; both are dropped
    // if a newer request arrives.
    after(Timing::peekDelay, gen,
          [](StageModel& m) { m.setFlag(m.peeked_, true, StageProperty::peeked, Curves::rise); });
    after(Timing::bubbleIn, gen,
          [](StageModel& m) { m.setFlag(m.bubble_, true, StageProperty::bubble, Curves::bubbleUp); });
}

void StageModel::present(const Visit& visit, std::vector<StageAction> actions, double hold) {
    visit_ = visit;
    changed(StageProperty::visit, {});
    if (actions_ != actions) {
        actions_ = std::move(actions);
        changed(StageProperty::actions, {});
    }
    setFlag(answered_, false, StageProperty::answered, {});
    // A non-finite hold marks a line that only an answer ends, and canClose then refuses while the
    // answers show.
    heldUntilAnswered_ = !std::isfinite(hold);
    ignoredReported_ = false;
}

void StageModel::say(const Visit& visit, std::vector<StageAction> actions, double hold) {
    retracting_ = false;
    setFlag(bubble_, false, StageProperty::bubble, Curves::bubbleSwapOut);
    // Uses the generation the caller has just bumped: the bubble swaps out, then after 0.12 s the
    // new line comes up with a hop.
    after(Timing::sayDelay, generation_, [visit, actions = std::move(actions), hold](StageModel& m) mutable {
        m.present(visit, std::move(actions), hold);
        m.setFlag(m.peeked_, true, StageProperty::peeked, Curves::rise);
        m.hop();
        m.setFlag(m.bubble_, true, StageProperty::bubble, Curves::bubbleUp);
    });
}

void StageModel::hop() {
    setFlag(bounce_, true, StageProperty::bounce, Curves::hop);
    // Only the latest hop's settle lowers the bounce; pullBack also advances the token, which
    // drops a pending settle.
    const std::uint64_t token = ++bounceToken_;
    afterToken(Timing::bounceSettle, [token](StageModel& m) {
        if (m.bounceToken_ == token) {
            m.setFlag(m.bounce_, false, StageProperty::bounce, Curves::settle);
        }
    });
}

void StageModel::nudge() {
    hop();
}

bool StageModel::reply(const Visit& visit, std::optional<double> hold) {
    // Refuses unless the visit's character is out, leaving the caller to show it instead.
    if (!(open_ && pack_ && pack_->id == visit.packID)) {
        return false;
    }
    const std::uint64_t gen = ++generation_;
    const double resolved = hold.value_or(StageModel::hold(visit.kind));
    say(visit, {}, resolved);
    scheduleHide(resolved + Timing::sayDelay, gen);
    return true;
}

void StageModel::scheduleHide(double seconds, std::uint64_t gen) {
    // A non-finite delay schedules nothing, so the line stays until it is answered or closed.
    if (!std::isfinite(seconds)) {
        return;
    }
    after(seconds, gen, [gen](StageModel& m) {
        // While the stage is hovered, the hide is retried every 1.5 s under the same generation,
        // so a newer request still wins.
        if (m.hovering_) {
            m.scheduleHide(Timing::hoverRecheck, gen);
        } else {
            m.leave();
        }
    });
}

void StageModel::leave() {
    if (visit_ && visit_->kind == VisitKind::reminder && !answered_) {
        const Visit ignored = *visit_;
        pullBack();
        // Set before the report, so an answer that reaches the model from the callback is refused.
        ignoredReported_ = true;
        report(SchedulerEvent::reminderIgnored(ignored.packID, ignored.momentID));
        return;
    }
    pullBack();
}

void StageModel::pullBack() {
    // Does not bump the generation; callers do. In a swap, it captures the new request's
    // generation: the close at 0.34 s runs, and the finish at 0.69 s finds the stage reopened by
    // the drop-in at 0.55 s, so it skips onOpenChange(false).
    const std::uint64_t gen = generation_;
    retracting_ = true;
    ++bounceToken_;
    setFlag(bubble_, false, StageProperty::bubble, Curves::bubbleLeave);
    setFlag(peeked_, false, StageProperty::peeked, Curves::sink);
    setFlag(bounce_, false, StageProperty::bounce, Curves::hopStop);
    after(Timing::pullBackClose, gen, [gen](StageModel& m) {
        m.setFlag(m.open_, false, StageProperty::open, Curves::closeUp);
        m.after(Timing::pullBackFinish, gen, [](StageModel& m2) {
            if (m2.open_) {
                return;
            }
            m2.retracting_ = false;
            m2.setFlag(m2.hovering_, false, StageProperty::hovering, {});
            if (m2.onOpenChange) {
                auto callback = m2.onOpenChange;
                callback(false);
            }
        });
    });
}

void StageModel::answer(Answer answer) {
    if (!(visit_ && visit_->kind == VisitKind::reminder && !answered_ && open_)) {
        return;
    }
    if (ignoredReported_) {
        // The card already went to the scheduler as ignored; a second, contradicting report is worse
        // than a lost late click.
        return;
    }
    setFlag(answered_, true, StageProperty::answered, {});
    // While pulling back, the stage is already leaving; otherwise a fresh generation replaces the
    // pending hide with a 2 s one.
    if (!retracting_) {
        scheduleHide(Timing::answeredHold, ++generation_);
    }
    const Visit& v = *visit_;
    report(answer == Answer::done ? SchedulerEvent::reminderDone(v.packID, v.momentID)
                                  : SchedulerEvent::reminderSnoozed(v.packID, v.momentID));
}

void StageModel::act(const std::string& id) {
    if (!open_ || std::ranges::none_of(actions_, [&id](const StageAction& a) { return a.id == id; })) {
        return;
    }
    const std::string chosen = id; // `id` may live inside `actions_`.
    actions_.clear();
    changed(StageProperty::actions, {});
    scheduleHide(Timing::answeredHold, ++generation_);
    if (onAction) {
        auto callback = onAction;
        callback(chosen);
    }
}

void StageModel::poke() {
    if (!open_ || !pack_) {
        return;
    }
    // Unanswered reminder: the character hops instead of reporting a poke.
    if (showsAnswers()) {
        nudge();
        return;
    }
    report(SchedulerEvent::poke(pack_->id));
}

void StageModel::close() {
    if (!canClose()) {
        return;
    }
    // Bumps the generation, so pending hides and reveals are dropped. justClosed stays up for 0.5
    // s, and a later close restarts that span by taking a new token.
    ++generation_;
    setFlag(justClosed_, true, StageProperty::justClosed, {});
    const std::uint64_t token = ++closeToken_;
    afterToken(Timing::closeGrace, [token](StageModel& m) {
        if (m.closeToken_ == token) {
            m.setFlag(m.justClosed_, false, StageProperty::justClosed, {});
        }
    });
    leave();
}

void StageModel::retract() {
    // Unlike close, this ignores canClose and goes through no ignored report.
    ++generation_;
    pullBack();
}

void StageModel::peekHost(const Pack& pack, const std::string& text, Expression expression) {
    // Only while closed; the greeting kind gives the 6 s default hold.
    if (open_) {
        return;
    }
    show(Visit{pack.id, "peek", Line{text, expression}, VisitKind::greeting}, pack, std::nullopt, {});
}

} // namespace wrenlings
