#pragma once
// Keeps the system from sleeping while held: a logind inhibitor lock, whose descriptor is the
// guard (closing it withdraws the request).
#include "platform/error.hpp"

#include <string_view>

namespace zorvi::platform {

class SleepGuard {
public:
    SleepGuard() noexcept = default;
    SleepGuard(SleepGuard &&other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    SleepGuard &operator=(SleepGuard &&other) noexcept;
    SleepGuard(const SleepGuard &) = delete;
    SleepGuard &operator=(const SleepGuard &) = delete;
    ~SleepGuard() { release(); }

    // Asks logind for a "sleep:idle" block over the system bus.
    static Result<SleepGuard> acquire(std::string_view who, std::string_view why);

    bool held() const noexcept { return fd_ >= 0; }
    void release() noexcept;

private:
    explicit SleepGuard(int fd) noexcept : fd_(fd) {}
    int fd_ = -1;
};

} // namespace zorvi::platform
