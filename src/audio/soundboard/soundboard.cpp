/*
 * Keeps the cart wall in memory: decodes pad files into fixed slots, publishes their audio to the
 * render callback and keeps the pad and bank lists in step. A load reserves a slot under index_,
 * decodes with no lock held, then takes index_ again to check the budget and swap the audio in.
 * Controls find a slot by id and then set its atomics, which mix_period reads without a lock.
 */
#include "audio/soundboard/soundboard.hpp"

#include "audio/decoder/track_decoding.hpp"
#include "audio/resampler/resampler.hpp"
#include "platform/paths.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace zorvi::audio {

namespace {

double megabytes(uint64_t bytes) {
    return static_cast<double>(bytes) / 1048576.0;
}

// The row's gain is not part of the listed state; load_pad_audio hands it to the slot instead.
records::CartPadState state_of(const records::DbCartPad &pad, bool loaded) {
    return records::CartPadState{pad.id,
                                 pad.title,
                                 pad.duration_secs,
                                 pad.keyboard_shortcut,
                                 pad.is_loop,
                                 loaded,
                                 pad.bank_id,
                                 pad.color_hex,
                                 pad.category,
                                 static_cast<uint32_t>(pad.fade_in_ms),
                                 static_cast<uint32_t>(pad.fade_out_ms)};
}

} // namespace

float clamp_pad_gain(double g) {
    // NaN compares false both ways: it becomes 0.
    if (!(g > 0.0))
        return 0.0f;
    // Compared as a double before narrowing, so a huge value or infinity becomes 2 and never
    // reaches the cast; 0.5 stays 0.5.
    return g > 2.0 ? 2.0f : static_cast<float>(g);
}

std::string memory_limit_text(uint64_t adding, uint64_t current, uint64_t max) {
    return fmt::format("Soundboard memory limit exceeded: adding this pad requires {:.1f} MB "
                       "(current: {:.1f} MB / max: {:.1f} MB)",
                       megabytes(adding), megabytes(current), megabytes(max));
}

// Builds a whole new PadBuffer and publishes it in one step, so the mix never pairs new samples
// with an old frame count. Null samples publish an empty buffer, which the mix skips.
void PadSlot::set_samples(std::shared_ptr<const std::vector<float>> samples, uint64_t frames) {
    auto next = std::make_shared<PadBuffer>();
    if (samples) {
        // Counted first, so audio that is all finite is shared as it is and only bad audio pays
        // for a copy.
        const auto bad = std::count_if(samples->begin(), samples->end(),
                                       [](float v) { return !std::isfinite(v); });
        if (bad > 0) {
            auto clean = std::make_shared<std::vector<float>>(*samples);
            for (float &v : *clean)
                if (!std::isfinite(v))
                    v = 0.0f;
            samples = std::move(clean);
            next->non_finite = uint64_t(bad);
        }
    }
    next->samples = std::move(samples);
    next->frames = next->samples ? frames : 0;
    buffer.publish(std::move(next));
}

// Gives every slot its PadSlot up front, which is why the methods below dereference slots_ without
// a null check.
Soundboard::Soundboard() {
    for (auto &s : slots_)
        s = std::make_shared<PadSlot>();
}

// ---- controls ----

std::optional<size_t> Soundboard::find_pad_index(std::string_view id) const {
    // The lock ends with the call, so the result is a position in slots_ and not a hold on the
    // pad.
    std::lock_guard lock(index_);
    auto it = pad_index_.find(id);
    if (it == pad_index_.end())
        return std::nullopt;
    return it->second;
}

void Soundboard::trigger_pad(std::string_view id) {
    if (auto i = find_pad_index(id)) {
        // Position first: the mix reads playing before position.
        slots_[*i]->position.store(0, std::memory_order_relaxed);
        // Pairs with the acquire load in mix_period: a period that sees this true also sees the
        // rewind above.
        slots_[*i]->playing.store(true, std::memory_order_release);
    }
}

// A stop is not a pause, since trigger_pad starts from frame 0 in any case.
void Soundboard::stop_pad(std::string_view id) {
    if (auto i = find_pad_index(id)) {
        slots_[*i]->playing.store(false, std::memory_order_release);
        slots_[*i]->position.store(0, std::memory_order_relaxed);
    }
}

// The slot's flag drives the sound and the list entry is what callers see. index_ is already
// released when edit_state takes states_.
void Soundboard::set_pad_loop(std::string_view id, bool looping) {
    if (auto i = find_pad_index(id)) {
        slots_[*i]->looping.store(looping, std::memory_order_relaxed);
        edit_state(id, [&](records::CartPadState &s) { s.is_looping = looping; });
    }
}

