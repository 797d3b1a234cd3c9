#pragma once
// Named threads: the one way the studio starts a thread. The OS keeps 15 bytes of a name; logs
// keep the full one. Each thread has an owner that joins it when the owner closes (a
// std::thread member or a ThreadGroup); the few that may outlive their caller say why with an
// `Unjoined` reason, so every such thread is found by that name. (The window module links none
// of the studio's libraries and keeps its own one reaper.)
#include <atomic>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/error.hpp"

namespace zorvi::platform {

// The name this thread was started with by spawn_named ("" for other threads).
const std::string &current_thread_name();

// Sets the OS name of the calling thread (truncated to 15 bytes) and remembers the full name.
void set_current_thread_name(std::string_view name);

// Marks the calling thread as throughput work (SCHED_BATCH): when woken it waits for the
// running thread's tick or sleep instead of preempting it. False when the system refuses.
bool set_current_thread_batch();

// Runs the calling thread only on CPU time no other thread wants (SCHED_IDLE): any thread that
// wakes takes its core at once. It hardly runs on a busy machine, so some other thread must
// make the progress that cannot wait. False when the system refuses.
bool set_current_thread_idle();

// Starts a thread that sets its name, then runs fn inside a guard: an escaped exception is
// logged as "worker thread '{name}' panicked: {what}" (target app_lib::platform::thread).
// When the thread cannot be started, the process ends with `fail_message` on standard error.
std::thread spawn_named(std::string name, std::function<void()> fn, std::string_view fail_message);

// As spawn_named, but a thread that cannot be started is an error with the system's text (the
// caller decides what that failure means) instead of the end of the process.
Result<std::thread> try_spawn_named(std::string name, std::function<void()> fn);
// As try_spawn_named, the failure being the system's error number, for callers that word it.
std::expected<std::thread, int> try_spawn_named_errno(std::string name, std::function<void()> fn);

// As spawn_named, with an explicit stack size in bytes (pthread attributes).
std::thread spawn_named_with_stack(std::string name, size_t stack_bytes, std::function<void()> fn,
                                   std::string_view fail_message);

// Runs fn and reports an escaped exception as a panic of the named thread; returns false then.
bool run_guarded(std::string_view name, const std::function<void()> &fn);

// Why a thread is not joined by the code that started it.
enum class Unjoined {
    // A stop that waited its bound for a stalled peer gives up on the thread; the thread holds
    // shares of everything it touches and ends on its own.
    BoundedStop,
    // Collects a child process that may run as long as it likes, so it leaves no zombie.
    Reaper,
    // A name lookup the system cannot cancel; its caller stops waiting at its own limit.
    Resolver,
    // Lives as long as the process, which ends by _Exit and never returns to join it.
    Process,
    // Its owner's last handle went on this very thread, which cannot join itself; it ends
    // right after.
    OwnerGoneHere,
};

// As spawn_named, for a thread nobody joins.
void spawn_detached(std::string name, Unjoined why, std::function<void()> fn,
                    std::string_view fail_message);
// As try_spawn_named, for a thread nobody joins.
Result<void> try_spawn_detached(std::string name, Unjoined why, std::function<void()> fn);

// Gives up an owned thread without joining it (nothing when it is not joinable).
void let_go(std::thread &thread, Unjoined why);

// The threads one owner starts now and then (a scan per request): each is joined at the next
// start once it has ended, and every one at close.
class ThreadGroup {
public:
    ThreadGroup() = default;
    ~ThreadGroup() { join_all(); }
    ThreadGroup(const ThreadGroup &) = delete;
    ThreadGroup &operator=(const ThreadGroup &) = delete;

    // As spawn_named; once join_all has begun nothing starts and false is returned.
    bool spawn(std::string name, std::function<void()> fn, std::string_view fail_message);
    // True once join_all has begun: long work in the group stops at its next step.
    bool closing() const { return closed_.load(); }
    // Waits for every thread; called on one of the group's threads, that one is let go (it
    // cannot join itself).
    void join_all();

private:
    struct Entry;
    void prune_locked();

    std::mutex mutex_;
    std::vector<std::shared_ptr<Entry>> entries_; // guarded by mutex_
    std::atomic<bool> closed_{false};             // set under mutex_
};

} // namespace zorvi::platform
