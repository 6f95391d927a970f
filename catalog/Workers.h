#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace wrenlings {

// Background threads of one owner. Each job gets a thread of its own; finished threads are joined when
// the next job starts, and every thread is joined when the owner goes. Jobs look at `stopping()` (or
// wait with `sleep`) so that the owner's destruction does not wait long for them.
class Workers {
  public:
    Workers() = default;
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;
    // Asks every job to stop and waits for all of them.
    ~Workers();

    void spawn(std::function<void()> job);

    // True once the owner is going away.
    bool stopping() const { return stopping_.load(); }
    // A flag that turns true when the owner goes; a job may keep it beyond the owner's life.
    std::shared_ptr<const std::atomic<bool>> stopFlag() const { return stopFlag_; }

    // Waits for the seconds on the calling (worker) thread; false when the owner stopped the wait.
    bool sleep(double seconds);

    void stop();

  private:
    struct Thread {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };

    std::mutex mutex_;
    std::condition_variable wake_;
    std::list<Thread> threads_;
    std::atomic<bool> stopping_{false};
    std::shared_ptr<std::atomic<bool>> stopFlag_ = std::make_shared<std::atomic<bool>>(false);
};

} // namespace wrenlings
