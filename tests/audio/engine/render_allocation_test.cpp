// Counts heap allocations made inside the render callback. This executable replaces the global
// allocation functions; they count only while the calling thread is in the callback.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "engine_rig.hpp"

// The replacements below pair operator new/delete with malloc/free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
std::atomic<uint64_t> g_render_allocations{0};

void *counted_alloc(std::size_t size, std::size_t align = 0) {
    if (zorvi::audio::in_render_callback())
        g_render_allocations.fetch_add(1, std::memory_order_relaxed);
    if (size == 0)
        size = 1;
    void *p = align > alignof(std::max_align_t)
                  ? std::aligned_alloc(align, (size + align - 1) / align * align)
                  : std::malloc(size);
    return p;
}
} // namespace

void *operator new(std::size_t n) {
    if (void *p = counted_alloc(n))
        return p;
    throw std::bad_alloc();
}
void *operator new[](std::size_t n) {
    if (void *p = counted_alloc(n))
        return p;
    throw std::bad_alloc();
}
void *operator new(std::size_t n, const std::nothrow_t &) noexcept {
    return counted_alloc(n);
}
void *operator new[](std::size_t n, const std::nothrow_t &) noexcept {
    return counted_alloc(n);
}
void *operator new(std::size_t n, std::align_val_t a) {
    if (void *p = counted_alloc(n, std::size_t(a)))
        return p;
    throw std::bad_alloc();
}
void *operator new[](std::size_t n, std::align_val_t a) {
    if (void *p = counted_alloc(n, std::size_t(a)))
        return p;
    throw std::bad_alloc();
}
void *operator new(std::size_t n, std::align_val_t a, const std::nothrow_t &) noexcept {
    return counted_alloc(n, std::size_t(a));
}
void *operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t &) noexcept {
    return counted_alloc(n, std::size_t(a));
}
void operator delete(void *p) noexcept {
    std::free(p);
}
void operator delete[](void *p) noexcept {
    std::free(p);
}
void operator delete(void *p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void *p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void *p, const std::nothrow_t &) noexcept {
    std::free(p);
}
void operator delete[](void *p, const std::nothrow_t &) noexcept {
    std::free(p);
}
void operator delete(void *p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void *p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void *p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void *p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}

namespace zorvi::test {
namespace {

TEST(RenderAllocationTest, SteadyPeriodsAllocateNothing) {
    EngineRig rig;
    ASSERT_TRUE(rig.engine) << rig.error;
    audio::AudioEngine &e = *rig.engine;
    e.monitor_muted->store(false);
    auto tone =
        make_track(600000, [](size_t f, float &l, float &r) { l = r = (f % 100) / 400.0f; });
    install_track(*e.deck_a, tone);
    install_track(*e.deck_b, tone);
    for (size_t i = 0; i < 16; ++i) {
        audio::PadSlot &pad = e.soundboard->slot(i);
        {
            std::lock_guard lock(pad.mutex);
            pad.samples =
                make_track(1000 + 37 * i, [](size_t, float &l, float &r) { l = r = 0.01f; });
        }
        pad.frames = 1000 + 37 * i;
        pad.looping = true;
        pad.playing = true;
    }
    auto [tx, rx] = audio::tap_channel(16);
    {
        std::lock_guard lock(e.tap_sender->mutex);
        e.tap_sender->sender = std::move(tx);
    }
    e.broadcast_running->store(true);

    // The first periods size the work blocks and the pre-fade copies.
    rig.advance(3);
    while (rx.try_recv()) {
    }
    g_render_allocations = 0;
    uint64_t received = 0;
    for (int round = 0; round < 100; ++round) {
        rig.advance(10);
        while (auto block = rx.try_recv())
            ++received;
    }
    EXPECT_EQ(g_render_allocations.load(), 0u);
    EXPECT_EQ(received, 1000u);
    EXPECT_TRUE(e.deck_a->playing.load());
    EXPECT_GT(e.meter_levels()[4], 0.0f);
}

TEST(RenderAllocationTest, HookSeesAllocationsInsideTheCallback) {
    // A processor that allocates proves the hook counts callback allocations.
    struct Allocating : audio::DspProcessor {
        std::string name() const override { return "allocating"; }
        void prepare(uint32_t, uint8_t) override {}
        void process(std::span<float>) noexcept override {
            auto *p = new (std::nothrow) int(1);
            delete p;
        }
        void reset() override {}
        Result<void> set_param(const std::string &, float) override { return {}; }
        std::optional<float> get_param(const std::string &) const override { return std::nullopt; }
        std::vector<std::pair<std::string, float>> params() const override { return {}; }
    };
    EngineRig rig;
    ASSERT_TRUE(rig.engine) << rig.error;
    {
        std::lock_guard lock(rig.engine->master_chain->mutex);
        rig.engine->master_chain->chain.add_processor(std::make_unique<Allocating>());
    }
    rig.advance(1);
    g_render_allocations = 0;
    rig.advance(5);
    EXPECT_EQ(g_render_allocations.load(), 5u);
}

} // namespace
} // namespace zorvi::test