void Soundboard::set_pad_volume(std::string_view id, float gain) {
    if (auto i = find_pad_index(id))
        slots_[*i]->gain.store(clamp_pad_gain(gain), std::memory_order_relaxed);
}

// Multiplied with each pad's own gain in the mix, so two gains at their limit of 2 scale a sample
// by 4.
void Soundboard::set_volume(float gain) {
    volume.store(clamp_pad_gain(gain), std::memory_order_relaxed);
}

// Edits the first entry with this id and tells whether there was one. `edit` runs with states_
// held, so it must not call anything that locks states_ again.
template <class F> bool Soundboard::edit_state(std::string_view id, F &&edit) {
    std::lock_guard lock(states_);
    for (auto &s : pad_states_) {
        if (s.id == id) {
            edit(s);
            return true;
        }
    }
    return false;
}

// Changes the list entry only: a slot has no fade field, and mix_period applies no fade.
void Soundboard::set_pad_fade_in(std::string_view id, uint32_t ms) {
    edit_state(id, [&](records::CartPadState &s) { s.fade_in_ms = ms; });
}

void Soundboard::set_pad_fade_out(std::string_view id, uint32_t ms) {
    edit_state(id, [&](records::CartPadState &s) { s.fade_out_ms = ms; });
}

// ---- lists ----

std::vector<records::CartBankSummary> Soundboard::bank_list() const {
    std::lock_guard lock(banks_);
    return bank_summaries_;
}

std::vector<records::CartPadState> Soundboard::bank_pads(std::string_view bank_id) const {
    std::vector<records::CartPadState> out;
    std::lock_guard lock(states_);
    for (const auto &s : pad_states_)
        if (s.bank_id == bank_id)
            out.push_back(s);
    return out;
}

// Asks the bank list and not the pads, so a bank without pads still counts.
bool Soundboard::has_bank(std::string_view bank_id) const {
    std::lock_guard lock(banks_);
    return std::any_of(bank_summaries_.begin(), bank_summaries_.end(),
                       [&](const auto &b) { return b.id == bank_id; });
}

std::vector<records::CartPadState> Soundboard::pad_list() const {
    std::lock_guard lock(states_);
    return pad_states_;
}

// Only the sign of delta matters: +5 adds one just as +1 does, and zero or less takes one off. A
// count of 0 stays 0, and an unknown bank changes nothing.
void Soundboard::adjust_bank_count(const std::string &bank_id, int delta) {
    std::lock_guard lock(banks_);
    for (auto &b : bank_summaries_) {
        if (b.id != bank_id)
            continue;
        if (delta > 0)
            ++b.pad_count;
        else if (b.pad_count > 0)
            --b.pad_count;
        return;
    }
}

void Soundboard::replace_lists(std::vector<records::CartPadState> pads,
                               std::vector<records::CartBankSummary> banks) {
    {
        // Scoped so that states_ is released before banks_ is taken.
        std::lock_guard lock(states_);
        pad_states_ = std::move(pads);
    }
    std::lock_guard lock(banks_);
    bank_summaries_ = std::move(banks);
}

// ---- slots ----

Result<Soundboard::Decoded> Soundboard::decode_pad(const std::string &path, uint32_t rate) {
    if (auto ok = platform::validate_user_path(path); !ok)
        return std::unexpected(ok.error());
    auto decoded = decode_track_file(path, {.widen_mono = true, .budget_bytes = {}});
    if (!decoded)
        return std::unexpected(decoded.error());
    // Resampled here because the mix advances one stored frame per output frame and does no rate
    // conversion.
    auto stereo = resample_to_rate(std::move(*decoded), rate);
    if (!stereo)
        return std::unexpected(stereo.error());
    Decoded out;
    out.frames = stereo->size() / 2;
    // 96000 frames at 48000 Hz give 2.0 seconds; a rate of 0 gives 0 instead of a division by
    // zero.
    out.duration_secs = rate == 0 ? 0.0 : static_cast<double>(out.frames) / rate;
    out.samples = std::make_shared<const std::vector<float>>(std::move(*stereo));
    return out;
}

// A stereo second at 48000 Hz is 96000 floats, or 384000 bytes. A load passes the slot it is about
// to replace as `except`.
uint64_t Soundboard::audio_bytes_locked(std::optional<size_t> except) const {
    uint64_t total = 0;
    for (size_t i = 0; i < MAX_PADS; ++i) {
        if (except && *except == i)
            continue;
        auto buffer = slots_[i]->buffer.snapshot();
        if (buffer->samples)
            total += uint64_t(buffer->samples->size()) * sizeof(float);
    }
    return total;
}

