/*
 * Has four threads report, fail and answer calls on one TestHooks while a fifth keeps reading its
 * trace. Afterwards the trace must hold all 1000 calls, numbered and answered, with exactly as
 * many failures as were armed.
 */
#include "records/json/reader.hpp"
#include "shell/test_hooks.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fmt/format.h>
#include <thread>
#include <vector>

namespace zorvi::shell {
namespace {

using records::json::JsonValue;

// Calls arrive on the I/O thread and are answered on the command thread and the pool while a
// test reads the trace: nothing is lost, and each armed failure is used exactly once.
TEST(TestHooksThreads, CallsFromManyThreadsAreAllTracedAndFailuresUsedOnce) {
    TestHooks hooks;
    constexpr int kThreads = 4, kEach = 250, kArmed = 100;
    // Armed before any caller starts, and far fewer than the 1000 calls, so every failure is taken
    // and 900 calls succeed.
    for (int i = 0; i < kArmed; ++i)
        hooks.fail_next("cmd", fmt::format("failure {}", i));
    std::atomic<int> failures{0};
    std::atomic<bool> done{false};
    // Each snapshot taken during the writes must parse as complete JSON; a half-written entry
    // would fail here.
    std::thread reader([&] {
        while (!done)
            EXPECT_TRUE(records::json::parse_json_value(hooks.trace_json()));
    });
    std::vector<std::thread> callers;
    for (int t = 0; t < kThreads; ++t) {
        callers.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) {
                auto seq = hooks.received(TestHooks::Client::Tool, "cmd", JsonValue::object());
                auto failure = hooks.take_failure("cmd");
                if (failure)
                    ++failures;
                hooks.answered(seq, !failure, failure.value_or(""));
            }
        });
    }
    for (auto &c : callers)
        c.join();
    // Set only after the callers are joined, so the reader overlaps the whole run and then leaves
    // its loop.
    done = true;
    reader.join();

    EXPECT_EQ(failures, kArmed);
    EXPECT_EQ(hooks.take_failure("cmd"), std::nullopt);
    auto trace = records::json::parse_json_value(hooks.trace_json());
    ASSERT_TRUE(trace);
    ASSERT_EQ(trace->size(), size_t(kThreads * kEach));
    int failed = 0;
    for (size_t i = 0; i < trace->size(); ++i) {
        const JsonValue &e = trace->as_array()[i];
        // Sequence numbers start at 1 and follow the trace order, so entry 0 has number 1; a lost
        // or doubled number shifts the rest.
        EXPECT_EQ(e.find("seq")->as_u64(), i + 1);
        ASSERT_TRUE(e.find("ok")->is_bool()) << "unanswered entry " << i;
        failed += e.find("ok")->as_bool() ? 0 : 1;
    }
    EXPECT_EQ(failed, kArmed);
}

} // namespace
} // namespace zorvi::shell
