// Pads loaded from several threads at once while the wall is mixed.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>

#include "audio/soundboard/cart_storage.hpp"
#include "audio/soundboard/soundboard.hpp"
#include "db/station_db.hpp"
#include "pad_files.hpp"
#include "support/temp_home.hpp"

namespace zorvi::test {
namespace {

// The render side: mixes the wall period after period until stopped.
class Mixing {
public:
    explicit Mixing(audio::Soundboard &wall)
        : thread_([this, &wall] {
              std::vector<float> cart;
              cart.reserve(960);
              while (!done_.load()) {
                  audio::RenderReader reader;
                  audio::RenderReader::Period period(reader);
                  wall.mix_period(cart, 480);
              }
          }) {}
    ~Mixing() { stop(); }
    void stop() {
        done_ = true;
        if (thread_.joinable())
            thread_.join();
    }

private:
    std::atomic<bool> done_{false};
    std::thread thread_;
};

TEST(CartWallConcurrencyTest, OverlappingLoadsNeverShareASlot) {
    TempDir dir("zorvi-cart-conc");
    write_pad_wav(dir.path() / "a.wav", 2000);
    audio::Soundboard wall;
    Mixing mixing(wall);
    constexpr int kThreads = 4;
    std::vector<std::thread> loaders;
    std::atomic<int> refused{0};
    for (int t = 0; t < kThreads; ++t) {
        loaders.emplace_back([&, t] {
            // 9 each: 36 loads for 32 slots.
            for (int i = 0; i < 9; ++i) {
                records::DbCartPad p;
                p.id = "t" + std::to_string(t) + "_" + std::to_string(i);
                p.bank_id = "b";
                p.file_path = (dir.path() / "a.wav").string();
                p.gain = 1.0;
                auto r = wall.load_pad_audio(p);
                if (!r) {
                    EXPECT_EQ(r.error().text(), "Soundboard is full (32 pads)");
                    refused.fetch_add(1);
                } else {
                    wall.trigger_pad(p.id);
                }
            }
        });
    }
    for (auto &t : loaders)
        t.join();
    mixing.stop();
    EXPECT_EQ(refused.load(), 4);
    std::set<size_t> slots;
    for (const auto &pad : wall.pad_list())
        slots.insert(*wall.find_pad_index(pad.id));
    EXPECT_EQ(slots.size(), 32u);
    for (size_t i = 0; i < audio::MAX_PADS; ++i)
        EXPECT_EQ(wall.slot(i).buffer.snapshot()->frames, 2000u) << i;
}

// Manifests replace the wall while pads are added one at a time: a pad whose slot the new wall
// took moves to a free one, so no slot ever plays for two pads.
TEST(CartWallConcurrencyTest, AManifestLoadedDuringAPadLoadLeavesEachSlotToOnePad) {
    TempDir dir("zorvi-cart-conc");
    write_pad_wav(dir.path() / "m.wav", 1000);
    write_pad_wav(dir.path() / "p.wav", 3000);
    std::string sounds;
    for (int i = 0; i < 16; ++i)
        sounds += std::string(i ? "," : "") + R"({"id":"m)" + std::to_string(i) +
                  R"(","title":"T","file":"m.wav","duration":1,"keyboardShortcut":""})";
    const auto manifest = dir.write_file("wall.json", R"({"sounds":[)" + sounds + "]}").string();
    audio::Soundboard wall;
    Mixing mixing(wall);
    std::thread manifests([&] {
        for (int i = 0; i < 20; ++i)
            EXPECT_TRUE(wall.load_manifest(manifest));
    });
    std::thread pads([&] {
        for (int i = 0; i < 20; ++i) {
            records::DbCartPad p;
            p.id = "c" + std::to_string(i);
            p.bank_id = "b";
            p.file_path = (dir.path() / "p.wav").string();
            p.gain = 1.0;
            (void)wall.load_pad_audio(p); // a full wall refuses it
        }
    });
    manifests.join();
    pads.join();
    mixing.stop();
    std::map<size_t, std::string> owner;
    for (const auto &pad : wall.pad_list()) {
        auto at = wall.find_pad_index(pad.id);
        ASSERT_TRUE(at) << pad.id;
        EXPECT_TRUE(owner.emplace(*at, pad.id).second)
            << pad.id << " and " << owner[*at] << " share slot " << *at;
        EXPECT_EQ(wall.slot(*at).buffer.snapshot()->frames, pad.id[0] == 'c' ? 3000u : 1000u)
            << pad.id;
    }
}

// The restore decodes its files on several threads while the wall is mixed; each pad still
// gets its own file (the lengths tell them apart), in wall order.
TEST(CartWallConcurrencyTest, RestoreDecodesSideBySideIntoEachPadsOwnSlot) {
    TempDir dir("zorvi-cart-restore-conc");
    const auto sounds = dir.path() / "sounds";
    for (size_t k = 0; k < audio::DEFAULT_CART_PADS.size(); ++k)
        write_pad_wav(sounds / audio::DEFAULT_CART_PADS[k].file, 480 + 10 * k);
    auto db = db::StationDb::open(dir.path() / "zorvi");
    ASSERT_TRUE(db);
    audio::Soundboard wall;
    Mixing mixing(wall);
    wall.restore_from_db(*db, sounds);
    mixing.stop();
    for (size_t k = 0; k < audio::DEFAULT_CART_PADS.size(); ++k) {
        const auto index = wall.find_pad_index(audio::DEFAULT_CART_PADS[k].id);
        ASSERT_TRUE(index) << k;
        EXPECT_EQ(*index, k);
        EXPECT_EQ(wall.slot(*index).buffer.snapshot()->frames, 480 + 10 * k) << k;
    }
}

} // namespace
} // namespace zorvi::test
