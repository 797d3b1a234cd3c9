/*
 * Charges each track list to a shared memory meter for as long as the list lives, and gives the
 * type name of a value. The constructor keeps the sum it adds, and the destructor takes that same
 * sum back.
 */
#include "script/interpreter/script_value.hpp"

namespace zorvi::script {

TrackPayload::TrackPayload(std::vector<TrackRef> tracks, std::shared_ptr<ScriptMemoryMeter> meter)
    : tracks_(std::move(tracks)), meter_(std::move(meter)) {
    for (const auto &t : tracks_)
        bytes_ += cost(*t);
    // Without a meter the list works the same but is counted nowhere.
    if (meter_)
        meter_->live_bytes += bytes_;
}

TrackPayload::~TrackPayload() {
    if (meter_)
        meter_->live_bytes -= bytes_;
}

std::size_t TrackPayload::cost(const ScriptTrack &t) {
    const auto &e = t.entry;
    // A path of 20 bytes, a title of 5, no artist or album and one genre of 4 give 128 + 20 + 5 +
    // 4 = 157.
    std::size_t n = 128 + e.path.size() + e.title.size() + (e.artist ? e.artist->size() : 0) +
                    (e.album ? e.album->size() : 0);
    for (const auto &g : t.genres)
        n += g.size();
    return n;
}

std::string_view ScriptValue::type_name() const {
    struct Name {
        std::string_view operator()(std::monostate) const { return "null"; }
        std::string_view operator()(bool) const { return "bool"; }
        std::string_view operator()(std::int64_t) const { return "int"; }
        std::string_view operator()(double) const { return "float"; }
        std::string_view operator()(const Text &) const { return "string"; }
        std::string_view operator()(const TrackListRef &) const { return "TrackList"; }
        std::string_view operator()(Builtin b) const {
            switch (b) {
            case Builtin::Library:
                return "library";
            case Builtin::Playlist:
                return "playlist";
            case Builtin::Queue:
                return "queue";
            }
            // Reached only by a value outside the three enumerators.
            return "library";
        }
    };
    return std::visit(Name{}, v);
}

} // namespace zorvi::script
