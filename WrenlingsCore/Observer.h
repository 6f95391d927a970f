/*
 * Lets a model keep a list of handlers and call them all after a change, on one thread. Observable
 * keeps its entries in a shared State. Each Subscription holds only a weak reference to that State
 * and a token, so cancelling after the Observable is gone does nothing. notify walks a copy of the
 * entries and checks each one against the live list before calling it.
 */
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace wrenlings {

// Keeps a subscription alive; destroying or cancelling it unsubscribes. Outliving the observable is safe.
class Subscription {
  public:
    Subscription() = default;
    Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    Subscription(Subscription&& other) noexcept : cancel_(std::exchange(other.cancel_, nullptr)) {}
    // Cancels what this one held before taking the other's, so assigning over an active
    // subscription unsubscribes it; self-assignment is skipped so it does not cancel itself.
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            cancel();
            cancel_ = std::exchange(other.cancel_, nullptr);
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { cancel(); }

    void cancel() {
        // Clearing cancel_ before the call makes a second cancel, or one reached from inside the
        // call, do nothing.
        if (auto c = std::exchange(cancel_, nullptr))
            c();
    }
    bool active() const { return static_cast<bool>(cancel_); }

  private:
    std::function<void()> cancel_;
};

// A tiny single-threaded observer list. Models call `notify` after a change; handlers may subscribe or
// unsubscribe during a notification (a handler removed during it is not called afterwards).
template <class... Args> class Observable {
  public:
    using Handler = std::function<void(Args...)>;

    Observable() : state_(std::make_shared<State>()) {}
    Observable(const Observable&) = delete;
    Observable& operator=(const Observable&) = delete;

    [[nodiscard]] Subscription subscribe(Handler handler) {
        // Tokens start at 1 and only grow, so a later subscription never reuses a cancelled token.
        const std::uint64_t token = ++state_->nextToken;
        state_->entries.push_back({token, std::make_shared<Handler>(std::move(handler))});
        std::weak_ptr<State> weak = state_;
        return Subscription([weak, token] {
            if (auto state = weak.lock())
                std::erase_if(state->entries, [token](const Entry& e) { return e.token == token; });
        });
    }

    void notify(Args... args) const {
        // The copy keeps the loop valid while handlers change entries, and a handler added during
        // the call waits for the next notify; the shared_ptr in each copied entry keeps a handler
        // alive even if it unsubscribes while running.
        const auto snapshot = state_->entries;
        for (const auto& entry : snapshot) {
            const bool stillSubscribed = std::any_of(state_->entries.begin(), state_->entries.end(),
                                                     [&](const Entry& e) { return e.token == entry.token; });
            if (stillSubscribed && *entry.handler)
                (*entry.handler)(args...);
        }
    }

    std::size_t count() const { return state_->entries.size(); }

  private:
    struct Entry {
        std::uint64_t token;
        std::shared_ptr<Handler> handler;
    };
    struct State {
        std::uint64_t nextToken = 0;
        std::vector<Entry> entries;
    };
    std::shared_ptr<State> state_;
};

} // namespace wrenlings
