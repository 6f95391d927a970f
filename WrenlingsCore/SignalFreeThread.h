#pragma once

#include <pthread.h>

#include <cstddef>
#include <optional>

namespace wrenlings {

// Starts a detached thread that never takes one of the process's signals: they stay with the thread that
// handles them, and a write from it to a terminal while the process is in the background is not stopped.
// `extraStack` is what it needs beyond the least a thread has. Absent when it could not be started.
std::optional<pthread_t> startSignalFreeThread(void* (*body)(void*), void* argument,
                                               std::size_t extraStack) noexcept;

} // namespace wrenlings
