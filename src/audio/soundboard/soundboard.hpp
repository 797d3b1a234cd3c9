#pragma once
// The cart wall: 32 fixed slots mixed into the cart bus each render period, the pads and banks
// the page sees, and their rows in the station database.
//
// Threads: the render callback calls only mix_period (atomics and one snapshot read per slot).
// The command thread runs the controls, lists, deletes, bank operations and manifest loads; the
// blocking pool runs create_pad and update_pad, which may overlap; start-up runs
// restore_from_db once. Lock order, where two are held: db_, then index_, then a slot's
// publisher, then states_, then banks_. Pad audio is replaced by publishing, so a buffer is
// freed off the audio thread once no period can still see it.
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/core/snapshot_cell.hpp"
#include "db/station_db.hpp"
#include "platform/error.hpp"
#include "records/slot_pad_records.hpp"

namespace zorvi::audio {

inline constexpr size_t MAX_PADS = 32;

// A pad's sound, immutable once published.
struct PadBuffer {
    std::shared_ptr<const std::vector<float>> samples; // interleaved stereo at the wall's rate
    uint64_t frames = 0;
    uint64_t non_finite = 0; // samples that were not numbers, already replaced by 0
};

struct PadSlot {
    // Any thread but an audio thread. The replaced buffer is freed off the audio thread; samples
    // that are not finite become 0 here (in a copy), so the mix never checks them.
    void set_samples(std::shared_ptr<const std::vector<float>> samples, uint64_t frames);

    SnapshotCell<PadBuffer> buffer;
    std::atomic<uint64_t> position{0};
    std::atomic<float> gain{1.0f};
    std::atomic<bool> playing{false};
    std::atomic<bool> looping{false};
};

// The playing pads of one period: the buffer each played and how many of its samples were
// not finite (silenced when it was published).
struct PadMixReport {
    std::array<uint32_t, MAX_PADS> non_finite{};
    std::array<const void *, MAX_PADS> source{};
};

class Soundboard {
public:
    Soundboard();
    static std::shared_ptr<Soundboard> create() { return std::make_shared<Soundboard>(); }

    // Sets `cart` to 2·frames samples holding the sum of the playing pads. Audio thread: no
    // lock, and no allocation while `cart` has the capacity.
    void mix_period(std::vector<float> &cart, size_t frames,
                    PadMixReport *report = nullptr) noexcept;

    PadSlot &slot(size_t i) { return *slots_[i]; }
    const std::array<std::shared_ptr<PadSlot>, MAX_PADS> &slots() const { return slots_; }

    // ---- controls (any id; an unknown one changes nothing, nothing is stored) ----
    std::optional<size_t> find_pad_index(std::string_view id) const;
    void trigger_pad(std::string_view id);
    void stop_pad(std::string_view id);
    // Also the listed isLooping, so a list reload shows what plays.
    void set_pad_loop(std::string_view id, bool looping);
    void set_pad_volume(std::string_view id, float gain);
    void set_volume(float gain);
    void set_pad_fade_in(std::string_view id, uint32_t ms);
    void set_pad_fade_out(std::string_view id, uint32_t ms);

    // ---- lists ----
    std::vector<records::CartBankSummary> bank_list() const;
    // In list order, loaded or not.
    std::vector<records::CartPadState> bank_pads(std::string_view bank_id) const;
    bool has_bank(std::string_view bank_id) const;
    std::vector<records::CartPadState> pad_list() const;

    // ---- one pad in memory ----
    // Decodes the pad into the lowest free slot under the 180 s limit and the 64 MiB budget.
    // A pad already known by this id is replaced only once the new audio passed every check
    // (its own slot counts as free and its own audio is left out of the budget); it keeps its
    // place in the list. A failure changes nothing.
    Result<records::CartPadState> load_pad_audio(const records::DbCartPad &pad);
    void unload_pad(std::string_view id);

    // ---- storage (cart_storage.cpp) ----
    // Seeds the default bank when needed, then loads at most 32 stored pads in bank and pad
    // order (no budget) and keeps the handle for the commands below.
    void restore_from_db(const db::StationDb &db, const std::filesystem::path &sounds_dir);
    // Each answers the database's error when its write fails ("Database is not ready or
    // failed to open" before the restore), and the wall keeps what its rows hold.
    Result<records::CartPadState> create_pad(const records::DbCartPad &pad);
    Result<records::CartPadState> update_pad(const records::DbCartPad &pad);
    Result<bool> delete_pad(std::string_view id);
    Result<std::string> create_bank(std::string_view name);
    Result<bool> delete_bank(std::string_view bank_id);

    // ---- manifest (manifest.cpp) ----
    // Replaces the wall in memory with a manifest's banks and up to 32 of its sounds.
    Result<std::vector<records::CartPadState>> load_manifest(const std::string &manifest_path);

    std::atomic<float> volume{0.9f};
    std::atomic<uint32_t> sample_rate{48000};

private:
    struct Decoded {
        std::shared_ptr<const std::vector<float>> samples;
        uint64_t frames = 0;
        double duration_secs = 0.0;
    };
    // The check of an outside path, then the whole file at `rate` as interleaved stereo.
    static Result<Decoded> decode_pad(const std::string &path, uint32_t rate);
    // Bytes of every slot holding audio, but `except` (index_ held).
    uint64_t audio_bytes_locked(std::optional<size_t> except) const;
    // Empties every slot and the index (index_ held).
    void reset_slots_locked();
    void clear_slot(PadSlot &slot);
    void fill_slot(PadSlot &slot, const Decoded &audio, bool looping, float gain);
    void adjust_bank_count(const std::string &bank_id, int delta);
    void replace_lists(std::vector<records::CartPadState> pads,
                       std::vector<records::CartBankSummary> banks);
    template <class F> bool edit_state(std::string_view id, F &&edit);
    // Loads the pad, then inserts (or updates) its row; a failed write restores the stored pad.
    Result<records::CartPadState> store_loaded_pad(const records::DbCartPad &row, bool update);

    std::array<std::shared_ptr<PadSlot>, MAX_PADS> slots_;

    mutable std::mutex index_;
    std::map<std::string, size_t, std::less<>> pad_index_;
    std::array<bool, MAX_PADS> reserved_{}; // chosen by a load still decoding

    mutable std::mutex states_;
    std::vector<records::CartPadState> pad_states_;

    mutable std::mutex banks_;
    std::vector<records::CartBankSummary> bank_summaries_;

    std::mutex db_;
    std::optional<db::StationDb> db_handle_;
};

// The 180-second limit and the 64 MiB budget of pads added one at a time; the manifest bound.
inline constexpr double kMaxCartSecs = 180.0;
inline constexpr uint64_t kPadBudgetBytes = 64ull << 20;
inline constexpr uint64_t kManifestBudgetBytes = 2048ull << 20;
inline constexpr std::string_view kSoundboardLog = "app_lib::audio::soundboard";

// 0..2; NaN is 0.
float clamp_pad_gain(double gain);

// "Soundboard memory limit exceeded: adding this pad requires {:.1} MB (current: {:.1} MB /
// max: {:.1} MB)".
std::string memory_limit_text(uint64_t adding, uint64_t current, uint64_t max);

} // namespace zorvi::audio
