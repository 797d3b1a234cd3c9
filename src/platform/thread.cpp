/*
 * Starts named threads whose work runs inside run_guarded, so an exception is logged instead of
 * ending the process. The starters differ in what a failed start means: the spawn family ends the
 * process through die, the try_ family returns the error. ThreadGroup keeps a shared entry per
 * thread, joins ended ones at the next spawn and the rest in join_all. Its closed_ flag is set
 * under the same mutex that spawn holds, so no thread can slip in after closing.
 */
#include "platform/thread.hpp"

#include "platform/log.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <pthread.h>
#include <sched.h>

namespace zorvi::platform {
namespace {

thread_local std::string t_name;

// Carries name and work through the single void pointer of pthread_create; thread_main takes
// ownership and frees it.
struct Start {
    std::string name;
    std::function<void()> fn;
};

void *thread_main(void *arg) {
    std::unique_ptr<Start> start(static_cast<Start *>(arg));
    set_current_thread_name(start->name);
    run_guarded(start->name, start->fn);
    return nullptr;
}

[[noreturn]] void die(std::string_view message, int err) {
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(message.size()), message.data(),
                 std::strerror(err));
    // Leaves without running destructors or exit handlers, which other threads might still depend
    // on.
    std::_Exit(1);
}

std::thread spawn(std::string name, size_t stack_bytes, std::function<void()> fn,
                  std::string_view fail_message) {
    // std::thread cannot take a stack size, so start a pthread and hand it to a std::thread
    // wrapper only when no size is asked for.
    if (stack_bytes == 0) {
        try {
            return std::thread([name = std::move(name), fn = std::move(fn)]() mutable {
                set_current_thread_name(name);
                run_guarded(name, fn);
            });
        } catch (const std::system_error &e) {
            die(fail_message, e.code().value());
        }
    }
    // With a stack size: run the work on a pthread and let the std::thread join it.
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stack_bytes);
    // A raw pointer, because ownership passes to the new thread only if pthread_create succeeds.
    auto *start = new Start{std::move(name), std::move(fn)};
    pthread_t tid;
    int rc = pthread_create(&tid, &attr, thread_main, start);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        // thread_main never ran, so nobody else frees this.
        delete start;
        die(fail_message, rc);
    }
    try {
        // The returned thread only waits for the worker, so joining it means the work is done. A
        // sized stack therefore costs two threads, and the size applies to the worker, not to this
        // waiter.
        return std::thread([tid] { pthread_join(tid, nullptr); });
    } catch (const std::system_error &e) {
        die(fail_message, e.code().value());
    }
}

} // namespace

const std::string &current_thread_name() {
    return t_name;
}

void set_current_thread_name(std::string_view name) {
    t_name = std::string(name);
    std::string os(name.substr(0, 15)); // pthread_setname_np fails with ERANGE above 15 bytes
    pthread_setname_np(pthread_self(), os.c_str());
}

bool set_current_thread_batch() {
    // The priority stays 0, the only value Linux accepts for this policy and for SCHED_IDLE.
    sched_param param{};
    return pthread_setschedparam(pthread_self(), SCHED_BATCH, &param) == 0;
}

bool set_current_thread_idle() {
    sched_param param{};
    return pthread_setschedparam(pthread_self(), SCHED_IDLE, &param) == 0;
}

// An exception that leaves a thread's function would call std::terminate, so both handlers are
// needed: the second takes thrown values not derived from std::exception, which have no what().
bool run_guarded(std::string_view name, const std::function<void()> &fn) {
    try {
        fn();
        return true;
    } catch (const std::exception &e) {
        log::error("app_lib::platform::thread", "worker thread '{}' panicked: {}", name, e.what());
    } catch (...) {
        log::error("app_lib::platform::thread", "worker thread '{}' panicked: unknown exception",
                   name);
    }
    return false;
}

std::thread spawn_named(std::string name, std::function<void()> fn, std::string_view fail_message) {
    return spawn(std::move(name), 0, std::move(fn), fail_message);
}

// The std::thread constructor reports a failed start by throwing std::system_error, which becomes
// the error number here. By then name and fn have been moved from, so a retry needs fresh ones.
std::expected<std::thread, int> try_spawn_named_errno(std::string name, std::function<void()> fn) {
    try {
        return std::thread([name = std::move(name), fn = std::move(fn)]() mutable {
            set_current_thread_name(name);
            run_guarded(name, fn);
        });
    } catch (const std::system_error &e) {
        return std::unexpected(e.code().value());
    }
}

Result<std::thread> try_spawn_named(std::string name, std::function<void()> fn) {
    auto started = try_spawn_named_errno(std::move(name), std::move(fn));
    if (!started)
        return fail(std::strerror(started.error()));
    return std::move(*started);
}

std::thread spawn_named_with_stack(std::string name, size_t stack_bytes, std::function<void()> fn,
                                   std::string_view fail_message) {
    return spawn(std::move(name), stack_bytes, std::move(fn), fail_message);
}

void spawn_detached(std::string name, Unjoined why, std::function<void()> fn,
                    std::string_view fail_message) {
    (void)why; // stated at the call, for the reader
    spawn_named(std::move(name), std::move(fn), fail_message).detach();
}

Result<void> try_spawn_detached(std::string name, Unjoined why, std::function<void()> fn) {
    (void)why;
    auto started = try_spawn_named(std::move(name), std::move(fn));
    if (!started)
        return std::unexpected(started.error());
    started->detach();
    return {};
}

void let_go(std::thread &thread, Unjoined why) {
    (void)why;
    // detach on a thread that is not joinable would throw.
    if (thread.joinable())
        thread.detach();
}

struct ThreadGroup::Entry {
    std::thread thread;
    std::atomic<bool> ended{false};
};

// The caller holds mutex_. Joining before erasing is required, since destroying a joinable
// std::thread ends the process; the wait is short because only entries already marked ended are
// joined.
void ThreadGroup::prune_locked() {
    std::erase_if(entries_, [](const std::shared_ptr<Entry> &e) {
        if (!e->ended.load())
            return false;
        e->thread.join();
        return true;
    });
}

bool ThreadGroup::spawn(std::string name, std::function<void()> fn, std::string_view fail_message) {
    std::lock_guard lock(mutex_);
    if (closed_)
        return false;
    prune_locked();
    auto entry = std::make_shared<Entry>();
    // The entry is marked ended by the thread itself, after the work and its guard.
    entry->thread = spawn_named(
        std::move(name),
        [fn = std::move(fn), weak = std::weak_ptr<Entry>(entry)] {
            // The destructor marks the entry whether fn returns or throws. On a throw it runs
            // during unwinding, before run_guarded logs, so a join still waits for that log. The
            // weak pointer keeps the thread from owning its own entry, and finds nothing if
            // join_all has already let it go.
            struct Mark {
                std::weak_ptr<Entry> entry;
                ~Mark() {
                    if (auto e = entry.lock())
                        e->ended.store(true);
                }
            } mark{weak};
            fn();
        },
        fail_message);
    entries_.push_back(std::move(entry));
    return true;
}

void ThreadGroup::join_all() {
    std::vector<std::shared_ptr<Entry>> all;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        // Taken out under the lock but joined outside it: a worker that calls spawn while being
        // waited for then gets false instead of blocking on the mutex. A second join_all finds the
        // list empty.
        all = std::move(entries_);
        entries_.clear();
    }
    for (auto &e : all) {
        if (e->thread.get_id() == std::this_thread::get_id())
            let_go(e->thread, Unjoined::OwnerGoneHere);
        else if (e->thread.joinable())
            e->thread.join();
    }
}

} // namespace zorvi::platform
