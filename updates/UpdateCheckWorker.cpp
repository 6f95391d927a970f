/*
 * Runs UpdateChecker::check on a thread of its own and posts the result to the main executor. The
 * State is shared: the worker holds it strongly and the `operation()` closure holds it weakly, so
 * a check requested after the worker is destroyed reports `unreachable` at once. Each start joins
 * the previous thread before it launches the next one.
 */
#include "updates/UpdateCheckWorker.h"

#include <thread>

namespace wrenlings {

struct UpdateCheckWorker::State {
    UpdateChecker checker;
    std::int64_t currentBuild;
    std::shared_ptr<Executor> main;
    std::thread thread;

    void start(Date now, std::function<void(UpdateState)> done) {
        // The previous check has delivered its state before the controller asks again; its thread is at
        // most returning.
        if (thread.joinable()) {
            thread.join();
        }
        thread = std::thread(
            [checker = checker, build = currentBuild, main = main, now, done = std::move(done)]() mutable {
                // Nothing may leave the thread: memory running out mid-check ends it like any other failure.
                UpdateState state = UpdateState::failed(UpdateFailure::unreachable);
                try {
                    state = checker.check(now, build);
                } catch (...) {
                }
                main->post([done = std::move(done), state = std::move(state)] { done(state); });
            });
    }
};

UpdateCheckWorker::UpdateCheckWorker(UpdateChecker checker, std::int64_t currentBuild,
                                     std::shared_ptr<Executor> main)
    : state_(std::make_shared<State>(State{std::move(checker), currentBuild, std::move(main), {}})) {}

UpdateCheckWorker::~UpdateCheckWorker() {
    if (state_->thread.joinable()) {
        // The thread's checker copy shares this transport pointer, so cancelling here ends the
        // fetch the thread is blocked in, and the join that follows can return.
        state_->checker.transport()->cancel();
        state_->thread.join();
    }
}

void UpdateCheckWorker::check(Date now, std::function<void(UpdateState)> done) {
    state_->start(now, std::move(done));
}

UpdateCheckWorker::Check UpdateCheckWorker::operation() {
    std::weak_ptr<State> weak = state_;
    return [weak](Date now, std::function<void(UpdateState)> done) {
        if (auto state = weak.lock()) {
            state->start(now, std::move(done));
        } else if (done) {
            done(UpdateState::failed(UpdateFailure::unreachable));
        }
    };
}

} // namespace wrenlings
