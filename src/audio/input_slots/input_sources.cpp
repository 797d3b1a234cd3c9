/*
 * Swaps each slot's source under that slot's lock and stops the old one after letting go of it.
 * Slot numbers wrap at the slot count, so one past the end reaches slot 0. The failed flag
 * describes the stored source and is cleared with each change of it, which lets mark_failed answer
 * once per stream.
 */
#include "audio/input_slots/input_sources.hpp"

#include <thread>
#include <utility>
#include <vector>

namespace zorvi::audio {

InputSources::~InputSources() {
    for (size_t i = 0; i < db::keys::kInputSlotCount; ++i)
        clear(i);
}

void InputSources::replace(size_t slot, OpenedMicInput input) {
    std::optional<OpenedMicInput> previous;
    {
        Entry &e = entries_[slot % db::keys::kInputSlotCount];
        std::lock_guard lock(e.mutex);
        previous = std::exchange(e.input, std::move(input));
        e.failed = false;
    }
    // Outside the lock: releasing a capture stream waits for its callback to return.
    if (previous)
        stop_mic_input(previous->handle);
}

void InputSources::clear(size_t slot) {
    std::optional<OpenedMicInput> previous;
    {
        Entry &e = entries_[slot % db::keys::kInputSlotCount];
        std::lock_guard lock(e.mutex);
        previous = std::exchange(e.input, std::nullopt);
        e.failed = false;
    }
    if (previous)
        stop_mic_input(previous->handle);
}

void InputSources::stop_all(std::chrono::milliseconds bound) {
    std::vector<std::shared_ptr<std::atomic<bool>>> finished;
    for (size_t i = 0; i < db::keys::kInputSlotCount; ++i) {
        {
            // The finished flag is copied first, because clear destroys the stored handle that
            // leads to it.
            std::lock_guard lock(entries_[i].mutex);
            if (entries_[i].input)
                if (auto *s = std::get_if<StreamInput>(&entries_[i].input->handle))
                    finished.push_back(s->finished);
        }
        clear(i);
    }
    // One end time serves all streams together: three slow ones and a bound of 200 ms wait about
    // 200 ms, not 600. clear has already told each to stop.
    const auto end = std::chrono::steady_clock::now() + bound;
    for (const auto &f : finished)
        while (f && !f->load() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

std::optional<InputSources::Summary> InputSources::summary(size_t slot) const {
    const Entry &e = entries_[slot % db::keys::kInputSlotCount];
    std::lock_guard lock(e.mutex);
    if (!e.input)
        return std::nullopt;
    return Summary{e.input->device_name, e.input->sample_rate, e.input->channels,
                   std::holds_alternative<StreamInput>(e.input->handle), e.failed};
}

std::optional<InputSources::Summary>
InputSources::mark_failed(size_t slot, const std::shared_ptr<std::atomic<bool>> &failed) {
    Entry &e = entries_[slot % db::keys::kInputSlotCount];
    std::lock_guard lock(e.mutex);
    if (!e.input || e.failed || !failed)
        return std::nullopt;
    const auto *stream = std::get_if<StreamInput>(&e.input->handle);
    // Flags are compared by pointer, not by value: a late report from a replaced stream carries
    // another flag and leaves its successor unmarked.
    if (!stream || stream->failed != failed)
        return std::nullopt;
    e.failed = true;
    return Summary{e.input->device_name, e.input->sample_rate, e.input->channels, true, true};
}

} // namespace zorvi::audio
