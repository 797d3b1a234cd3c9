/*
 * Joins the profile's device name with the context's host and sample rate and builds a two-channel
 * output; an absent name is passed on unresolved.
 */
#include "audio/outputs/local_device/local_device_kind.hpp"

namespace zorvi::audio {

LocalDeviceSettings LocalDeviceKind::read(const LocalDeviceFields &f, const OutputContext &ctx) {
    return LocalDeviceSettings{ctx.host, f.device_name, ctx.sample_rate};
}

std::unique_ptr<BroadcastOutput> LocalDeviceKind::make(LocalDeviceSettings s) {
    return std::make_unique<LocalDeviceOutput>(std::move(s.host), std::move(s.device_name),
                                               s.sample_rate, 2);
}

} // namespace zorvi::audio
