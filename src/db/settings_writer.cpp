/*
 * Passes key and value pairs from calling threads to one background thread that stores them
 * through db_. submit() fills pending_ and signals wake_; run() takes entries off the front and
 * signals idle_, on which drain() and pause() wait. One mutex guards the queue and the flags, and
 * it is released around the database call.
 */
#include "db/settings_writer.hpp"

#include "platform/thread.hpp"

#include <algorithm>

namespace zorvi::db {

SettingsWriter::SettingsWriter(StationDb db) : db_(std::move(db)) {
    // Started in the constructor body, once every other member is built, because run() may use
    // them at once.
    thread_ = platform::spawn_named(
        std::string(kSettingsThreadName), [this] { run(); },
        "failed to spawn the settings writer thread");
}

SettingsWriter::~SettingsWriter() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void SettingsWriter::submit(std::string_view key, std::string value) {
    {
        std::lock_guard lock(mutex_);
        auto it = std::find_if(pending_.begin(), pending_.end(),
                               [&](const auto &entry) { return entry.first == key; });
        if (it != pending_.end())
            it->second = std::move(value);
        else
            pending_.emplace_back(std::string(key), std::move(value));
    }
    wake_.notify_one();
}

void SettingsWriter::drain() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return pending_.empty() && !in_flight_; });
}

void SettingsWriter::pause() {
    std::unique_lock lock(mutex_);
    paused_ = true;
    idle_.wait(lock, [this] { return !in_flight_; });
}

void SettingsWriter::resume() {
    {
        std::lock_guard lock(mutex_);
        paused_ = false;
    }
    wake_.notify_one();
}

std::uint64_t SettingsWriter::writes_done() const {
    std::lock_guard lock(mutex_);
    return writes_done_;
}

void SettingsWriter::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        // stopping_ is tested first and overrides paused_, so a paused writer still empties its
        // queue on destruction.
        wake_.wait(lock, [this] { return stopping_ || (!paused_ && !pending_.empty()); });
        if (pending_.empty())
            break; // stopping, and everything is written
        auto [key, value] = std::move(pending_.front());
        pending_.erase(pending_.begin());
        // Set under the same lock that takes the entry out; otherwise drain() could see an empty
        // queue while this value is still unwritten.
        in_flight_ = true;
        lock.unlock();
        // A failure is logged by the database layer; the next value of the key retries.
        (void)db_.setting_set(key, value);
        lock.lock();
        in_flight_ = false;
        ++writes_done_;
        idle_.notify_all(); // pause() waits for the end of any write, drain() for the last
    }
    idle_.notify_all();
}

} // namespace zorvi::db
