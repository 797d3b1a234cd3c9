#include "platform/thread.hpp"

#include "platform/log.hpp"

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
    auto *start = new Start{std::move(name), std::move(fn)};
    pthread_t tid;
    int rc = pthread_create(&tid, &attr, thread_main, start);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete start;
        die(fail_message, rc);
    }
    try {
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
    sched_param param{};
    return pthread_setschedparam(pthread_self(), SCHED_BATCH, &param) == 0;
}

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

Result<std::thread> try_spawn_named(std::string name, std::function<void()> fn) {
    try {
        return std::thread([name = std::move(name), fn = std::move(fn)]() mutable {
            set_current_thread_name(name);
            run_guarded(name, fn);
        });
    } catch (const std::system_error &e) {
        return fail(std::strerror(e.code().value()));
    }
}

std::thread spawn_named_with_stack(std::string name, size_t stack_bytes, std::function<void()> fn,
                                   std::string_view fail_message) {
    return spawn(std::move(name), stack_bytes, std::move(fn), fail_message);
}

} // namespace zorvi::platform
