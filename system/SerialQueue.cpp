#include "system/SerialQueue.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <pthread.h>
#include <thread>

namespace wrenlings {

struct SerialQueue::State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> ready;
    std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> delayed;
    bool stopping = false;
    std::thread thread;

    void run() {
        std::unique_lock lock(mutex);
        for (;;) {
            const auto now = std::chrono::steady_clock::now();
            while (!delayed.empty() && delayed.begin()->first <= now) {
                ready.push_back(std::move(delayed.begin()->second));
                delayed.erase(delayed.begin());
            }
            if (!ready.empty()) {
                auto task = std::move(ready.front());
                ready.pop_front();
                lock.unlock();
                task();
                task = nullptr; // captured objects die outside the lock
                lock.lock();
                continue;
            }
            if (stopping) {
                delayed.clear();
                return;
            }
            if (delayed.empty()) {
                wake.wait(lock);
            } else {
                wake.wait_until(lock, delayed.begin()->first);
            }
        }
    }
};

SerialQueue::SerialQueue(std::string name) : state(std::make_shared<State>()) {
    state->thread = std::thread([s = state] { s->run(); });
    // Thread names are limited to 15 characters; keep the end, which says what the thread is for.
    if (name.size() > 15) {
        name = name.substr(name.size() - 15);
    }
    pthread_setname_np(state->thread.native_handle(), name.c_str());
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(state->mutex);
        state->stopping = true;
    }
    state->wake.notify_all();
    // The last owner can be released by a task running on the queue itself; joining would then wait
    // for ever, so the thread finishes on its own, holding the state.
    if (isCurrent()) {
        state->thread.detach();
    } else {
        state->thread.join();
    }
}

void SerialQueue::post(std::function<void()> task) {
    {
        std::lock_guard lock(state->mutex);
        state->ready.push_back(std::move(task));
    }
    state->wake.notify_all();
}

void SerialQueue::after(double seconds, std::function<void()> task) {
    const auto delay = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(seconds > 0 ? std::min(seconds, 1e9) : 0));
    {
        std::lock_guard lock(state->mutex);
        state->delayed.emplace(std::chrono::steady_clock::now() + delay, std::move(task));
    }
    state->wake.notify_all();
}

bool SerialQueue::isCurrent() const {
    return std::this_thread::get_id() == state->thread.get_id();
}

} // namespace wrenlings