// Leaves looping and gain as they were, since fill_slot sets both before the slot is used again.
void Soundboard::clear_slot(PadSlot &slot) {
    slot.playing.store(false, std::memory_order_release);
    slot.position.store(0, std::memory_order_relaxed);
    slot.set_samples(nullptr, 0);
}

// Leaves the pad stopped, so a load never starts a sound. The position returns to 0 because the
// old one belongs to the replaced audio.
void Soundboard::fill_slot(PadSlot &slot, const Decoded &audio, bool looping, float gain) {
    slot.playing.store(false, std::memory_order_release);
    slot.position.store(0, std::memory_order_relaxed);
    slot.looping.store(looping, std::memory_order_relaxed);
    slot.gain.store(gain, std::memory_order_relaxed);
    slot.set_samples(audio.samples, audio.frames);
}

// Does not touch reserved_: a load still decoding keeps its claim and checks its slot again before
// the swap.
void Soundboard::reset_slots_locked() {
    pad_index_.clear();
    for (auto &s : slots_)
        clear_slot(*s);
}

// Two holds of index_ surround a decode without locks, so controls never wait for a file. Whatever
// was read in the first hold may be stale in the second and is looked up again. Every way out must
// drop the reservation.
Result<records::CartPadState> Soundboard::load_pad_audio(const records::DbCartPad &pad) {
    size_t chosen = MAX_PADS;
    {
        std::lock_guard lock(index_);
        // Starts from the slots other loads have claimed and adds those of other ids. With slots 0
        // to 2 taken by others and this pad in slot 3, it picks 3 again; were slot 1 free, the pad
        // would move there.
        std::array<bool, MAX_PADS> taken = reserved_;
        for (const auto &[id, i] : pad_index_)
            if (id != pad.id)
                taken[i] = true;
        for (size_t i = 0; i < MAX_PADS; ++i) {
            if (!taken[i]) {
                chosen = i;
                break;
            }
        }
        if (chosen == MAX_PADS)
            return fail(fmt::format("Soundboard is full ({} pads)", MAX_PADS));
        // Held until this load ends, so a second load never picks the same slot.
        reserved_[chosen] = true;
    }
    // Takes index_ itself, so it may only be called while the lock is not held.
    auto release = [&] {
        std::lock_guard lock(index_);
        reserved_[chosen] = false;
    };
    auto audio = decode_pad(pad.file_path, sample_rate.load());
    if (!audio) {
        release();
        return fail(
            fmt::format("Failed to load audio '{}': {}", pad.file_path, audio.error().text()));
    }
    // The budget below applies as well: at 48000 Hz a 180 s cart needs 65.9 MB and is refused
    // there, while at 44100 Hz it needs 60.6 MB.
    if (audio->duration_secs > kMaxCartSecs) {
        release();
        return fail(fmt::format("Cart audio duration ({:.1f}s) exceeds maximum allowed ({:.0f}s). "
                                "Carts are for short jingles and effects.",
                                audio->duration_secs, kMaxCartSecs));
    }
    const uint64_t adding = uint64_t(audio->samples->size()) * sizeof(float);
    records::CartPadState state = state_of(pad, true);
    std::optional<records::CartPadState> replaced;
    {
        // The budget check and the swap in one hold, so overlapping loads cannot both pass.
        std::lock_guard lock(index_);
        // Dropped first, so each return below leaves no claim behind and the copy of reserved_
        // further down holds only other loads' claims.
        reserved_[chosen] = false;
        std::optional<size_t> own;
        if (auto it = pad_index_.find(pad.id); it != pad_index_.end())
            own = it->second;
        // With 60 MB in use, 10 of them by this pad, a 12 MB replacement counts as 50 + 12 and
        // fits.
        const uint64_t current = audio_bytes_locked(own);
        if (current + adding > kPadBudgetBytes)
            return fail(memory_limit_text(adding, current, kPadBudgetBytes));
        // A manifest loaded during the decode may have given the chosen slot to another pad.
        if (!own || *own != chosen) {
            std::array<bool, MAX_PADS> taken = reserved_;
            for (const auto &[id, i] : pad_index_)
                if (id != pad.id)
                    taken[i] = true;
            if (taken[chosen]) {
                auto free = std::find(taken.begin(), taken.end(), false);
                if (free == taken.end())
                    return fail(fmt::format("Soundboard is full ({} pads)", MAX_PADS));
                chosen = size_t(free - taken.begin());
            }
        }
        // The old slot must be emptied when the pad moves, or its audio would go on counting
        // against the budget with no id leading to it.
        if (own && *own != chosen)
            clear_slot(*slots_[*own]);
        fill_slot(*slots_[chosen], *audio, pad.is_loop, clamp_pad_gain(pad.gain));
        pad_index_.insert_or_assign(pad.id, chosen);
        // Nested inside index_, so no other load can swap a slot between this pad's slot change
        // and its list change.
        std::lock_guard states(states_);
        auto it = std::find_if(pad_states_.begin(), pad_states_.end(),
                               [&](const auto &s) { return s.id == pad.id; });
        if (it != pad_states_.end()) {
            replaced = *it;
            *it = state;
            // A manifest may list one id twice; the first entry takes the new state and later ones
            // go.
            pad_states_.erase(std::remove_if(std::next(it), pad_states_.end(),
                                             [&](const auto &s) { return s.id == pad.id; }),
                              pad_states_.end());
        } else {
            pad_states_.push_back(state);
        }
    }
    // Done even when the bank is unchanged, where the two steps cancel out: 5 pads become 4, then
    // 5.
    if (replaced)
        adjust_bank_count(replaced->bank_id, -1);
    adjust_bank_count(pad.bank_id, +1);
    return state;
}

