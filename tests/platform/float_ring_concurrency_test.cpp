#include "platform/float_ring.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace zorvi::platform {
namespace {

// The producer writes an increasing sequence in uneven chunks; whatever the consumer reads
// (through pop and skip) must be a strictly increasing run of it, and every sample is either
// read, skipped or reported dropped.
TEST(FloatRingConcurrency, ProducerConsumerKeepOrderAndAccountForEverySample) {
    constexpr size_t kTotal = 400'000;
    FloatRing ring(1024);
    std::atomic<bool> done{false};
    size_t dropped = 0;

    std::thread producer([&] {
        std::vector<float> chunk(97);
        size_t next = 0;
        while (next < kTotal) {
            size_t n = std::min(chunk.size() - next % 13, kTotal - next);
            // Values stay below 2^24, so every one is exact as a float.
            for (size_t i = 0; i < n; ++i) chunk[i] = static_cast<float>(next + i);
            size_t lost = ring.push(chunk.data(), n);
            dropped += lost;
            next += n;
            if (lost != 0) std::this_thread::yield();
        }
        done.store(true, std::memory_order_release);
    });

    size_t received = 0, skipped = 0;
    float last = -1.0f;
    bool ordered = true;
    std::vector<float> buf(61);
    for (size_t iter = 0;; ++iter) {
        bool finished = done.load(std::memory_order_acquire);
        if (iter % 17 == 0) skipped += ring.skip(5);
        size_t got = ring.pop(buf.data(), buf.size());
        for (size_t i = 0; i < got; ++i) {
            if (buf[i] <= last || buf[i] >= static_cast<float>(kTotal)) ordered = false;
            last = buf[i];
        }
        received += got;
        if (finished && ring.empty()) break;
    }
    producer.join();
    EXPECT_TRUE(ordered);
    EXPECT_EQ(received + skipped + dropped, kTotal);
    EXPECT_GT(received, 0u);
}

} // namespace
} // namespace zorvi::platform
