/*
 * Keeps the gain and crossfader values under one lock and hands the render callback an immutable
 * copy when the lock is let go after a change.
 */
#include "audio/engine/mixer.hpp"

#include <memory>

namespace zorvi::audio {

// The hook publishes on unlock, so setters only change values_ and need no publish call.
Mixer::Mixer() : mutex_([this] { publish(); }) {}

void Mixer::publish() {
    if (*published_.snapshot() == values_)
        return; // a reader's lock publishes nothing
    published_.publish(std::make_shared<const GainSettings>(values_));
}

GainSettings Mixer::gains() const {
    std::lock_guard lock(mutex_);
    return values_;
}

void Mixer::set_master_gain(float value) {
    std::lock_guard lock(mutex_);
    values_.master_gain = value;
}

void Mixer::set_deck_gain(size_t deck, float value) {
    std::lock_guard lock(mutex_);
    (deck == kDeckA ? values_.deck_a_gain : values_.deck_b_gain) = value;
}

void Mixer::set_crossfader(float position, uint8_t curve) {
    std::lock_guard lock(mutex_);
    values_.crossfader = position;
    values_.crossfader_curve = curve;
}

} // namespace zorvi::audio