// The slot and the list entry are removed independently, so a listed pad without an index entry
// still leaves the list.
void Soundboard::unload_pad(std::string_view id) {
    {
        std::lock_guard lock(index_);
        auto it = pad_index_.find(id);
        if (it != pad_index_.end()) {
            clear_slot(*slots_[it->second]);
            pad_index_.erase(it);
        }
    }
    std::optional<std::string> bank;
    {
        std::lock_guard lock(states_);
        auto it = std::find_if(pad_states_.begin(), pad_states_.end(),
                               [&](const auto &s) { return s.id == id; });
        if (it == pad_states_.end())
            return;
        // Copied out because the erase below invalidates `it`, and the count is changed only after
        // states_ is released.
        bank = it->bank_id;
        pad_states_.erase(std::remove_if(pad_states_.begin(), pad_states_.end(),
                                         [&](const auto &s) { return s.id == id; }),
                          pad_states_.end());
    }
    adjust_bank_count(*bank, -1);
}

void Soundboard::mix_period(std::vector<float> &cart, size_t frames,
                            PadMixReport *report) noexcept {
    cart.resize(2 * frames);
    // resize keeps old samples, and the slots below add to what is there, so the last period must
    // be wiped.
    std::fill(cart.begin(), cart.end(), 0.0f);
    if (report)
        report->non_finite.fill(0);
    // Read once, so all pads in a period share one wall gain.
    const float wall = volume.load(std::memory_order_relaxed);
    for (size_t i = 0; i < MAX_PADS; ++i) {
        PadSlot &slot = *slots_[i];
        if (!slot.playing.load(std::memory_order_acquire))
            continue;
        const PadBuffer &buffer = *slot.buffer.read();
        // A manifest also indexes pads whose file failed to load, so an empty slot can be
        // triggered; it adds nothing.
        if (!buffer.samples || buffer.frames == 0)
            continue;
        // Never read past the buffer, whatever `frames` claims.
        const uint64_t usable = std::min<uint64_t>(buffer.frames, buffer.samples->size() / 2);
        const float g = slot.gain.load(std::memory_order_relaxed) * wall;
        uint64_t p = slot.position.load(std::memory_order_acquire);
        const float *s = buffer.samples->data();
        if (slot.looping.load(std::memory_order_relaxed)) {
            // Without this, the wrap to 0 would read a frame that a buffer of fewer than two
            // samples does not have.
            if (usable == 0)
                continue;
            for (size_t k = 0; k < frames; ++k) {
                // With 100 usable frames, position 98 and a period of 4, frames 98, 99, 0 and 1
                // play and 2 is stored.
                if (p >= usable)
                    p = 0;
                cart[2 * k] += s[2 * p] * g;
                cart[2 * k + 1] += s[2 * p + 1] * g;
                ++p;
            }
        } else {
            for (size_t k = 0; k < frames; ++k) {
                // The end is noticed one frame late: a pad whose last frame fills the period
                // exactly stays marked as playing until the next period, which adds nothing.
                if (p >= usable) {
                    slot.playing.store(false, std::memory_order_relaxed);
                    break;
                }
                cart[2 * k] += s[2 * p] * g;
                cart[2 * k + 1] += s[2 * p + 1] * g;
                ++p;
            }
        }
        slot.position.store(p, std::memory_order_relaxed);
        if (report) {
            // Counts the whole buffer and not just the frames of this period, capped at the 32-bit
            // maximum instead of wrapping.
            report->non_finite[i] = uint32_t(std::min<uint64_t>(buffer.non_finite, UINT32_MAX));
            // The address only identifies the buffer; the report holds no reference that keeps it
            // alive.
            report->source[i] = buffer.samples.get();
        }
    }
}

} // namespace zorvi::audio
