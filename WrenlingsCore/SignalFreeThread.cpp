#include "WrenlingsCore/SignalFreeThread.h"

#include <limits.h>
#include <signal.h>

namespace wrenlings {

std::optional<pthread_t> startSignalFreeThread(void* (*body)(void*), void* argument,
                                               std::size_t extraStack) noexcept {
    pthread_attr_t attributes;
    if (::pthread_attr_init(&attributes) != 0)
        return std::nullopt;
    ::pthread_attr_setstacksize(&attributes, PTHREAD_STACK_MIN + extraStack);
    ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    // A new thread inherits the mask of the one that makes it.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    pthread_t thread{};
    const bool made = ::pthread_create(&thread, &attributes, body, argument) == 0;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ::pthread_attr_destroy(&attributes);
    if (!made)
        return std::nullopt;
    return thread;
}

} // namespace wrenlings
