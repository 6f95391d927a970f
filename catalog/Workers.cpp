#include "catalog/Workers.h"

#include <chrono>
#include <cmath>
#include <utility>

namespace wrenlings {

Workers::~Workers() {
    stop();
}

void Workers::stop() {
    std::list<Thread> all;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        *stopFlag_ = true;
        all = std::move(threads_);
    }
    wake_.notify_all();
    for (auto& t : all) {
        if (!t.thread.joinable())
            continue;
        // Should a job itself hold the last reference to the owner, its own thread cannot be joined.
        if (t.thread.get_id() == std::this_thread::get_id())
            t.thread.detach();
        else
            t.thread.join();
    }
}

void Workers::spawn(std::function<void()> job) {
    std::list<Thread> done;
    std::lock_guard lock(mutex_);
    for (auto it = threads_.begin(); it != threads_.end();) {
        if (it->finished->load()) {
            done.splice(done.end(), threads_, it++);
        } else {
            ++it;
        }
    }
    for (auto& t : done)
        t.thread.join();
    if (stopping_)
        return;
    auto finished = std::make_shared<std::atomic<bool>>(false);
    threads_.push_back(Thread{std::thread([job = std::move(job), finished]() mutable {
                                  job();
                                  job = nullptr;
                                  *finished = true;
                              }),
                              finished});
}

bool Workers::sleep(double seconds) {
    const auto duration =
        std::chrono::duration<double>(std::isfinite(seconds) && seconds > 0 ? seconds : 0.0);
    std::unique_lock lock(mutex_);
    return !wake_.wait_for(lock, duration, [&] { return stopping_.load(); });
}

} // namespace wrenlings
