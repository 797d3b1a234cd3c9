// The JSON core against a general-purpose library on the same data in the same run: writing
// declared records, reading a large document into a value tree, and reading records from text.
#include "records/json/reader.hpp"
#include "records/json/record.hpp"
#include "records/json/writer.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

namespace json = zorvi::records::json;

// The members cover plain and optional strings, floating-point and integer numbers of several
// widths, and a flag, so a run over entries reaches each of those conversions.
struct Entry {
    std::string id;
    std::string path;
    std::string title;
    std::string artist;
    std::optional<std::string> album;
    double duration_secs = 0;
    std::optional<double> cue_in;
    std::optional<double> cue_out;
    float gain = 1.0f;
    std::uint32_t bpm = 0;
    std::optional<std::string> key;
    bool played = false;
    std::uint64_t added_at = 0;
    std::optional<std::uint32_t> overlap_ms;
    std::int64_t track_id = 0;
    // Ties each JSON key to a member by pointer. tree_of spells out the same keys in the same
    // order by hand, so a field added, renamed or moved here has to change there too, or the two
    // write benchmarks stop handling the same data.
    static constexpr auto json_record() {
        return json::record<Entry>(
            "struct Entry", json::field("id", &Entry::id), json::field("path", &Entry::path),
            json::field("title", &Entry::title), json::field("artist", &Entry::artist),
            json::field("album", &Entry::album), json::field("durationSecs", &Entry::duration_secs),
            json::field("cueIn", &Entry::cue_in), json::field("cueOut", &Entry::cue_out),
            json::field("gain", &Entry::gain), json::field("bpm", &Entry::bpm),
            json::field("key", &Entry::key), json::field("played", &Entry::played),
            json::field("addedAt", &Entry::added_at), json::field("overlapMs", &Entry::overlap_ms),
            json::field("trackId", &Entry::track_id));
    }
};

// The seed is fixed, so each call with the same n gives the same entries. The write and read
// benchmarks build their data separately and rely on that to compare like with like.
std::vector<Entry> make_entries(std::size_t n) {
    std::mt19937_64 rng(42);
    std::vector<Entry> v;
    for (std::size_t i = 0; i < n; ++i) {
        Entry e;
        e.id = "entry-" + std::to_string(rng() % 100000);
        e.path = "/home/station/Music/Artist " + std::to_string(i) + "/Album/0" +
                 std::to_string(i % 10) + " Track title.mp3";
        e.title = "Track title number " + std::to_string(i);
        e.artist = "Artist " + std::to_string(i % 37);
        // Entries 0, 3, 6 and so on have no album. The others carry quotation marks, which JSON
        // has to escape.
        if (i % 3)
            e.album = "Album \"Live\" " + std::to_string(i % 11);
        // Draws whole milliseconds from 0 to 239999, so durations run from 120.0 to 359.999
        // seconds.
        e.duration_secs = 120.0 + static_cast<double>(rng() % 240000) / 1000.0;
        // Only odd entries make this draw, so changing the condition shifts every random value
        // after it. cue_out is not set for any entry and stays empty.
        if (i % 2)
            e.cue_in = static_cast<double>(rng() % 5000) / 1000.0;
        e.gain = 0.8f;
        e.bpm = static_cast<std::uint32_t>(80 + rng() % 100);
        if (i % 4)
            e.key = "8A";
        e.played = i % 5 == 0;
        // The sum is at least 1700000000000, too large for 32 bits, so the 64-bit integer path is
        // used.
        e.added_at = 1700000000000ull + rng() % 1000000000ull;
        if (i % 6)
            e.overlap_ms = 2500;
        e.track_id = static_cast<std::int64_t>(rng() % 1000000);
        v.push_back(std::move(e));
    }
    return v;
}

// Builds by hand the tree that the reference benchmark dumps. The ordered variant keeps keys in
// the order of insertion, so the text lists them as written below.
nlohmann::ordered_json tree_of(const std::vector<Entry> &entries) {
    // The return type is spelled out because the two returns have different types, which a lambda
    // cannot deduce. An empty optional becomes null, so its key is still present.
    auto opt = [](const auto &o) -> nlohmann::ordered_json {
        if (o)
            return *o;
        return nullptr;
    };
    // Starts as an explicit array: a default tree is null, and an empty list of entries would then
    // dump as null instead of [].
    nlohmann::ordered_json arr = nlohmann::ordered_json::array();
    for (const auto &e : entries) {
        nlohmann::ordered_json o;
        o["id"] = e.id;
        o["path"] = e.path;
        o["title"] = e.title;
        o["artist"] = e.artist;
        o["album"] = opt(e.album);
        o["durationSecs"] = e.duration_secs;
        o["cueIn"] = opt(e.cue_in);
        o["cueOut"] = opt(e.cue_out);
        // The tree stores floating-point numbers as double, so 0.8f is widened and dumps with more
        // digits, as 0.800000011920929.
        o["gain"] = e.gain;
        o["bpm"] = e.bpm;
        o["key"] = opt(e.key);
        o["played"] = e.played;
        o["addedAt"] = e.added_at;
        o["overlapMs"] = opt(e.overlap_ms);
        o["trackId"] = e.track_id;
        arr.push_back(std::move(o));
    }
    return arr;
}

