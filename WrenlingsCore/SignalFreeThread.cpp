/*
 * Starts detached threads that block every signal except the crash signals, and gives each one an
 * alternate stack for crash handlers. startSignalFreeThread puts the body and argument in a heap
 * Start and sets the signal-free mask around pthread_create so that the child inherits it. The
 * child's entry point then copies and frees the Start and runs the body under a CrashStack.
 */
#include "WrenlingsCore/SignalFreeThread.h"

#include <limits.h>

#include <new>

namespace wrenlings {

namespace {

struct Start {
    void* (*body)(void*);
    void* argument;
};

void* withCrashStack(void* given) {
    // Copied before the delete: once the thread is created, the Start belongs to this thread
    // alone.
    const Start start = *static_cast<const Start*>(given);
    delete static_cast<const Start*>(given);
    // Lives in this frame for the whole body, so its memory stays valid while it is the alternate
    // stack.
    CrashStack crashStack;
    return start.body(start.argument);
}

} // namespace

sigset_t signalFreeMask() noexcept {
    sigset_t mask;
    sigfillset(&mask);
    for (const int signal : crashSignals)
        sigdelset(&mask, signal);
    return mask;
}

bool useCrashStack(char* stack, std::size_t size) noexcept {
    stack_t current{};
    // An alternate stack that is already enabled is left alone and false is returned, so the
    // destructor will not disable it.
    if (::sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE) == 0)
        return false;
    stack_t own{};
    own.ss_sp = stack;
    own.ss_size = size;
    return ::sigaltstack(&own, nullptr) == 0;
}

CrashStack::CrashStack() noexcept : own_(useCrashStack(stack_, sizeof stack_)) {}

CrashStack::~CrashStack() {
    // What the thread runs after its body reuses this memory.
    if (own_) {
        stack_t none{};
        none.ss_flags = SS_DISABLE;
        ::sigaltstack(&none, nullptr);
    }
}

std::optional<pthread_t> startSignalFreeThread(void* (*body)(void*), void* argument,
                                               std::size_t extraStack) noexcept {
    // nothrow keeps this noexcept function from throwing; a failed allocation gives nullopt.
    auto* start = new (std::nothrow) Start{body, argument};
    if (start == nullptr)
        return std::nullopt;
    pthread_attr_t attributes;
    if (::pthread_attr_init(&attributes) != 0) {
        delete start;
        return std::nullopt;
    }
    ::pthread_attr_setstacksize(&attributes, PTHREAD_STACK_MIN + sizeof(CrashStack) + extraStack);
    ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    // A new thread inherits the mask of the one that makes it.
    const sigset_t mask = signalFreeMask();
    sigset_t before;
    ::pthread_sigmask(SIG_SETMASK, &mask, &before);
    pthread_t thread{};
    const bool made = ::pthread_create(&thread, &attributes, withCrashStack, start) == 0;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ::pthread_attr_destroy(&attributes);
    if (!made) {
        // On failure the thread never runs, so the Start is freed here.
        delete start;
        return std::nullopt;
    }
    return thread;
}

} // namespace wrenlings
