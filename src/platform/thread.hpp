#pragma once
// Named threads. The OS keeps 15 bytes of a name; logs keep the full one.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/error.hpp"

namespace zorvi::platform {

// The name this thread was started with by spawn_named ("" for other threads).
const std::string &current_thread_name();

// Sets the OS name of the calling thread (truncated to 15 bytes) and remembers the full name.
void set_current_thread_name(std::string_view name);

// Marks the calling thread as throughput work (SCHED_BATCH): when woken it waits for the
// running thread's tick or sleep instead of preempting it. False when the system refuses.
bool set_current_thread_batch();

// Starts a thread that sets its name, then runs fn inside a guard: an escaped exception is
// logged as "worker thread '{name}' panicked: {what}" (target app_lib::platform::thread).
// When the thread cannot be started, the process ends with `fail_message` on standard error.
std::thread spawn_named(std::string name, std::function<void()> fn, std::string_view fail_message);

// As spawn_named, but a thread that cannot be started is an error with the system's text (the
// caller decides what that failure means) instead of the end of the process.
Result<std::thread> try_spawn_named(std::string name, std::function<void()> fn);

// As spawn_named, with an explicit stack size in bytes (pthread attributes).
std::thread spawn_named_with_stack(std::string name, size_t stack_bytes, std::function<void()> fn,
                                   std::string_view fail_message);

// Runs fn and reports an escaped exception as a panic of the named thread; returns false then.
bool run_guarded(std::string_view name, const std::function<void()> &fn);

} // namespace zorvi::platform
