#pragma once
// One encoder per pipeline turns the master mix into one byte stream. Encoders never fail
// toward the pipeline: they log what they lose and return fewer or no bytes.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

namespace zorvi::audio {

class BroadcastEncoder {
public:
    virtual ~BroadcastEncoder() = default;

    virtual std::string_view name() const = 0;
    virtual void configure(uint32_t sample_rate, uint8_t channels) = 0;
    // Interleaved samples in; possibly no bytes out.
    virtual std::vector<uint8_t> encode(std::span<const float> samples) = 0;
    // Whatever the encoder still holds.
    virtual std::vector<uint8_t> flush() = 0;
    // The same bytes as flush(), handed to `sink` in order. Encoders that keep a whole file
    // override it with pieces of at most kTailPieceBytes, so the file never sits in memory at
    // once; the default passes flush()'s few bytes in one piece.
    static constexpr std::size_t kTailPieceBytes = 256 * 1024;
    using TailSink = std::function<void(std::vector<uint8_t> piece)>;
    virtual void flush_into(const TailSink &sink) {
        auto bytes = flush();
        if (!bytes.empty())
            sink(std::move(bytes));
    }
    // Bytes a decoder needs before any audio, for a destination joining a running stream.
    virtual std::vector<uint8_t> stream_header() const { return {}; }
};

} // namespace zorvi::audio
