/*
 * Starts named threads and looks at them from inside: the name the kernel holds, the full name the
 * program keeps, and the stack size in force. Results come back through promises, and the threads
 * are joined before their results go out of use. The last test lets exceptions escape and reads
 * the outcome from captured log records.
 */
#include "platform/log.hpp"
#include "platform/thread.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <stdexcept>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

namespace zorvi::platform {
namespace {

// Must run on the thread being asked about, since it looks up the caller's own kernel thread id
// under Linux's /proc.
std::string os_name_of_this_thread() {
    std::ifstream in("/proc/self/task/" + std::to_string(syscall(SYS_gettid)) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

struct Seen {
    std::string os_name;
    std::string full_name;
};

Seen run_named(const std::string &name, size_t stack) {
    std::promise<Seen> seen;
    // Captures locals by reference, which holds only because the join below comes before the
    // return.
    auto body = [&] { seen.set_value({os_name_of_this_thread(), current_thread_name()}); };
    std::thread t = stack == 0
                        ? spawn_named(name, body, "Failed to spawn test thread")
                        : spawn_named_with_stack(name, stack, body, "Failed to spawn test thread");
    Seen result = seen.get_future().get();
    t.join();
    return result;
}

// The kernel's name field is 16 bytes with its ending nul, so "zorvi-broadcast-encoder", 23 bytes,
// keeps its first 15.
TEST(Thread, OsNameIsCutAt15BytesAndFullNameIsKept) {
    struct Case {
        const char *name;
        size_t stack;
        const char *os_name;
    } cases[] = {
        {"zorvi-reporter", 0, "zorvi-reporter"},
        {"zorvi-broadcast-encoder", 0, "zorvi-broadcast"},
        {"exactly-15-byte", 0, "exactly-15-byte"},
        {"zorvi-output-main-stream", 8'388'608, "zorvi-output-ma"},
    };
    for (const auto &c : cases) {
        Seen seen = run_named(c.name, c.stack);
        EXPECT_EQ(seen.os_name, c.os_name) << c.name;
        EXPECT_EQ(seen.full_name, c.name);
    }
}

TEST(Thread, StackSizeIsApplied) {
    std::promise<size_t> size;
    std::thread t = spawn_named_with_stack(
        "big-stack", 8'388'608,
        [&] {
            pthread_attr_t attr;
            size_t bytes = 0;
            pthread_getattr_np(pthread_self(), &attr);
            pthread_attr_getstacksize(&attr, &bytes);
            pthread_attr_destroy(&attr);
            size.set_value(bytes);
        },
        "Failed to spawn test thread");
    // At least, not exactly: the system may round the size up.
    EXPECT_GE(size.get_future().get(), 8'388'608u);
    t.join();
}

TEST(Thread, EscapedExceptionIsLoggedAsPanicOfTheNamedThread) {
    log::CaptureSink sink;
    std::thread t = spawn_named(
        "zorvi-recorder", [] { throw std::runtime_error("disk gone"); },
        "Failed to spawn test thread");
    // Joining first makes sure the record is written before the sink is searched.
    t.join();
    EXPECT_TRUE(sink.contains(log::Level::Error,
                              "worker thread 'zorvi-recorder' panicked: disk gone",
                              "app_lib::platform::thread"));

    EXPECT_TRUE(run_guarded("fine", [] {}));
    // An int has no what() text, hence the fixed "unknown exception" wording below.
    EXPECT_FALSE(run_guarded("odd", [] { throw 42; }));
    EXPECT_TRUE(
        sink.contains(log::Level::Error, "worker thread 'odd' panicked: unknown exception"));
}

} // namespace
} // namespace zorvi::platform
