/*
 * Keeps the one armed closure in mutex-guarded shared state; the atexit callback takes it once and
 * runs it on the arming thread.
 */
#include "Wrenlings/quit/ExitHook.h"

#include <cstdlib>
#include <mutex>
#include <utility>

namespace wrenlings {

namespace {

std::mutex guard;
std::function<void()> armed;
std::thread::id owner;
bool registered = false;

extern "C" void runExitHook() {
    std::function<void()> body;
    {
        std::lock_guard lock(guard);
        // Skips an exit on another thread, or a hook disarmed or already run.
        if (!armed || std::this_thread::get_id() != owner)
            return;
        // Taken under the lock so it runs at most once, unlocked.
        body = std::exchange(armed, nullptr);
    }
    try {
        body();
    } catch (...) {
        // Nothing is left to report to.
    }
}

} // namespace

ExitHook::ExitHook(std::function<void()> body) {
    std::lock_guard lock(guard);
    armed = std::move(body);
    owner = std::this_thread::get_id();
    if (!registered)
        registered = std::atexit(runExitHook) == 0;
}

ExitHook::~ExitHook() {
    disarm();
}

void ExitHook::disarm() {
    std::lock_guard lock(guard);
    armed = nullptr;
}

} // namespace wrenlings
