#pragma once
// Network stream inputs: an HTTP(S) audio stream decoded on its own thread into an input
// slot's ring at the engine rate.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "audio/input_slots/mic_channel.hpp"
#include "audio/input_slots/mic_input.hpp"
#include "platform/error.hpp"
#include "records/device_errors.hpp"

namespace zorvi::platform::http {
class HttpStream;
}

namespace zorvi::audio {

inline constexpr size_t kStreamRingSamples = 336000; // 3.5 s of stereo at 48000 Hz
inline constexpr size_t kStreamReadAhead = 131072;
inline constexpr std::string_view kStreamUserAgent =
    "zorvi-studio/0.21.1 (Desktop Broadcast Engine)";

// The format hint of a stream: the extension of the address's last path segment, replaced by
// what the content type names (case-sensitive substrings). None when neither says anything.
std::optional<std::string> stream_format_hint(std::string_view address,
                                              std::string_view content_type);

// "HTTP error 404 Not Found: Not Found"; a code without a standard phrase: "HTTP error 599:
// Server Error".
std::string http_status_error_text(long status);

// "stream-" and the first 12 bytes of the address, cut back to a whole UTF-8 character.
std::string stream_thread_name(std::string_view address);

// The response body as the decoder's byte source: end of data as soon as `stop` is set. It
// cannot seek (the media reader never asks a stream to).
class NetworkStreamSource {
public:
    NetworkStreamSource(std::unique_ptr<platform::http::HttpStream> body,
                        std::shared_ptr<const std::atomic<bool>> stop);
    ~NetworkStreamSource();
    NetworkStreamSource(NetworkStreamSource &&) noexcept;

    Result<size_t> read(uint8_t *buf, size_t size);
    platform::http::HttpStream &body() { return *body_; }

private:
    std::unique_ptr<platform::http::HttpStream> body_;
    std::shared_ptr<const std::atomic<bool>> stop_;
};

// Requests the address, identifies its format, sets up the decoder and starts the ingest
// thread on a fresh ring, all within one 10 s limit; only then does the slot take the ring and
// become an open stream slot. Any failure leaves the slot as it was; so does a stream that
// failed during the limit, even when what came before the failure was enough to probe.
// `on_failed` hears of a failure after the open (see StreamFailed).
std::expected<OpenedMicInput, records::MicError>
open_network_stream_input(const std::string &address, MicChannel &slot, uint32_t engine_rate,
                          StreamFailed on_failed = {});

} // namespace zorvi::audio
