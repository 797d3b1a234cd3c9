// Playlist store:
//   start-up load of 200 playlists x 250 entries (compare with the sqlite3 shell reading the
//   same rows: SELECT ... FROM playlist_tracks ORDER BY playlist_id, sort_order)
//   one appended entry on a 5000-entry playlist (row upsert plus the whole track rewrite)
#include "db/station_db.hpp"
#include "studio/content/playlist_store.hpp"
#include "temp_station.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using namespace zorvi;
namespace fs = std::filesystem;

using bench::TempStation;

// Builds n entries whose paths join the prefix and the index, so prefix "3-" and index 7 give
// /music/3-7.flac. Callers use the prefix to keep paths apart between playlists. n must not be
// negative, because it is cast to an unsigned size.
std::vector<records::PlaylistEntry> entries(int n, const std::string &prefix) {
    std::vector<records::PlaylistEntry> out(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        out[static_cast<std::size_t>(i)].path = "/music/" + prefix + std::to_string(i) + ".flac";
        out[static_cast<std::size_t>(i)].title = "Track " + std::to_string(i);
        out[static_cast<std::size_t>(i)].artist = "Artist";
        out[static_cast<std::size_t>(i)].duration_secs = 200.0;
    }
    return out;
}

// Times rebuilding a store from 200 x 250 = 50,000 saved entries. The store that writes them lives
// in an inner scope and is gone before the loop, so the loop gets its data through the database
// handle alone.
void BM_PlaylistStoreLoad(benchmark::State &state) {
    TempStation station;
    {
        studio::PlaylistStore store(*station.db);
        for (int p = 0; p < 200; ++p) {
            auto created = store.create("P" + std::to_string(p), "", records::PlaylistScope::Local);
            if (!created)
                std::abort();
            store.add_tracks(created->id, entries(250, std::to_string(p) + "-"));
        }
    }
    for (auto _ : state) {
        auto store = studio::PlaylistStore::load_from_db(*station.db);
        benchmark::DoNotOptimize(store);
    }
}
BENCHMARK(BM_PlaylistStoreLoad)->Unit(benchmark::kMillisecond);

// The first 5000 entries go in before timing starts. The playlist is not reset between iterations,
// and each one passes the same path, /music/more-0.flac; building that one entry is part of the
// measured time.
void BM_PlaylistAppendTo5000(benchmark::State &state) {
    TempStation station;
    studio::PlaylistStore store(*station.db);
    auto created = store.create("Big", "", records::PlaylistScope::Local);
    if (!created)
        std::abort();
    store.add_tracks(created->id, entries(5000, "big-"));
    for (auto _ : state)
        benchmark::DoNotOptimize(store.add_tracks(created->id, entries(1, "more-")));
}
BENCHMARK(BM_PlaylistAppendTo5000)->Unit(benchmark::kMillisecond);

} // namespace
