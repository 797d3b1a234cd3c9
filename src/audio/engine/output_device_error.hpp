#pragma once
#include <string>

#include <fmt/format.h>

namespace zorvi::audio {

// The failure of opening or switching the master output stream.
struct OutputDeviceError {
    enum class Kind { NoOutputDevice, DeviceNotFound, StreamBuild, StreamPlay };
    Kind kind = Kind::NoOutputDevice;
    std::string detail; // the name asked for, or the device layer's text

    std::string message() const {
        switch (kind) {
        case Kind::NoOutputDevice:
            return "No output device available";
        case Kind::DeviceNotFound:
            return fmt::format("Device not found: {}", detail);
        case Kind::StreamBuild:
            return fmt::format("Failed to build output stream: {}", detail);
        case Kind::StreamPlay:
            return fmt::format("Failed to start output stream: {}", detail);
        }
        return {};
    }
};

} // namespace zorvi::audio
