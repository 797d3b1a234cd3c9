/*
 * Describes why an audio input or output could not be opened, as a kind plus a free detail string.
 * Callers build a value through the static factory that matches the failure, and fmt() later turns
 * it into text. Input and output failures are separate types, since their kinds and wording
 * differ.
 */
#pragma once
// Failures of opening audio devices, as the texts commands return.
#include <cstdint>
#include <string>

namespace zorvi::records {

// The factories brace-initialise this struct by position, so kind must stay declared before
// detail.
struct InputDeviceError {
    enum class Kind : std::uint8_t {
        DeviceNotFound,
        NoDefaultInputDevice,
        BuildStream,
        StartStream,
        // Network stream inputs of the input slots.
        InvalidStreamUrl,
        StreamConnection,
        StreamDecode
    };
    // A default-constructed value therefore reads as a missing default input, a kind that needs no
    // detail.
    Kind kind = Kind::NoDefaultInputDevice;
    std::string detail; // the device name, or the device layer's description

    static InputDeviceError device_not_found(std::string name) {
        return {Kind::DeviceNotFound, std::move(name)};
    }
    static InputDeviceError no_default_input_device() { return {Kind::NoDefaultInputDevice, {}}; }
    static InputDeviceError build_stream(std::string why) {
        return {Kind::BuildStream, std::move(why)};
    }
    static InputDeviceError start_stream(std::string why) {
        return {Kind::StartStream, std::move(why)};
    }
    // Here detail is the URL itself, which fmt() appends unchanged after its prefix.
    static InputDeviceError invalid_stream_url(std::string url) {
        return {Kind::InvalidStreamUrl, std::move(url)};
    }
    static InputDeviceError stream_connection(std::string why) {
        return {Kind::StreamConnection, std::move(why)};
    }
    static InputDeviceError stream_decode(std::string why) {
        return {Kind::StreamDecode, std::move(why)};
    }

    std::string fmt() const;
    // Compares detail as well as kind, so two BuildStream errors with different reasons are
    // unequal.
    bool operator==(const InputDeviceError &) const = default;
};

// The talkback input fails the same ways (never with the stream kinds).
using MicError = InputDeviceError;
using TalkbackError = InputDeviceError;

// Also initialised by position: kind first, then detail.
struct OutputDeviceError {
    enum class Kind : std::uint8_t { NoOutputDevice, DeviceNotFound, BuildStream, StartStream };
    Kind kind = Kind::NoOutputDevice;
    std::string detail;

    static OutputDeviceError no_output_device() { return {Kind::NoOutputDevice, {}}; }
    static OutputDeviceError device_not_found(std::string name) {
        return {Kind::DeviceNotFound, std::move(name)};
    }
    static OutputDeviceError build_stream(std::string why) {
        return {Kind::BuildStream, std::move(why)};
    }
    static OutputDeviceError start_stream(std::string why) {
        return {Kind::StartStream, std::move(why)};
    }

    std::string fmt() const;
    bool operator==(const OutputDeviceError &) const = default;
};

} // namespace zorvi::records