void BM_WriteEntries(benchmark::State &state) {
    auto entries = make_entries(200);
    for (auto _ : state) {
        auto text = json::to_json_string(entries);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_WriteEntries);

// The tree is built before the loop, so the time covers dump() alone, while BM_WriteEntries goes
// from the structs to text in each pass.
void BM_WriteEntries_Reference(benchmark::State &state) {
    auto tree = tree_of(make_entries(200));
    for (auto _ : state) {
        auto text = tree.dump();
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_WriteEntries_Reference);

// Gives 18 fixed names and 6 for each of 8 microphones, 18 + 48 = 66. The benchmarks index
// meter_values by the position of a key, so its size has to follow any change here.
std::vector<std::string> meter_keys() {
    std::vector<std::string> keys;
    for (const char *g :
         {"deck_a_l", "deck_a_r", "deck_b_l", "deck_b_r", "master_l", "master_r", "peak_a_l",
          "peak_a_r", "peak_b_l", "peak_b_r", "peak_master_l", "peak_master_r", "rms_a_l",
          "rms_a_r", "rms_b_l", "rms_b_r", "rms_master_l", "rms_master_r"})
        keys.emplace_back(g);
    for (int m = 1; m <= 8; ++m)
        for (const char *s :
             {"mic{}_l", "mic{}_r", "peak_mic{}_l", "peak_mic{}_r", "rms_mic{}_l", "rms_mic{}_r"}) {
            std::string k = s;
            // Replaces the two characters of the placeholder: with m = 3, "peak_mic{}_l" becomes
            // "peak_mic3_l". A pattern without the placeholder would make replace throw, as find
            // would return npos.
            k.replace(k.find("{}"), 2, std::to_string(m));
            keys.push_back(k);
        }
    return keys;
}

std::vector<float> meter_values() {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> d(0.0f, 1.0f);
    // One value for each name from meter_keys; with fewer, the loops over the keys would read past
    // the end.
    std::vector<float> v(66);
    for (auto &x : v)
        x = d(rng);
    return v;
}

void BM_WriteMeters(benchmark::State &state) {
    auto keys = meter_keys();
    auto values = meter_values();
    for (auto _ : state) {
        // A new writer for each pass, because finish() below is called on the moved writer and
        // gives it up.
        json::JsonWriter w;
        auto o = json::json_begin_object(w);
        for (std::size_t i = 0; i < keys.size(); ++i)
            json::json_write_field(o, keys[i], values[i]);
        json::json_end_object(o);
        auto text = std::move(w).finish();
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_WriteMeters);

// As with the entries, the tree is filled once outside the timing and only dump() is measured.
void BM_WriteMeters_Reference(benchmark::State &state) {
    auto keys = meter_keys();
    auto values = meter_values();
    nlohmann::ordered_json tree;
    for (std::size_t i = 0; i < keys.size(); ++i)
        tree[keys[i]] = values[i];
    for (auto _ : state) {
        auto text = tree.dump();
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_WriteMeters_Reference);

// About 1 MB: library-like objects with strings, numbers, nested lists.
std::string big_document() {
    // A fixed seed again: both parse benchmarks build the document for themselves and must get the
    // same text.
    std::mt19937_64 rng(3);
    json::JsonValue root = json::JsonValue::array();
    std::string text;
    // The size is checked only after another 500 objects have been added and the whole root
    // written again. The text is replaced each time, not appended to, so the result is one
    // complete array whose length is the first multiple of 500 that reaches 1,000,000 bytes.
    while (text.size() < 1'000'000) {
        for (int i = 0; i < 500; ++i) {
            json::JsonValue o = json::JsonValue::object();
            o.insert("id", static_cast<std::uint64_t>(rng() % 1000000));
            o.insert("title", "Some title \u00e9 " + std::to_string(rng() % 1000));
            o.insert("artist", "Artist name");
            o.insert("duration", static_cast<double>(rng() % 400000) / 1000.0);
            // The cast comes before the minus: negating the unsigned remainder would wrap to a
            // huge number. The values run from 0 down to -4.
            o.insert("rating", -static_cast<std::int64_t>(rng() % 5));
            json::JsonValue tags = json::JsonValue::array();
            tags.push_back("rock");
            // The tab has to be escaped in the text, so the parser meets an escape sequence in
            // each object.
            tags.push_back("live\tset");
            o.insert("tags", tags);
            o.insert("played", static_cast<bool>(rng() % 2));
            o.insert("album", json::JsonValue());
            root.push_back(std::move(o));
        }
        text = *json::to_json_string(root);
    }
    return text;
}

void BM_ParseDocument(benchmark::State &state) {
    auto text = big_document();
    for (auto _ : state) {
        auto v = json::parse_json_value(text);
        benchmark::DoNotOptimize(v);
    }
    // Total bytes over all passes, from which the library reports a throughput that can be
    // compared with the reference.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseDocument);

// Uses nlohmann::json, not the ordered variant of the write benchmarks, so objects are built as
// maps sorted by key.
void BM_ParseDocument_Reference(benchmark::State &state) {
    auto text = big_document();
    for (auto _ : state) {
        auto v = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseDocument_Reference);

// Reads straight into Entry records. The text comes from our own writer and is made once, before
// the loop.
void BM_ReadEntries(benchmark::State &state) {
    auto text = *json::to_json_string(make_entries(200));
    for (auto _ : state) {
        auto v = json::parse_json<std::vector<Entry>>(text);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_ReadEntries);

// Parses the same text but stops at the value tree: no Entry is filled from it.
void BM_ReadEntries_Reference(benchmark::State &state) {
    auto text = *json::to_json_string(make_entries(200));
    for (auto _ : state) {
        auto v = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_ReadEntries_Reference);

} // namespace
