// The interpreter's cost per statement: 24 000 statements `u = t.limit(5)` on a 200-entry list
// (four counts each, inside the budget) against a bare loop copying five entries 24 000 times.
// Target: ratio <= 3.
#include "records/playlist_entry.hpp"
#include "script/interpreter/script_interpreter.hpp"

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <string>
#include <vector>

namespace {

using namespace zorvi;

// Shared by both benchmarks, so their times divide directly into the ratio.
constexpr int kStatements = 24'000;

// Artists repeat after 40 tracks, so 200 tracks give five to each artist: track 45 becomes
// /music/artist-005/album/track-045.flac.
records::Track track(int i) {
    records::Track t;
    t.path = fmt::format("/music/artist-{:03d}/album/track-{:03d}.flac", i % 40, i);
    t.title = fmt::format("Track number {:03d}", i);
    t.artist = fmt::format("Artist {:03d}", i % 40);
    t.album = "An album title";
    t.genres_json = R"(["Rock"])";
    t.duration_secs = 200.5;
    return t;
}

// 200 tracks from memory: the statements measured never reach the library.
class MemoryHost final : public script::ScriptHost {
public:
    // The filter is ignored and a new list of the same 200 tracks is built on each call; the text
    // search below comes here too.
    Result<std::vector<records::Track>>
    query_library_tracks(const records::TrackFilter &) override {
        std::vector<records::Track> out;
        for (int i = 0; i < 200; ++i)
            out.push_back(track(i));
        return out;
    }
    Result<std::vector<records::Track>> search_library_tracks(const std::string &) override {
        return query_library_tracks({});
    }
    // The playlist and queue calls report success and drop what they are given, so a script can
    // call them without changing anything the next pass would see.
    bool add_tracks_to_playlist(std::string_view, std::vector<records::PlaylistEntry>) override {
        return true;
    }
    bool set_playlist_tracks(std::string_view, std::vector<records::PlaylistEntry>) override {
        return true;
    }
    Result<void> queue_push(records::PlaylistEntry) override { return {}; }
    Result<void> queue_push_urgent(records::PlaylistEntry) override { return {}; }
    void queue_clear() override {}
};

void BM_ScriptLimitStatements(benchmark::State &state) {
    // The list is assigned once per pass, by the first statement, so its cost is spread over the
    // 24,000 that follow.
    std::string source = "t = library.all()\n";
    for (int i = 0; i < kStatements; ++i)
        source += "u = t.limit(5)\n";
    auto tokens = script::tokenize_script(source);
    auto program = script::ScriptParser(std::move(*tokens)).parse_program();
    MemoryHost host;
    for (auto _ : state) {
        // A new interpreter for each pass keeps what one run leaves behind out of the next; the
        // parsed program is reused, so tokenizing and parsing are not timed.
        script::ScriptInterpreter interpreter(host, std::nullopt);
        auto ran = interpreter.execute(*program);
        if (!ran)
            state.SkipWithError(ran.error().message.c_str());
        benchmark::DoNotOptimize(interpreter.logs().size());
    }
}
BENCHMARK(BM_ScriptLimitStatements)->Unit(benchmark::kMillisecond);

void BM_CopyFiveEntriesLoop(benchmark::State &state) {
    std::vector<records::PlaylistEntry> list;
    for (int i = 0; i < 200; ++i) {
        auto t = track(i);
        records::PlaylistEntry e;
        e.path = t.path;
        e.title = t.title;
        e.artist = t.artist;
        e.album = t.album;
        e.duration_secs = t.duration_secs;
        list.push_back(std::move(e));
    }
    for (auto _ : state) {
        for (int i = 0; i < kStatements; ++i) {
            // The vector is built and destroyed on each turn, so its allocation and the copies of
            // the entries' strings are both counted: 24,000 * 5 = 120,000 entries a pass.
            std::vector<records::PlaylistEntry> u(list.begin(), list.begin() + 5);
            benchmark::DoNotOptimize(u.data());
        }
    }
}
BENCHMARK(BM_CopyFiveEntriesLoop)->Unit(benchmark::kMillisecond);

} // namespace
