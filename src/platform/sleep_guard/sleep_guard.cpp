/*
 * Takes a sleep and idle lock from logind and holds it as a file descriptor. acquire makes the
 * D-Bus call, copies the descriptor out of the reply and wraps the copy, so the bus connection can
 * close before it returns. Moving passes the descriptor on, and release closes it.
 */
#include "platform/sleep_guard/sleep_guard.hpp"

#include <cstring>
#include <fcntl.h>
#include <string>
#include <systemd/sd-bus.h>
#include <unistd.h>

namespace zorvi::platform {

SleepGuard &SleepGuard::operator=(SleepGuard &&other) noexcept {
    if (this != &other) {
        // Closes the lock held so far; overwriting fd_ first would leak it.
        release();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

void SleepGuard::release() noexcept {
    if (fd_ >= 0)
        ::close(fd_);
    // Makes a second call, such as the destructor's, do nothing.
    fd_ = -1;
}

Result<SleepGuard> SleepGuard::acquire(std::string_view who, std::string_view why) {
    sd_bus *bus = nullptr;
    int r = sd_bus_open_system(&bus);
    if (r < 0)
        return fail(std::string(std::strerror(-r)));
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message *reply = nullptr;
    // The bus call needs null-terminated text, which a string_view does not promise.
    const std::string who_text(who), why_text(why);
    r = sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                           "org.freedesktop.login1.Manager", "Inhibit", &error, &reply, "ssss",
                           "sleep:idle", who_text.c_str(), why_text.c_str(), "block");
    Result<SleepGuard> result = fail("no inhibitor descriptor");
    if (r < 0) {
        result = fail(error.message ? std::string(error.message) : std::string(std::strerror(-r)));
    } else {
        int fd = -1;
        r = sd_bus_message_read(reply, "h", &fd);
        if (r < 0) {
            result = fail(std::string(std::strerror(-r)));
        } else {
            // The reply owns its descriptor; keep a copy of our own.
            const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
            // The copy is numbered 3 or higher, clear of the standard streams, and closes on exec.
            if (own < 0)
                result = fail(std::string(std::strerror(errno)));
            else
                result = SleepGuard(own);
        }
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_flush_close_unref(bus);
    return result;
}

} // namespace zorvi::platform
