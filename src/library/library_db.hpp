#pragma once
// The music library's own database, library.db: one table of tracks with a full-text index kept
// current by triggers. One connection behind one mutex; copies of the handle share both.
#include "db/sqlite.hpp"
#include "platform/error.hpp"
#include "records/library_records.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zorvi::library {

// One smart-playlist candidate row.
struct CandidateTrack {
    std::string path;
    std::string title;
    std::optional<std::string> artist;
    std::optional<std::string> album;
    double duration_secs = 0.0;
    std::optional<float> bpm;
    std::optional<std::string> musical_key;
    std::optional<double> loudness_lufs;
    std::optional<std::int64_t> energy;
};

// The values the scan writes into a new row.
struct NewTrackRow {
    std::string path;
    std::string title;
    std::optional<std::string> artist;
    std::optional<std::string> album;
    std::string genres_json = "[]";
    std::optional<std::uint32_t> year;
    double duration_secs = 0.0;
    std::uint32_t sample_rate = 44100;
    std::uint32_t channels = 2;
    std::int64_t added_at = 0;
    std::optional<float> bpm;
    std::optional<std::string> musical_key;
    std::optional<double> loudness_lufs;
    std::string waveform_peaks_json = "[]";
};

inline constexpr std::uint32_t kDefaultTrackLimit = 200;
inline constexpr std::uint32_t kMaxTrackLimit = 1000;

class LibraryDb {
public:
    // Creates missing folders, opens (or creates) the file with mode 0600 and brings the schema
    // up to date. The error is the file system's or the database's text.
    static Result<LibraryDb> open(const std::string &path);

    Result<std::optional<records::Track>> track_by_path(const std::string &path) const;

    Result<std::vector<records::Track>> query_tracks(const records::TrackFilter &filter) const;
    // The number of tracks `query_tracks` would match without paging (sort, limit and offset
    // are ignored).
    Result<std::int64_t> count_tracks(const records::TrackFilter &filter) const;
    Result<std::vector<std::string>> genres() const;
    Result<records::LibraryStats> stats() const;
    // `where_text` and `order_text` are fixed fragments of the rule builder, never user values.
    Result<std::vector<CandidateTrack>> smart_candidates(const std::string &where_text,
                                                         std::span<const db::Param> values,
                                                         const std::string &order_text,
                                                         std::int64_t limit) const;

    Result<bool> update_track(std::int64_t id, const records::TrackMetadataUpdate &update) const;
    Result<bool> set_waveform_peaks(const std::string &path, std::span<const float> peaks) const;
    Result<bool> delete_track(const std::string &path) const;
    Result<bool> relocate_track(const std::string &old_path, const std::string &new_path) const;
    Result<std::uint64_t> relocate_folder(const std::string &old_folder,
                                          const std::string &new_folder) const;
    // Stored paths whose files cannot be found.
    Result<std::vector<std::string>> all_paths() const;
    Result<std::vector<std::string>> paths_without_peaks(std::int64_t limit) const;

    // The scan's two statements.
    Result<bool> has_path(const std::string &path) const;
    Result<void> insert_scanned(const NewTrackRow &row) const;

    // Copies the write-ahead log into the main file and empties it (at close); the connection
    // stays open.
    Result<void> checkpoint() const;

    // Compact JSON of a peak list: shortest float forms, null for values that are not finite.
    static std::string peaks_json(std::span<const float> peaks);

private:
    struct Shared;
    explicit LibraryDb(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    std::shared_ptr<Shared> shared_;
};

} // namespace zorvi::library
