#pragma once
// An application handle that records every event it is sent, for a test to read back by name.
#include "audio/engine/emitter.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorvi::test {

struct RecordedEvents : audio::AppHandle {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::pair<std::string, std::string>> seen; // event name, payload
    Result<void> emit(std::string_view event, std::string payload) override {
        std::lock_guard lock(mutex);
        seen.emplace_back(std::string(event), std::move(payload));
        cv.notify_all();
        return {};
    }
    // The payloads of every `event` so far, oldest first.
    std::vector<std::string> of(std::string_view event) {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (const auto &e : seen)
            if (e.first == event)
                out.push_back(e.second);
        return out;
    }
    // Whether an `event` arrives, waiting for it.
    bool wait_for(std::string_view event) {
        std::unique_lock lock(mutex);
        // hang bound: a command's work on its pool thread on a slow, busy machine.
        return cv.wait_for(lock, std::chrono::seconds(60), [&] {
            for (const auto &e : seen)
                if (e.first == event)
                    return true;
            return false;
        });
    }
};

} // namespace zorvi::test
