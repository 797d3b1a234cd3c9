#pragma once
// The one thread that writes live settings changes. Each key keeps only its latest pending
// value (a newer value replaces the pending one in its place), keys are written in the order
// they were first queued, and drain() waits until nothing is pending or being written. It owns
// its own copy of the database handle, so draining never waits on a caller's lock.
#include "db/station_db.hpp"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace zorvi::db {

inline constexpr std::string_view kSettingsThreadName = "zorvi-settings";

class SettingsWriter {
public:
    explicit SettingsWriter(StationDb db);
    // Writes what is still pending, then ends the thread.
    ~SettingsWriter();
    SettingsWriter(const SettingsWriter &) = delete;
    SettingsWriter &operator=(const SettingsWriter &) = delete;

    // Never blocks on the database.
    void submit(std::string_view key, std::string value);
    // Returns once every value submitted before the call has been written (or has failed,
    // which the database layer logs).
    void drain();

    // Keeps the thread from starting another write until resume(), so values submitted
    // meanwhile stay pending and coalesce; returns once no write is in flight. Destruction still
    // writes what is pending; drain() waits for resume().
    void pause();
    void resume();

    // Writes carried out so far (a coalesced value counts once).
    std::uint64_t writes_done() const;

private:
    void run();

    StationDb db_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::vector<std::pair<std::string, std::string>> pending_; // in first-queued order
    bool in_flight_ = false;
    bool paused_ = false;
    bool stopping_ = false;
    std::uint64_t writes_done_ = 0;
    std::thread thread_;
};

} // namespace zorvi::db
