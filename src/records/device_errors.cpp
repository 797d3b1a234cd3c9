/*
 * Turns a device failure into the one-line text shown for it, by switching on the kind and
 * appending the detail where the kind carries one. The two kinds about a missing default or output
 * device ignore detail.
 */
#include "records/device_errors.hpp"

namespace zorvi::records {

std::string InputDeviceError::fmt() const {
    switch (kind) {
    case Kind::DeviceNotFound:
        return "Device not found: " + detail;
    case Kind::NoDefaultInputDevice:
        return "No default input device";
    case Kind::BuildStream:
        return "Failed to build input stream: " + detail;
    case Kind::StartStream:
        return "Failed to start input stream: " + detail;
    case Kind::InvalidStreamUrl:
        return "Invalid stream URL: " + detail;
    case Kind::StreamConnection:
        return "Stream connection failed: " + detail;
    case Kind::StreamDecode:
        return "Stream decode failed: " + detail;
    }
    // Reached only when kind holds a value outside the enumerators; without a default case,
    // compilers can warn about a new kind left out here.
    return {};
}

std::string OutputDeviceError::fmt() const {
    switch (kind) {
    case Kind::NoOutputDevice:
        return "No output device available";
    case Kind::DeviceNotFound:
        return "Device not found: " + detail;
    case Kind::BuildStream:
        return "Failed to build output stream: " + detail;
    case Kind::StartStream:
        return "Failed to start output stream: " + detail;
    }
    return {};
}

} // namespace zorvi::records
