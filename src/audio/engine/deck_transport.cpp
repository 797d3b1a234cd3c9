/*
 * Builds tracks from files and changes one deck's state. load_track_audio turns a path into a
 * LoadedTrack; install_track then spreads it over the deck: details under meta_lock_, length and
 * flags in atomics, samples under sample_lock_. Play, pause, stop and seek leave the samples alone
 * and only set atomics, with position changes going through request_position so the render thread
 * applies them too. payload reads that state back as a record, and emit_deck_state_changed sends
 * it to the page.
 */
#include "audio/engine/deck_transport.hpp"

#include "audio/decoder/track_decoding.hpp"
#include "audio/engine/emitter.hpp"
#include "library/metadata/tag_fields.hpp"
#include "library/path_text.hpp"
#include "platform/log.hpp"
#include "platform/paths.hpp"
#include "platform/text/utf8.hpp"
#include "records/json/writer.hpp"

#include <cmath>
#include <filesystem>
#include <limits>
#include <mutex>
#include <utility>

namespace zorvi::audio {

namespace {

constexpr std::string_view kDeckTransportLog = "app_lib::audio::engine";

// Seconds times rate as a frame number: negative and NaN give 0, too large gives the maximum.
uint64_t saturating_frames(double frames) {
    // Written as a negated comparison because NaN fails every comparison, so it lands here as
    // well.
    if (!(frames > 0.0))
        return 0;
    // Converting a double of 2^64 or more to uint64_t is undefined, so the bound is tested before
    // the cast.
    if (frames >= 18446744073709551616.0) // 2^64
        return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(frames);
}

} // namespace

// Leaves the deck paused at frame 0; starting it is a separate step for the caller.
void DeckState::install_track(LoadedTrack track) {
    {
        std::lock_guard lock(meta_lock_);
        meta_ =
            DeckTrackMeta{std::move(track.path),  std::move(track.title), std::move(track.artist),
                          std::move(track.album), track.duration_secs,    track.sample_rate};
    }
    length.store(track.frames);
    request_position(0);
    playing.store(false);
    ended.store(false);
    std::shared_ptr<const std::vector<float>> previous;
    {
        std::lock_guard lock(sample_lock_);
        previous = std::exchange(samples_, std::move(track.samples));
    }
    // `previous` is released here, outside the lock the render callback try-locks.
}

// Resumes where the deck stands, but starts over when the position is at or past the end. Without
// samples, length is 0 and the call changes nothing.
void DeckState::play() {
    const uint64_t len = length.load();
    if (len == 0)
        return;
    if (position.load() >= len)
        request_position(0);
    ended.store(false);
    playing.store(true);
}

void DeckState::pause() {
    playing.store(false);
}

void DeckState::stop() {
    playing.store(false);
    request_position(0);
    ended.store(false);
}

// Clamps to the last frame: 2.5 s at 44100 Hz is frame 110250, but in a track of 100000 frames it
// becomes 99999. The playing and ended flags stay as they are.
void DeckState::seek_seconds(double seconds) {
    uint32_t rate = 0;
    {
        std::lock_guard lock(meta_lock_);
        rate = meta_.sample_rate;
    }
    if (rate == 0)
        return;
    const uint64_t frame = saturating_frames(seconds * static_cast<double>(rate));
    const uint64_t len = length.load();
    // The zero case keeps len - 1 from wrapping round to the maximum.
    const uint64_t last = len == 0 ? 0 : len - 1;
    request_position(frame < last ? frame : last);
}

void DeckState::unload() {
    playing.store(false);
    request_position(0);
    ended.store(false);
    // With length at 0, payload reports "stopped" and play does nothing until the next install.
    length.store(0);
    {
        std::lock_guard lock(meta_lock_);
        meta_ = DeckTrackMeta{};
    }
    std::shared_ptr<const std::vector<float>> previous;
    {
        std::lock_guard lock(sample_lock_);
        previous = std::move(samples_);
        samples_.reset();
    }
}

records::DeckStatePayload DeckState::payload(std::string_view label) {
    const bool is_playing = playing.load();
    const bool is_ended = ended.load();
    const uint64_t pos = position.load();
    const uint64_t len = length.load();
    DeckTrackMeta m;
    {
        std::lock_guard lock(meta_lock_);
        m = meta_.clone();
    }
    records::DeckStatePayload p;
    p.deck = std::string(label);
    // The order decides: an empty deck is "stopped" whatever its flags, and ended outranks
    // playing. A stopped deck that still holds a track reads "paused".
    if (len == 0)
        p.state = "stopped";
    else if (is_ended)
        p.state = "ended";
    else if (is_playing)
        p.state = "playing";
    else
        p.state = "paused";
    // Frame 66150 at 44100 Hz gives 1.5 s; a deck without a rate gives 0 instead of dividing by
    // zero.
    p.current_time =
        m.sample_rate == 0 ? 0.0 : static_cast<double>(pos) / static_cast<double>(m.sample_rate);
    p.duration = m.duration_secs;
    p.track_path = std::move(m.path);
    p.title = std::move(m.title);
    p.artist = std::move(m.artist);
    p.album = std::move(m.album);
    return p;
}

DeckTrackMeta DeckState::track_meta() {
    std::lock_guard lock(meta_lock_);
    return meta_.clone();
}

void DeckState::set_pending(LoadedTrack track) {
    std::lock_guard lock(pending_lock_);
    pending_track_ = std::move(track);
}

std::optional<LoadedTrack> DeckState::take_pending() {
    std::lock_guard lock(pending_lock_);
    // Moving out of an optional leaves it engaged, so the slot is exchanged for nullopt; otherwise
    // has_pending would stay true.
    return std::exchange(pending_track_, std::nullopt);
}

bool DeckState::has_pending() {
    std::lock_guard lock(pending_lock_);
    return pending_track_.has_value();
}

std::string_view deck_label_for(std::string_view deck) {
    return deck == "A" ? "A" : "B";
}

void emit_deck_state_changed(const Emitter &emitter, DeckState &deck, std::string_view label,
                             std::optional<std::string_view> state) {
    // Ordered: the payload is read and sent under the emitter's lock, so emissions keep order.
    emitter.emit_ordered("deck-state-changed", [&] {
        auto payload = deck.payload(label);
        if (state)
            payload.state = std::string(*state);
        return records::payload_text(payload, records::write_deck_state);
    });
}

std::string track_title_for(const std::string &path, const std::optional<std::string> &tag_title) {
    if (tag_title && !library::trim_unicode_whitespace(*tag_title).empty())
        return *tag_title;
    // The last component, trailing slashes ignored; ".", ".." and the root have no file name.
    std::string_view rest(path);
    while (!rest.empty() && rest.back() == '/')
        rest.remove_suffix(1);
    const auto slash = rest.rfind('/');
    const std::string name(slash == std::string_view::npos ? rest : rest.substr(slash + 1));
    if (!name.empty() && name != "." && name != "..") {
        // Only the last extension goes: "live.set.flac" gives "live.set". A stem that is not valid
        // UTF-8 falls through to "Unknown".
        const std::string stem = std::filesystem::path(name).stem().string();
        if (!stem.empty() && platform::text::is_valid_utf8(stem))
            return stem;
    }
    return "Unknown";
}

Result<LoadedTrack> load_track_audio(const std::string &path, uint32_t target_rate) {
    // Every loader (queue, playlists, schedule, restore) passes through here.
    if (auto ok = platform::validate_user_path(path); !ok)
        return std::unexpected(ok.error());
    auto stereo = decode_track_at_rate(path, target_rate);
    if (!stereo)
        return std::unexpected(stereo.error());
    const auto tags = library::read_tag_fields(path);
    LoadedTrack track;
    track.path = library::lossy_utf8(path);
    track.title = track_title_for(path, tags.title);
    track.artist = tags.artist.value_or("");
    track.album = tags.album.value_or("");
    // Two floats make one frame: 882000 samples are 441000 frames, 10 s at 44100 Hz.
    track.frames = stereo->size() / 2;
    track.duration_secs =
        target_rate == 0 ? 0.0
                         : static_cast<double>(track.frames) / static_cast<double>(target_rate);
    track.sample_rate = target_rate;
    track.samples = std::make_shared<const std::vector<float>>(std::move(*stereo));
    return track;
}

} // namespace zorvi::audio
