// Network streams that fail right after their open while two command threads open, replace
// and close the same slots: each failure is announced once, for the stream its slot still
// holds, right after that stream's "open", and nothing waits on anything else for long.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/engine/emitter.hpp"
#include "audio/input_slots/input_sources.hpp"
#include "records/json/reader.hpp"
#include "studio/engine_rig.hpp"
#include "studio/input_slots.hpp"
#include "support/audio_fixtures.hpp"
#include "support/net.hpp"

namespace zorvi::studio {
namespace {

using namespace std::chrono_literals;

struct Events : audio::AppHandle {
    std::mutex mutex;
    std::vector<std::string> seen;
    Result<void> emit(std::string_view event, std::string payload) override {
        std::lock_guard lock(mutex);
        if (event == "mic-state-changed")
            seen.push_back(std::move(payload));
        return {};
    }
};

// Answers each GET with a body that promises ten times what it sends and ends it a moment
// later: the transfer fails soon after the open.
class CutServer {
public:
    explicit CutServer(std::string mp3) : mp3_(std::move(mp3)) {
        listener_ = test::listen_loopback(64);
        thread_ = std::thread([this] { run(); });
    }
    ~CutServer() {
        ::shutdown(listener_.fd, SHUT_RDWR);
        ::close(listener_.fd);
        thread_.join();
        for (auto &t : served_)
            t.join();
    }
    std::string url(int n) const {
        return "http://127.0.0.1:" + std::to_string(listener_.port) + "/s" + std::to_string(n) +
               ".mp3";
    }

private:
    void run() {
        for (;;) {
            const int c = ::accept(listener_.fd, nullptr, nullptr);
            if (c < 0)
                return;
            served_.emplace_back([this, c] { serve(c); });
        }
    }
    void serve(int c) {
        std::string request;
        char buf[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            request.append(buf, size_t(n));
        }
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\n"
                                 "Content-Length: " +
                                 std::to_string(mp3_.size() * 10) + "\r\n\r\n";
        (void)::send(c, head.data(), head.size(), MSG_NOSIGNAL);
        (void)::send(c, mp3_.data(), mp3_.size(), MSG_NOSIGNAL);
        std::this_thread::sleep_for(1s);
        ::close(c);
    }

    std::string mp3_;
    test::LoopbackListener listener_;
    std::thread thread_;
    std::vector<std::thread> served_; // by the accepting thread only
};

TEST(StreamFailureConcurrency, FailuresAnnouncedOnceForTheStreamTheSlotHolds) {
    test::AudioFixture mp3;
    mp3.container = test::Container::Mp3;
    mp3.seconds = 3; // less than a slot's ring holds: read at once, then the cut
    auto file = test::make_audio_fixture(mp3);
    ASSERT_TRUE(file) << file.error().message;
    std::ifstream in(*file, std::ios::binary);
    CutServer server(std::string(std::istreambuf_iterator<char>(in), {}));
    test::EngineRig rig(R"([{"name": "zorvi-virtual-out", "default": true}])", false);
    ASSERT_TRUE(rig.engine) << rig.error;
    AudioEngine &e = *rig.engine;
    auto events = std::make_shared<Events>();
    e.emitter->attach(events);

    std::atomic<int> next{0};
    std::atomic<int> opens{0};
    auto worker = [&](size_t first) {
        for (int i = 0; i < 16; ++i) {
            const size_t slot = first + size_t(i % 2);
            auto opened = e.open_mic(slot, server.url(next++));
            // (An open slower than the cut answers its failure: also right, just not this case.)
            if (opened)
                ++opens;
            if (i % 5 == 4)
                e.close_mic(slot);
            // Around the moment its stream fails, so failures meet replacements and closes.
            std::this_thread::sleep_for(std::chrono::milliseconds(i % 4 * 300));
        }
    };
    std::thread a(worker, 0), b(worker, 1); // slot 1 is shared by both
    a.join();
    b.join();
    // hang bound: each stream fails within a second of its open (its MP3 is read at once,
    // its end comes 1 s after it); 120 s holds on a machine ten times slower.
    const auto until = std::chrono::steady_clock::now() + 120s;
    auto settled = [&] {
        for (size_t slot = 0; slot < 3; ++slot)
            if (auto s = e.input_streams->summary(slot); s && !s->failed)
                return false;
        return true;
    };
    while (!settled() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(settled()) << "a stream that failed is still shown as open";

    std::map<std::string, std::vector<std::pair<std::string, std::string>>> by_slot;
    {
        std::lock_guard lock(events->mutex);
        for (const auto &text : events->seen) {
            auto v = records::json::parse_json_value(text);
            ASSERT_TRUE(v) << text;
            by_slot[std::string(v->find("slot")->as_string())].emplace_back(
                std::string(v->find("state")->as_string()),
                std::string(v->find("device_name")->as_string()));
        }
    }
    int failed = 0;
    for (const auto &[slot, seq] : by_slot) {
        for (size_t i = 0; i < seq.size(); ++i) {
            if (seq[i].first != "failed")
                continue;
            ++failed;
            ASSERT_GT(i, 0u) << slot;
            EXPECT_EQ(seq[i - 1].first, "open") << slot << " event " << i;
            EXPECT_EQ(seq[i - 1].second, seq[i].second) << slot << " event " << i;
        }
        // The slot's last word is its state now.
        const auto summary = e.input_streams->summary(size_t(slot.back() - '1'));
        const std::string last = seq.back().first;
        EXPECT_EQ(last, !summary ? "closed" : summary->failed ? "failed" : "open") << slot;
    }
    EXPECT_GT(opens.load(), 0);
    EXPECT_GT(failed, 0) << "no stream failure was announced";
    for (size_t slot = 0; slot < 3; ++slot)
        e.close_mic(slot);
}

} // namespace
} // namespace zorvi::studio
